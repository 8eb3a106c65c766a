/*
 * Shows the desktop's error and information messages as modal boxes with one OK button. Each box
 * is owned by whichever window is active when it appears, or else by the window given at
 * construction.
 */
#include "shell/qt_messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

namespace komavil {

QWidget* dialog_owner(QWidget* fallback) {
    QWidget* active = QApplication::activeWindow();
    return active ? active : fallback;
}

namespace {
void show_box(QWidget* parent, QMessageBox::Icon icon, const char* caption,
              std::string_view message) {
    // The caption is read as Latin-1. The message is read as UTF-8 up to its given length, so it
    // need not end in a null.
    QMessageBox box(icon, QString::fromLatin1(caption),
                    QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())),
                    QMessageBox::Ok, dialog_owner(parent));
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}
} // namespace

void QtMessages::error_message(std::string_view message) {
    show_box(parent_, QMessageBox::Warning, "Error Message", message);
}

void QtMessages::info_message(std::string_view message) {
    show_box(parent_, QMessageBox::Information, "Information Message", message);
}

} // namespace komavil
