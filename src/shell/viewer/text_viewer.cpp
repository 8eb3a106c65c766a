#include "shell/viewer/text_viewer.h"

#include "shell/viewer/fixed_font.h"
#include "shell/viewer/text_printer.h"
#include "shell/viewer/viewer_dialogs.h"
#include "support/io_messages.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QStatusBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace komavil {

namespace {
// Lines put into the editor before the window shows (more than a screenful), and per step of
// the background load afterwards (a step stays well under a tenth of a second).
constexpr int first_lines = 2000;
constexpr int lines_per_step = 10000;

bool is_ascii(const QByteArray& bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_utf8(const QByteArray& bytes) {
    if (is_ascii(bytes))
        return true;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString ignored = decoder(bytes);
    return !decoder.hasError();
}

std::string utf8(const QString& text) {
    return text.toStdString();
}
} // namespace

QString decode_text(const QByteArray& bytes) {
    return is_utf8(bytes) ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

TextViewer::TextViewer(Messages& messages, ViewerDialogs& dialogs, PrintSetup& print_setup)
    : messages_(messages), dialogs_(dialogs), print_setup_(print_setup) {
    setWindowTitle(QStringLiteral("KomaVil Text Editor"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);

    editor_ = new QPlainTextEdit(this);
    editor_->setFont(fixed_pitch_font());
    // Result files are tables: wrapping would break their columns.
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    setCentralWidget(editor_);

    position_ = new QLabel(this);
    statusBar()->addPermanentWidget(position_);
    connect(editor_, &QPlainTextEdit::cursorPositionChanged, this, &TextViewer::update_position);
    update_position();

    create_actions();

    load_timer_.setInterval(0);
    connect(&load_timer_, &QTimer::timeout, this, [this] { load_next_chunk(lines_per_step); });
}

TextViewer::~TextViewer() = default;

void TextViewer::create_actions() {
    QMenu* file_menu = menuBar()->addMenu(QStringLiteral("&File"));
    save_action_ = file_menu->addAction(QStringLiteral("&Save"), this, [this] { save(); });
    save_action_->setShortcut(QKeySequence::Save);
    save_as_action_ =
        file_menu->addAction(QStringLiteral("Save &As..."), this, [this] { save_as(); });
    save_as_action_->setShortcut(QKeySequence::SaveAs);
    print_action_ = file_menu->addAction(QStringLiteral("&Print..."), this, [this] { print(); });
    print_action_->setShortcut(QKeySequence::Print);
    file_menu->addSeparator();
    QAction* close_action = file_menu->addAction(QStringLiteral("&Close"), this, &QWidget::close);
    close_action->setShortcut(QKeySequence::Close);

    QMenu* edit_menu = menuBar()->addMenu(QStringLiteral("&Edit"));
    QAction* undo = edit_menu->addAction(QStringLiteral("&Undo"), editor_, &QPlainTextEdit::undo);
    undo->setShortcut(QKeySequence::Undo);
    undo->setEnabled(false);
    connect(editor_, &QPlainTextEdit::undoAvailable, undo, &QAction::setEnabled);
    QAction* redo = edit_menu->addAction(QStringLiteral("&Redo"), editor_, &QPlainTextEdit::redo);
    redo->setShortcut(QKeySequence::Redo);
    redo->setEnabled(false);
    connect(editor_, &QPlainTextEdit::redoAvailable, redo, &QAction::setEnabled);
    edit_menu->addSeparator();
    QAction* cut = edit_menu->addAction(QStringLiteral("Cu&t"), editor_, &QPlainTextEdit::cut);
    cut->setShortcut(QKeySequence::Cut);
    QAction* copy = edit_menu->addAction(QStringLiteral("&Copy"), editor_, &QPlainTextEdit::copy);
    copy->setShortcut(QKeySequence::Copy);
    QAction* paste =
        edit_menu->addAction(QStringLiteral("&Paste"), editor_, &QPlainTextEdit::paste);
    paste->setShortcut(QKeySequence::Paste);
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

bool TextViewer::open_file(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        messages_.error_message(
            utf8(QStringLiteral("The file %1 could not be read: %2").arg(file, in.errorString())));
        return false;
    }
    file_ = file;
    pending_ = in.readAll();
    pending_pos_ = 0;
    utf8_ = is_utf8(pending_);

    // Until the whole file is in, the text must not be edited, saved or printed: any of these
    // would act on a part of it.
    editor_->clear();
    editor_->setUndoRedoEnabled(false);
    editor_->setReadOnly(true);
    save_action_->setEnabled(false);
    save_as_action_->setEnabled(false);
    print_action_->setEnabled(false);
    load_next_chunk(first_lines);
    editor_->moveCursor(QTextCursor::Start);
    if (pending_pos_ < pending_.size()) {
        statusBar()->showMessage(QStringLiteral("Loading %1 ...").arg(file_));
        load_timer_.start();
    }
    return true;
}

void TextViewer::load_next_chunk(int lines) {
    qsizetype end = pending_pos_;
    for (int i = 0; i < lines && end < pending_.size(); ++i) {
        const qsizetype newline = pending_.indexOf('\n', end);
        end = newline < 0 ? pending_.size() : newline + 1;
    }
    // Chunks end after a line end, which never falls inside a UTF-8 sequence.
    const char* begin = pending_.constData() + pending_pos_;
    const qsizetype size = end - pending_pos_;
    QString text = utf8_ ? QString::fromUtf8(begin, size) : QString::fromLatin1(begin, size);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QTextCursor cursor(editor_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    pending_pos_ = end;
    if (pending_pos_ >= pending_.size())
        finish_loading();
}

void TextViewer::finish_loading() {
    load_timer_.stop();
    pending_.clear();
    pending_.squeeze();
    pending_pos_ = 0;
    editor_->setReadOnly(false);
    editor_->setUndoRedoEnabled(true);
    editor_->document()->setModified(false);
    save_action_->setEnabled(true);
    save_as_action_->setEnabled(true);
    print_action_->setEnabled(true);
    statusBar()->clearMessage();
    emit load_finished();
}

QString TextViewer::position_text() const {
    const QTextCursor cursor = editor_->textCursor();
    return QStringLiteral("Line %1, Column %2")
        .arg(cursor.blockNumber() + 1)
        .arg(cursor.positionInBlock() + 1);
}

void TextViewer::update_position() {
    position_->setText(position_text());
}

bool TextViewer::write_to(const QString& file) {
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(editor_->toPlainText().toUtf8());
        if (out.commit()) {
            editor_->document()->setModified(false);
            return true;
        }
    }
    messages_.error_message(
        utf8(QStringLiteral("The file %1 could not be saved: %2").arg(file, out.errorString())));
    return false;
}

bool TextViewer::save() {
    if (!loaded())
        return false;
    return write_to(file_);
}

bool TextViewer::save_as() {
    if (!loaded())
        return false;
    const QString name = dialogs_.save_file_name(this, file_);
    if (name.isEmpty() || !write_to(name))
        return false;
    file_ = name;
    return true;
}

void TextViewer::print() {
    if (!loaded())
        return;
    if (print_text(print_setup_, this, file_, editor_->toPlainText()) == PrintResult::failed)
        messages_.error_message(
            utf8(QStringLiteral("The file %1 could not be printed.").arg(file_)));
}

void TextViewer::find() {
    const auto text = dialogs_.find_text(this, last_search_);
    if (!text)
        return;
    last_search_ = *text;
    find_next();
}

void TextViewer::find_next() {
    if (last_search_.isEmpty()) {
        find();
        return;
    }
    if (editor_->find(last_search_))
        return;
    // Go on from the top, as an editor's search does, before giving up.
    const QTextCursor before = editor_->textCursor();
    editor_->moveCursor(QTextCursor::Start);
    if (editor_->find(last_search_))
        return;
    editor_->setTextCursor(before);
    messages_.info_message(
        utf8(QStringLiteral("The text \"%1\" was not found.").arg(last_search_)));
}

void TextViewer::go_to_line() {
    const int last = editor_->document()->blockCount();
    const auto line = dialogs_.line_number(this, editor_->textCursor().blockNumber() + 1, last);
    if (!line)
        return;
    const QTextBlock block = editor_->document()->findBlockByNumber(std::clamp(*line, 1, last) - 1);
    QTextCursor cursor(block);
    editor_->setTextCursor(cursor);
    editor_->centerCursor();
}

void TextViewer::closeEvent(QCloseEvent* event) {
    if (loaded() && editor_->document()->isModified()) {
        switch (dialogs_.ask_save_changes(this, file_)) {
        case ViewerDialogs::SaveAnswer::save:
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
    load_timer_.stop();
    event->accept();
    emit closed();
}

} // namespace komavil
