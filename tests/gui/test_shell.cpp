// Start-up, the event dispatcher and the menu commands, with file dialogs, message boxes and
// the desktop services replaced by recording doubles.
#include "harness.h"
#include "shell/about_dialog.h"
#include "shell/elided_label.h"
#include "shell/qt_messages.h"
#include "shell/startup.h"

#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <QtTest>
#include <algorithm>
#include <memory>

using namespace komavil;
using komavil::testing::App;
using komavil::testing::KeepDirectory;

Q_DECLARE_METATYPE(komavil::RunOutcome)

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

// Copies the fixture run summary `fixture` to `path`, last modified `seconds_ago`.
void put_run_summary(const QString& fixture, const QString& path, int seconds_ago = 0) {
    QFile::remove(path);
    QVERIFY(QFile::copy(QString(SUMMARY_FIXTURES) + "/" + fixture, path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-seconds_ago),
                          QFileDevice::FileModificationTime));
}

// Makes the main window active, as a click on it would, and types `keys` where a person's
// keys go: into an open menu, else the widget with the focus.
void type_into(MainWindow& window, const QList<QKeyCombination>& keys) {
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    for (const QKeyCombination key : keys) {
        QWidget* target = QApplication::activePopupWidget();
        if (!target)
            target = QApplication::focusWidget();
        if (!target)
            target = &window;
        QTest::keyClick(target, key.key(), key.keyboardModifiers());
    }
}

const QList<QKeyCombination> run_keys{QKeyCombination(Qt::AltModifier, Qt::Key_R),
                                      QKeyCombination(Qt::Key_R)};
const QList<QKeyCombination> view_summary_keys{QKeyCombination(Qt::AltModifier, Qt::Key_V),
                                               QKeyCombination(Qt::Key_S)};

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The menu bar as "Menu(Item,-,Item) Item ...", with or without the mnemonic marks.
QString menu_texts(const MainWindow& window, bool keep_marks) {
    auto text = [keep_marks](const QAction* a) {
        return keep_marks ? a->text() : QString(a->text()).remove(QLatin1Char('&'));
    };
    QStringList menus;
    for (QAction* top : window.menuBar()->actions()) {
        QString entry = text(top);
        if (QMenu* m = top->menu()) {
            QStringList items;
            for (QAction* a : m->actions())
                items << (a->isSeparator() ? QString("-") : text(a));
            entry += "(" + items.join(",") + ")";
        }
        menus << entry;
    }
    return menus.join(" ");
}

// Records whether the main window was on the screen when each box was shown.
struct WindowWatchingMessages : komavil::testing::RecordingMessages {
    const QWidget* window = nullptr;
    std::vector<bool> window_shown;
    void error_message(std::string_view message) override {
        window_shown.push_back(window->isVisible());
        RecordingMessages::error_message(message);
    }
};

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
    void failed_save_names_the_file_and_the_reason_data();
    void failed_save_names_the_file_and_the_reason();
    void run_view_print_manual_about();
    void long_paths_are_never_cut_data();
    void long_paths_are_never_cut();
    void a_long_job_code_is_carried_whole();
    void a_failed_open_or_save_leaves_the_job_where_it_was_data();
    void a_failed_open_or_save_leaves_the_job_where_it_was();
    void the_listing_after_a_run_is_the_one_it_wrote_data();
    void the_listing_after_a_run_is_the_one_it_wrote();
    void the_summary_after_a_run_data();
    void the_summary_after_a_run();
    void one_summary_window_is_reused();
    void view_run_summary_data();
    void view_run_summary();
    void keys_reach_the_commands_data();
    void keys_reach_the_commands();
    void every_menu_item_is_reached_by_its_alt_keys();
    void save_and_run_data();
    void save_and_run();
    void save_and_run_after_saving_under_another_name();
    void save_into_another_folder_names_the_reflection_file_from_there_data();
    void save_into_another_folder_names_the_reflection_file_from_there();
    void a_failed_run_says_why_and_names_the_file();
    void the_listing_button_brings_the_listing_forward();
    void an_empty_rejection_list_is_said_not_shown();
    void the_status_bar_elides_a_long_path();
    void recent_jobs_are_kept_newest_first();
    void a_recent_job_opens_as_open_does();
    void the_file_dialog_starts_where_it_is_told();
    void message_boxes_data();
    void message_boxes();
    void boxes_and_dialogs_come_over_the_window_in_use_data();
    void boxes_and_dialogs_come_over_the_window_in_use();
    void replace_box_keeps_the_file_unless_told();
    void about_box();

private:
    // A directory whose path is longer than 256 characters.
    QString long_dir() const {
        return tmp_.filePath(QString(120, QLatin1Char('d')) + "/" + QString(120, QLatin1Char('e')));
    }
    QTemporaryDir tmp_;
};

void ShellTest::line_arguments_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("job_dir"); // the job's directory; empty: where it started
    QTest::addColumn<QString>("file_inp");
    QTest::addColumn<QString>("code");
    const QString jobs = tmp_.filePath("jobs");
    QTest::newRow("no argument") << QString() << QString() << ""
                                 << "";
    QTest::newRow("a path") << jobs + "/abc.kvl" << jobs << "abc.kvl"
                            << "abc";
    QTest::newRow("no directory") << "abc.kvl" << QString() << "abc.kvl"
                                  << "abc";
    QTest::newRow("several dots") << "a.b.kvl" << QString() << "a.b.kvl"
                                  << "a";
    QTest::newRow("no dot") << "abc" << QString() << "abc"
                            << "abc";
    const QString long_code = QString(45, QLatin1Char('x'));
    QTest::newRow("a code longer than 40 characters is kept whole")
        << long_code + ".kvl" << QString() << long_code + ".kvl" << long_code;
    QTest::newRow("a path longer than 256 characters is kept whole")
        << long_dir() + "/" + long_code + ".kvl" << long_dir() << long_code + ".kvl" << long_code;
}

