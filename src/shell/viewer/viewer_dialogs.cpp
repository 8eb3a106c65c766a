#include "shell/viewer/viewer_dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace komavil {

namespace {
class QtViewerDialogs : public ViewerDialogs {
public:
    SaveAnswer ask_save_changes(QWidget* parent, const QString& file) override {
        const auto answer = QMessageBox::question(
            parent, QStringLiteral("KomaVil Text Editor"),
            QStringLiteral("Save changes to %1?").arg(file),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        if (answer == QMessageBox::Save)
            return SaveAnswer::save;
        if (answer == QMessageBox::Discard)
            return SaveAnswer::discard;
        return SaveAnswer::cancel;
    }

    QString save_file_name(QWidget* parent, const QString& proposed) override {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Save As"), proposed);
    }

    std::optional<QString> find_text(QWidget* parent, const QString& previous) override {
        bool ok = false;
        const QString text =
            QInputDialog::getText(parent, QStringLiteral("Find"), QStringLiteral("Find:"),
                                  QLineEdit::Normal, previous, &ok);
        if (!ok || text.isEmpty())
            return std::nullopt;
        return text;
    }

    std::optional<int> line_number(QWidget* parent, int current, int last) override {
        bool ok = false;
        const int line = QInputDialog::getInt(parent, QStringLiteral("Go to Line"),
                                              QStringLiteral("Line (1 to %1):").arg(last), current,
                                              1, last, 1, &ok);
        if (!ok)
            return std::nullopt;
        return line;
    }

    void error_message(QWidget* parent, const QString& message) override {
        show_box(parent, QMessageBox::Warning, QStringLiteral("Error Message"), message);
    }

    void info_message(QWidget* parent, const QString& message) override {
        show_box(parent, QMessageBox::Information, QStringLiteral("Information Message"), message);
    }

private:
    static void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                         const QString& message) {
        QMessageBox box(icon, caption, message, QMessageBox::Ok, parent);
        box.setDefaultButton(QMessageBox::Ok);
        box.exec();
    }
};
} // namespace

std::unique_ptr<ViewerDialogs> make_qt_viewer_dialogs() {
    return std::make_unique<QtViewerDialogs>();
}

} // namespace komavil
