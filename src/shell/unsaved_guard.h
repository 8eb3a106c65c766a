// Asking before the user's unsaved edits of the job are lost: New, Open, Exit and closing the
// main window ask "Save changes to the job?" when the form differs from what was last filled
// in or saved.
#pragma once

#include <QString>

class QWidget;

namespace komavil {

enum class SaveChanges { save, discard, cancel };

// What every control of the form shows, as one text: equal texts, equal forms.
QString form_snapshot(const QWidget* form);

// The question box with Save, Discard and Cancel.
SaveChanges ask_save_changes_box(QWidget* parent);

// "PATH already exists. Replace it with this job?" with Replace and Cancel; true for Replace.
bool confirm_replace_box(QWidget* parent, const QString& path);

} // namespace komavil
