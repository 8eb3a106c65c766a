// Run: where the reduction program is found, how it is started, its window, Stop.
#include "../recording_messages.h"
#include "shell/viewer/desktop_services.h"
#include "shell/viewer/program_lookup.h"
#include "shell/viewer/reduction_runner.h"
#include "temporary_current_dir.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <csignal>

using namespace komavil;
using komavil::testing::RecordingMessages;
using komavil::testing::TemporaryCurrentDir;

// Registers RunOutcome so it can be a QTest data column, as in addColumn<RunOutcome>.
Q_DECLARE_METATYPE(komavil::RunOutcome)

namespace {

// Takes the place of the real runner: it starts nothing, keeps the last program, arguments and
// folder, counts the calls and returns the preset outcome.
class RecordingRunner : public ReductionRunner {
public:
    // The trailing underscores keep the parameters from hiding the public fields of the same
    // names.
    RunStart run(const QString& program_, const QStringList& arguments_,
                 const QString& working_dir_, QWidget*) override {
        program = program_;
        arguments = arguments_;
        working_dir = working_dir_;
        ++runs;
        return outcome;
    }
    QString program;
    QStringList arguments;
    QString working_dir;
    int runs = 0;
    // By the field order used in this file (started, reason, stopped, succeeded, …), the default
    // is a run that started, was not stopped and succeeded.
    RunStart outcome{true, {}, false, true, {}};
};

// Records the pointer shape under which each error box would show.
class CursorMessages : public RecordingMessages {
public:
    // Reads the override cursor at the moment the box would show. No override at all is counted as
    // the ordinary arrow.
    void error_message(std::string_view message) override {
        const QCursor* cursor = QApplication::overrideCursor();
        shapes.push_back(cursor ? cursor->shape() : Qt::ArrowCursor);
        // Forwarding keeps the message in errors as well, so both the text and the cursor can be
        // checked.
        RecordingMessages::error_message(message);
    }
    std::vector<Qt::CursorShape> shapes;
};

// Services whose reduction program is at location (empty: not found) and, found, starts or
// fails to start with "Permission denied".
std::unique_ptr<ShellServices> services_failing_to_run(Messages& messages, const QString& location,
                                                       bool starts) {
    // The preset outcome is: started only when `starts` is true, "Permission denied" as the
    // reason, not stopped and not succeeded.
    auto runner = std::make_unique<RecordingRunner>();
    runner->outcome = {starts, "Permission denied", false, false, {}};
    DesktopParts parts;
    parts.runner = std::move(runner);
    // The location is captured by value, so the lambda outlives this function's parameter. An
    // empty string is the finder's "not found".
    parts.locate_program = [location] { return location; };
    return make_desktop_services(nullptr, messages, std::move(parts));
}

// A QVERIFY failure inside this void helper returns only from the helper; the calling test is
// marked failed but goes on.
void write_program(const QString& path, const QByteArray& script) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(script);
    file.close();
    // Owner read, write and execute only, set after the file is closed, so the shell script can
    // run.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Returns an empty array when the file cannot be opened, for example after the process is gone.
QByteArray read_file(const QString& name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Whether the process is gone (an unreaped zombie counts as gone).
bool process_gone(qint64 pid) {
    // Signal 0 checks whether the process exists without sending anything. Any failure counts as
    // gone.
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return true;
    // /proc/<pid>/stat holds "pid (name) state …". The name may itself contain ')', so the last
    // one is searched, and the state letter is two bytes after it.
    const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    // An unreadable stat file gives close == -1, which counts as not gone, so the QTRY caller
    // keeps polling.
    return close >= 0 && stat.mid(close + 2, 1) == "Z";
}

// Runs `action` on the modal window that the next event loop shows.
template <typename Action> void on_modal_window(QTimer& timer, Action action) {
    // The runner's run() does not return until its modal window closes. Polling every 20 ms lets
    // the action run inside that window's own event loop.
    timer.setInterval(20);
    // The timer is captured by reference, so it must outlive the run() call; every caller keeps it
    // as a local variable of the test.
    QObject::connect(&timer, &QTimer::timeout, [&timer, action] {
        // Other modal widgets are ignored; only a RunWindow triggers the action.
        if (auto* window = qobject_cast<RunWindow*>(QApplication::activeModalWidget())) {
            // The timer stops before the action, because actions spin the event loop (QTRY_VERIFY)
            // and would otherwise be started again from inside themselves.
            timer.stop();
            action(*window);
        }
    });
    timer.start();
}

} // namespace

class TestRun : public QObject {
    Q_OBJECT

private:
    // A fresh temporary current folder for each test. The scripts write the program and its files
    // into it, and it is the working folder given to the runner.
    std::unique_ptr<TemporaryCurrentDir> dir_;

private slots:
    void init() {
        dir_ = std::make_unique<TemporaryCurrentDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup() { dir_.reset(); }

    // "@" in the path column stands for the temporary folder and is replaced before the search.
    // Folders are separated by ':'.
    void finds_the_program_beside_the_front_end_then_on_the_path_data() {
        QTest::addColumn<QStringList>("executables"); // folders holding an executable komavil
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // folder it is found in; empty: not found
        QTest::newRow("beside the front end first") << QStringList{"app", "path1"} << "@/path1"
                                                    << "app";
        QTest::newRow("on the path") << QStringList{"path2"} << "@/path1:@/path2"
                                     << "path2";
        QTest::newRow("nowhere") << QStringList{} << "@/path1"
                                 << "";
        // Both the empty entry between "::" and "." name the current folder, which holds an
        // executable komavil; neither may be taken.
        QTest::newRow("never the current folder, even when the path names it")
            << QStringList{"."} << ".::@/path1"
            << "";
        // path1/komavil exists and is executable relative to the current folder, but a relative
        // PATH entry is skipped.
        QTest::newRow("never a relative path entry") << QStringList{"path1"} << "path1"
                                                     << "";
        // plain/komavil exists but cannot be run, so the search goes on to path2.
        QTest::newRow("not executable is skipped") << QStringList{"path2"} << "@/plain:@/path2"
                                                   << "path2";
    }
    void finds_the_program_beside_the_front_end_then_on_the_path() {
        QFETCH(QStringList, executables);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        // All four folders exist in every row; only the folders in `executables` get a runnable
        // program.
        for (const char* folder : {"app", "path1", "path2", "plain"})
            QDir().mkdir(folder);
        for (const QString& folder : executables)
            write_program(folder + "/komavil", "#!/bin/sh\n");
        // Opening for writing creates plain/komavil empty; no execute bit is set on it here.
        QFile plain("plain/komavil");
        QVERIFY(plain.open(QIODevice::WriteOnly));
        path.replace("@", dir_->path());
        // The arguments are the program name, the folder searched first (standing for the front
        // end's own folder), and the PATH string.
        const QString found = find_program("komavil", dir_->filePath("app"), path);
        // Not found must give a null QString; found must give the absolute path of the program
        // file.
        QCOMPARE(found, expected.isEmpty() ? QString() : dir_->filePath(expected + "/komavil"));
    }

    // With the recording runner nothing is executed: only what would be started is checked.
    void starts_the_program_with_the_code_as_its_single_argument() {
        RecordingMessages messages;
        auto runner = std::make_unique<RecordingRunner>();
        RecordingRunner& recorded = *runner;
        DesktopParts parts;
        parts.runner = std::move(runner);
        // A fixed location, so the finder is bypassed.
        parts.locate_program = [] { return QStringLiteral("/opt/komavil/bin/komavil"); };
        auto services = make_desktop_services(nullptr, messages, std::move(parts));

        // The code, with its blank, quote and semicolon, must reach the runner as one unaltered
        // argument.
        QCOMPARE(services->run_reduction("my job's; code").outcome, RunOutcome::succeeded);
        QCOMPARE(recorded.program, QStringLiteral("/opt/komavil/bin/komavil"));
        QCOMPARE(recorded.arguments, QStringList{"my job's; code"});
        // The program runs in the current folder, where the job files are.
        QCOMPARE(recorded.working_dir, QDir::currentPath());
        QVERIFY(messages.errors.empty());
        // A code that starts with "-" goes after "--", or komavil takes it for an option.
        QCOMPARE(services->run_reduction("-job").outcome, RunOutcome::succeeded);
        // The last call's arguments replace the earlier ones in the recording runner.
        QCOMPARE(recorded.arguments, (QStringList{"--", "-job"}));
    }

    // Each row sets the runner's stopped and succeeded flags and gives the outcome they must map
    // to. A stopped run never counts as succeeded.
    void the_outcome_says_whether_the_results_are_this_runs_data() {
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<RunOutcome>("outcome");
        QTest::newRow("ended with status 0") << false << true << RunOutcome::succeeded;
        QTest::newRow("ended with an error") << false << false << RunOutcome::failed;
        QTest::newRow("stopped") << true << false << RunOutcome::stopped;
    }
    void the_outcome_says_whether_the_results_are_this_runs() {
        QFETCH(bool, stopped);
        QFETCH(bool, succeeded);
        QFETCH(RunOutcome, outcome);
        RecordingMessages messages;
        auto runner = std::make_unique<RecordingRunner>();
        runner->outcome = {true, {}, stopped, succeeded, {}};
        DesktopParts parts;
        parts.runner = std::move(runner);
        parts.locate_program = [] { return QStringLiteral("/opt/komavil/bin/komavil"); };
        auto services = make_desktop_services(nullptr, messages, std::move(parts));
        QCOMPARE(services->run_reduction("abc").outcome, outcome);
        // No box of any kind, whatever the outcome.
        QCOMPARE(messages.count(), 0u);
    }

    // The first row has an empty location (not found); the second has a location whose start fails
    // with the runner's "Permission denied".
    void a_program_that_cannot_be_found_or_started_is_reported_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<QString>("message");
        QTest::newRow("not found") << "" << true
                                   << "The reduction program komavil was not found next to "
                                      "komavil-gui or on the search path (PATH).";
        QTest::newRow("cannot start")
            << "/x/komavil" << false
            << "The reduction program /x/komavil could not be started: Permission denied";
    }
    void a_program_that_cannot_be_found_or_started_is_reported() {
        QFETCH(QString, location);
        QFETCH(bool, starts);
        QFETCH(QString, message);
        RecordingMessages messages;
        auto services = services_failing_to_run(messages, location, starts);

        // Both failures give no_listing: there is no listing to open.
        QCOMPARE(services->run_reduction("abc").outcome, RunOutcome::no_listing);
        // Exactly one error, with exactly this text.
        QCOMPARE(messages.errors, std::vector<std::string>{message.toStdString()});
    }

