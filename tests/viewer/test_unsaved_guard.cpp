// The unsaved-changes guard: New, Open, Exit and closing the window ask "Save changes to the
// job?" only when the form was changed since it was last filled or saved.
#include "../gui/harness.h"
#include "shell/startup.h"
#include "shell/unsaved_guard.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace komavil;
using komavil::testing::KeepDirectory;
using komavil::testing::RecordingMessages;
using komavil::testing::RecordingServices;
using komavil::testing::ScriptedDialogs;

namespace {

// The job file that job_path writes before each test; later checks compare the file on disk byte
// for byte against this text, and the title line "Guarded job" is what edit_title types back to
// undo an edit.
const char* const job_text = "TITLE Guarded job\n"
                             "INPFIL guarded.hkl\n"
                             "OUTFIL guarded\n"
                             "CELL     5.400000    5.400000    5.400000     90.0000     90.0000  "
                             "   90.0000\n"
                             "HKL_T    1\n";

// The shell with a scripted answer to the question.
struct GuardedApp {
    JobParams p;
    RecordingMessages messages;
    ScriptedDialogs dialogs;
    RecordingServices services;
    MainWindow window;
    // Counts the calls to the question callback below; answer is what that callback returns,
    // cancel unless a test sets it first.
    int asked = 0;
    SaveChanges answer = SaveChanges::cancel;
    // The shell takes references to the members above, and C++ initializes members in declaration
    // order, so p, messages, dialogs, services and window must stay declared before shell.
    Shell shell{p,
                window,
                {messages, dialogs, services, [] {},
                 [this] {
                     ++asked;
                     return answer;
                 }}};

    // Starts as komavil-gui JOBFILE does (or with no job file).
    bool start(const QString& job = {}) {
        // Settings are loaded first, then the command line is applied on top, as one optional job
        // path or an empty list, and only then is the window shown and the shell started.
        load_settings(p);
        line_arguments(p, job.isEmpty() ? QStringList{} : QStringList{job});
        window.show();
        return shell.start();
    }
    void menu(int id) {
        Mensaje m;
        m.VALUE1 = id;
        shell.dispatch(MenuSelect, m);
    }
    // Closing the window sends CloseRequest with an empty message, which reaches the same guard as
    // the Exit menu item.
    void close_window() { shell.dispatch(CloseRequest, {}); }
    QLineEdit* title() { return qobject_cast<QLineEdit*>(shell.form().control(ID_TITLE)); }
    // A user's edit of the title.
    void edit_title(const QString& text) {
        title()->setText(text);
        // QLineEdit::setText does not emit textEdited, so the signal is raised by hand to look
        // like a user's typing.
        emit title()->textEdited(text);
    }
};

} // namespace

class TestUnsavedGuard : public QObject {
    Q_OBJECT

private:
    // One temporary directory serves the whole test object, so each call of job_path overwrites
    // the same guarded.kvl.
    QTemporaryDir tmp_;

    QString job_path() {
        // The file is rewritten on every call, so each test starts from the same job text even
        // after an earlier test saved over it.
        const QString path = tmp_.filePath("guarded.kvl");
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(job_text);
        return path;
    }

private slots:
    void commands_data() {
        // A value of 0 makes the test dispatch CloseRequest instead of a menu selection, through
        // the ternary in each test body.
        QTest::addColumn<int>("command"); // a menu identifier, or 0 for closing the window
        QTest::newRow("New") << ID_F_New;
        QTest::newRow("Open") << ID_F_Open;
        QTest::newRow("Exit") << ID_F_Exit;
        QTest::newRow("closing the window") << 0;
    }

    // The three guard tests reuse the same four rows, so each runs once per command.
    void no_change_no_question_data() { commands_data(); }
    void no_change_no_question() {
        QFETCH(int, command);
        KeepDirectory keep;
        GuardedApp app;
        QVERIFY(app.start(job_path()));
        // Moving through the fields and typing back what was there is no change.
        app.edit_title("something else");
        // Typing the old title back means a question is asked only when the form differs from its
        // last filled or saved state, not merely after any edit.
        app.edit_title("Guarded job");
        command ? app.menu(command) : app.close_window();
        QCOMPARE(app.asked, 0);
        // Exit and closing the window end the run; New and Open leave it going, and Open's file
        // dialog has no queued answer.
        QCOMPARE(app.shell.ended(), command == ID_F_Exit || command == 0);
    }

    void cancel_leaves_everything_as_it_was_data() { commands_data(); }
    void cancel_leaves_everything_as_it_was() {
        QFETCH(int, command);
        KeepDirectory keep;
        GuardedApp app;
        QVERIFY(app.start(job_path()));
        app.edit_title("Edited title");
        app.answer = SaveChanges::cancel;
        command ? app.menu(command) : app.close_window();
        QCOMPARE(app.asked, 1);
        QVERIFY(!app.shell.ended());
        // With cancel, no file dialog is shown, and the edited title and the job's Codefile and
        // file_inp stay as they were.
        QVERIFY(app.dialogs.asked.empty()); // no file dialog, no save
        QCOMPARE(app.title()->text(), QStringLiteral("Edited title"));
        QCOMPARE(app.p.Codefile.str(), std::string("guarded"));
        QCOMPARE(app.p.file_inp.str(), std::string("guarded.kvl"));
    }