// The job's directory, current directory and status bar: the directory always ends with its
// separator, whether it came with the job file or is where the program started.
void ShellTest::line_arguments() {
    QFETCH(QString, argument);
    QFETCH(QString, job_dir);
    QFETCH(QString, file_inp);
    QFETCH(QString, code);
    KeepDirectory keep;
    QVERIFY(QDir(tmp_.path()).mkpath("jobs"));
    QVERIFY(QDir().mkpath(long_dir()));
    const QString start = QDir::currentPath();
    App app;
    JobParams& p = app.p;
    load_settings(p);
    QCOMPARE(p.var_sep.str(), std::string("/"));
    komavil::line_arguments(p, argument.isNull() ? QStringList{} : QStringList{argument, "more"});
    QCOMPARE(QString::fromStdString(p.file_inp.str()), file_inp);
    QCOMPARE(QString::fromStdString(p.Codefile.str()), code);
    QCOMPARE(QString::fromStdString(p.actual_dir.str()), start);
    const QString dir = job_dir.isEmpty() ? start : job_dir;
    QCOMPARE(p.working_dir.str(), with_sep(dir));
    QCOMPARE(QDir::currentPath(), dir);
    main_window(p, app.window);
    QCOMPARE(app.window.status_bar_text(2).toStdString(), with_sep(dir));
    QCOMPARE(app.window.status_bar_text(4), code);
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
    QCOMPARE(menu_texts(app.window, false),
             QString("File(New,Open,Recent Jobs,Save,-,Print,-,Exit) Run(Run,Save and Run,Export "
                     "for Refinement...,-,Check "
                     "Symmetry...) "
                     "View(Output File *.out,Input file *.kvl,Intensity File *.int,Rejected "
                     "reflections *.rej,-,Run Summary) Help(Manual,-,About ...)"));
    // Each menu and each item of a menu has a letter of its own.
    QCOMPARE(menu_texts(app.window, true),
             QString("&File(&New,&Open,Recent &Jobs,&Save,-,&Print,-,E&xit) &Run(&Run,Save "
                     "&and Run,Export for Re&finement...,-,Check S&ymmetry...) &View(&Output File "
                     "*.out,&Input file "
                     "*.kvl,In&tensity File "
                     "*.int,&Rejected reflections *.rej,-,Run &Summary) &Help(&Manual,-,&About "
                     "...)"));
    // Nothing opened or saved yet: nothing to offer.
    QVERIFY(!app.window.recent_menu()->menuAction()->isEnabled());

    auto* bar = app.window.findChild<QToolBar*>("IDT_TOOLBAR1");
    QStringList buttons;
    for (QAction* a : bar->actions())
        buttons << (a->isSeparator() ? QString("|") : a->toolTip());
    QCOMPARE(buttons.join(";"), QString("New Data;Open;Save a KomaVil File;Print a KomaVil File;|;"
                                        "Run a calculation task;Save the KomaVil File and run "
                                        "it;View the final Output Information;|;Quit of the "
                                        "Program"));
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

    // Greying an item greys its button; Save and Run goes with Save.
    for (int id : {ID_F_Save, ID_F_Print, ID_Run, ID_F_SaveRun}) {
        QVERIFY(!app.window.action(id)->isEnabled());
        QVERIFY(!app.window.tool_bar_action(id)->isEnabled());
    }
    app.window.menu_set_state(ID_Run, true);
    QVERIFY(app.window.tool_bar_action(ID_Run)->isEnabled());
    app.window.menu_set_state(ID_F_Save, true);
    QVERIFY(app.window.tool_bar_action(ID_F_SaveRun)->isEnabled());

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

// The box saying the job cannot be read stands alone: no empty form behind it.
void ShellTest::start_with_missing_job_ends_before_the_loop() {
    KeepDirectory keep;
    QDir::setCurrent(tmp_.path());
    JobParams p;
    WindowWatchingMessages messages;
    komavil::testing::ScriptedDialogs dialogs;
    komavil::testing::RecordingServices services;
    MainWindow window;
    messages.window = &window;
    Shell shell(p, window, {messages, dialogs, services, [] {}});
    p.file_inp = "missing.kvl";
    QVERIFY(!shell.start());
    QVERIFY(shell.ended());
    // The message users know, then the whole path of the file looked for and the reason.
    QCOMPARE(messages.errors,
             std::vector<std::string>{
                 "Cannot Found the Input Komavil File!\n" +
                 QDir::toNativeSeparators(QDir::currentPath() + "/missing.kvl").toStdString() +
                 ": No such file or directory"});
    QCOMPARE(messages.window_shown, std::vector<bool>{false});
    QVERIFY(!window.isVisible());
    shell.run(); // returns at once
}

void ShellTest::start_with_job_fills_form_and_enables_commands() {
    KeepDirectory keep;
    QDir::setCurrent(tmp_.path());
    write_file("start.kvl", job_text);
    App app;
    app.p.file_inp = "start.kvl";
    app.p.Codefile = "start";
    QVERIFY(app.start());
    QVERIFY(app.window.isVisible());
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

// File > New from the keyboard: the form holds the defaults from its top, with nothing of the
// last job shown (its folder and code in the status bar, a selected domain in the greyed grid).
void ShellTest::new_resets_form_and_menu() {
    KeepDirectory keep;
    QDir::setCurrent(tmp_.path());
    write_file("start.kvl",
               (std::string(job_text) + "TWIN\nTWIN_typ 1\nTWIN_mat 1 0 0 0 1 0 0 0 1\n"
                                        "TWIN_mat 0 1 0 1 0 0 0 0 -1\nTWIN_end\n")
                   .c_str());
    App app;
    app.p.file_inp = "start.kvl";
    app.p.Codefile = "start";
    app.p.working_dir = with_sep(tmp_.path());
    main_window(app.p, app.window);
    app.window.resize(700, 400); // the form scrolls
    QVERIFY(app.start());
    // Scrolled down to the twin law, a domain's row chosen.
    auto* bar = qobject_cast<QScrollArea*>(app.window.centralWidget())->verticalScrollBar();
    for (int i = 0; i < 10; ++i)
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 20));
    QVERIFY(bar->value() > 0);
    auto* grid = app.control<QTableWidget>(ID_TWINmat);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(1, 0)).center());
    QTRY_VERIFY(grid->selectionModel()->hasSelection());

    type_into(app.window, {QKeyCombination(Qt::ControlModifier, Qt::Key_N)});
    QCOMPARE(app.menu_states(), std::string("---"));
    QCOMPARE(app.form().get_string(ID_TITLE), std::string());
    QCOMPARE(app.form().get_string(ID_CodeFile), std::string());
    QCOMPARE(app.form().get_menu(ID_HKLFormat), 1);
    QVERIFY(app.p.Codefile.empty() && app.p.file_inp.empty());
    QCOMPARE(app.window.status_bar_text(2), QString());
    QCOMPARE(app.window.status_bar_text(4), QString());
    QCOMPARE(QDir::currentPath(), tmp_.path());
    QVERIFY(!grid->isEnabled());
    QVERIFY(!grid->selectionModel()->hasSelection());
    QCOMPARE(bar->value(), 0);
    // The greyed grid shows no empty rows without a label either.
    for (int r = 0; r < grid->rowCount(); ++r)
        QVERIFY(grid->isRowHidden(r));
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

void ShellTest::failed_save_names_the_file_and_the_reason_data() {
    QTest::addColumn<bool>("read_only"); // the folder is read-only, else a folder is in the way
    QTest::addColumn<QString>("reason"); // the system's words
    QTest::newRow("a read-only folder") << true << "Permission denied";
    QTest::newRow("a folder in the file's place") << false << "Is a directory";
}

// A Save the system refuses keeps the message users know as its first line and says after it
// which file and why; the user is back at the form with what was typed.
void ShellTest::failed_save_names_the_file_and_the_reason() {
    QFETCH(bool, read_only);
    QFETCH(QString, reason);
    KeepDirectory keep;
    QTemporaryDir tmp;
    const QString folder = tmp.filePath("locked");
    QVERIFY(QDir().mkpath(folder));
    if (read_only)
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    else
        QVERIFY(QDir(folder).mkpath("job.kvl"));
    App app;
    QVERIFY(app.start());
    QLineEdit* cell = app.control<QLineEdit>(ID_CELL);
    QTest::mouseClick(cell, Qt::LeftButton);
    QTRY_COMPARE(QApplication::focusWidget(), cell);
    QTest::keyClicks(cell, "5.4 5.4 5.4 90 90 90");
    QVERIFY(app.enabled(ID_F_Save));
    const QString path = QDir::toNativeSeparators(folder + "/job.kvl");
    app.dialogs.answers.push_back(path.toStdString());
    QTest::keyClick(cell, Qt::Key_S, Qt::ControlModifier);
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QCOMPARE(app.dialogs.asked.size(), std::size_t(1));
    QCOMPARE(app.messages.errors,
             std::vector<std::string>{"Save procedure was impossible for the Input Komavil "
                                      "File!\n" +
                                      path.toStdString() + ": " + reason.toStdString()});
    QCOMPARE(app.p.exit_code, 0);
    QVERIFY(!app.shell.ended());
    QCOMPARE(app.form().get_string(ID_CELL), std::string("5.4 5.4 5.4 90 90 90"));
    QVERIFY(app.enabled(ID_F_Save));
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
    app.services.outcome = RunOutcome::no_listing;
    app.menu(ID_Run);
    QCOMPARE(app.services.calls, std::vector<std::string>{"run abc"});
    QVERIFY(!app.shell.ended());
}

