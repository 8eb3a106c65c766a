// The result viewer: a top-level editor window on one text file.
#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <QTimer>

class QAction;
class QLabel;
class QPlainTextEdit;

namespace komavil {

class Messages;
class PrintSetup;
class ViewerDialogs;

// Decodes a text file's bytes: UTF-8, or Latin-1 when they are not valid UTF-8.
QString decode_text(const QByteArray& bytes);

class TextViewer : public QMainWindow {
    Q_OBJECT
public:
    TextViewer(Messages& messages, ViewerDialogs& dialogs, PrintSetup& print_setup);
    ~TextViewer() override;

    // Reads `file` and shows its first lines; the rest follows in the background while the
    // window is already usable. False, after an error message, when it cannot be read.
    bool open_file(const QString& file);

    bool loaded() const { return !load_timer_.isActive(); }
    QString file_name() const { return file_; }
    QPlainTextEdit* editor() const { return editor_; }
    QString position_text() const;

    // The commands of the viewer's menus.
    bool save();
    bool save_as();
    void print();
    void find();
    void find_next();
    void go_to_line();

signals:
    void closed();
    void load_finished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void create_actions();
    void load_next_chunk(int lines);
    void finish_loading();
    bool write_to(const QString& file);
    void update_position();

    Messages& messages_;
    ViewerDialogs& dialogs_;
    PrintSetup& print_setup_;
    QPlainTextEdit* editor_ = nullptr;
    QLabel* position_ = nullptr;
    QAction* save_action_ = nullptr;
    QAction* save_as_action_ = nullptr;
    QAction* print_action_ = nullptr;
    QString file_;
    QString last_search_;
    QByteArray pending_; // the part of the file not yet in the editor, while loading
    qsizetype pending_pos_ = 0;
    bool utf8_ = true;
    QTimer load_timer_;
};

} // namespace komavil