    void discard_goes_on_without_saving_data() { commands_data(); }
    void discard_goes_on_without_saving() {
        QFETCH(int, command);
        KeepDirectory keep;
        GuardedApp app;
        QVERIFY(app.start(job_path()));
        app.edit_title("Edited title");
        app.answer = SaveChanges::discard;
        command ? app.menu(command) : app.close_window();
        QCOMPARE(app.asked, 1);
        // Discarding before New leaves an empty title.
        if (command == ID_F_New)
            QCOMPARE(app.title()->text(), QString());
        if (command == ID_F_Open)
            QCOMPARE(app.dialogs.asked.size(), size_t(1)); // the Open dialog, cancelled
        QCOMPARE(app.shell.ended(), command == ID_F_Exit || command == 0);
        QFile saved(tmp_.filePath("guarded.kvl"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Discard writes nothing: the file on disk still holds exactly job_text.
        QCOMPARE(saved.readAll(), QByteArray(job_text));
    }

    void every_kind_of_control_counts_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("text field") << 0;
        QTest::newRow("check box") << 1;
        QTest::newRow("list") << 2;
        QTest::newRow("spin field") << 3;
        QTest::newRow("grid cell") << 4;
    }
    // Each row changes one kind of control and then selects New; exactly one question must follow.
    void every_kind_of_control_counts() {
        QFETCH(int, kind);
        KeepDirectory keep;
        GuardedApp app;
        QVERIFY(app.start(job_path()));
        JobForm& form = app.shell.form();
        switch (kind) {
        case 0:
            qobject_cast<QLineEdit*>(form.control(ID_Space))->setText("P 1");
            break;
        case 1:
            qobject_cast<QAbstractButton*>(form.control(ID_Powder))->click();
            break;
        case 2:
            qobject_cast<QComboBox*>(form.control(ID_HKLFormat))->setCurrentIndex(3);
            break;
        case 3:
            // The twin check box is clicked first so that the matrix count can be set.
            qobject_cast<QAbstractButton*>(form.control(ID_TWin))->click();
            qobject_cast<QSpinBox*>(form.control(ID_TWINnmat))->setValue(1);
            break;
        case 4:
            // A domain row that Save writes, then counted as saved, then edited.
            qobject_cast<QAbstractButton*>(form.control(ID_TWin))->click();
            qobject_cast<QSpinBox*>(form.control(ID_TWINnmat))->setValue(1);
            form.grid_put_cell_string(ID_TWINmat, 1, 1, "1 0 0 0 1 0 0 0 1");
            // Marking the form clean after the row is filled makes the later direct setItem edit
            // the only change the guard can see.
            app.shell.mark_form_clean();
            qobject_cast<QTableWidget*>(form.control(ID_TWINmat))
                ->setItem(0, 0, new QTableWidgetItem("0 1 0 1 0 0 0 0 -1"));
            break;
        }
        app.menu(ID_F_New);
        QCOMPARE(app.asked, 1);
    }

    void save_goes_on_only_when_the_file_was_written() {
        KeepDirectory keep;
        GuardedApp app;
        QVERIFY(app.start(job_path()));
        app.edit_title("Saved title");
        app.answer = SaveChanges::save;

        // The Save dialog cancelled: nothing written, the run goes on.
        app.menu(ID_F_Exit);
        QCOMPARE(app.asked, 1);
        QVERIFY(!app.shell.ended());

        // Saved: the job file holds the edit and the run ends.
        const QString copy = tmp_.filePath("saved.kvl");
        // Queues the path that the Save dialog returns the second time.
        app.dialogs.answers.push_back(copy.toStdString());
        app.menu(ID_F_Exit);
        QCOMPARE(app.asked, 2);
        QVERIFY(app.shell.ended());
        QFile saved(copy);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The written file must start with the edited title line.
        QVERIFY(saved.readAll().startsWith("TITLE Saved title\n"));
    }

    void a_failed_check_keeps_the_form() {
        KeepDirectory keep;
        GuardedApp app;
        QVERIFY(app.start(job_path()));
        // This cell value fails the check that runs before saving, so Save reports an error and
        // New does not go ahead.
        qobject_cast<QLineEdit*>(app.shell.form().control(ID_CELL))->setText("1 2 3");
        app.answer = SaveChanges::save;
        app.menu(ID_F_New);
        QCOMPARE(app.asked, 1);
        QCOMPARE(app.messages.errors,
                 std::vector<std::string>{"Bad Cell Parameters were introduced!"});
        QCOMPARE(app.title()->text(), QStringLiteral("Guarded job"));
        // The run is not ended with an error code.
        QCOMPARE(app.p.exit_code, 0);
    }

    void after_a_save_or_an_open_nothing_is_asked() {
        KeepDirectory keep;
        GuardedApp app;
        // Starts with no job file.
        QVERIFY(app.start());
        app.edit_title("New job");
        // A valid cell is set so that the menu Save passes the check that rejects the cell in the
        // test above.
        qobject_cast<QLineEdit*>(app.shell.form().control(ID_CELL))->setText("4 4 4 90 90 90");
        // Saved through the menu: the form is clean again.
        app.dialogs.answers.push_back(tmp_.filePath("new.kvl").toStdString());
        app.menu(ID_F_Save);
        QVERIFY(app.messages.errors.empty());
        QVERIFY(QFile::exists(tmp_.filePath("new.kvl")));
        // After a successful save the form counts as clean, so New asks nothing.
        app.menu(ID_F_New);
        QCOMPARE(app.asked, 0);
        // Opened: clean as well.
        app.dialogs.answers.push_back(job_path().toStdString());
        app.menu(ID_F_Open);
        QCOMPARE(app.title()->text(), QStringLiteral("Guarded job"));
        app.close_window();
        QCOMPARE(app.asked, 0);
        QVERIFY(app.shell.ended());
    }
};

// QTEST_MAIN provides main and runs each private slot, feeding each one the rows of its _data
// slot.
QTEST_MAIN(TestUnsavedGuard)
#include "test_unsaved_guard.moc"
