// The result viewer: a top-level window on one text file. A file of ordinary size opens whole
// in an editor; a large one opens read-only in a view that reads only the lines it shows.
#pragma once

#include "shell/viewer/line_file.h"
#include "shell/viewer/viewer_dialogs.h"

#include <QMainWindow>
#include <QString>

class QAction;
class QLabel;
class QPlainTextEdit;

namespace komavil {

class LargeFileView;
class Messages;
class PrintSetup;

// Files above this size open in the read-only view. The editor needs about a quarter of a second
// of processor time to show a file of this size, more in proportion above it, and some twenty
// times the file's size in memory; the view shows any size at once (see the viewer benchmark).
inline constexpr qint64 large_file_bytes = qint64(2) << 20;

class TextViewer : public QMainWindow {
    Q_OBJECT
public:
    // `messages` takes what goes wrong before the window shows; once it shows, its own boxes
    // come from `dialogs`, over the window.
    TextViewer(Messages& messages, ViewerDialogs& dialogs, PrintSetup& print_setup);
    ~TextViewer() override;

    // Shows `file`: whole in the editor, or in the read-only view when it is larger than
    // large_file_bytes. False, after an error message, when it cannot be read.
    bool open_file(const QString& file);

    QString file_name() const { return file_; }
    // The editor on a file of ordinary size, null for a large one; the view the other way round.
    QPlainTextEdit* editor() const { return editor_; }
    LargeFileView* large_view() const { return large_view_; }
    // The status bar's texts: where the cursor is, and which file is shown.
    QString position_text() const;
    QString path_text() const;

    // The commands of the viewer's menus.
    bool save();
    bool save_as();
    void print();
    void find();
    void find_next();
    void go_to_line();

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void create_actions();
    void use_editor();
    void use_large_view();
    bool write_to(const QString& file);
    void update_position();
    void update_path();

    Messages& messages_;
    ViewerDialogs& dialogs_;
    PrintSetup& print_setup_;
    QPlainTextEdit* editor_ = nullptr;
    LargeFileView* large_view_ = nullptr;
    QLabel* path_ = nullptr;
    QLabel* position_ = nullptr;
    QAction* save_action_ = nullptr;
    QAction* undo_action_ = nullptr;
    QAction* redo_action_ = nullptr;
    QAction* cut_action_ = nullptr;
    QAction* paste_action_ = nullptr;
    QString file_;
    FindRequest last_search_;
};

} // namespace komavil