void ShellTest::long_paths_are_never_cut_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("listing"); // what Run opens afterwards
    QTest::newRow("start-up") << "start"
                              << "results.out";
    QTest::newRow("open") << "open"
                          << "results.out";
    QTest::newRow("save over an existing job") << "save"
                                               << "long.out";
}

// A path of more than 256 characters reaches the file it names, and the status bar, Print,
// Run and View then name that same job.
void ShellTest::long_paths_are_never_cut() {
    QFETCH(QString, how);
    QFETCH(QString, listing);
    KeepDirectory keep;
    const QString dir = long_dir();
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + "/long.kvl";
    QVERIFY(path.size() > 256);
    write_file(path, job_text);
    App app;
    load_settings(app.p);
    komavil::line_arguments(app.p, how == "start" ? QStringList{path} : QStringList{});
    main_window(app.p, app.window);
    QVERIFY(app.start());
    if (how == "open") {
        app.dialogs.answers.push_back(path.toStdString());
        app.menu(ID_F_Open);
    } else if (how == "save") {
        QTest::keyClicks(app.control<QLineEdit>(ID_TITLE), "Saved over");
        QTest::keyClicks(app.control<QLineEdit>(ID_CELL), "5.4 5.4 5.4 90 90 90");
        app.dialogs.answers.push_back(path.toStdString());
        app.menu(ID_F_Save);
        QVERIFY(read_file(path).startsWith("TITLE Saved over\n"));
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"long.kvl"});
    }
    QCOMPARE(app.messages.count(), std::size_t(0));
    QCOMPARE(app.p.working_dir.str(), with_sep(dir));
    QCOMPARE(app.p.file_inp.str(), std::string("long.kvl"));
    QCOMPARE(app.p.Codefile.str(), std::string("long"));
    QCOMPARE(QDir::currentPath(), dir);
    QCOMPARE(app.window.status_bar_text(2).toStdString(), with_sep(dir));
    auto* part2 = app.window.findChild<QLabel*>("status_part_2");
    QVERIFY(part2);
    QCOMPARE(part2->toolTip().toStdString(), with_sep(dir));
    for (int id : {ID_F_Print, ID_Run, ID_view_kvl})
        app.menu(id);
    const std::vector<std::string> expected{"print long.kvl", "run long",
                                            "view " + listing.toStdString(), "view long.kvl"};
    QCOMPARE(app.services.calls, expected);
}

// The code the user named is the code shown, saved as the output name and run.
void ShellTest::a_long_job_code_is_carried_whole() {
    KeepDirectory keep;
    QDir::setCurrent(tmp_.path());
    const std::string code(50, 'c');
    const QString path = tmp_.filePath(QString::fromStdString(code) + ".kvl");
    write_file(path, job_text);
    App app;
    QVERIFY(app.start());
    app.dialogs.answers.push_back(path.toStdString());
    app.menu(ID_F_Open);
    QCOMPARE(app.form().get_string(ID_CodeFile), code);
    QCOMPARE(app.window.status_bar_text(4).toStdString(), code);
    app.menu(ID_Run);

    app.dialogs.answers.push_back(path.toStdString());
    app.menu(ID_F_Save);
    QCOMPARE(app.dialogs.asked.back().name, code + ".kvl");
    QVERIFY(read_file(path).contains(QByteArray("\nOUTFIL ") + code.c_str() + "\n"));
    app.menu(ID_Run);
    const std::vector<std::string> expected{"run " + code, "view results.out", "run " + code,
                                            "view " + code + ".out"};
    QCOMPARE(app.services.calls, expected);
}

void ShellTest::a_failed_open_or_save_leaves_the_job_where_it_was_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("name");     // the file chosen in the other directory
    QTest::addColumn<QByteArray>("text");  // what it holds; empty: it is not there
    QTest::addColumn<bool>("is_a_folder"); // a folder stands in its place
    QTest::newRow("open: the file is missing")
        << int(ID_F_Open) << "gone.kvl" << QByteArray() << false;
    QTest::newRow("open: a bad entry after DOMAIN")
        << int(ID_F_Open) << "bad.kvl" << QByteArray("TITLE Bad job\nDOMAIN\nCELL 1 2 x\n")
        << false;
    QTest::newRow("save: a folder in the file's place")
        << int(ID_F_Save) << "taken.kvl" << QByteArray() << true;
}

// After a refused Open or Save the record, the names, the current directory and the status
// bar still belong to the job on show, so Run, Print and the next Save act on that job.
void ShellTest::a_failed_open_or_save_leaves_the_job_where_it_was() {
    QFETCH(int, command);
    QFETCH(QString, name);
    QFETCH(QByteArray, text);
    QFETCH(bool, is_a_folder);
    KeepDirectory keep;
    QTemporaryDir tmp;
    QVERIFY(QDir(tmp.path()).mkpath("first") && QDir(tmp.path()).mkpath("second"));
    const QString first = tmp.filePath("first");
    const QString other = tmp.filePath("second/" + name);
    write_file(first + "/start.kvl", (std::string(job_text) + "EPSIL   0.5000\n").c_str());
    if (!text.isEmpty())
        write_file(other, text.constData());
    if (is_a_folder)
        QVERIFY(QDir().mkpath(other));
    App app;
    load_settings(app.p);
    komavil::line_arguments(app.p, {first + "/start.kvl"});
    main_window(app.p, app.window);
    QVERIFY(app.start());
    JobParams before = app.p;

    app.dialogs.answers.push_back(other.toStdString());
    app.menu(command);
    QCOMPARE(app.messages.errors.size(), std::size_t(1));
    if (command == ID_F_Open) {
        before.evento = app.p.evento;
        before.mensaje = app.p.mensaje;
        QVERIFY(app.p == before);
    }
    QCOMPARE(app.p.working_dir.str(), with_sep(first));
    QCOMPARE(app.p.file_inp.str(), std::string("start.kvl"));
    QCOMPARE(app.p.Codefile.str(), std::string("start"));
    QCOMPARE(app.p.file_out.str(), std::string("results"));
    QCOMPARE(QDir::currentPath(), first);
    QCOMPARE(app.window.status_bar_text(2).toStdString(), with_sep(first));
    QCOMPARE(app.window.status_bar_text(4), QString("start"));

    for (int id : {ID_F_Print, ID_Run})
        app.menu(id);
    QCOMPARE(app.services.calls,
             (std::vector<std::string>{"print start.kvl", "run start", "view results.out"}));
    // The next Save writes the job on show: its EPSIL kept, nothing of the bad file added.
    app.dialogs.answers.push_back((first + "/again.kvl").toStdString());
    app.menu(ID_F_Save);
    const QByteArray saved = read_file(first + "/again.kvl");
    QVERIFY(saved.contains("\nEPSIL "));
    QVERIFY(!saved.contains("DOMAIN"));
    QVERIFY(saved.startsWith("TITLE Test job\n"));
}

void ShellTest::the_listing_after_a_run_is_the_one_it_wrote_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("save_as"); // empty: run the job as opened
    QTest::addColumn<QString>("code");    // what is run
    QTest::addColumn<QString>("listing"); // what is shown afterwards
    const QByteArray named = job_text;
    QByteArray unnamed = named;
    unnamed.replace("OUTFIL results\n", "");
    QTest::newRow("opened, with an output name") << named << ""
                                                 << "job"
                                                 << "results.out";
    QTest::newRow("opened, without an output name") << unnamed << ""
                                                    << "job"
                                                    << "job.out";
    QTest::newRow("saved under a new name") << named << "new"
                                            << "new"
                                            << "new.out";
}