    // Run shows the busy cursor while it starts the program; a box saying it could not
    // start must not look busy.
    void the_failure_box_has_the_ordinary_pointer_data() {
        // The rows of the previous test are reused. Their message column is filled but not read by
        // this test.
        a_program_that_cannot_be_found_or_started_is_reported_data();
    }
    // The CursorMessages records the cursor shape at each error; the test checks that the only
    // error showed with the arrow.
    void the_failure_box_has_the_ordinary_pointer() {
        QFETCH(QString, location);
        QFETCH(bool, starts);
        CursorMessages messages;
        auto services = services_failing_to_run(messages, location, starts);

        // The busy cursor is set the way Run sets it, before run_reduction is called.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QCOMPARE(services->run_reduction("abc").outcome, RunOutcome::no_listing);
        // After the call the test's own busy cursor is back on top, so whatever run_reduction
        // changed for the box it has undone.
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // Removes the test's override, so later tests start with none.
        QApplication::restoreOverrideCursor();
        QCOMPARE(messages.shapes, std::vector<Qt::CursorShape>{Qt::ArrowCursor});
    }

    // An empty file without execute permission, started through RunWindow directly, without
    // showing it.
    void a_program_that_is_not_executable_fails_to_start() {
        QFile file("komavil");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The window gets the program's absolute path, one argument and the temporary folder as
        // its working folder.
        RunWindow window(dir_->filePath("komavil"), {"abc"}, dir_->path(), nullptr);
        QString error;
        // start() fails and fills in a reason.
        QVERIFY(!window.start(&error));
        QVERIFY(!error.isEmpty());
    }

