// The file-selection dialogs of Open, Save and Browse, behind an interface that tests script.
#pragma once

#include <optional>
#include <string>

class QWidget;

namespace komavil {

struct FileSelection {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    std::string title;
    std::string filter;         // Qt's notation: "Description (*.ext);;Other (*.x)"
    std::string name;           // the proposed file name, relative to the current directory
    std::string default_suffix; // added to a name typed without extension, e.g. "kvl"
    std::string directory;      // where the dialog starts; empty: the current directory
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen file's full path, or nothing when the user cancelled. Saving over an
    // existing file has been confirmed by the user. The current directory is not changed.
    virtual std::optional<std::string> select_file(const FileSelection& selection) = 0;
};

// The dialogs of the desktop, over the program's active window, else over `parent`.
class QtFileDialogs : public FileDialogs {
public:
    explicit QtFileDialogs(QWidget* parent) : parent_(parent) {}
    std::optional<std::string> select_file(const FileSelection& selection) override;

private:
    QWidget* parent_;
};

} // namespace komavil
