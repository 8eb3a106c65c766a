/*
 * Detects unsaved edits by comparing the form against a baseline taken with mark_form_clean, which
 * must run after a fill or save so form_changed has something to compare with. form_changed first
 * compares form_snapshot texts. When they differ, it also compares the job file text that a Save
 * would write, harvested into a copy of the job. may_discard_changes then asks, saves or refuses.
 * The two boxes are free functions so the shell can take them as replaceable parts.
 */
#include "shell/unsaved_guard.h"

#include "jobfile/komavil_file.h"
#include "shell/shell.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>

namespace komavil {

QString form_snapshot(const QWidget* form) {
    QStringList values;
    for (const QWidget* widget : form->findChildren<QWidget*>()) {
        const QWidget* parent = widget->parentWidget();
        // Spin boxes are tested before line edits because each spin box holds a line edit of its
        // own.
        if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) {
            values << spin->text();
        } else if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
            // The line edits inside spin fields and lists are counted with their owners.
            if (!qobject_cast<const QAbstractSpinBox*>(parent) &&
                !qobject_cast<const QComboBox*>(parent))
                values << line->text();
        } else if (const auto* box = qobject_cast<const QAbstractButton*>(widget)) {
            // Only checkable buttons carry state; plain push buttons add nothing.
            if (box->isCheckable())
                values << QString::number(box->isChecked());
        } else if (const auto* list = qobject_cast<const QComboBox*>(widget)) {
            values << QString::number(list->currentIndex());
        } else if (const auto* grid = qobject_cast<const QTableWidget*>(widget)) {
            // The row count goes first, so adding an empty row still changes the text.
            values << QString::number(grid->rowCount());
            for (int row = 0; row < grid->rowCount(); ++row) {
                for (int column = 0; column < grid->columnCount(); ++column) {
                    const QTableWidgetItem* cell = grid->item(row, column);
                    // A cell with no item adds an empty string, which keeps every later value in
                    // its place.
                    values << (cell ? cell->text() : QString());
                }
            }
        }
    }
    // A control character joins the values, so "a" then "bc" differs from "ab" then "c".
    return values.join(QChar(0x1f));
}

SaveChanges ask_save_changes_box(QWidget* parent) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("GUI KomaVil Program"),
                    QStringLiteral("Save changes to the job?"),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    // Enter saves.
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
    case QMessageBox::Save:
        return SaveChanges::save;
    case QMessageBox::Discard:
        return SaveChanges::discard;
    default:
        return SaveChanges::cancel;
    }
}

bool confirm_replace_box(QWidget* parent, const QString& path) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("GUI KomaVil Program"),
                    QStringLiteral("%1 already exists. Replace it with this job?").arg(path),
                    QMessageBox::Cancel, parent);
    QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::AcceptRole);
    // Another job's file is lost by a slip of the Enter key otherwise.
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    // Closing the box with Escape or the title bar leaves clickedButton not equal to Replace, so
    // it counts as a refusal.
    return box.clickedButton() == replace;
}

namespace {
// Swallows the messages the harvest would show, since the user did not ask for a save.
class SilentMessages : public Messages {
public:
    void error_message(std::string_view) override {}
    void info_message(std::string_view) override {}
};
class NoMenu : public MenuStates {
public:
    void menu_set_state(int, bool) override {}
};
} // namespace

std::optional<std::string> Shell::form_job_text() {
    // Harvested into a copy, silently: what a Save would write, without touching the job.
    JobParams copy = p_;
    // Cleared first, so a nonzero code afterwards can only come from this harvest.
    copy.exit_code = 0;
    SilentMessages silent;
    NoMenu no_menu;
    StringErrorState errors;
    FormContext scratch{copy, form_, no_menu, silent, parts_.dialogs, errors};
    read_dialog_info(scratch);
    // A form that cannot be read gives no text; form_changed then counts it as changed.
    if (copy.exit_code != 0)
        return std::nullopt;
    return komavil_file_text(copy);
}

void Shell::mark_form_clean() {
    clean_form_ = form_snapshot(window_.form_widget());
    clean_job_text_ = form_job_text();
}

bool Shell::form_changed() {
    if (form_snapshot(window_.form_widget()) == clean_form_)
        return false;
    // 1.54 typed over 1.54000 is the same job.
    const auto text = form_job_text();
    // If either text is missing, the form counts as changed. For example, typing 1.54 over 1.54000
    // changes the snapshot, but both job texts match, so nothing has changed.
    return !(text && clean_job_text_ && *text == *clean_job_text_);
}

bool Shell::may_discard_changes() {
    // Without an ask function it never asks, and it discards the edits.
    if (!parts_.ask_save_changes || !form_changed())
        return true;
    switch (parts_.ask_save_changes()) {
    case SaveChanges::save:
        // Goes on only when the job file was written; a failed check or write has been
        // reported and leaves the user at the form.
        if (command_save())
            return true;
        // After a failed save the job's exit code is set back to zero before returning to the
        // form.
        p_.exit_code = 0;
        return false;
    case SaveChanges::discard:
        return true;
    case SaveChanges::cancel:
        return false;
    }
    // Reached only for a value outside the three enumerators. It keeps the edits.
    return false;
}

} // namespace komavil
