// The result viewer: what View shows, how it loads, edits, saves and closes.
#include "../recording_messages.h"
#include "shell/viewer/desktop_services.h"
#include "shell/viewer/large_file_view.h"
#include "shell/viewer/text_viewer.h"
#include "temporary_current_dir.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QWindow>
#include <deque>
#include <functional>

using namespace komavil;
using komavil::testing::RecordingMessages;
using komavil::testing::TemporaryCurrentDir;

namespace {

// Answers the viewer's questions from a script and records its boxes with their parents. With
// `typed` set, Find and Go to Line show Qt's own dialogs, to be typed into.
class ScriptedDialogs : public ViewerDialogs {
public:
    // Each method records the parent it was given, so the last test can check where every box
    // belongs, and then answers from the fields below.
    SaveAnswer ask_save_changes(QWidget* parent, const QString& file) override {
        parents << parent;
        asked.append(file);
        return answer;
    }
    // Returns the scripted name whatever the proposed one was.
    QString save_file_name(QWidget* parent, const QString&) override {
        parents << parent;
        return save_name;
    }
    // With typed set, the real Qt dialog is shown; without a search text, Find counts as
    // cancelled.
    std::optional<FindRequest> find_text(QWidget* parent, const FindRequest& previous) override {
        parents << parent;
        if (typed)
            return typed->find_text(parent, previous);
        if (!search)
            return std::nullopt;
        return FindRequest{*search, match_case, whole_words};
    }
    // An empty line (the default) counts as a cancelled Go to Line.
    std::optional<int> line_number(QWidget* parent, int current, int last) override {
        parents << parent;
        return typed ? typed->line_number(parent, current, last) : line;
    }
    // Errors and infos are kept rather than shown, so no box blocks the test.
    void error_message(QWidget* parent, const QString& message) override {
        parents << parent;
        errors << message;
    }
    void info_message(QWidget* parent, const QString& message) override {
        parents << parent;
        infos << message;
    }

    // By default the save question is cancelled, which keeps the viewer open.
    SaveAnswer answer = SaveAnswer::cancel;
    QStringList asked;
    QString save_name;
    std::optional<QString> search;
    bool match_case = false;
    bool whole_words = false;
    std::optional<int> line;
    std::unique_ptr<ViewerDialogs> typed;
    QStringList errors;
    QStringList infos;
    // Every call appends its parent, so the list's length also counts the boxes raised.
    QList<QWidget*> parents;
};

// Print is always declined, so Print... can be chosen from the menu without output.
class NoPrinting : public PrintSetup {
public:
    bool choose(QPrinter&, QWidget*) override { return false; }
};

// The QFile is closed when it is destroyed, so the bytes are on disk once the function returns.
void write_file(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Returns an empty array when the file cannot be opened.
QByteArray read_file(const QString& name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A result file just above the size at which the read-only view takes over; its last line,
// without a line end, is the only one that says "very last".
QByteArray result_content(qint64 bytes) {
    // Every line is 23 bytes: a number from -20 to 20 (i % 41 - 20) right-justified to 4
    // characters, then 19 fixed bytes. Lines are added until the size reaches `bytes`, so the
    // result is a little larger than asked.
    QByteArray content;
    for (int i = 0; content.size() < bytes; ++i)
        content += QByteArray::number(i % 41 - 20).rightJustified(4) + "  1234.50    12.30\n";
    // The last line has no line end, so a file's line count is its number of '\n' plus one.
    return content + "the very last line";
}

QByteArray large_content() {
    // At least one byte above large_file_bytes, so the viewer opens the read-only view.
    return result_content(large_file_bytes + 1);
}

// What is selected, the text of the cursor's line and whether the cursor is on the screen, in
// the editor or the read-only view, whichever shows the file.
QString selected_text(TextViewer& viewer) {
    // large_view() is non-null exactly when the read-only view shows the file.
    if (viewer.large_view())
        return viewer.large_view()->selected_text();
    return viewer.editor()->textCursor().selectedText();
}

QString cursor_line(TextViewer& viewer) {
    // In the read-only view the line is read back from its LineFile by the cursor's 0-based line.
    if (LargeFileView* view = viewer.large_view())
        return view->file().line(view->cursor().line);
    return viewer.editor()->textCursor().block().text();
}

// The read-only view counts whole lines shown from first_visible_line(); the editor uses the
// cursor rectangle's centre in its viewport.
bool cursor_on_screen(TextViewer& viewer) {
    if (LargeFileView* view = viewer.large_view()) {
        const int line = view->cursor().line;
        return line >= view->first_visible_line() &&
               line < view->first_visible_line() + view->visible_lines();
    }
    QPlainTextEdit* editor = viewer.editor();
    return editor->viewport()->rect().contains(editor->cursorRect().center());
}

// Does `act` on the next dialog once it shows and runs its own loop.
void when_dialog_shows(std::function<void(QWidget*)> act) {
    // Allocated on the heap because the helper returns before the dialog appears. deleteLater
    // frees the timer once it has fired; it polls every 10 ms.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            // Stopped before act runs, since act may spin the event loop and would otherwise be
            // called again.
            poll->stop();
            poll->deleteLater();
            act(dialog);
        }
    });
    poll->start();
}

// Clicks `button` through its window, as the window system delivers a click: a window that a
// modal one blocks does not pass it on.
void click(QWidget* button) {
    // Sending the click to the QWindow goes through the window system's delivery, where a blocked
    // window drops it; clicking the widget directly would bypass modality.
    QWidget* window = button->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      button->mapTo(window, button->rect().center()));
}

// Returns the first visible top-level TextViewer, or nullptr when none is open.
TextViewer* open_viewer() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* viewer = qobject_cast<TextViewer*>(widget); viewer && viewer->isVisible())
            return viewer;
    }
    return nullptr;
}

} // namespace