    // The script writes its argument and its working folder to standard output, then "oops" to
    // standard error.
    void the_window_shows_the_output_and_closes_when_the_program_ends_well() {
        write_program("komavil", "#!/bin/sh\necho \"reducing $1 in $(pwd)\"\necho oops >&2\n");
        QDir().mkdir("job dir");
        // make_window_runner gives the real runner. A run that ends with status 0 returns by
        // itself, so no on_modal_window action is needed to close the window.
        auto runner = make_window_runner();
        const RunStart start =
            runner->run(dir_->filePath("komavil"), {"abc"}, dir_->filePath("job dir"), nullptr);
        QVERIFY(start.started);
        QVERIFY(start.succeeded);

        // A second, unshown RunWindow lets the output be read. start() returns at once, and QTRY
        // waits (5 s by default) for the program to end.
        RunWindow window(dir_->filePath("komavil"), {"abc"}, dir_->filePath("job dir"), nullptr);
        QVERIFY(window.start(nullptr));
        QTRY_VERIFY(!window.running());
        // Both streams appear in the order written; the folder with a blank in its name arrives
        // whole as the working folder.
        QCOMPARE(window.output(), "reducing abc in " + dir_->filePath("job dir") + "\noops\n");
    }

    void a_failing_program_leaves_the_window_open_with_its_status() {
        // The script writes one line to standard error and ends with status 3.
        write_program("komavil", "#!/bin/sh\necho 'cannot read abc.kvl' >&2\nexit 3\n");
        QString status;
        QString output;
        QTimer timer;
        // The action is set up before run() because run() blocks inside the modal window. The
        // values are copied out for the checks that follow.
        on_modal_window(timer, [&](RunWindow& window) {
            QTRY_VERIFY(!window.running());
            output = window.output();
            // The window's first QLabel holds the status sentence.
            status = window.findChild<QLabel*>()->text();
            // Once the program has ended, the window's single button reads "Close".
            QCOMPARE(window.button()->text(), QStringLiteral("Close"));
            // Clicking it closes the window and ends its loop, so run() returns.
            window.button()->click();
        });
        const RunStart start =
            make_window_runner()->run(dir_->filePath("komavil"), {"abc"}, dir_->path(), nullptr);
        QVERIFY(start.started);
        QVERIFY(!start.succeeded);
        // Only the standard error line was written, so that is the whole output.
        QCOMPARE(output, QStringLiteral("cannot read abc.kvl\n"));
        QCOMPARE(status, QStringLiteral("komavil ended with exit status 3."));
    }

