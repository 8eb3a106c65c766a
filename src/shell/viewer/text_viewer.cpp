/*
 * TextViewer is a main window for job text files with two interchangeable central widgets: a
 * QPlainTextEdit for files up to large_file_bytes, and a read-only LargeFileView for bigger ones.
 * open_file picks one through use_editor or use_large_view. These swap the central widget, clear
 * the pointer to the other widget, and enable or hide the actions that only make sense while
 * editing. The menu actions route to save, save_as, print, find, find_next and go_to_line, each
 * branching on whichever widget is current. All prompts go through ViewerDialogs. closeEvent asks
 * about unsaved edits and emits closed only once the window really closes.
 */
#include "shell/viewer/text_viewer.h"

#include "shell/viewer/fixed_font.h"
#include "shell/viewer/large_file_view.h"
#include "shell/viewer/text_printer.h"
#include "shell/viewer/viewer_dialogs.h"
#include "support/io_messages.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace komavil {

namespace {
// A label that shows a long text shortened in the middle when the window is narrow, rather
// than widening the window; the whole text stays in its tool tip.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The minimum width is that of "xxx...xxx", so layouts may shrink the label far below its
    // text; paintEvent then elides it.
    QSize minimumSizeHint() const override {
        return {fontMetrics().horizontalAdvance(QStringLiteral("xxx...xxx")),
                QLabel::minimumSizeHint().height()};
    }

protected:
    // Draws the text itself, in place of the label's own painting, so the middle is elided to the
    // current width.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
    }
};
} // namespace

