// The questions the result viewer asks a person and the messages it shows, behind an interface
// that tests replace. Each box is given the viewer window as its parent, so that it shows over
// the viewer and goes with it.
#pragma once

#include <QString>
#include <memory>
#include <optional>

class QWidget;

namespace komavil {

// What Find looks for, and how.
struct FindRequest {
    QString text;
    bool match_case = false;  // letter case counts; by default it does not
    bool whole_words = false; // only where no letter or digit joins it on either side
};

class ViewerDialogs {
public:
    enum class SaveAnswer { save, discard, cancel };

    virtual ~ViewerDialogs() = default;
    // The viewer is closing with unsaved edits of `file`.
    virtual SaveAnswer ask_save_changes(QWidget* parent, const QString& file) = 0;
    // The name to save under; empty when cancelled.
    virtual QString save_file_name(QWidget* parent, const QString& proposed) = 0;
    // The text to look for and how; nothing when cancelled.
    virtual std::optional<FindRequest> find_text(QWidget* parent, const FindRequest& previous) = 0;
    // A line number from 1 to `last`; nothing when cancelled.
    virtual std::optional<int> line_number(QWidget* parent, int current, int last) = 0;
    // A message box with the caption "Error Message" or "Information Message".
    virtual void error_message(QWidget* parent, const QString& message) = 0;
    virtual void info_message(QWidget* parent, const QString& message) = 0;
};

// Qt's standard message box, file dialog and input dialogs.
std::unique_ptr<ViewerDialogs> make_qt_viewer_dialogs();

} // namespace komavil