// The reduction program names its results after OUTFIL, or after the job code when the job
// has none; Save writes the code as OUTFIL.
void ShellTest::the_listing_after_a_run_is_the_one_it_wrote() {
    QFETCH(QByteArray, text);
    QFETCH(QString, save_as);
    QFETCH(QString, code);
    QFETCH(QString, listing);
    KeepDirectory keep;
    QTemporaryDir tmp;
    write_file(tmp.filePath("job.kvl"), text.constData());
    App app;
    load_settings(app.p);
    komavil::line_arguments(app.p, {tmp.filePath("job.kvl")});
    QVERIFY(app.start());
    if (!save_as.isEmpty()) {
        app.dialogs.answers.push_back(tmp.filePath(save_as + ".kvl").toStdString());
        app.menu(ID_F_Save);
        QVERIFY(read_file(tmp.filePath(save_as + ".kvl")).contains("\nOUTFIL " + save_as.toUtf8()));
    }
    QCOMPARE(app.menu_states(), std::string("SPR"));
    app.menu(ID_Run);
    app.menu(ID_view_out);
    const std::string shown = "view " + listing.toStdString();
    QCOMPARE(app.services.calls,
             (std::vector<std::string>{"run " + code.toStdString(), shown, shown}));
}

void ShellTest::the_summary_after_a_run_data() {
    QTest::addColumn<RunOutcome>("outcome");
    QTest::addColumn<bool>("writes_cif");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("listing");
    QTest::newRow("ended well") << RunOutcome::succeeded << true << true << true;
    // Without a listing of its own: the box says so and nothing opens.
    QTest::newRow("ended with an error") << RunOutcome::failed << true << false << false;
    QTest::newRow("stopped") << RunOutcome::stopped << true << false << false;
    // An older reduction program writes no NAME.cif: the listing opens without a word.
    QTest::newRow("ended well without a NAME.cif")
        << RunOutcome::succeeded << false << false << true;
}

// After Run (Alt+R, R) the summary of the run is on the screen before its listing opens, and
// only when the run ended well.
void ShellTest::the_summary_after_a_run() {
    QFETCH(RunOutcome, outcome);
    QFETCH(bool, writes_cif);
    QFETCH(bool, shown);
    QFETCH(bool, listing);
    KeepDirectory keep;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    write_file("job.kvl", job_text);
    App app;
    app.p.file_inp = "job.kvl";
    app.p.Codefile = "job";
    QVERIFY(app.start());
    app.services.outcome = outcome;
    app.services.writes = [&] {
        if (writes_cif)
            put_run_summary("good.cif", dir.filePath("results.cif"));
    };
    std::vector<bool> shown_while_viewing;
    app.services.viewing = [&](const std::string&) {
        RunSummaryWindow* summary = app.shell.summary_window();
        shown_while_viewing.push_back(summary && summary->isVisible());
    };
    type_into(app.window, run_keys);

    std::vector<std::string> calls{"run job"};
    if (listing)
        calls.push_back("view results.out");
    QCOMPARE(app.services.calls, calls);
    QCOMPARE(app.messages.errors.size(), std::size_t(outcome == RunOutcome::failed));
    QCOMPARE(app.messages.infos.size(), std::size_t(0));
    RunSummaryWindow* summary = app.shell.summary_window();
    QCOMPARE(summary && summary->isVisible(), shown);
    if (listing)
        QCOMPARE(shown_while_viewing, std::vector<bool>{shown});
    // A stopped run is said to be one, in the status bar: no box, nothing opens.
    QCOMPARE(app.window.statusBar()->currentMessage().contains("was stopped"),
             outcome == RunOutcome::stopped);
    if (!shown)
        return;
    QCOMPARE(summary->shown_file(), dir.filePath("results.cif"));
    QCOMPARE(summary->figures().observations, std::optional<double>(12169));
    QVERIFY(summary->isWindow());
    QTableWidget* table = summary->figures_table();
    QCOMPARE(table->item(2, 0)->text(), QString("Observations"));
    QCOMPARE(table->item(2, 1)->text(), QString("12169"));
}

// One window serves every run: the next good run's figures replace the last, and a failed run
// takes the last run's figures off the screen rather than let them pass for its own.
void ShellTest::one_summary_window_is_reused() {
    KeepDirectory keep;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    write_file("job.kvl", job_text);
    App app;
    app.p.file_inp = "job.kvl";
    app.p.Codefile = "job";
    QVERIFY(app.start());
    QString fixture = "good.cif";
    app.services.writes = [&] { put_run_summary(fixture, dir.filePath("results.cif")); };

    type_into(app.window, run_keys);
    RunSummaryWindow* first = app.shell.summary_window();
    QVERIFY(first && first->isVisible());
    QVERIFY(first->verdict_label()->text().startsWith("No figure"));

    // Another job, in a folder of its own, whose run fails: the window says that job has no
    // summary rather than go on showing the first job's.
    QVERIFY(QDir(dir.path()).mkdir("b"));
    write_file(dir.filePath("b/other.kvl"), "TITLE Other job\nCELL 5 5 5 90 90 90\n");
    app.dialogs.answers.push_back(dir.filePath("b/other.kvl").toStdString());
    app.menu(ID_F_Open);
    // Opened, never run: the window already says so.
    QVERIFY(first->isVisible());
    QVERIFY(first->shown_file().isEmpty());
    QVERIFY(first->heading_label()->text().startsWith(
        "There is no run summary for other.kvl: it has not been run"));
    app.services.outcome = RunOutcome::failed;
    app.services.writes = {};
    type_into(app.window, run_keys);
    QCOMPARE(app.shell.summary_window(), first);
    QVERIFY(first->isVisible());
    QVERIFY(first->shown_file().isEmpty());
    QCOMPARE(first->figures_table()->rowCount(), 0);
    QCOMPARE(first->heading_label()->text(),
             QString("There is no run summary for other.kvl: its last run failed."));
    QCOMPARE(app.messages.errors.size(), std::size_t(1));

    app.dialogs.answers.push_back(dir.filePath("job.kvl").toStdString());
    app.menu(ID_F_Open);
    fixture = "poor.cif";
    app.services.writes = [&] { put_run_summary(fixture, dir.filePath("results.cif")); };
    app.services.outcome = RunOutcome::succeeded;
    type_into(app.window, run_keys);
    QCOMPARE(app.shell.summary_window(), first);
    QVERIFY(first->isVisible());
    QVERIFY(first->verdict_label()->text().startsWith("Worth a look"));
    const QWidgetList windows = QApplication::topLevelWidgets();
    QCOMPARE(std::count_if(windows.begin(), windows.end(),
                           [](QWidget* w) { return qobject_cast<RunSummaryWindow*>(w); }),
             1);
    QCOMPARE(app.messages.count(), std::size_t(1));
}

void ShellTest::view_run_summary_data() {
    QTest::addColumn<int>("cif_age");  // seconds since the run; -1: no run
    QTest::addColumn<QString>("said"); // part of the info message; empty: none
    QTest::newRow("no run") << -1 << "There is no run summary for this job";
    QTest::newRow("run before the job changed") << 3600 << "is older than the job file";
    QTest::newRow("the job's last run") << 0 << "";
}