// The three references are kept, not owned. use_editor() must come after create_actions(), since
// it uses the action pointers.
TextViewer::TextViewer(Messages& messages, ViewerDialogs& dialogs, PrintSetup& print_setup)
    : messages_(messages), dialogs_(dialogs), print_setup_(print_setup) {
    setWindowTitle(QStringLiteral("KomaVil Text Editor"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);

    path_ = new ElidedLabel(this);
    path_->setObjectName(QStringLiteral("path"));
    statusBar()->addWidget(path_, 1);
    position_ = new QLabel(this);
    statusBar()->addPermanentWidget(position_);

    create_actions();
    use_editor();
}

TextViewer::~TextViewer() = default;

void TextViewer::create_actions() {
    QMenu* file_menu = menuBar()->addMenu(QStringLiteral("&File"));
    save_action_ = file_menu->addAction(QStringLiteral("&Save"), this, [this] { save(); });
    save_action_->setShortcut(QKeySequence::Save);
    QAction* save_as_action =
        file_menu->addAction(QStringLiteral("Save &As..."), this, [this] { save_as(); });
    save_as_action->setShortcut(QKeySequence::SaveAs);
    QAction* print_action =
        file_menu->addAction(QStringLiteral("&Print..."), this, [this] { print(); });
    print_action->setShortcut(QKeySequence::Print);
    file_menu->addSeparator();
    // Goes through closeEvent, so unsaved edits are asked about here as well.
    QAction* close_action = file_menu->addAction(QStringLiteral("&Close"), this, &QWidget::close);
    close_action->setShortcut(QKeySequence::Close);

    QMenu* edit_menu = menuBar()->addMenu(QStringLiteral("&Edit"));
    undo_action_ = edit_menu->addAction(QStringLiteral("&Undo"), this, [this] {
        if (editor_)
            editor_->undo();
    });
    undo_action_->setShortcut(QKeySequence::Undo);
    redo_action_ = edit_menu->addAction(QStringLiteral("&Redo"), this, [this] {
        if (editor_)
            editor_->redo();
    });
    redo_action_->setShortcut(QKeySequence::Redo);
    edit_menu->addSeparator();
    cut_action_ = edit_menu->addAction(QStringLiteral("Cu&t"), this, [this] {
        if (editor_)
            editor_->cut();
    });
    cut_action_->setShortcut(QKeySequence::Cut);
    // Copy is the one edit action that also works in the large view, so it is never hidden.
    QAction* copy = edit_menu->addAction(QStringLiteral("&Copy"), this, [this] {
        if (editor_)
            editor_->copy();
        else if (large_view_)
            large_view_->copy();
    });
    copy->setShortcut(QKeySequence::Copy);
    paste_action_ = edit_menu->addAction(QStringLiteral("&Paste"), this, [this] {
        if (editor_)
            editor_->paste();
    });
    paste_action_->setShortcut(QKeySequence::Paste);
    edit_menu->addSeparator();
    QAction* find_action =
        edit_menu->addAction(QStringLiteral("&Find..."), this, [this] { find(); });
    find_action->setShortcut(QKeySequence::Find);
    QAction* next_action =
        edit_menu->addAction(QStringLiteral("Find &Next"), this, [this] { find_next(); });
    next_action->setShortcut(QKeySequence::FindNext);
    QAction* line_action =
        edit_menu->addAction(QStringLiteral("&Go to Line..."), this, [this] { go_to_line(); });
    line_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
}

void TextViewer::use_editor() {
    // Returns early when the editor is already central, so opening another small file reuses the
    // same widget and its connections.
    if (editor_)
        return;
    large_view_ = nullptr; // deleted with the central widget it was
    editor_ = new QPlainTextEdit(this);
    editor_->setFont(fixed_pitch_font());
    // Result files are tables: wrapping would break their columns.
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    setCentralWidget(editor_);
    connect(editor_, &QPlainTextEdit::cursorPositionChanged, this, &TextViewer::update_position);
    // Start disabled; the editor's undoAvailable and redoAvailable signals then keep them in step.
    undo_action_->setEnabled(false);
    redo_action_->setEnabled(false);
    connect(editor_, &QPlainTextEdit::undoAvailable, undo_action_, &QAction::setEnabled);
    connect(editor_, &QPlainTextEdit::redoAvailable, redo_action_, &QAction::setEnabled);
    // Undoes what use_large_view turned off when switching back from a large file.
    for (QAction* action : {save_action_, cut_action_, paste_action_})
        action->setEnabled(true);
    for (QAction* action : {undo_action_, redo_action_, cut_action_, paste_action_})
        action->setVisible(true);
    update_position();
}

void TextViewer::use_large_view() {
    if (large_view_)
        return;
    editor_ = nullptr; // deleted with the central widget it was
    large_view_ = new LargeFileView(this);
    setCentralWidget(large_view_);
    connect(large_view_, &LargeFileView::cursor_moved, this, &TextViewer::update_position);
    // Nothing in the view can change, so nothing can be saved over the file.
    for (QAction* action : {save_action_, undo_action_, redo_action_, cut_action_, paste_action_})
        action->setEnabled(false);
    // What can never act here is not offered at all.
    for (QAction* action : {undo_action_, redo_action_, cut_action_, paste_action_})
        action->setVisible(false);
}

// Files larger than large_file_bytes go to the large view, which opens the file itself, so the
// QFile here is closed first. Smaller files are read whole and decoded with decode_text. On either
// failure, file_ and the path label keep their earlier values.
bool TextViewer::open_file(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        messages_.error_message(QStringLiteral("The file %1 could not be read: %2")
                                    .arg(file, in.errorString())
                                    .toStdString());
        return false;
    }
    if (in.size() > large_file_bytes) {
        in.close();
        use_large_view();
        QString error;
        if (!large_view_->open(file, &error)) {
            messages_.error_message(
                QStringLiteral("The file %1 could not be read: %2").arg(file, error).toStdString());
            return false;
        }
        large_view_->setFocus();
    } else {
        use_editor();
        QString text = decode_text(in.readAll());
        // The editor holds only '\n' line ends. Since write_to saves toPlainText() as UTF-8, a
        // saved file has LF line ends and UTF-8 encoding.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        editor_->setPlainText(text);
        // A freshly loaded file counts as unchanged, so closeEvent will not ask to save it.
        editor_->document()->setModified(false);
        editor_->moveCursor(QTextCursor::Start);
        editor_->setFocus();
    }
    file_ = file;
    update_path();
    update_position();
    return true;
}

QString TextViewer::position_text() const {
    int line = 0;
    int column = 0;
    if (large_view_) {
        line = large_view_->cursor().line;
        column = large_view_->cursor().column;
    } else {
        const QTextCursor cursor = editor_->textCursor();
        line = cursor.blockNumber();
        column = cursor.positionInBlock();
    }
    return QStringLiteral("Line %1, Column %2").arg(line + 1).arg(column + 1);
}

void TextViewer::update_position() {
    position_->setText(position_text());
}

QString TextViewer::path_text() const {
    return path_->text();
}

void TextViewer::update_path() {
    // The whole path: the same name can be in many job folders.
    QString text = QDir::toNativeSeparators(QFileInfo(file_).absoluteFilePath());
    if (large_view_)
        text += QStringLiteral(" (read-only: a large file)");
    path_->setText(text);
    path_->setToolTip(text);
}

bool TextViewer::write_to(const QString& file) {
    // QSaveFile writes to a temporary file and replaces the target only on commit(). A failed
    // write therefore leaves the old file in place and the document still modified.
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(editor_->toPlainText().toUtf8());
        if (out.commit()) {
            editor_->document()->setModified(false);
            return true;
        }
    }
    // out.errorString() gives the reason for an open failure and a commit failure alike.
    dialogs_.error_message(
        this, QStringLiteral("The file %1 could not be saved: %2").arg(file, out.errorString()));
    return false;
}

