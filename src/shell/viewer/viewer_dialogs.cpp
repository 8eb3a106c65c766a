/*
 * Implements the ViewerDialogs interface with Qt's modal dialogs. Each method opens a box over the
 * given parent, blocks until the person answers, and turns Qt's result into the interface's plain
 * answer: an enum, a string, or an optional that is empty on cancel. The class sits in an
 * anonymous namespace, so make_qt_viewer_dialogs is the only way to get one. It keeps no state
 * between calls; Find starts from whatever previous request the caller passes in.
 */
#include "shell/viewer/viewer_dialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

namespace komavil {

namespace {
class QtViewerDialogs : public ViewerDialogs {
public:
    SaveAnswer ask_save_changes(QWidget* parent, const QString& file) override {
        // Save is the default button, so pressing Enter saves.
        const auto answer = QMessageBox::question(
            parent, QStringLiteral("KomaVil Text Editor"),
            QStringLiteral("Save changes to %1?").arg(file),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        if (answer == QMessageBox::Save)
            return SaveAnswer::save;
        if (answer == QMessageBox::Discard)
            return SaveAnswer::discard;
        // Any answer other than Save or Discard counts as cancel, including closing the box.
        return SaveAnswer::cancel;
    }

    QString save_file_name(QWidget* parent, const QString& proposed) override {
        // Qt returns an empty string when the dialog is cancelled, which is the empty name the
        // interface promises.
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Save As"), proposed);
    }

    std::optional<FindRequest> find_text(QWidget* parent, const FindRequest& previous) override {
        // The dialog lives on the stack. Widgets created without a parent are reparented to it
        // once they join its layout, so they are destroyed with it when the function returns.
        QDialog dialog(parent);
        dialog.setWindowTitle(QStringLiteral("Find"));
        auto* text = new QLineEdit(previous.text);
        // The object names let the fields be found with findChild.
        text->setObjectName(QStringLiteral("find_text"));
        // The previous text is selected, so typing replaces it.
        text->selectAll();
        auto* label = new QLabel(QStringLiteral("&Find:"));
        // The buddy makes the label's Alt+F shortcut move focus to the line edit.
        label->setBuddy(text);
        auto* match_case = new QCheckBox(QStringLiteral("Match &case"));
        match_case->setObjectName(QStringLiteral("find_match_case"));
        match_case->setChecked(previous.match_case);
        auto* whole_words = new QCheckBox(QStringLiteral("&Whole words"));
        whole_words->setObjectName(QStringLiteral("find_whole_words"));
        whole_words->setChecked(previous.whole_words);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        auto* row = new QHBoxLayout;
        row->addWidget(label);
        // A stretch factor of 1 gives the line edit all the extra width of the row.
        row->addWidget(text, 1);
        auto* layout = new QVBoxLayout(&dialog);
        layout->addLayout(row);
        layout->addWidget(match_case);
        layout->addWidget(whole_words);
        layout->addWidget(buttons);
        text->setFocus();
        // An empty text counts as cancel, so the caller never searches for nothing.
        if (dialog.exec() != QDialog::Accepted || text->text().isEmpty())
            return std::nullopt;
        return FindRequest{text->text(), match_case->isChecked(), whole_words->isChecked()};
    }

    std::optional<int> line_number(QWidget* parent, int current, int last) override {
        bool ok = false;
        // The spin box runs from 1 to `last` in steps of 1; for example, current 12 and last 250
        // start at 12 and accept only 1 to 250. ok stays false on cancel.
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
        // Modal, with OK as the only button and the default.
        QMessageBox box(icon, caption, message, QMessageBox::Ok, parent);
        box.setDefaultButton(QMessageBox::Ok);
        box.exec();
    }
};
} // namespace

// The caller owns the returned object.
std::unique_ptr<ViewerDialogs> make_qt_viewer_dialogs() {
    return std::make_unique<QtViewerDialogs>();
}

} // namespace komavil