// View > Run Summary (Alt+V, S) shows the job's last run, or says plainly why it cannot.
void ShellTest::view_run_summary() {
    QFETCH(int, cif_age);
    QFETCH(QString, said);
    KeepDirectory keep;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    write_file("job.kvl", job_text);
    {
        QFile job("job.kvl");
        QVERIFY(job.open(QIODevice::ReadWrite));
        QVERIFY(job.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                                QFileDevice::FileModificationTime));
    }
    if (cif_age >= 0)
        put_run_summary("good.cif", dir.filePath("results.cif"), cif_age);
    App app;
    app.p.file_inp = "job.kvl";
    app.p.Codefile = "job";
    QVERIFY(app.start());
    type_into(app.window, view_summary_keys);

    QVERIFY(app.services.calls.empty());
    RunSummaryWindow* summary = app.shell.summary_window();
    QVERIFY(summary);
    QVERIFY(app.messages.errors.empty());
    if (said.isEmpty()) {
        QVERIFY(app.messages.infos.empty());
        QVERIFY(summary->isVisible());
        QCOMPARE(summary->shown_file(), dir.filePath("results.cif"));
    } else {
        QCOMPARE(app.messages.infos.size(), std::size_t(1));
        const QString info = QString::fromStdString(app.messages.infos[0]);
        QVERIFY2(info.contains(said), qPrintable(info));
        QVERIFY2(info.contains(dir.filePath("results.cif")), qPrintable(info));
        QVERIFY(!summary->isVisible());
    }
}

void ShellTest::keys_reach_the_commands_data() {
    QTest::addColumn<QList<QKeyCombination>>("keys");
    QTest::addColumn<QList<int>>("commands");
    auto ctrl = [](Qt::Key key) { return QKeyCombination(Qt::ControlModifier, key); };
    auto alt = [](Qt::Key key) { return QKeyCombination(Qt::AltModifier, key); };
    auto plain = [](Qt::Key key) { return QKeyCombination(key); };
    QTest::newRow("Ctrl+N") << QList{ctrl(Qt::Key_N)} << QList<int>{ID_F_New};
    QTest::newRow("Ctrl+O") << QList{ctrl(Qt::Key_O)} << QList<int>{ID_F_Open};
    QTest::newRow("Ctrl+S") << QList{ctrl(Qt::Key_S)} << QList<int>{ID_F_Save};
    QTest::newRow("Ctrl+P") << QList{ctrl(Qt::Key_P)} << QList<int>{ID_F_Print};
    QTest::newRow("Ctrl+Q") << QList{ctrl(Qt::Key_Q)} << QList<int>{ID_F_Exit};
    QTest::newRow("F1") << QList{plain(Qt::Key_F1)} << QList<int>{ID_H_Manual};
    QTest::newRow("Alt+F, N") << QList{alt(Qt::Key_F), plain(Qt::Key_N)} << QList<int>{ID_F_New};
    QTest::newRow("Alt+F, X") << QList{alt(Qt::Key_F), plain(Qt::Key_X)} << QList<int>{ID_F_Exit};
    QTest::newRow("Alt+R, R") << QList{alt(Qt::Key_R), plain(Qt::Key_R)} << QList<int>{ID_Run};
    QTest::newRow("Alt+R, A") << QList{alt(Qt::Key_R), plain(Qt::Key_A)}
                              << QList<int>{ID_F_SaveRun};
    QTest::newRow("F5") << QList{plain(Qt::Key_F5)} << QList<int>{ID_F_SaveRun};
    QTest::newRow("F5 once Save is greyed")
        << QList{ctrl(Qt::Key_N), plain(Qt::Key_F5)} << QList<int>{ID_F_New};
    QTest::newRow("Alt+V, T") << QList{alt(Qt::Key_V), plain(Qt::Key_T)} << QList<int>{ID_view_int};
    QTest::newRow("Alt+H, A") << QList{alt(Qt::Key_H), plain(Qt::Key_A)} << QList<int>{ID_H_About};
    QTest::newRow("Ctrl+S once Save is greyed")
        << QList{ctrl(Qt::Key_N), ctrl(Qt::Key_S)} << QList<int>{ID_F_New};
}

// Typed while a field of the form has the focus, as a person would.
void ShellTest::keys_reach_the_commands() {
    QFETCH(QList<QKeyCombination>, keys);
    QFETCH(QList<int>, commands);
    KeepDirectory keep;
    QDir::setCurrent(tmp_.path());
    write_file("keys.kvl", job_text);
    App app;
    app.p.file_inp = "keys.kvl";
    app.p.Codefile = "keys";
    QVERIFY(app.start());
    QCOMPARE(app.menu_states(), std::string("SPR"));
    QLineEdit* title = app.control<QLineEdit>(ID_TITLE);
    QTest::mouseClick(title, Qt::LeftButton);
    QTRY_COMPARE(QApplication::focusWidget(), title);

    QSignalSpy sent(&app.window, &MainWindow::command);
    for (const QKeyCombination key : keys) {
        QWidget* target = QApplication::activePopupWidget();
        if (!target)
            target = QApplication::focusWidget();
        QVERIFY(target);
        QTest::keyClick(target, key.key(), key.keyboardModifiers());
    }
    QList<int> got;
    for (const QList<QVariant>& signal : sent)
        got << signal.at(0).toInt();
    QCOMPARE(got, commands);
    QVERIFY(!QApplication::activePopupWidget());
}

// The letter after "&" in a menu text, lower case; 0 when it has none.
QChar mnemonic_of(const QString& text) {
    const qsizetype at = text.indexOf(QLatin1Char('&'));
    return at >= 0 && at + 1 < text.size() ? text.at(at + 1).toLower() : QChar();
}

// The keyboard walk of the main window: every menu and every item in it has an Alt key of its
// own, and Alt with the menu's letter, then the item's letter, chooses it; Exit, last, ends the
// run. The form's own fields are walked with Tab in the job form's tests.
void ShellTest::every_menu_item_is_reached_by_its_alt_keys() {
    KeepDirectory keep;
    QDir::setCurrent(tmp_.path());
    write_file("keys.kvl", job_text);
    App app;
    app.p.file_inp = "keys.kvl";
    app.p.Codefile = "keys";
    QVERIFY(app.start());
    QLineEdit* title = app.control<QLineEdit>(ID_TITLE);
    QTest::mouseClick(title, Qt::LeftButton);
    QTRY_COMPARE(QApplication::focusWidget(), title);

    QList<QPair<QList<QKeyCombination>, QAction*>> walk;
    QAction* exit = nullptr;
    QSet<QChar> menu_keys;
    for (QAction* top : app.window.menuBar()->actions()) {
        const QChar menu_key = mnemonic_of(top->text());
        QVERIFY2(!menu_key.isNull() && !menu_keys.contains(menu_key), qPrintable(top->text()));
        menu_keys << menu_key;
        QSet<QChar> item_keys;
        for (QAction* item : top->menu()->actions()) {
            if (item->isSeparator())
                continue;
            const QChar key = mnemonic_of(item->text());
            QVERIFY2(!key.isNull() && !item_keys.contains(key), qPrintable(item->text()));
            item_keys << key;
            // The recent jobs are a list of their own (numbered), empty here.
            if (item->menu())
                continue;
            const QList<QKeyCombination> keys{
                QKeyCombination(Qt::AltModifier, Qt::Key(Qt::Key_A + (menu_key.unicode() - 'a'))),
                QKeyCombination(Qt::Key(Qt::Key_A + (key.unicode() - 'a')))};
            if (item == app.window.action(ID_F_Exit))
                exit = item;
            else
                walk.append({keys, item});
        }
    }
    QVERIFY(exit);
    walk.append({{QKeyCombination(Qt::AltModifier, Qt::Key_F), QKeyCombination(Qt::Key_X)}, exit});

    for (const auto& [keys, item] : walk) {
        QSignalSpy chosen(item, &QAction::triggered);
        // What a command may have opened is closed again, as a person would close it.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &app.window && w->isVisible())
                w->close();
        type_into(app.window, keys);
        QVERIFY2(chosen.size() == 1, qPrintable(item->text()));
        QVERIFY(!QApplication::activePopupWidget());
        // New greys Save, Print and Run: the job is opened again for the items after it.
        if (!app.enabled(ID_F_Save) || !app.enabled(ID_Run)) {
            app.dialogs.answers.push_back(tmp_.filePath("keys.kvl").toStdString());
            app.menu(ID_F_Open);
        }
    }
    QVERIFY(app.shell.ended());
}