bool TextViewer::save() {
    // The large view has no edits to save. closeEvent also saves through here, and a false result
    // keeps the window open.
    if (!editor_)
        return false;
    return write_to(file_);
}

bool TextViewer::save_as() {
    const QString name = dialogs_.save_file_name(this, file_);
    // An empty name means the dialog was cancelled.
    if (name.isEmpty())
        return false;
    if (large_view_) {
        // The view goes on showing the file it opened; the copy is exactly that file.
        QString error;
        if (!large_view_->file().copy_to(name, &error)) {
            dialogs_.error_message(
                this, QStringLiteral("The file %1 could not be saved: %2").arg(name, error));
            return false;
        }
        // file_ stays the opened file, because the view goes on showing it.
        statusBar()->showMessage(QStringLiteral("Saved a copy as %1").arg(name), 5000);
        return true;
    }
    if (!write_to(name))
        return false;
    file_ = name;
    update_path();
    return true;
}

void TextViewer::print() {
    // Prints whichever widget is current, with file_ as the document title.
    const QString text = large_view_ ? large_view_->file().whole_text() : editor_->toPlainText();
    if (print_text(print_setup_, this, file_, text) == PrintResult::failed)
        dialogs_.error_message(this,
                               QStringLiteral("The file %1 could not be printed.").arg(file_));
}

void TextViewer::find() {
    const auto request = dialogs_.find_text(this, last_search_);
    if (!request)
        return;
    last_search_ = *request;
    find_next();
}

void TextViewer::find_next() {
    // With nothing searched yet, Find Next opens the Find dialog instead, and find() calls back
    // here with the new text.
    if (last_search_.text.isEmpty()) {
        find();
        return;
    }
    const QString& text = last_search_.text;
    // Past the last occurrence the search goes on from the top, and says so: the only
    // occurrence found again would otherwise look like nothing done.
    auto from_the_top = [this, &text] {
        statusBar()->showMessage(
            QStringLiteral("Passed the end of the file: \"%1\" found again from the top.")
                .arg(text),
            5000);
    };
    if (large_view_) {
        bool wrapped = false;
        if (large_view_->find(text, &wrapped, last_search_.match_case, last_search_.whole_words)) {
            if (wrapped)
                from_the_top();
            return;
        }
    } else {
        QTextDocument::FindFlags flags;
        if (last_search_.match_case)
            flags |= QTextDocument::FindCaseSensitively;
        if (last_search_.whole_words)
            flags |= QTextDocument::FindWholeWords;
        // Searches forward from the cursor and selects the match, so repeated calls step through
        // the occurrences.
        if (editor_->find(text, flags))
            return;
        // Kept so that a search that fails even from the top leaves the cursor and selection where
        // they were.
        const QTextCursor before = editor_->textCursor();
        editor_->moveCursor(QTextCursor::Start);
        if (editor_->find(text, flags)) {
            from_the_top();
            return;
        }
        editor_->setTextCursor(before);
    }
    dialogs_.info_message(this, QStringLiteral("The text \"%1\" was not found.").arg(text));
}

void TextViewer::go_to_line() {
    if (large_view_) {
        // The dialog gets the current line (one-based) and the last line. The answer is clamped to
        // 1..last and made zero-based, so 0 goes to the first line and 9999 in a 40-line file goes
        // to the last.
        const int last = large_view_->file().line_count();
        const auto line = dialogs_.line_number(this, large_view_->cursor().line + 1, last);
        if (line)
            large_view_->go_to_line(std::clamp(*line, 1, last) - 1);
        return;
    }
    const int last = editor_->document()->blockCount();
    const auto line = dialogs_.line_number(this, editor_->textCursor().blockNumber() + 1, last);
    if (!line)
        return;
    // The same clamp as in the large view, over the document's blocks, which are its lines since
    // wrapping is off.
    const QTextBlock block = editor_->document()->findBlockByNumber(std::clamp(*line, 1, last) - 1);
    QTextCursor cursor(block);
    editor_->setTextCursor(cursor);
    // Scrolls so the chosen line sits mid-window rather than at an edge.
    editor_->centerCursor();
}

void TextViewer::closeEvent(QCloseEvent* event) {
    // Only the editor can hold edits; closing the large view never asks.
    if (editor_ && editor_->document()->isModified()) {
        switch (dialogs_.ask_save_changes(this, file_)) {
        case ViewerDialogs::SaveAnswer::save:
            // A failed save keeps the window open, so the edits are not lost.
            if (!save()) {
                event->ignore();
                return;
            }
            break;
        case ViewerDialogs::SaveAnswer::discard:
            break;
        case ViewerDialogs::SaveAnswer::cancel:
            event->ignore();
            return;
        }
    }
    event->accept();
    // closed is emitted only for a close that was accepted, after any save the user chose.
    emit closed();
}

} // namespace komavil
