// Start-up, the event dispatcher and the menu commands, with file dialogs, message boxes and
// the desktop services replaced by recording doubles.
#include "harness.h"
#include "shell/about_dialog.h"
#include "shell/qt_messages.h"
#include "shell/startup.h"

#include <QDate>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <QtTest>
#include <memory>

using namespace komavil;
using komavil::testing::App;
using komavil::testing::KeepDirectory;

namespace {

const char* const job_text = "TITLE Test job\n"
                             "OUTFIL results\n"
                             "CELL     5.400000    5.400000    5.400000     90.0000     90.0000  "
                             "   90.0000\n"
                             "SPGR F m -3 m\n"
                             "HKL_T    1\n";

void write_file(const QString& path, const char* text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

std::string with_sep(const QString& dir) {
    return QDir::toNativeSeparators(dir).toStdString() + "/";
}

} // namespace

class ShellTest : public QObject {
    Q_OBJECT

private slots:
    void line_arguments_data();
    void line_arguments();
    void status_bar_at_start_up();
    void window_reads_well_on_a_small_screen();
    void menu_and_tool_bar();
    void start_with_missing_job_ends_before_the_loop();
    void start_with_job_fills_form_and_enables_commands();
    void exit_and_close_end_the_run();
    void failed_check_on_save_goes_on();
    void new_resets_form_and_menu();
    void open_confirmed_cancelled_and_failing();
    void save_proposes_code_and_moves_to_chosen_directory();
    void save_after_new_proposes_empty_name();
    void failed_write_returns_to_the_form();
    void run_view_print_manual_about();
    void message_boxes_data();
    void message_boxes();
    void about_box();

private:
    QTemporaryDir tmp_;
};

void ShellTest::line_arguments_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("in_jobs_dir");
    QTest::addColumn<QString>("file_inp");
    QTest::addColumn<QString>("code");
    const QString jobs = tmp_.filePath("jobs");
    QTest::newRow("no argument") << QString() << false << ""
                                 << "";
    QTest::newRow("a path") << jobs + "/abc.kvl" << true << "abc.kvl"
                            << "abc";
    QTest::newRow("no directory") << "abc.kvl" << false << "abc.kvl"
                                  << "abc";
    QTest::newRow("several dots") << "a.b.kvl" << false << "a.b.kvl"
                                  << "a";
    QTest::newRow("no dot") << "abc" << false << "abc"
                            << "abc";
    const QString long_name = QString(45, QLatin1Char('x'));
    QTest::newRow("code cut to 40 characters")
        << long_name + ".kvl" << false << long_name + ".kvl" << QString(40, QLatin1Char('x'));
}

void ShellTest::line_arguments() {
    QFETCH(QString, argument);
    QFETCH(bool, in_jobs_dir);
    QFETCH(QString, file_inp);
    QFETCH(QString, code);
    KeepDirectory keep;
    QVERIFY(QDir(tmp_.path()).mkpath("jobs"));
    const QString start = QDir::currentPath();
    JobParams p;
    load_settings(p);
    QCOMPARE(p.var_sep.str(), std::string("/"));
    komavil::line_arguments(p, argument.isNull() ? QStringList{} : QStringList{argument, "more"});
    QCOMPARE(QString::fromStdString(p.file_inp.str()), file_inp);
    QCOMPARE(QString::fromStdString(p.Codefile.str()), code);
    QCOMPARE(QString::fromStdString(p.actual_dir.str()), start);
    if (in_jobs_dir) {
        QCOMPARE(p.working_dir.str(), with_sep(tmp_.filePath("jobs")));
        QCOMPARE(QDir::currentPath(), tmp_.filePath("jobs"));
    } else {
        QCOMPARE(QString::fromStdString(p.working_dir.str()), start);
        QCOMPARE(QDir::currentPath(), start);
    }
}