void ShellTest::save_and_run_data() {
    QTest::addColumn<QString>("start");       // "opened" job.kvl, then "new", or "none"
    QTest::addColumn<QString>("code");        // typed over the code field; empty: left alone
    QTest::addColumn<QString>("cell");        // typed into the cell field
    QTest::addColumn<QString>("other");       // a file of another job already in the folder
    QTest::addColumn<QStringList>("answers"); // to the file dialog ("" cancels), then "replace"
    QTest::addColumn<QString>("written");     // the file that now holds the form; empty: none
    QTest::addColumn<QString>("ran");         // the code run; empty: nothing
    QTest::addColumn<QString>("said");        // "error", "info" or nothing
    const QString cell = "5.4 5.4 5.4 90 90 90";
    const QString none;
    QTest::newRow("its own file, without a question")
        << "opened" << none << cell << none << QStringList{} << "job.kvl"
        << "job" << none;
    QTest::newRow("a failed check writes and runs nothing")
        << "opened" << none << "1 2 3" << none << QStringList{} << none << none << "error";
    // The code field does not move the job to another file.
    QTest::newRow("a new code: the job stays in its own file")
        << "opened"
        << "fresh" << cell << none << QStringList{} << "job.kvl"
        << "job" << none;
    QTest::newRow("another job's file of the typed code is left alone")
        << "opened"
        << "other" << cell << "other.kvl" << QStringList{} << "job.kvl"
        << "job" << none;
    QTest::newRow("no file yet: the name is asked for")
        << "none"
        << "named" << cell << none << QStringList{"named.kvl"} << "named.kvl"
        << "named" << none;
    QTest::newRow("after New: the name is asked for")
        << "new"
        << "named" << cell << none << QStringList{"named.kvl"} << "named.kvl"
        << "named" << none;
    QTest::newRow("no file yet, the dialog cancelled")
        << "none"
        << "named" << cell << none << QStringList{""} << none << none << none;
    QTest::newRow("a failed write runs nothing")
        << "none"
        << "named" << cell << none << QStringList{"folder.kvl"} << none << none << "error";
    QTest::newRow("a name whose code reads another file is saved, not run")
        << "none" << none << cell << none << QStringList{"a.b.kvl"} << "a.b.kvl" << none << "info";
}

// Save and Run, from F5 typed in the form: the job is run only once the form is in the file
// that the reduction program reads for the code.
void ShellTest::save_and_run() {
    QFETCH(QString, start);
    QFETCH(QString, code);
    QFETCH(QString, cell);
    QFETCH(QString, other);
    QFETCH(QStringList, answers);
    QFETCH(QString, written);
    QFETCH(QString, ran);
    QFETCH(QString, said);
    KeepDirectory keep;
    QTemporaryDir tmp;
    QDir::setCurrent(tmp.path());
    const QByteArray other_text = "TITLE Another job\n";
    if (!other.isEmpty())
        write_file(tmp.filePath(other), other_text.constData());
    QVERIFY(QDir(tmp.path()).mkpath("folder.kvl")); // a folder cannot be replaced by a file
    App app;
    load_settings(app.p);
    const bool opened = start == "opened";
    if (start != "none") {
        write_file(tmp.filePath("job.kvl"), job_text);
        komavil::line_arguments(app.p, {tmp.filePath("job.kvl")});
    }
    QVERIFY(app.start());
    if (start == "new")
        app.menu(ID_F_New);
    const bool asks_name = !answers.isEmpty() && answers.front() != "replace";
    if (asks_name) {
        const QString name = answers.takeFirst();
        app.dialogs.answers.push_back(
            name.isEmpty() ? std::nullopt : std::optional(tmp.filePath(name).toStdString()));
    }
    app.replace = answers.contains("replace");

    auto type_over = [&](int id, const QString& text) {
        auto* line = app.control<QLineEdit>(id);
        QTest::mouseClick(line, Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), line);
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Delete);
        QTest::keyClicks(line, text);
    };
    type_over(ID_TITLE, "Saved and run");
    if (!code.isEmpty())
        type_over(ID_CodeFile, code);
    type_over(ID_CELL, cell);
    QVERIFY(app.enabled(ID_F_SaveRun));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);

    QCOMPARE(app.dialogs.asked.size(), std::size_t(asks_name ? 1 : 0));
    QCOMPARE(app.replace_asked, std::vector<std::string>{});
    for (const QString& name : QDir(tmp.path()).entryList(QDir::Files)) {
        const QByteArray text = read_file(tmp.filePath(name));
        QCOMPARE(text.startsWith("TITLE Saved and run\n"), name == written);
        if (name == other && name != written)
            QCOMPARE(text, other_text);
    }
    if (written.isEmpty() && opened)
        QCOMPARE(read_file(tmp.filePath("job.kvl")), QByteArray(job_text));
    const std::vector<std::string> calls =
        ran.isEmpty() ? std::vector<std::string>{}
                      : std::vector<std::string>{"run " + ran.toStdString(),
                                                 "view " + ran.toStdString() + ".out"};
    QCOMPARE(app.services.calls, calls);
    QCOMPARE(app.messages.errors.size(), std::size_t(said == "error"));
    QCOMPARE(app.messages.infos.size(), std::size_t(said == "info"));
    QVERIFY(!app.shell.ended());
}

// The last eight jobs opened or saved, newest first, each once; kept between sessions in the
// settings store given, and the Open dialog starts in the newest one's folder.
void ShellTest::recent_jobs_are_kept_newest_first() {
    KeepDirectory keep;
    QTemporaryDir tmp;
    for (int i = 1; i <= 9; ++i) {
        QVERIFY(QDir(tmp.path()).mkpath(QString("d%1").arg(i)));
        write_file(tmp.filePath(QString("d%1/job%1.kvl").arg(i)), job_text);
    }
    auto shown = [](const App& app) {
        QStringList items;
        for (const QAction* a : app.window.recent_menu()->actions())
            items << a->text() + "=" + a->toolTip();
        return items;
    };
    // Each names its folder too: two jobs of one name must not look alike.
    auto entry = [&](int number, int job) {
        return QString("&%1 job%2.kvl   (%3)=%4")
            .arg(number)
            .arg(job)
            .arg(tmp.filePath(QString("d%1").arg(job)))
            .arg(tmp.filePath(QString("d%1/job%1.kvl").arg(job)));
    };
    const QString store = tmp.filePath("settings/komavil.conf");
    {
        QSettings settings(store, QSettings::IniFormat);
        App app(&settings);
        load_settings(app.p);
        komavil::line_arguments(app.p, {tmp.filePath("d1/job1.kvl")});
        QVERIFY(app.start());
        for (int i = 2; i <= 9; ++i) {
            app.dialogs.answers.push_back(
                tmp.filePath(QString("d%1/job%1.kvl").arg(i)).toStdString());
            app.menu(ID_F_Open);
        }
        QCOMPARE(app.dialogs.asked.back().directory, tmp.filePath("d8").toStdString());
        // Opened again, and saved: each moves to the top, never listed twice.
        app.dialogs.answers.push_back(tmp.filePath("d5/job5.kvl").toStdString());
        app.menu(ID_F_Open);
        app.dialogs.answers.push_back(tmp.filePath("d3/saved.kvl").toStdString());
        app.menu(ID_F_Save);
        QCOMPARE(app.messages.count(), std::size_t(0));
        QStringList expected{"&1 saved.kvl   (" + tmp.filePath("d3") +
                                 ")=" + tmp.filePath("d3/saved.kvl"),
                             entry(2, 5)};
        for (int job : {9, 8, 7, 6, 4, 3})
            expected << entry(expected.size() + 1, job);
        QCOMPARE(shown(app), expected);
        QVERIFY(app.window.recent_menu()->toolTipsVisible());
    }
    // The next session finds them, and its Open dialog starts where the last job was saved.
    QSettings settings(store, QSettings::IniFormat);
    App app(&settings);
    QVERIFY(app.start());
    QCOMPARE(shown(app).size(), 8);
    QCOMPARE(shown(app).front(),
             "&1 saved.kvl   (" + tmp.filePath("d3") + ")=" + tmp.filePath("d3/saved.kvl"));
    QVERIFY(app.window.recent_menu()->menuAction()->isEnabled());
    app.menu(ID_F_Open);
    QCOMPARE(app.dialogs.asked.back().directory, tmp.filePath("d3").toStdString());
}