class TestTextViewer : public QObject {
    Q_OBJECT

private:
    // Each test gets a fresh temporary current folder, so relative file names land in it.
    std::unique_ptr<TemporaryCurrentDir> dir_;
    RecordingMessages messages_;
    // Not owned: the ScriptedDialogs belongs to services_ and lives as long as they do.
    ScriptedDialogs* dialogs_ = nullptr;
    std::unique_ptr<ShellServices> services_;

    // Calls view_file_with_editor and runs `inspect` on the open viewer, then closes it.
    // Returns whether a viewer was seen.
    bool view(const std::string& file, const std::function<void(TextViewer&)>& inspect) {
        // The 0 ms single-shot timer can fire only once an event loop runs, that is inside the
        // viewer's modal loop. If view_file_with_editor returns at once, the local timer is
        // destroyed unfired and seen stays false.
        bool seen = false;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, [&] {
            TextViewer* viewer = open_viewer();
            // No visible viewer when the timer fires: nothing to inspect.
            if (!viewer)
                return;
            seen = true;
            inspect(*viewer);
            // Closing ends the viewer's modal loop, so view_file_with_editor returns and then
            // view() returns.
            viewer->close();
        });
        timer.start(0);
        services_->view_file_with_editor(file);
        return seen;
    }

private slots:
    // Each test gets new services with scripted dialogs and a print setup that always declines.
    void init() {
        dir_ = std::make_unique<TemporaryCurrentDir>();
        QVERIFY(dir_->isValid());
        // Cleared before the new services are made; the services are given messages_ by reference.
        messages_ = RecordingMessages{};
        auto dialogs = std::make_unique<ScriptedDialogs>();
        dialogs_ = dialogs.get();
        DesktopParts parts;
        parts.dialogs = std::move(dialogs);
        parts.print_setup = std::make_unique<NoPrinting>();
        // nullptr: no main window, so the viewer has no parent.
        services_ = make_desktop_services(nullptr, messages_, std::move(parts));
    }

    void cleanup() {
        services_.reset();
        dir_.reset();
    }

    // A plain two-line file, opened through the services as a user's View would do.
    void shows_a_present_file_in_its_own_modal_window() {
        write_file("abc.out", "first line\nsecond line\n");
        // inspect can only run while view_file_with_editor is still blocking, because the timer
        // dies with view(); clearing this flag there proves the call did not return while the
        // window was open.
        bool returned_while_open = true;
        const bool seen = view("abc.out", [&](TextViewer& viewer) {
            returned_while_open = false;
            QCOMPARE(viewer.windowTitle(), QStringLiteral("KomaVil Text Editor"));
            QCOMPARE(viewer.editor()->toPlainText(), QStringLiteral("first line\nsecond line\n"));
            QVERIFY(QFontInfo(viewer.editor()->font()).fixedPitch());
            // With no parent window, the viewer blocks the whole application.
            QCOMPARE(viewer.windowModality(), Qt::ApplicationModal);
            QVERIFY(viewer.windowFlags() & Qt::WindowMinimizeButtonHint);
            QVERIFY(viewer.windowFlags() & Qt::WindowMaximizeButtonHint);
            QVERIFY(viewer.isWindow());
            const QSize screen = QGuiApplication::primaryScreen()->size();
            // 80 % of the primary screen in each direction, within 2 pixels.
            QVERIFY(qAbs(viewer.width() - screen.width() * 0.8) <= 2);
            QVERIFY(qAbs(viewer.height() - screen.height() * 0.8) <= 2);
            // Lines and columns are shown counting from 1.
            QCOMPARE(viewer.position_text(), QStringLiteral("Line 1, Column 1"));
            QCOMPARE(viewer.path_text(),
                     QDir::toNativeSeparators(QDir::current().filePath("abc.out")));
            // Block 1 is the second line. Three steps to the right leave the cursor before the
            // fourth character, shown as column 4.
            QTextCursor cursor(viewer.editor()->document()->findBlockByNumber(1));
            cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 3);
            viewer.editor()->setTextCursor(cursor);
            QCOMPARE(viewer.position_text(), QStringLiteral("Line 2, Column 4"));
        });
        QVERIFY(seen);
        QVERIFY(!returned_while_open);
        QVERIFY(messages_.infos.empty());
        // Once closed, no visible viewer is left.
        QVERIFY(open_viewer() == nullptr);
    }

    // Opened from the main window, the viewer keeps the mouse from the main window alone: the
    // program's other windows (the Run Summary) are read and used beside it.
    void blocks_the_main_window_but_not_the_programs_other_windows() {
        // Two real, exposed windows, so clicks go through the window system.
        QWidget main;
        auto* main_button = new QPushButton("main", &main);
        QWidget other; // a window of the program's own, not the main window's child
        auto* other_button = new QPushButton("other", &other);
        main.show();
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QSignalSpy main_clicks(main_button, &QPushButton::clicked);
        QSignalSpy other_clicks(other_button, &QPushButton::clicked);
        DesktopParts parts;
        parts.dialogs = std::make_unique<ScriptedDialogs>();
        parts.print_setup = std::make_unique<NoPrinting>();
        // The services are replaced with ones whose parent is `main`. This test's boxes go to the
        // ScriptedDialogs made just above, not to dialogs_.
        services_ = make_desktop_services(&main, messages_, std::move(parts));
        write_file("abc.out", "listing\n");

        const bool seen = view("abc.out", [&](TextViewer& viewer) {
            // With a parent, the viewer blocks only its own window chain, unlike the
            // ApplicationModal viewer without a parent.
            QCOMPARE(viewer.windowModality(), Qt::WindowModal);
            QVERIFY(viewer.isWindow());
            // Transient for the main window, whose window manager then keeps it above; a
            // window of its own kind, with the buttons to minimise and maximise it.
            // (X11 window managers are told so only for a dialog-type window.)
            QCOMPARE(viewer.windowType(), Qt::Dialog);
            QVERIFY(viewer.windowHandle());
            QCOMPARE(viewer.windowHandle()->transientParent(), main.windowHandle());
            QVERIFY(viewer.windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
            // Both clicks go through the window system while the viewer is open: the main window's
            // is dropped, the other window's arrives.
            click(main_button);
            click(other_button);
        });
        QVERIFY(seen);
        QCOMPARE(main_clicks.count(), 0);
        QCOMPARE(other_clicks.count(), 1);
        // Closed, the viewer hands the mouse back.
        click(main_button);
        QCOMPARE(main_clicks.count(), 1);
    }

    // Every non-separator entry of every menu, in menu order, with the '&' marks removed.
    void has_its_own_file_and_edit_menus() {
        write_file("abc.int", "1 2 3\n");
        QStringList entries;
        view("abc.int", [&](TextViewer& viewer) {
            for (QAction* menu : viewer.menuBar()->actions())
                for (QAction* action : menu->menu()->actions())
                    if (!action->isSeparator())
                        entries << action->text().remove(QLatin1Char('&'));
        });
        // Both menus in order: File's four entries, then Edit's eight.
        QCOMPARE(entries,
                 QStringList({"Save", "Save As...", "Print...", "Close", "Undo", "Redo", "Cut",
                              "Copy", "Paste", "Find...", "Find Next", "Go to Line..."}));
    }

    // ".out" has an empty stem. "folder.int" exists, but as a folder, made by the test.
    void reports_a_missing_file_and_opens_nothing_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("output listing") << "abc.out";
        QTest::newRow("empty output name") << ".out";
        QTest::newRow("rejected reflections") << "abc.rej";
        QTest::newRow("a folder of that name") << "folder.int";
    }
    void reports_a_missing_file_and_opens_nothing() {
        QFETCH(QString, file);
        // The folder is made in every row; only the last row's name refers to it.
        QDir().mkdir("folder.int");
        // The inspect action must never run: no viewer may open.
        const bool seen = view(file.toStdString(), [](TextViewer&) {});
        QVERIFY(!seen);
        // The message users know, then where it was looked for and why it is not there.
        const QFileInfo where(file);
        // The exact text: the known sentence, then the absolute path and a reason, which is "it is
        // a folder" for a folder and "No such file or directory" otherwise.
        QCOMPARE(messages_.infos,
                 std::vector<std::string>{
                     "The file " + file.toStdString() + " does not exist!\n" +
                     where.absoluteFilePath().toStdString() + ": " +
                     (where.isDir() ? "it is a folder" : "No such file or directory")});
    }

    void looks_for_the_whole_of_a_long_name() {
        // 94 characters in all: 90 'k' and ".out".
        const std::string name = std::string(90, 'k') + ".out";
        // A file named by the first 80 characters must not be taken for it.
        write_file(QString::fromStdString(name.substr(0, 80)), "wrong file\n");
        // Only the 80-character file exists, so the full name is reported missing.
        QVERIFY(!view(name, [](TextViewer&) {}));
        QCOMPARE(messages_.infos.size(), std::size_t(1));
        QVERIFY(messages_.infos[0].starts_with("The file " + name + " does not exist!\n"));

        // Once the full name exists, its own content is shown.
        write_file(QString::fromStdString(name), "right file\n");
        QString shown;
        QVERIFY(view(name, [&](TextViewer& viewer) { shown = viewer.editor()->toPlainText(); }));
        QCOMPARE(shown, QStringLiteral("right file\n"));
    }

    void reads_latin1_and_any_line_end() {
        // 0xE9 alone is not valid UTF-8, so the line is read as Latin-1. CR LF, a lone CR and LF
        // each end one line.
        write_file("mixed.out", "caf\xe9\r\nold mac\runix\n");
        QString shown;
        view("mixed.out", [&](TextViewer& viewer) { shown = viewer.editor()->toPlainText(); });
        QCOMPARE(shown, QString::fromUtf8("café\nold mac\nunix\n"));
    }

    // The answer is stored as an int because SaveAnswer is not registered as a QTest data type.
    // stored is the file's content after the close.
    void closing_with_unsaved_edits_asks_first_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("save") << int(ViewerDialogs::SaveAnswer::save) << true
                              << QByteArray("edited\nline\n");
        QTest::newRow("discard") << int(ViewerDialogs::SaveAnswer::discard) << true
                                 << QByteArray("line\n");
        QTest::newRow("cancel") << int(ViewerDialogs::SaveAnswer::cancel) << false
                                << QByteArray("line\n");
    }
    void closing_with_unsaved_edits_asks_first() {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(QByteArray, stored);
        write_file("job.kvl", "line\n");
        dialogs_->answer = static_cast<ViewerDialogs::SaveAnswer>(answer);

        // Built directly rather than through the services, so close() reports whether the window
        // closed.
        NoPrinting printing;
        TextViewer viewer(messages_, *dialogs_, printing);
        QVERIFY(viewer.open_file("job.kvl"));
        viewer.show();
        // Typing at the start marks the document as modified, which is what makes close() ask.
        viewer.editor()->moveCursor(QTextCursor::Start);
        viewer.editor()->insertPlainText("edited\n");
        // Cancel keeps the viewer open, so close() returns false.
        QCOMPARE(viewer.close(), closes);
        // Asked once, with the name as it was opened.
        QCOMPARE(dialogs_->asked, QStringList{"job.kvl"});
        // Only Save writes "edited" in; Discard and Cancel leave the file as it was.
        QCOMPARE(read_file("job.kvl"), stored);
    }

    void closing_without_edits_asks_nothing() {
        write_file("job.kvl", "line\n");
        // No edit, so closing raises no save question.
        QVERIFY(view("job.kvl", [](TextViewer&) {}));
        QVERIFY(dialogs_->asked.isEmpty());
    }

    // Save As writes the edited text under the new name, switches the viewer to it and clears the
    // modified flag; the old file keeps its content.
    void save_as_writes_the_new_file_and_keeps_the_old() {
        write_file("job.kvl", "line\n");
        NoPrinting printing;
        TextViewer viewer(messages_, *dialogs_, printing);
        QVERIFY(viewer.open_file("job.kvl"));
        viewer.editor()->moveCursor(QTextCursor::End);
        viewer.editor()->insertPlainText("more\n");
        dialogs_->save_name = "copy.kvl";
        QVERIFY(viewer.save_as());
        QCOMPARE(read_file("copy.kvl"), QByteArray("line\nmore\n"));
        QCOMPARE(read_file("job.kvl"), QByteArray("line\n"));
        QCOMPARE(viewer.file_name(), QStringLiteral("copy.kvl"));
        QCOMPARE(viewer.path_text(),
                 QDir::toNativeSeparators(QDir::current().filePath("copy.kvl")));
        QVERIFY(!viewer.editor()->document()->isModified());
    }

    void a_failed_save_is_reported_and_keeps_the_window() {
        write_file("job.kvl", "line\n");
        NoPrinting printing;
        TextViewer viewer(messages_, *dialogs_, printing);
        QVERIFY(viewer.open_file("job.kvl"));
        viewer.show();
        // Adds "more" as a new line, so the document is modified.
        viewer.editor()->appendPlainText("more");
        // The folder does not exist, so writing fails.
        dialogs_->save_name = dir_->filePath("no such folder/job.kvl");
        QVERIFY(!viewer.save_as());
        QCOMPARE(dialogs_->errors.size(), 1);
        QVERIFY(dialogs_->errors[0].startsWith("The file " + dialogs_->save_name +
                                               " could not be saved"));
        // The failed Save As left the name job.kvl, so Save on close writes there. A folder now
        // stands at that name, so the save fails too.
        dialogs_->answer = ViewerDialogs::SaveAnswer::save;
        QDir(dir_->path()).rename("job.kvl", "gone.kvl");
        QDir().mkdir("job.kvl"); // a folder where the file was: the save cannot succeed
        // The failed save keeps the window open: close() returns false.
        QVERIFY(!viewer.close());
        QVERIFY(viewer.isVisible());
    }

    void find_goes_on_from_the_top_and_reports_a_miss() {
        write_file("abc.out", "alpha\nbeta\nalpha beta\n");
        NoPrinting printing;
        TextViewer viewer(messages_, *dialogs_, printing);
        QVERIFY(viewer.open_file("abc.out"));
        dialogs_->search = "beta";
        viewer.find();
        QCOMPARE(viewer.position_text(), QStringLiteral("Line 2, Column 5"));
        viewer.find_next();
        // In "alpha beta", "beta" covers columns 7 to 10, so the cursor ends at column 11.
        QCOMPARE(viewer.position_text(), QStringLiteral("Line 3, Column 11"));
        QVERIFY(viewer.statusBar()->currentMessage().isEmpty());
        viewer.find_next();
        QCOMPARE(viewer.position_text(), QStringLiteral("Line 2, Column 5"));
        QVERIFY(viewer.statusBar()->currentMessage().contains("from the top"));
        // Going on from the top is a status message, not a box.
        QVERIFY(dialogs_->infos.empty());

        dialogs_->search = "gamma";
        // A miss raises one info box with this text and leaves the cursor where it was.
        viewer.find();
        QCOMPARE(dialogs_->infos, QStringList{"The text \"gamma\" was not found."});
        QCOMPARE(viewer.position_text(), QStringLiteral("Line 2, Column 5"));
    }

    void find_takes_letter_case_and_whole_words_data() {
        QTest::addColumn<bool>("large");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("match_case");
        QTest::addColumn<bool>("whole_words");
        QTest::addColumn<QString>("found"); // the line found and the text selected; empty: none
        // Every row runs twice: once in the editor and once in the read-only view.
        for (const bool large : {false, true}) {
            const QString in = large ? " (read-only view)" : " (editor)";
            QTest::newRow(qPrintable("any case" + in))
                << large << "ALPHA" << false << false << "1 alpha";
            QTest::newRow(qPrintable("match case" + in))
                << large << "ALPHA" << true << false << "4 ALPHA";
            QTest::newRow(qPrintable("whole words" + in))
                << large << "alpha" << false << true << "3 Alpha";
            QTest::newRow(qPrintable("whole words, match case" + in))
                << large << "alpha" << true << true << "4 alpha";
            QTest::newRow(qPrintable("no whole word" + in))
                << large << "alph" << false << true << "";
        }
    }

    // Find as asked: letter case aside unless Match case, and with Whole words only where no
    // letter or digit joins the text, in the editor as in the read-only view of a large file.
    void find_takes_letter_case_and_whole_words() {
        QFETCH(bool, large);
        QFETCH(QString, text);
        QFETCH(bool, match_case);
        QFETCH(bool, whole_words);
        QFETCH(QString, found);
        QByteArray content = "Beta alphabeta\nbeta_1 alphas\n2alpha Alpha\nalpha ALPHA\n";
        // The same four lines come first, but the appended content takes the file above the
        // threshold.
        if (large)
            content += result_content(large_file_bytes + 1);
        write_file("find.out", content);
        dialogs_->search = text;
        dialogs_->match_case = match_case;
        dialogs_->whole_words = whole_words;
        QString got;
        QVERIFY(view("find.out", [&](TextViewer& viewer) {
            // The viewer chosen must match the row.
            QCOMPARE(viewer.large_view() != nullptr, large);
            viewer.find();
            got = dialogs_->infos.isEmpty() ? viewer.position_text().section(' ', 1, 1).chopped(1) +
                                                  " " + selected_text(viewer)
                                            : QString();
        }));
        QCOMPARE(got, found);
    }

    // The Find dialog from the keyboard: its text, then Alt+C and Alt+W tick its two options.
    void the_find_dialog_offers_its_options_to_the_keyboard() {
        write_file("find.out", "Beta alphabeta\nbeta_1 alphas\n2alpha Alpha\nalpha ALPHA\n");
        // With typed set, the real Qt dialogs are shown, driven by the keys sent below.
        dialogs_->typed = make_qt_viewer_dialogs();
        QString got;
        QVERIFY(view("find.out", [&](TextViewer& viewer) {
            // The viewer must be the active window for the keys to reach it.
            viewer.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&viewer));
            // Queued before Ctrl+F, because the dialog's own loop keeps keyClick from returning
            // until the dialog closes.
            when_dialog_shows([](QWidget* dialog) {
                QTest::keyClicks(dialog->focusWidget(), "ALPHA");
                // A mnemonic clicks its box as an animated click does, a moment later.
                for (const auto& [key, name] : {std::pair{Qt::Key_C, "find_match_case"},
                                                std::pair{Qt::Key_W, "find_whole_words"}}) {
                    QTest::keyClick(dialog->focusWidget(), key, Qt::AltModifier);
                    QTRY_VERIFY(dialog->findChild<QCheckBox*>(name)->isChecked());
                }
                // Return accepts the dialog with both options ticked.
                QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
            });
            QTest::keyClick(viewer.centralWidget(), Qt::Key_F, Qt::ControlModifier);
            got = viewer.position_text() + " " + selected_text(viewer);
        }));
        QCOMPARE(got, QStringLiteral("Line 4, Column 12 ALPHA"));
    }

    // The keyboard walk of the viewer: each menu and each item has an Alt key of its own, and
    // Alt with the menu's letter, then the item's, chooses every command the file allows;
    // Close (Alt+F, C) ends it, as Ctrl+W does.
    void every_command_is_reached_from_the_keyboard() {
        write_file("abc.out", "alpha\nbeta\n");
        dialogs_->search = "beta";
        // The answer given to Go to Line.
        dialogs_->line = 2;
        QStringList chosen, offered;
        bool closed_by_keys = false;
        QVERIFY(view("abc.out", [&](TextViewer& viewer) {
            viewer.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&viewer));
            // Maps the character after '&' to its key; for example "&Edit" gives Qt::Key_E. A text
            // without '&' gives Key_unknown.
            const auto letter = [](const QString& text) {
                const qsizetype at = text.indexOf(QLatin1Char('&'));
                return at >= 0 ? Qt::Key(Qt::Key_A + (text.at(at + 1).toLower().unicode() - 'a'))
                               : Qt::Key_unknown;
            };
            // Each menu's letter must be unique in the menu bar, and each item's letter unique
            // within its own menu.
            QSet<int> menu_keys;
            for (QAction* top : viewer.menuBar()->actions()) {
                QVERIFY2(letter(top->text()) != Qt::Key_unknown &&
                             !menu_keys.contains(letter(top->text())),
                         qPrintable(top->text()));
                menu_keys << letter(top->text());
                QSet<int> item_keys;
                for (QAction* item : top->menu()->actions()) {
                    // Hidden items, such as Cut and Paste in the read-only view, are not counted.
                    if (item->isSeparator() || !item->isVisible())
                        continue;
                    QVERIFY2(letter(item->text()) != Qt::Key_unknown &&
                                 !item_keys.contains(letter(item->text())),
                             qPrintable(item->text()));
                    item_keys << letter(item->text());
                    // Save waits for an edit; Save As and Print ask and are answered no; Close
                    // comes last.
                    if (!item->isEnabled() || item->text().contains("Close"))
                        continue;
                    // Every enabled item reached here is offered and must be chosen.
                    offered << QString(item->text()).remove('&');
                    QSignalSpy triggered(item, &QAction::triggered);
                    // Alt with the menu's letter opens its popup; the item's letter then chooses
                    // the item.
                    QTest::keyClick(QApplication::focusWidget(), letter(top->text()),
                                    Qt::AltModifier);
                    QTest::keyClick(QApplication::activePopupWidget(), letter(item->text()));
                    // The item counts as chosen only when it fired exactly once.
                    if (triggered.size() == 1)
                        chosen << QString(item->text()).remove('&');
                    // The window is made active again, since a menu or a dialog may have taken the
                    // focus.
                    viewer.activateWindow();
                    QVERIFY(QTest::qWaitForWindowActive(&viewer));
                }
            }
            // The viewer's closed signal, counted to prove that Alt+F then C closed it.
            QSignalSpy gone(&viewer, &TextViewer::closed);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_C);
            closed_by_keys = gone.size() == 1 && !viewer.isVisible();
        }));
        // Every enabled item was reached by its keys.
        QCOMPARE(chosen, offered);
        // These six must be among the items chosen on an unedited file.
        for (const char* command :
             {"Save As...", "Print...", "Copy", "Find...", "Find Next", "Go to Line..."})
            QVERIFY2(chosen.contains(command), command);
        QVERIFY(closed_by_keys);
    }

    void go_to_line_moves_to_the_start_of_that_line() {
        write_file("abc.out", "one\ntwo\nthree\n");
        NoPrinting printing;
        TextViewer viewer(messages_, *dialogs_, printing);
        QVERIFY(viewer.open_file("abc.out"));
        dialogs_->line = 3;
        viewer.go_to_line();
        QCOMPARE(viewer.position_text(), QStringLiteral("Line 3, Column 1"));
        dialogs_->line = std::nullopt;
        viewer.go_to_line();
        QCOMPARE(viewer.position_text(), QStringLiteral("Line 3, Column 1"));
    }

    // The index and the reads behind the read-only view, on files small enough to read here.
    void line_file_splits_at_every_kind_of_line_end_data() {
        // Each row gives the file's bytes and the lines that LineFile must return, with their line
        // ends removed.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        // The file is read in blocks of 1 MB: a line end may be cut in two by a block's end.
        const QByteArray block_less_one((1 << 20) - 1, 'x');
        // A final line end gives an empty last line, so the count is the number of line ends plus
        // one.
        QTest::newRow("unix ends") << QByteArray("a\nb\n") << QStringList{"a", "b", ""};
        QTest::newRow("no final end") << QByteArray("a\nb") << QStringList{"a", "b"};
        QTest::newRow("windows ends") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b", ""};
        QTest::newRow("old mac ends") << QByteArray("a\rb") << QStringList{"a", "b"};
        QTest::newRow("mixed ends")
            << QByteArray("a\r\nb\rc\nd") << QStringList{"a", "b", "c", "d"};
        // An empty file still has one empty line.
        QTest::newRow("empty file") << QByteArray() << QStringList{""};
        // LF, CR LF and CR are three line ends, so there are four empty lines.
        QTest::newRow("blank lines") << QByteArray("\n\r\n\r") << QStringList{"", "", "", ""};
        // Each line is decoded on its own: Latin-1 for the first, UTF-8 for the second.
        QTest::newRow("latin-1 and utf-8 lines")
            << QByteArray("caf\xe9\n\xce\xb8 max\n") << QStringList{"café", "θ max", ""};
        // The CR is the first block's last byte and the LF the next block's first; together they
        // are one line end.
        QTest::newRow("CR LF across two blocks")
            << block_less_one + "\r\ny" << QStringList{QString(block_less_one), "y"};
        QTest::newRow("lone CR at a block's end")
            << block_less_one + "\ry" << QStringList{QString(block_less_one), "y"};
        QTest::newRow("CR ending the file at a block's end")
            << block_less_one + "\r" << QStringList{QString(block_less_one), ""};
    }
    void line_file_splits_at_every_kind_of_line_end() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        write_file("lines.out", bytes);
        LineFile file;
        QString error;
        QVERIFY(file.open("lines.out", &error));
        // size() counts bytes.
        QCOMPARE(file.size(), bytes.size());
        QCOMPARE(file.line_count(), lines.size());
        // Asking for five lines past the end returns only the lines that exist.
        const std::vector<QString> read = file.lines(0, file.line_count() + 5);
        QCOMPARE(QStringList(read.begin(), read.end()), lines);
        QCOMPARE(file.line(file.line_count() - 1), lines.last());
        // longest_line() is at least as long as every line.
        for (const QString& line : lines)
            QVERIFY(file.longest_line() >= line.size());
    }

    void line_file_indexes_a_screen_at_once_and_the_rest_when_needed() {
        const QByteArray content = large_content();
        write_file("big.out", content);
        LineFile file;
        QString error;
        QVERIFY(file.open("big.out", &error));
        // Opening indexes only a first part of a large file.
        QVERIFY(!file.indexed());
        const int known = file.indexed_lines();
        // That part holds more than 100 lines, enough for a screen.
        QVERIFY(known > 100);
        QCOMPARE(file.lines(0, 2).size(), size_t(2));
        QCOMPARE(file.indexed_lines(), known); // a screen's lines need no more
        // line_count() indexes the whole file, and then indexed() reports it done.
        QCOMPARE(file.line_count(), content.count('\n') + 1);
        QVERIFY(file.indexed());
        QCOMPARE(file.size(), content.size());

        // Find and the lines beyond the first block index the rest themselves.
        LineFile searched;
        QVERIFY(searched.open("big.out", &error));
        // Lines count from 0, so the last line's number equals the count of '\n'.
        QCOMPARE(searched.find("very last", 0, 0)->line, content.count('\n'));
        LineFile read;
        QVERIFY(read.open("big.out", &error));
        QCOMPARE(read.line(static_cast<int>(content.count('\n'))),
                 QStringLiteral("the very last line"));
    }

    // Line and column give the place the search starts from, both counted from 0; a match there
    // counts. found is the match's line and its first and past-the-end character columns.
    void line_file_finds_text_after_a_place_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");
        QTest::addColumn<QList<int>>("found"); // line, first and past-the-end column; or none
        QTest::newRow("letter case aside")
            << QByteArray("alpha\nBeta\n") << "bETA" << 0 << 0 << QList<int>{1, 0, 4};
        QTest::newRow("at the place itself")
            << QByteArray("ab\n") << "ab" << 0 << 0 << QList<int>{0, 0, 2};
        // Starting at column 1 skips the "ab" at 0, so the match is the one at columns 3 to 5.
        QTest::newRow("after the place")
            << QByteArray("ab ab\n") << "ab" << 0 << 1 << QList<int>{0, 3, 5};
        QTest::newRow("from the top when none below")
            << QByteArray("ab\ncd\n") << "ab" << 1 << 0 << QList<int>{0, 0, 2};
        QTest::newRow("nowhere") << QByteArray("ab\ncd\n") << "abc" << 0 << 0 << QList<int>{};
        QTest::newRow("not across a line end")
            << QByteArray("ab\ncd\n") << "b c" << 0 << 0 << QList<int>{};
        // "θθ" is two characters (four bytes), so "key" starts at column 3 and not 5.
        QTest::newRow("columns of a utf-8 line")
            << QByteArray("\xce\xb8\xce\xb8 key\n") << "KEY" << 0 << 0 << QList<int>{0, 3, 6};
        QTest::newRow("columns of a latin-1 line")
            << QByteArray("caf\xe9 key\n") << "key" << 0 << 0 << QList<int>{0, 5, 8};
        QTest::newRow("a text beyond ASCII")
            << QByteArray("x\nCAF\xc3\x89\n") << QString::fromUtf8("café") << 0 << 0
            << QList<int>{1, 0, 4};
        QTest::newRow("digits before the first letter")
            << QByteArray("a 12 a\n 12 A1 12 ab\n") << "12 aB" << 0 << 0 << QList<int>{1, 7, 12};
        QTest::newRow("either case first, the other matching")
            << QByteArray("xK xk KEY\n") << "key" << 0 << 0 << QList<int>{0, 6, 9};
        QTest::newRow("no letters")
            << QByteArray("1.50 1.5\n2 1.5\n") << " 1.5" << 0 << 5 << QList<int>{1, 1, 5};
        QTest::newRow("a letter too near the start")
            << QByteArray("a\n1a\n") << "1a" << 0 << 0 << QList<int>{1, 0, 2};
        // The CR is not part of the line, so "key" ends at column 3.
        QTest::newRow("windows ends")
            << QByteArray("a\r\nkey\r\n") << "key" << 0 << 1 << QList<int>{1, 0, 3};
        // 1 MB minus 3 'x' bytes, then "needle", which runs across the 1 MB block boundary.
        QTest::newRow("across two blocks")
            << QByteArray((1 << 20) - 3, 'x') + "needle\n"
            << "needle" << 0 << 0 << QList<int>{0, (1 << 20) - 3, (1 << 20) + 3};
    }
    void line_file_finds_text_after_a_place() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(int, line);
        QFETCH(int, column);
        QFETCH(QList<int>, found);
        write_file("find.out", bytes);
        LineFile file;
        QString error;
        QVERIFY(file.open("find.out", &error));
        // A miss gives an empty optional.
        const auto match = file.find(text, line, column);
        QCOMPARE(match.has_value(), !found.isEmpty());
        if (match)
            QCOMPARE((QList<int>{match->line, match->begin, match->end}), found);
    }

    // A file above the threshold: it opens in the read-only view, which reads what it shows.
    void a_large_file_opens_read_only_with_its_path_shown() {
        const QByteArray content = large_content();
        write_file("big.int", content);
        QString path;
        bool large = false;
        bool read_only = false;
        QString first_line;
        QVERIFY(view("big.int", [&](TextViewer& viewer) {
            // Large means the read-only view shows the file and there is no editor.
            large = viewer.large_view() && !viewer.editor();
            if (!large)
                return;
            QVERIFY(QTest::qWaitForWindowExposed(&viewer));
            path = viewer.path_text();
            QCOMPARE(viewer.position_text(), QStringLiteral("Line 1, Column 1"));
            QCOMPARE(viewer.large_view()->first_visible_line(), 0);
            // A person types into it, deletes, pastes, saves: nothing changes anywhere.
            LargeFileView* view = viewer.large_view();
            // Typing, deleting, a new line, paste and save are all sent to the view.
            QTest::keyClicks(view, "typed");
            QTest::keyClick(view, Qt::Key_Delete);
            QTest::keyClick(view, Qt::Key_Backspace);
            QTest::keyClick(view, Qt::Key_Return);
            QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
            QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
            // The first line is read back after the keys: it is still the file's own first line.
            first_line = view->file().line(0);
            // Its Edit menu offers only what can act on it: Cut and Paste are not there.
            QStringList offered;
            for (QAction* menu : viewer.menuBar()->actions())
                if (menu->text() == QStringLiteral("&Edit"))
                    for (QAction* action : menu->menu()->actions())
                        if (action->isVisible() && !action->isSeparator())
                            offered << action->text().remove(QLatin1Char('&'));
            // Cut and Paste are hidden in this view, so only these four entries remain.
            QCOMPARE(offered, (QStringList{"Copy", "Find...", "Find Next", "Go to Line..."}));
            read_only = true;
        }));
        QVERIFY(large);
        QVERIFY(read_only);
        // startsWith: the path text may carry more after the path.
        QVERIFY(path.startsWith(QDir::toNativeSeparators(QDir::current().filePath("big.int"))));
        QCOMPARE(first_line, QString::fromLatin1(content.left(content.indexOf('\n'))));
        // The file on disk is unchanged byte for byte.
        QCOMPARE(read_file("big.int"), content);
        // No save question and no error: nothing counted as an edit.
        QVERIFY(dialogs_->asked.isEmpty());
        QVERIFY(dialogs_->errors.isEmpty());
    }

    // There is no partly read state: in the editor as in the read-only view, Find and Go to
    // Line reach the last line as soon as the window shows.
    void find_and_go_to_line_reach_the_end_of_the_file_at_once_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("large");
        // 30,000 lines of 23 bytes are 690,000 bytes; this row expects the editor (large false).
        QTest::newRow("30,000 lines in the editor") << qint64(30000 * 23) << false;
        QTest::newRow("above the threshold, in the read-only view") << large_file_bytes + 1 << true;
    }
    void find_and_go_to_line_reach_the_end_of_the_file_at_once() {
        QFETCH(qint64, size);
        QFETCH(bool, large);
        const QByteArray content = result_content(size);
        write_file("big.out", content);
        // The newlines plus the final line without a line end.
        const int lines = static_cast<int>(content.count('\n')) + 1;
        dialogs_->typed = make_qt_viewer_dialogs();
        QStringList found;
        QVERIFY(view("big.out", [&](TextViewer& viewer) {
            QCOMPARE(viewer.large_view() != nullptr, large);
            QWidget* text = viewer.centralWidget();
            // The window a person works in is the active one, again after each dialog.
            const auto activate = [&viewer] {
                viewer.activateWindow();
                return QTest::qWaitForWindowActive(&viewer);
            };
            QVERIFY(activate());
            // Ctrl+F, the text of the last line, Enter.
            when_dialog_shows([](QWidget* dialog) {
                // "VERY last" matches regardless of case, in "the very last line", at columns 5 to
                // 13, so the cursor ends at column 14.
                QTest::keyClicks(dialog->focusWidget(), "VERY last");
                QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
            });
            QTest::keyClick(text, Qt::Key_F, Qt::ControlModifier);
            found << viewer.position_text() << selected_text(viewer)
                  << QString::number(cursor_on_screen(viewer));
            QVERIFY(activate());

            // Ctrl+L, a line near the top, Enter.
            when_dialog_shows([](QWidget* dialog) {
                // Ctrl+A selects the number the dialog proposes, so the typed one replaces it.
                QTest::keyClick(dialog->focusWidget(), Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(dialog->focusWidget(), "3");
                QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
            });
            QTest::keyClick(text, Qt::Key_L, Qt::ControlModifier);
            found << viewer.position_text();
            QVERIFY(activate());

            // ... and the last line by number.
            when_dialog_shows([lines](QWidget* dialog) {
                QTest::keyClick(dialog->focusWidget(), Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(dialog->focusWidget(), QString::number(lines));
                QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
            });
            QTest::keyClick(text, Qt::Key_L, Qt::ControlModifier);
            found << viewer.position_text() << cursor_line(viewer)
                  << QString::number(cursor_on_screen(viewer));
            QVERIFY(activate());

            // Find Next goes round to the top for the only occurrence, and says so.
            QTest::keyClick(text, Qt::Key_Home, Qt::ControlModifier);
            QTest::keyClick(text, Qt::Key_F3);
            found << viewer.position_text();
            QVERIFY(!viewer.statusBar()->currentMessage().contains("from the top"));
            QTest::keyClick(text, Qt::Key_F3);
            QVERIFY(viewer.statusBar()->currentMessage().contains("from the top"));
        }));
        const QString last = QStringLiteral("Line %1").arg(lines);
        // The last line is "the very last line", 18 characters, and the cursor is on screen after
        // both the find and the jump.
        QCOMPARE(found, (QStringList{last + ", Column 14", "very last", "1", "Line 3, Column 1",
                                     last + ", Column 1", "the very last line", "1",
                                     last + ", Column 14"}));
        // No box at any step.
        QVERIFY(dialogs_->infos.isEmpty());
    }

    void keys_and_the_mouse_move_through_a_large_file() {
        write_file("big.rej", large_content());
        NoPrinting printing;
        TextViewer viewer(messages_, *dialogs_, printing);
        QVERIFY(viewer.open_file("big.rej"));
        // The size sets how many lines fit; the page length is measured rather than assumed.
        viewer.resize(600, 400);
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        LargeFileView* view = viewer.large_view();
        const int page = view->visible_lines();
        QStringList seen;
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Right);
        seen << viewer.position_text();
        QTest::keyClick(view, Qt::Key_PageDown);
        seen << viewer.position_text();
        // The last line has 18 characters, so Ctrl+End leaves the cursor at column 19.
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        seen << viewer.position_text();
        // Home, then Left, goes to the end of the line before. Shift+Home selects that whole line
        // back to column 1, and Ctrl+C copies it.
        QTest::keyClick(view, Qt::Key_Home);
        QTest::keyClick(view, Qt::Key_Left);
        QTest::keyClick(view, Qt::Key_Home, Qt::ShiftModifier);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        // Line numbers shown count from 1 and line() counts from 0, so the copied line is
        // line(line_count() - 2).
        seen << viewer.position_text() << QGuiApplication::clipboard()->text();
        QCOMPARE(seen, (QStringList{
                           "Line 2, Column 2", QStringLiteral("Line %1, Column 2").arg(page + 2),
                           QStringLiteral("Line %1, Column 19").arg(view->file().line_count()),
                           QStringLiteral("Line %1, Column 1").arg(view->file().line_count() - 1),
                           view->file().line(view->file().line_count() - 2)}));

        // A click puts the cursor where it falls: the third screen line, the fifth character.
        const QFontMetricsF metrics(view->font());
        // 4.2 character widths past a 4-pixel offset falls just into the fifth character's cell;
        // 2.5 line spacings down is the middle of the third screen line.
        const QPoint third_line(qRound(4 + 4.2 * metrics.horizontalAdvance('M')),
                                qRound(2.5 * metrics.lineSpacing()));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, third_line);
        // The line is counted from the first visible line, plus 3 for the third screen line shown
        // from 1.
        QCOMPARE(viewer.position_text(),
                 QStringLiteral("Line %1, Column 5").arg(view->first_visible_line() + 3));
    }

    void save_as_of_a_large_file_writes_an_identical_copy() {
        // Ends in CR LF, a Latin-1 byte and a lone CR, so the copy must keep the bytes as they are
        // rather than rewrite the line ends.
        const QByteArray content = large_content() + "\r\ncaf\xe9\r";
        write_file("big.int", content);
        NoPrinting printing;
        TextViewer viewer(messages_, *dialogs_, printing);
        QVERIFY(viewer.open_file("big.int"));
        // An older file stands at the target name; Save As overwrites it.
        write_file("copy.int", "an older file of that name\n");
        dialogs_->save_name = "copy.int";
        QVERIFY(viewer.save_as());
        QCOMPARE(read_file("copy.int"), content);
        // Unlike Save As in the editor, the view stays on the original file.
        QCOMPARE(viewer.file_name(), QStringLiteral("big.int"));
        QVERIFY(dialogs_->errors.isEmpty());

        // A failed write is reported here too, with the same opening.
        dialogs_->save_name = dir_->filePath("no such folder/copy.int");
        QVERIFY(!viewer.save_as());
        QCOMPARE(dialogs_->errors.size(), 1);
        QVERIFY(dialogs_->errors[0].startsWith("The file " + dialogs_->save_name +
                                               " could not be saved"));
    }

    // Every box the viewer raises has the viewer window as its parent, so it shows over it.
    void the_viewers_boxes_belong_to_its_window() {
        write_file("small.out", "line\n");
        write_file("big.out", large_content());
        NoPrinting printing;
        // A new ScriptedDialogs for each file, so the counts and parents belong to that file
        // alone.
        for (const char* file : {"small.out", "big.out"}) {
            ScriptedDialogs dialogs;
            TextViewer viewer(messages_, dialogs, printing);
            QVERIFY(viewer.open_file(file));
            viewer.show();
            dialogs.search = "no such text";
            // The miss raises one find dialog and one info box, Go to Line one dialog, and the
            // failed Save As a name dialog and one error: five parents in all.
            viewer.find();
            dialogs.line = 1;
            viewer.go_to_line();
            dialogs.save_name = dir_->filePath("no such folder/copy");
            viewer.save_as();
            // Only the editor can be edited, which adds a sixth box, the save question.
            if (viewer.editor()) {
                viewer.editor()->insertPlainText("edit");
                // Discard lets the close succeed without writing.
                dialogs.answer = ViewerDialogs::SaveAnswer::discard;
                QVERIFY(viewer.close());
            }
            QCOMPARE(dialogs.infos.size(), 1);
            QCOMPARE(dialogs.errors.size(), 1);
            QCOMPARE(dialogs.parents.size(), viewer.editor() ? 6 : 5);
            for (QWidget* parent : dialogs.parents)
                QCOMPARE(parent, &viewer);
        }
        // Nothing went to the services' messages: every box went through the viewer's dialogs.
        QCOMPARE(messages_.count(), size_t(0));
    }
};

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestTextViewer)
#include "test_text_viewer.moc"