void ShellTest::status_bar_at_start_up() {
    App app;
    app.p.working_dir = "/data/jobs/";
    app.p.Codefile = "abc";
    main_window(app.p, app.window);
    const QStringList expected{"Work Directory:", "/data/jobs/",
                               "Code File:",      "abc",
                               "Date:",           QDate::currentDate().toString("dd/MM/yyyy")};
    for (int part = 1; part <= 6; ++part)
        QCOMPARE(app.window.status_bar_text(part), expected[part - 1]);
    QCOMPARE(app.window.windowTitle(), QString("GUI KomaVil Program"));
    QVERIFY(!(app.window.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(app.window.windowFlags() & Qt::WindowMinimizeButtonHint);
}

// The window as sized on a 1024 by 768 screen: the form needs no sideways scrolling, the
// transformation matrix reaches the right edge of its group, and the status bar's captions
// stay whole however narrow the window becomes.
void ShellTest::window_reads_well_on_a_small_screen() {
    App app;
    main_window(app.p, app.window);
    app.window.resize(819, 614);
    QVERIFY(app.start());
    QTest::qWait(0);
    auto* scroll = app.window.findChild<QScrollArea*>("form_scroll_area");
    QVERIFY(scroll);
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    // The transformation matrix, the Browse button and the scale factor end at one edge.
    auto right_edge = [&](int id) {
        const QWidget* w = app.form().control(id);
        return w->mapTo(app.window.form_widget(), QPoint(w->width(), 0)).x();
    };
    QCOMPARE(right_edge(ID_TRANSF), right_edge(ID_Browse));
    QCOMPARE(right_edge(ID_Scale), right_edge(ID_Browse));

    for (int width : {819, 500}) {
        app.window.resize(width, 614);
        QTest::qWait(0);
        for (int part : {1, 3, 5}) {
            auto* label = app.window.statusBar()->findChild<QLabel*>(
                QStringLiteral("status_part_%1").arg(part));
            QVERIFY(label);
            QVERIFY2(label->contentsRect().width() >=
                         label->fontMetrics().horizontalAdvance(label->text()),
                     qPrintable(QString("%1 at %2").arg(label->text()).arg(width)));
        }
    }
}

void ShellTest::menu_and_tool_bar() {
    App app;
    QVERIFY(app.start());
    QStringList menus;
    for (QAction* top : app.window.menuBar()->actions()) {
        QString entry = top->text();
        if (QMenu* m = top->menu()) {
            QStringList items;
            for (QAction* a : m->actions())
                items << (a->isSeparator() ? QString("-") : a->text());
            entry += "(" + items.join(",") + ")";
        }
        menus << entry;
    }
    QCOMPARE(menus.join(" "),
             QString("File(New,Open,Save,-,Print,-,Exit) Run View(Output File *.out,Input file "
                     "*.kvl,Intensity File *.int,Rejected reflections *.rej) Help(Manual,-,About "
                     "...)"));

    auto* bar = app.window.findChild<QToolBar*>("IDT_TOOLBAR1");
    QStringList buttons;
    for (QAction* a : bar->actions())
        buttons << (a->isSeparator() ? QString("|") : a->toolTip());
    QCOMPARE(buttons.join(";"), QString("New Data;Open;Save a KomaVil File;Print a KomaVil File;|;"
                                        "Run a calculation task;View the final Output "
                                        "Information;|;Quit of the Program"));
    // The tip a button shows when the pointer rests on it; Open has none.
    auto shown_tip = [&](int id) {
        QWidget* button = bar->widgetForAction(app.window.tool_bar_action(id));
        QHelpEvent rest(QEvent::ToolTip, QPoint(4, 4), button->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(button, &rest);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(shown_tip(ID_F_Open), QString());
    QCOMPARE(shown_tip(ID_F_New), QString("New Data"));
    QToolTip::hideText();

    // Greying an item greys its button.
    for (int id : {ID_F_Save, ID_F_Print, ID_Run}) {
        QVERIFY(!app.window.action(id)->isEnabled());
        QVERIFY(!app.window.tool_bar_action(id)->isEnabled());
    }
    app.window.menu_set_state(ID_Run, true);
    QVERIFY(app.window.tool_bar_action(ID_Run)->isEnabled());

    // A button sends the identifier of its menu item; the View button its own, to no effect.
    QSignalSpy sent(&app.window, &MainWindow::command);
    app.window.tool_bar_action(ID_F_New)->trigger();
    app.window.tool_bar_action(ID_View)->trigger();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(0).at(0).toInt(), ID_F_New);
    QCOMPARE(sent.at(1).at(0).toInt(), ID_View);
    QCOMPARE(app.services.calls.size(), std::size_t(0));
    QVERIFY(!app.shell.ended());
}

void ShellTest::start_with_missing_job_ends_before_the_loop() {
    KeepDirectory keep;
    QDir::setCurrent(tmp_.path());
    App app;
    app.p.file_inp = "missing.kvl";
    QVERIFY(!app.start());
    QVERIFY(app.shell.ended());
    QCOMPARE(app.messages.errors.size(), std::size_t(1));
    app.shell.run(); // returns at once
}

void ShellTest::start_with_job_fills_form_and_enables_commands() {
    KeepDirectory keep;
    QDir::setCurrent(tmp_.path());
    write_file("start.kvl", job_text);
    App app;
    app.p.file_inp = "start.kvl";
    app.p.Codefile = "start";
    QVERIFY(app.start());
    QCOMPARE(app.messages.count(), std::size_t(0));
    QCOMPARE(app.menu_states(), std::string("SPR"));
    QCOMPARE(app.form().get_string(ID_TITLE), std::string("Test job"));
    QCOMPARE(app.form().get_string(ID_CodeFile), std::string("start"));
    QCOMPARE(app.form().get_menu(ID_HKLFormat), 2);
}

void ShellTest::exit_and_close_end_the_run() {
    {
        App app;
        QVERIFY(app.start());
        QTimer::singleShot(0, [&] { app.window.action(ID_F_Exit)->trigger(); });
        app.shell.run();
        QVERIFY(app.shell.ended());
    }
    {
        App app;
        QVERIFY(app.start());
        app.window.tool_bar_action(ID_F_Exit)->trigger();
        QVERIFY(app.shell.ended());
    }
    {
        App app;
        QVERIFY(app.start());
        QTimer::singleShot(0, [&] { app.window.close(); });
        app.shell.run();
        QVERIFY(app.shell.ended());
        QVERIFY(app.window.isVisible()); // closed by the caller once the run is over
    }
}

void ShellTest::failed_check_on_save_goes_on() {
    App app;
    QVERIFY(app.start());
    app.form().put_string(ID_CELL, "1 2 3");
    app.menu(ID_F_Save);
    QCOMPARE(app.messages.errors, std::vector<std::string>{"Bad Cell Parameters were introduced!"});
    QCOMPARE(app.p.exit_code, 0);
    QVERIFY(app.dialogs.asked.empty());
    QVERIFY(!app.shell.ended());

    // A bad UB transformation likewise leaves the user at the form.
    app.form().put_string(ID_CELL, "1 2 3 90 90 90");
    app.form().put_checkbox(ID_TWin, true);
    app.form().put_option(ID_TWINtyp, 1);
    app.form().put_string(ID_TWINtrf, "1 2 3");
    app.menu(ID_F_Save);
    QCOMPARE(app.messages.errors.back(), std::string("Bad UB-Tranf Vector parameters!"));
    QCOMPARE(app.p.exit_code, 0);
    QVERIFY(!app.shell.ended());
}

void ShellTest::new_resets_form_and_menu() {
    KeepDirectory keep;
    QDir::setCurrent(tmp_.path());
    write_file("start.kvl", job_text);
    App app;
    app.p.file_inp = "start.kvl";
    app.p.Codefile = "start";
    app.p.working_dir = with_sep(tmp_.path());
    main_window(app.p, app.window);
    QVERIFY(app.start());
    app.window.action(ID_F_New)->trigger();
    QCOMPARE(app.menu_states(), std::string("---"));
    QCOMPARE(app.form().get_string(ID_TITLE), std::string());
    QCOMPARE(app.form().get_string(ID_CodeFile), std::string());
    QCOMPARE(app.form().get_menu(ID_HKLFormat), 1);
    QVERIFY(app.p.Codefile.empty() && app.p.file_inp.empty());
    QCOMPARE(app.window.status_bar_text(4), QString("start"));
    QCOMPARE(QDir::currentPath(), tmp_.path());
}

void ShellTest::open_confirmed_cancelled_and_failing() {
    KeepDirectory keep;
    QVERIFY(QDir(tmp_.path()).mkpath("open"));
    const QString dir = tmp_.filePath("open");
    write_file(dir + "/a.b.kvl", job_text);
    App app;
    QVERIFY(app.start());

    app.dialogs.answers.push_back(QDir::toNativeSeparators(dir + "/a.b.kvl").toStdString());
    app.menu(ID_F_Open);
    QCOMPARE(app.dialogs.asked.back().title, std::string("Open KomaVil Files"));
    QCOMPARE(app.dialogs.asked.back().filter, std::string("KomaVil Input Files (*.kvl)"));
    QCOMPARE(app.menu_states(), std::string("SPR"));
    QCOMPARE(app.p.Codefile.str(), std::string("a"));
    QCOMPARE(app.p.file_inp.str(), std::string("a.b.kvl"));
    QCOMPARE(app.p.working_dir.str(), with_sep(dir));
    QCOMPARE(app.window.status_bar_text(2).toStdString(), with_sep(dir));
    QCOMPARE(app.window.status_bar_text(4), QString("a"));
    QCOMPARE(QDir::currentPath(), dir);
    QCOMPARE(app.form().get_string(ID_TITLE), std::string("Test job"));
    QCOMPARE(app.p.file_out.str(), std::string("results"));

    // Cancelled: nothing changes, the job shown stays the job held.
    app.p.eps_given = true;
    app.dialogs.answers.push_back(std::nullopt);
    app.menu(ID_F_Open);
    QCOMPARE(app.p.Codefile.str(), std::string("a"));
    QCOMPARE(app.p.file_out.str(), std::string("results"));
    QVERIFY(app.p.eps_given);
    QCOMPARE(app.form().get_string(ID_TITLE), std::string("Test job"));
    QCOMPARE(app.menu_states(), std::string("SPR"));
    QCOMPARE(app.window.status_bar_text(4), QString("a"));
    QCOMPARE(QDir::currentPath(), dir);

    // A file that cannot be read: reported, commands disabled, the form as it was.
    app.dialogs.answers.push_back(QDir::toNativeSeparators(dir + "/gone.kvl").toStdString());
    app.menu(ID_F_Open);
    QCOMPARE(app.messages.errors.size(), std::size_t(1));
    QCOMPARE(app.menu_states(), std::string("---"));
    QCOMPARE(app.form().get_string(ID_TITLE), std::string("Test job"));
    QCOMPARE(app.p.exit_code, 0);
    QVERIFY(!app.shell.ended());
}

void ShellTest::save_proposes_code_and_moves_to_chosen_directory() {
    KeepDirectory keep;
    QDir::setCurrent(tmp_.path());
    QVERIFY(QDir(tmp_.path()).mkpath("other"));
    const QString other = tmp_.filePath("other");
    App app;
    QVERIFY(app.start());
    app.form().put_string(ID_CodeFile, "abc");
    app.form().put_string(ID_CELL, "5.4 5.4 5.4 90 90 90");
    app.window.menu_set_state(ID_F_Save, true);

    app.dialogs.answers.push_back(QDir::toNativeSeparators(other + "/xyz.kvl").toStdString());
    QVERIFY(app.shell.command_save());
    const FileSelection& asked = app.dialogs.asked.back();
    QVERIFY(asked.mode == FileSelection::Mode::Save);
    QCOMPARE(asked.title, std::string("Save KomaVil Files"));
    QCOMPARE(asked.name, std::string("abc.kvl"));
    QCOMPARE(asked.default_suffix, std::string("kvl"));
    QVERIFY(QFile::exists(other + "/xyz.kvl"));
    QCOMPARE(QDir::currentPath(), other);
    QCOMPARE(app.window.status_bar_text(2).toStdString(), with_sep(other));
    QCOMPARE(app.window.status_bar_text(4), QString("xyz"));
    QCOMPARE(app.form().get_string(ID_CodeFile), std::string("abc"));
    QCOMPARE(app.menu_states(), std::string("S--"));

    app.dialogs.answers.push_back(std::nullopt);
    QVERIFY(!app.shell.command_save());
    QCOMPARE(app.dialogs.asked.back().name, std::string("abc.kvl"));
}

void ShellTest::save_after_new_proposes_empty_name() {
    App app;
    QVERIFY(app.start());
    app.menu(ID_F_New);
    app.form().put_string(ID_CELL, "5.4 5.4 5.4 90 90 90");
    app.dialogs.answers.push_back(std::nullopt);
    app.menu(ID_F_Save);
    QCOMPARE(app.dialogs.asked.back().name, std::string());
}

void ShellTest::failed_write_returns_to_the_form() {
    KeepDirectory keep;
    QVERIFY(QDir(tmp_.path()).mkpath("locked"));
    const QString locked = tmp_.filePath("locked");
    // A directory in the job file's place cannot be replaced by a file.
    QVERIFY(QDir(locked).mkpath("job.kvl"));
    App app;
    QVERIFY(app.start());
    app.form().put_string(ID_CELL, "5.4 5.4 5.4 90 90 90");
    app.dialogs.answers.push_back(QDir::toNativeSeparators(locked + "/job.kvl").toStdString());
    app.menu(ID_F_Save);
    QCOMPARE(app.messages.errors.size(), std::size_t(1));
    QCOMPARE(app.p.exit_code, 0);
    QVERIFY(!app.shell.ended());
    QCOMPARE(app.form().get_string(ID_CELL), std::string("5.4 5.4 5.4 90 90 90"));
}

void ShellTest::run_view_print_manual_about() {
    App app;
    QVERIFY(app.start());
    // Without a job code nothing is started; without a job file nothing is printed.
    app.menu(ID_Run);
    app.menu(ID_F_Print);
    QCOMPARE(app.messages.infos,
             std::vector<std::string>{"The input file passed to Komavil program was empty!"});
    QVERIFY(app.services.calls.empty());

    app.p.Codefile = "abc";
    app.p.file_out = "res";
    app.p.file_inp = "abc.kvl";
    for (int id : {ID_Run, ID_view_out, ID_view_kvl, ID_view_rej, ID_view_int, ID_F_Print,
                   ID_H_Manual, ID_View, ID_Help, ID_H_About})
        app.menu(id);
    const std::vector<std::string> expected{"run abc",       "view res.out", "view res.out",
                                            "view abc.kvl",  "view res.rej", "view res.int",
                                            "print abc.kvl", "manual"};
    QCOMPARE(app.services.calls, expected);
    QCOMPARE(app.abouts, 1);

    // A reduction program that did not start opens no listing.
    app.services.calls.clear();
    app.services.starts = false;
    app.menu(ID_Run);
    QCOMPARE(app.services.calls, std::vector<std::string>{"run abc"});
    QVERIFY(!app.shell.ended());
}

void ShellTest::message_boxes_data() {
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("icon");
    QTest::newRow("error") << true << "Error Message" << int(QMessageBox::Warning);
    QTest::newRow("information") << false << "Information Message" << int(QMessageBox::Information);
}

// The box is modal with one OK button; the call returns once it is closed.
void ShellTest::message_boxes() {
    QFETCH(bool, error);
    QFETCH(QString, caption);
    QFETCH(int, icon);
    QtMessages messages;
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        seen = true;
        QCOMPARE(box->windowTitle(), caption);
        QCOMPARE(int(box->icon()), icon);
        QCOMPARE(box->text(), QString("Bad Cell Parameters were introduced!"));
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->standardButton(box->buttons().front()), QMessageBox::Ok);
        box->button(QMessageBox::Ok)->click();
    });
    if (error)
        messages.error_message("Bad Cell Parameters were introduced!");
    else
        messages.info_message("Bad Cell Parameters were introduced!");
    QVERIFY(seen);
}

void ShellTest::about_box() {
    std::unique_ptr<QDialog> about(create_about_dialog(nullptr));
    QCOMPARE(about->windowTitle(), QString("About..."));
    auto* version = about->findChild<QLabel*>("ID_Lver");
    QVERIFY(version);
    QCOMPARE(version->text(), QString("Version: Feb - 2007"));
    QCOMPARE(version->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    auto* icon = about->findChild<QLabel*>("ID_IMG_About");
    QVERIFY(icon && !icon->pixmap().isNull());
}

QTEST_MAIN(ShellTest)
#include "test_shell.moc"