// Chosen from the menu with the keyboard: a job that is there opens as Open opens it, after
// the unsaved-changes question; one that is gone is removed with a message.
void ShellTest::a_recent_job_opens_as_open_does() {
    KeepDirectory keep;
    QTemporaryDir tmp;
    write_file(tmp.filePath("first.kvl"), job_text);
    write_file(tmp.filePath("second.kvl"), "TITLE Second job\nHKL_T    1\n");
    QSettings settings(tmp.filePath("komavil.conf"), QSettings::IniFormat);
    settings.setValue("recentJobs",
                      QStringList{tmp.filePath("gone.kvl"), tmp.filePath("second.kvl")});
    App app(&settings);
    load_settings(app.p);
    komavil::line_arguments(app.p, {tmp.filePath("first.kvl")});
    QVERIFY(app.start());
    QCOMPARE(app.window.recent_menu()->actions().size(), 3);

    auto choose = [&](Qt::Key number) {
        QLineEdit* title = app.control<QLineEdit>(ID_TITLE);
        QTest::mouseClick(title, Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), title);
        QTest::keyClick(title, Qt::Key_F, Qt::AltModifier);
        for (Qt::Key key : {Qt::Key_J, number}) {
            QWidget* popup = QApplication::activePopupWidget();
            QVERIFY(popup);
            QTest::keyClick(popup, key);
        }
        QVERIFY(!QApplication::activePopupWidget());
    };
    auto append_to_title = [&](const QString& text) {
        QLineEdit* title = app.control<QLineEdit>(ID_TITLE);
        QTest::keyClick(title, Qt::Key_End);
        QTest::keyClicks(title, text);
    };
    // Edited, then the question answered Cancel: the job on show stays.
    append_to_title(" edited");
    app.save_changes = SaveChanges::cancel;
    choose(Qt::Key_3); // second.kvl
    QCOMPARE(app.save_questions, 1);
    QCOMPARE(app.form().get_string(ID_TITLE), std::string("Test job edited"));

    app.save_changes = SaveChanges::discard;
    choose(Qt::Key_3);
    QCOMPARE(app.save_questions, 2);
    QCOMPARE(app.form().get_string(ID_TITLE), std::string("Second job"));
    QCOMPARE(app.p.Codefile.str(), std::string("second"));
    QCOMPARE(app.window.status_bar_text(4), QString("second"));
    QCOMPARE(app.menu_states(), std::string("SPR"));
    QCOMPARE(app.window.recent_menu()->actions().front()->toolTip(), tmp.filePath("second.kvl"));

    // Gone: no question though the form is edited, a message, and the entry leaves the list.
    append_to_title(" edited");
    choose(Qt::Key_3); // gone.kvl
    QCOMPARE(app.save_questions, 2);
    QCOMPARE(app.messages.infos,
             std::vector<std::string>{"The job file " + tmp.filePath("gone.kvl").toStdString() +
                                      " does not exist any more: it is removed from the Recent "
                                      "Jobs."});
    QCOMPARE(app.form().get_string(ID_TITLE), std::string("Second job edited"));
    QCOMPARE(app.window.recent_menu()->actions().size(), 2);
    QCOMPARE(settings.value("recentJobs").toStringList(),
             (QStringList{tmp.filePath("second.kvl"), tmp.filePath("first.kvl")}));
}

// In the folder it is given, else in the current one.
void ShellTest::the_file_dialog_starts_where_it_is_told() {
    KeepDirectory keep;
    QTemporaryDir tmp;
    QVERIFY(QDir(tmp.path()).mkpath("given") && QDir(tmp.path()).mkpath("current"));
    QDir::setCurrent(tmp.filePath("current"));
    QtFileDialogs dialogs(nullptr);
    for (const QString folder : {"given", ""}) {
        QString shown;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            shown = dialog->directory().absolutePath();
            dialog->reject();
        });
        FileSelection selection;
        selection.directory = folder.isEmpty() ? "" : tmp.filePath(folder).toStdString();
        QVERIFY(!dialogs.select_file(selection));
        QCOMPARE(shown, tmp.filePath(folder.isEmpty() ? "current" : folder));
    }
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

void ShellTest::boxes_and_dialogs_come_over_the_window_in_use_data() {
    QTest::addColumn<bool>("dialog"); // a file dialog, else a message box
    QTest::addColumn<bool>("summary_active");
    QTest::newRow("box, main window in use") << false << false;
    QTest::newRow("box, summary in use") << false << true;
    QTest::newRow("file dialog, main window in use") << true << false;
    QTest::newRow("file dialog, summary in use") << true << true;
}

// A box or dialog asked for from the Run Summary window comes over it, not over the main window
// that may cover it.
void ShellTest::boxes_and_dialogs_come_over_the_window_in_use() {
    QFETCH(bool, dialog);
    QFETCH(bool, summary_active);
    QWidget main;
    QWidget summary; // a window of its own, as the Run Summary is
    main.show();
    summary.show();
    QWidget* in_use = summary_active ? &summary : &main;
    in_use->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(in_use));
    QtMessages messages(&main);
    QtFileDialogs dialogs(&main);
    QWidget* owner = nullptr;
    QTimer::singleShot(0, [&] {
        QWidget* shown = QApplication::activeModalWidget();
        QVERIFY(shown);
        owner = shown->parentWidget();
        if (auto* box = qobject_cast<QMessageBox*>(shown))
            box->button(QMessageBox::Ok)->click();
        else if (auto* file_dialog = qobject_cast<QFileDialog*>(shown))
            file_dialog->reject();
    });
    if (dialog)
        QVERIFY(!dialogs.select_file(FileSelection{}));
    else
        messages.error_message("The plot cannot be saved");
    QCOMPARE(owner, in_use);
}

// Enter keeps the other job's file; only Replace replaces it.
void ShellTest::replace_box_keeps_the_file_unless_told() {
    for (const bool click_replace : {false, true}) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            seen = true;
            QCOMPARE(box->text(),
                     QString("/jobs/other.kvl already exists. Replace it with this job?"));
            QAbstractButton* replace = nullptr;
            for (QAbstractButton* b : box->buttons())
                if (b->text() == "Replace")
                    replace = b;
            QVERIFY(replace);
            if (click_replace)
                QTest::mouseClick(replace, Qt::LeftButton);
            else
                QTest::keyClick(box, Qt::Key_Return);
        });
        QCOMPARE(confirm_replace_box(nullptr, "/jobs/other.kvl"), click_replace);
        QVERIFY(seen);
    }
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

