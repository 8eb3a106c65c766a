/*
 * Runs one Qt file dialog set up from a FileSelection and returns the chosen path, or nothing.
 */
#include "shell/file_dialogs.h"

#include "shell/qt_messages.h"

#include <QDir>
#include <QFileDialog>

namespace komavil {

std::optional<std::string> QtFileDialogs::select_file(const FileSelection& selection) {
    // An empty directory starts the dialog in the process's current directory.
    const QString start = selection.directory.empty() ? QDir::currentPath()
                                                      : QString::fromStdString(selection.directory);
    QFileDialog dialog(dialog_owner(parent_), QString::fromStdString(selection.title), start,
                       QString::fromStdString(selection.filter));
    // Save accepts a name that does not exist yet; Open accepts only an existing file.
    if (selection.mode == FileSelection::Mode::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (!selection.default_suffix.empty())
        dialog.setDefaultSuffix(QString::fromStdString(selection.default_suffix));
    if (!selection.name.empty())
        dialog.selectFile(QString::fromStdString(selection.name));
    // Cancelling, or accepting with no file selected, gives no path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // Only the first selected file is returned, with the platform's separators, such as
    // backslashes on Windows.
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst()).toStdString();
}

} // namespace komavil