    // The reason ends a long line: the window wraps it rather than hide it past the right edge.
    void a_long_failure_line_is_wrapped_whole_into_view() {
        // About 100 characters of path, so the whole message is longer than the window is wide.
        const QByteArray path = "/" + QByteArray(30, 'd') + "/" + QByteArray(60, 'e') + "/job.kvl";
        write_program("komavil", "#!/bin/sh\necho 'komavil: cannot write \"" + path +
                                     "\": Permission denied' >&2\nexit 1\n");
        int horizontal_room = -1;
        int lines = 0;
        bool reason_seen = false;
        QTimer timer;
        on_modal_window(timer, [&](RunWindow& window) {
            QTRY_VERIFY(!window.running());
            auto* text = window.findChild<QPlainTextEdit*>();
            // A scroll bar maximum of 0 means nothing can be scrolled to on the right.
            horizontal_room = text->horizontalScrollBar()->maximum();
            const QTextBlock block = text->document()->firstBlock();
            // The message is one line of output, so it is the document's first block, laid out
            // over several screen lines.
            lines = block.layout()->lineCount();
            // The last screen line must hold the reason and fit within the viewport's width.
            const QTextLine last = block.layout()->lineAt(lines - 1);
            reason_seen = block.text()
                              .mid(last.textStart(), last.textLength())
                              .contains(QStringLiteral("denied")) &&
                          last.naturalTextWidth() <= text->viewport()->width();
            window.button()->click();
        });
        make_window_runner()->run(dir_->filePath("komavil"), {"abc"}, dir_->path(), nullptr);
        QCOMPARE(horizontal_room, 0);
        QVERIFY(lines > 1);
        QVERIFY(reason_seen);
    }