// Save under another name through the dialog, then F5: the job goes into the file just saved
// and that job runs; no file is made from the code field, which keeps what the user set.
void ShellTest::save_and_run_after_saving_under_another_name() {
    KeepDirectory keep;
    QTemporaryDir tmp;
    QDir::setCurrent(tmp.path());
    write_file(tmp.filePath("twinned.kvl"), job_text);
    App app;
    komavil::line_arguments(app.p, {tmp.filePath("twinned.kvl")});
    QVERIFY(app.start());
    auto* title = app.control<QLineEdit>(ID_TITLE);
    QTest::mouseClick(title, Qt::LeftButton);
    QTest::keyClicks(title, " changed");
    app.dialogs.answers.push_back(tmp.filePath("long5.kvl").toStdString());
    type_into(app.window, {QKeyCombination(Qt::ControlModifier, Qt::Key_S)});
    QVERIFY(QFileInfo::exists(tmp.filePath("long5.kvl")));
    QTest::keyClicks(title, " again");
    const QByteArray before = read_file(tmp.filePath("twinned.kvl"));
    type_into(app.window, {QKeyCombination(Qt::Key_F5)});

    QCOMPARE(app.dialogs.asked.size(), std::size_t(1));
    QCOMPARE(read_file(tmp.filePath("twinned.kvl")), before);
    QVERIFY(read_file(tmp.filePath("long5.kvl")).startsWith("TITLE Test job changed again\n"));
    QCOMPARE(app.services.calls, (std::vector<std::string>{"run long5", "view long5.out"}));
    QCOMPARE(app.form().get_string(ID_CodeFile), std::string("twinned"));
    QCOMPARE(app.messages.count(), std::size_t(0));
}

void ShellTest::save_into_another_folder_names_the_reflection_file_from_there_data() {
    QTest::addColumn<QString>("inpfil");  // in the job opened from a/
    QTest::addColumn<QString>("save_to"); // relative to the temporary folder
    QTest::addColumn<QString>("written"); // the INPFIL then saved; "@" is the temporary folder
    QTest::newRow("a folder beside") << "data/x.hkl"
                                     << "b/job.kvl"
                                     << "../a/data/x.hkl";
    QTest::newRow("a folder inside") << "x.hkl"
                                     << "a/sub/job.kvl"
                                     << "../x.hkl";
    QTest::newRow("the same folder") << "data/x.hkl"
                                     << "a/copy.kvl"
                                     << "data/x.hkl";
    QTest::newRow("a whole path is kept") << "@/x.hkl"
                                          << "b/job.kvl"
                                          << "@/x.hkl";
}

// Save As (Ctrl+S, another folder): the saved job names the reflection file it named before.
void ShellTest::save_into_another_folder_names_the_reflection_file_from_there() {
    QFETCH(QString, inpfil);
    QFETCH(QString, save_to);
    QFETCH(QString, written);
    KeepDirectory keep;
    QTemporaryDir tmp;
    inpfil.replace("@", tmp.path());
    written.replace("@", tmp.path());
    for (const char* folder : {"a/data", "a/sub", "b"})
        QVERIFY(QDir(tmp.path()).mkpath(folder));
    write_file(tmp.filePath("a/job.kvl"),
               ("TITLE t\nINPFIL " + inpfil + "\nCELL 5 5 5 90 90 90\n").toUtf8().constData());
    App app;
    komavil::line_arguments(app.p, {tmp.filePath("a/job.kvl")});
    QVERIFY(app.start());
    app.dialogs.answers.push_back(tmp.filePath(save_to).toStdString());
    type_into(app.window, {QKeyCombination(Qt::ControlModifier, Qt::Key_S)});
    QCOMPARE(app.messages.count(), std::size_t(0));
    const QByteArray saved = read_file(tmp.filePath(save_to));
    QVERIFY2(saved.contains("\nINPFIL " + written.toUtf8() + "\n"), saved.constData());
    QCOMPARE(QString::fromStdString(app.form().get_string(ID_RefFile)), written);
    QCOMPARE(app.window.statusBar()->currentMessage().contains(written), written != inpfil);
    // The form is the job as saved: nothing to save again.
    QVERIFY(!app.shell.form_changed());
}

// A failed run (Alt+R, R) says so with the reduction program's words and names the job file
// and the listing; the listing opens only when the run left one.
void ShellTest::a_failed_run_says_why_and_names_the_file() {
    KeepDirectory keep;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    write_file("job.kvl", job_text);
    App app;
    app.p.file_inp = "job.kvl";
    app.p.Codefile = "job";
    QVERIFY(app.start());
    app.services.outcome = RunOutcome::failed;
    app.services.why = "cannot write \"results.int\": No space left on device";
    type_into(app.window, run_keys);
    QCOMPARE(app.services.calls, std::vector<std::string>{"run job"});
    QCOMPARE(app.messages.errors,
             std::vector<std::string>{"The run of job.kvl failed: cannot write \"results.int\": "
                                      "No space left on device\nIt left no listing results.out."});

    app.services.calls.clear();
    app.messages.errors.clear();
    app.services.writes = [] {
        write_file("results.out", "The reduction failed: cannot write \"results.int\"\n");
    };
    type_into(app.window, run_keys);
    QCOMPARE(app.services.calls, (std::vector<std::string>{"run job", "view results.out"}));
    QCOMPARE(app.messages.errors.size(), std::size_t(1));
    QVERIFY(app.messages.errors[0].ends_with("The listing results.out tells more."));
}

// The summary's Listing button: with the listing open it comes forward; without, it opens.
void ShellTest::the_listing_button_brings_the_listing_forward() {
    KeepDirectory keep;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    write_file("job.kvl", job_text);
    App app;
    app.p.file_inp = "job.kvl";
    app.p.Codefile = "job";
    QVERIFY(app.start());
    app.services.writes = [&] { put_run_summary("good.cif", dir.filePath("results.cif")); };
    type_into(app.window, run_keys);
    RunSummaryWindow* summary = app.shell.summary_window();
    QVERIFY(summary && summary->isVisible());
    QCOMPARE(summary->listing_file(), dir.filePath("results.out"));
    app.services.calls.clear();
    QTest::mouseClick(summary->listing_button(), Qt::LeftButton);
    QCOMPARE(app.services.calls,
             std::vector<std::string>{
                 "view " + QDir::toNativeSeparators(dir.filePath("results.out")).toStdString()});
}

// View > Rejected reflections (Alt+V, R) on a run that rejected nothing says so.
void ShellTest::an_empty_rejection_list_is_said_not_shown() {
    KeepDirectory keep;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    write_file("job.kvl", job_text);
    write_file("results.rej", "");
    App app;
    app.p.file_inp = "job.kvl";
    app.p.Codefile = "job";
    QVERIFY(app.start());
    const QList<QKeyCombination> keys{QKeyCombination(Qt::AltModifier, Qt::Key_V),
                                      QKeyCombination(Qt::Key_R)};
    type_into(app.window, keys);
    QCOMPARE(app.services.calls, std::vector<std::string>{});
    QCOMPARE(app.messages.infos,
             std::vector<std::string>{"No reflection was rejected: results.rej is empty."});
    write_file("results.rej", "line 8: l is not an integer | 1 2 x\n");
    type_into(app.window, keys);
    QCOMPARE(app.services.calls, std::vector<std::string>{"view results.rej"});
}

// A folder too long for its part of the status bar shows its ends with an ellipsis between;
// the whole path is the part's tip.
void ShellTest::the_status_bar_elides_a_long_path() {
    App app;
    QVERIFY(app.start());
    app.window.resize(900, 600);
    const QString path = "/" + QString("a-long-folder-name/").repeated(20);
    app.window.status_bar_out(2, path.toStdString());
    QCoreApplication::processEvents();
    auto* part = app.window.findChild<ElidedLabel*>("status_part_2");
    QVERIFY(part);
    QCOMPARE(part->text(), path);
    QCOMPARE(part->toolTip(), path);
    const QString shown = part->shown_text();
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY(shown.startsWith("/a-long"));
    QVERIFY(shown.endsWith("name/"));
    QVERIFY(part->fontMetrics().horizontalAdvance(shown) <= part->contentsRect().width());
}

QTEST_MAIN(ShellTest)
#include "test_shell.moc"