    // The standard output line is not the reason: why comes from the error line, with its
    // "komavil: " prefix removed.
    void a_failed_run_tells_why_in_the_programs_words() {
        write_program("komavil", "#!/bin/sh\necho 'komavil: reading job file abc.kvl'\n"
                                 "echo 'komavil: cannot write \"abc.int\": No space left on "
                                 "device' >&2\nexit 1\n");
        QTimer timer;
        on_modal_window(timer, [](RunWindow& window) {
            QTRY_VERIFY(!window.running());
            window.button()->click();
        });
        const RunStart start =
            make_window_runner()->run(dir_->filePath("komavil"), {"abc"}, dir_->path(), nullptr);
        QVERIFY(!start.succeeded);
        QCOMPARE(start.why, QStringLiteral("cannot write \"abc.int\": No space left on device"));

        // Overwrites the script with one that prints nothing and ends with status 4.
        write_program("komavil", "#!/bin/sh\nexit 4\n");
        // A second timer, because the first one is stopped but still connected to the earlier
        // action.
        QTimer second;
        on_modal_window(second, [](RunWindow& window) {
            QTRY_VERIFY(!window.running());
            window.button()->click();
        });
        const RunStart silent =
            make_window_runner()->run(dir_->filePath("komavil"), {"abc"}, dir_->path(), nullptr);
        // With nothing written, why falls back to the same status sentence that the window's label
        // shows.
        QCOMPARE(silent.why, QStringLiteral("komavil ended with exit status 4."));
    }

    // A line gives a percent only when it ends in a whole number from 0 to 100 that stands as its
    // own word, directly followed by "%"; trailing blanks and a CR are allowed. Every other line
    // gives -1.
    void progress_lines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("percent");
        QTest::newRow("reading") << "komavil: reading reflections 37%" << 37;
        QTest::newRow("whole") << "komavil: merging 100%" << 100;
        QTest::newRow("none yet") << "komavil: merging 0%" << 0;
        QTest::newRow("trailing blanks and CR") << "komavil: merging 80%  \r" << 80;
        QTest::newRow("beyond a hundred") << "komavil: merging 101%" << -1;
        QTest::newRow("not a word of its own") << "komavil: step x37%" << -1;
        QTest::newRow("a blank before the sign") << "komavil: merging 37 %" << -1;
        QTest::newRow("a fraction") << "komavil: merging 37.5%" << -1;
        QTest::newRow("no figure") << "komavil: done" << -1;
    }
    void progress_lines() {
        QFETCH(QString, line);
        QFETCH(int, percent);
        QCOMPARE(progress_percent(line), percent);
    }

    // The output shows while the program runs, and its progress lines move the bar instead of
    // filling the text; the last words are shown.
    void progress_shows_live_in_the_bar() {
        // The script waits in a loop until a file named "go" appears, so the test can look at the
        // window while the program is still running.
        write_program("komavil", "#!/bin/sh\necho 'komavil: reading job file abc.kvl'\n"
                                 "echo 'komavil: reading reflections 37%'\n"
                                 "while [ ! -f go ]; do sleep 0.02; done\n"
                                 "echo 'komavil: merging 80%'\n"
                                 "echo 'komavil: done'\n");
        RunWindow window(dir_->filePath("komavil"), {"abc"}, dir_->path(), nullptr);
        QVERIFY(window.start(nullptr));
        // The bar reaches 37 from the first progress line, while the program is still waiting.
        QTRY_COMPARE(window.progress_bar()->value(), 37);
        QVERIFY(window.running());
        // The progress line went to the bar and not into the text.
        QCOMPARE(window.output(), QStringLiteral("komavil: reading job file abc.kvl\n"));
        // The bar's text carries the words of the latest progress line.
        QVERIFY(window.progress_bar()->text().contains("reading reflections"));
        // Creating "go" in the working folder lets the script go on.
        QFile go(dir_->filePath("go"));
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QTRY_VERIFY(!window.running());
        // 80 is the last line with a figure; "done" has none, so it goes into the text and the bar
        // stays at 80.
        QCOMPARE(window.progress_bar()->value(), 80);
        QCOMPARE(window.output(),
                 QStringLiteral("komavil: reading job file abc.kvl\nkomavil: done\n"));
    }

    // The shell starts a background sleep, writes its process id and waits for it. Ending only the
    // shell would leave the sleep running.
    void stop_ends_the_program_and_what_it_started() {
        write_program("komavil", "#!/bin/sh\nsleep 300 &\necho $! > child.pid\necho started\n"
                                 "wait\n");
        bool stopped_in_time = false;
        QTimer timer;
        on_modal_window(timer, [&](RunWindow& window) {
            QTRY_VERIFY(window.output().contains("started"));
            window.button()->click(); // Stop
            // Stop must end the run within 2 s, although the child would sleep for 300.
            QTRY_VERIFY_WITH_TIMEOUT(!window.running(), 2000);
            stopped_in_time = true;
        });
        const RunStart start =
            make_window_runner()->run(dir_->filePath("komavil"), {"abc"}, dir_->path(), nullptr);
        QVERIFY(start.started);
        QVERIFY(!start.succeeded);
        QVERIFY(stopped_in_time);
        // child.pid is written into the working folder, which is the temporary folder.
        const qint64 child = read_file("child.pid").trimmed().toLongLong();
        QVERIFY(child > 0);
        // QTRY, because the child may take a moment to die after the window reports the end.
        QTRY_VERIFY(process_gone(child));
    }

    // A stopped run wrote no listing of its own: an earlier run's must not open as if it were
    // this one's.
    void a_stopped_run_asks_for_no_listing() {
        // Only Stop can end this run in time: the program sleeps for 300 s.
        write_program("komavil", "#!/bin/sh\necho started\nsleep 300\n");
        QTimer timer;
        on_modal_window(timer, [&](RunWindow& window) {
            QTRY_VERIFY(window.output().contains("started"));
            window.button()->click(); // Stop
        });
        RecordingMessages messages;
        // No runner is given, so the services start the program in a RunWindow of their own, which
        // the timer finds.
        DesktopParts parts;
        const QString program = dir_->filePath("komavil");
        parts.locate_program = [program] { return program; };
        auto services = make_desktop_services(nullptr, messages, std::move(parts));
        // stopped, with no error box: a stop is not treated as a failure.
        QCOMPARE(services->run_reduction("abc").outcome, RunOutcome::stopped);
        QVERIFY(messages.errors.empty());
    }

    // Each row's code names the job file: the test copies the example to "<code>.kvl".
    void runs_the_real_reduction_program_on_the_example_data() {
        QTest::addColumn<QString>("code");
        QTest::newRow("plain code") << "twinned";
        // Through a shell this would make the file pwned.
        QTest::newRow("blank, quote and semicolon") << "a b; touch pwned; echo \"it's\"";
        // The front end passes the whole code, however long; the program must find its file.
        QTest::newRow("a code longer than 40 characters") << QString(60, QLatin1Char('k'));
    }
    // The real komavil, built into the test executable's folder. The services' own finder looks
    // there first.
    void runs_the_real_reduction_program_on_the_example() {
        QFETCH(QString, code);
        const QString program = QCoreApplication::applicationDirPath() + "/komavil";
        if (!QFileInfo(program).isExecutable())
            QSKIP("the reduction program komavil is not built");
        const QString examples = QStringLiteral(KOMAVIL_EXAMPLES_DIR);
        // The example job names twinned.hkl as its input, so that file is copied too, under its
        // own name.
        QVERIFY(QFile::copy(examples + "/twinned.kvl", code + ".kvl"));
        QVERIFY(QFile::copy(examples + "/twinned.hkl", "twinned.hkl"));

        // Should the program fail, its window stays open: close it and show what it said.
        QString failure;
        QTimer timer;
        on_modal_window(timer, [&](RunWindow& window) {
            // Waits up to 60 s for the program to end.
            if (!QTest::qWaitFor([&] { return !window.running(); }, 60000)) {
                failure = "komavil did not end within a minute";
                window.stop(); // closes the window once it has ended
                return;
            }
            // A window whose program ended well closes itself; otherwise it stays open showing its
            // output.
            QTRY_VERIFY(!window.isVisible() || !window.ended_well());
            if (window.isVisible()) {
                failure = window.output();
                window.button()->click();
            }
        });
        RecordingMessages messages;
        // DesktopParts{} leaves every part to the services' defaults: the real finder and the real
        // runner.
        auto services = make_desktop_services(nullptr, messages, DesktopParts{});
        QCOMPARE(services->run_reduction(code.toStdString()).outcome, RunOutcome::succeeded);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(messages.errors.empty());
        // The results are looked for under the name twinned in every row, whatever the code.
        for (const char* extension : {".out", ".int", ".rej"})
            QVERIFY2(QFileInfo::exists(QStringLiteral("twinned") + extension), extension);
        // The shell command inside the second row's code never ran.
        QVERIFY(!QFileInfo::exists("pwned"));
    }
};

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestRun)
#include "test_run.moc"
