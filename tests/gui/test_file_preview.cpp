// The preview under the reflection file field, driven as a person does: the file name typed,
// the format chosen with the keys, a job opened. It shows the first reflections as the
// chosen layout reads them and what is wrong, and never counts as an edit of the job.
#include "harness.h"
#include "shell/startup.h"
#include "shell/unsaved_guard.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

using namespace komavil;
using komavil::testing::App;
using komavil::testing::KeepDirectory;

namespace {

// QVERIFY returns only from this helper when the file cannot be opened; the failure is still
// recorded and the calling test goes on. The text is written as UTF-8, and the file closes when f
// goes out of scope.
void write_file(const QString& path, const QString& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

// Six lines made by line(i), i from 1.
QString lines(const std::function<QString(int)>& line, int count = 6) {
    QString text;
    // Every line gets its newline, the last one too, so lines(f, 2) gives "f(1)\nf(2)\n".
    for (int i = 1; i <= count; ++i)
        text += line(i) + '\n';
    return text;
}

// findChild searches every descendant of the form by object name, so the label is found wherever
// the layout puts it.
QLabel* message(App& app) {
    return app.window.form_widget()->findChild<QLabel*>("reflection_preview_message");
}

QTableView* table(App& app) {
    return app.window.form_widget()->findChild<QTableView*>("reflection_preview");
}

// Reads the header text the model gives for each column. A model with one column and no header
// text gives {""}, as a job with an unlisted format expects.
QStringList headers(QTableView* t) {
    QStringList h;
    for (int c = 0; c < t->model()->columnCount(); ++c)
        h << t->model()->headerData(c, Qt::Horizontal).toString();
    return h;
}

// r counts from 0; each cell's display data is taken as text.
QStringList row(QTableView* t, int r) {
    QStringList cells;
    for (int c = 0; c < t->model()->columnCount(); ++c)
        cells << t->model()->index(r, c).data().toString();
    return cells;
}

// Clicks into the file field and types the name over what it holds.
void type_file_name(App& app, const QString& name) {
    // Ctrl+A and Delete clear the field first, so an empty name leaves it empty. keyClicks sends
    // one key event per character, so the field sees each key as a person's typing, which the
    // pause test depends on.
    auto* file = app.control<QLineEdit>(ID_RefFile);
    QTest::mouseClick(file, Qt::LeftButton);
    QTest::keyClick(file, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(file, Qt::Key_Delete);
    QTest::keyClicks(file, name);
}

// From the file field on to the Format list with Tab, then to the entry of the layout code
// with the arrow keys.
void choose_format(App& app, int code) {
    // The click puts the focus on the file field, so the Tab starts from a known place; the check
    // after it fails if the tab order no longer goes straight on to the Format list. Home selects
    // entry 0 and each Down moves one entry: code 3 is Home and three Downs, giving index 3. The
    // last check fails when the list has fewer entries than code.
    QTest::mouseClick(app.control<QLineEdit>(ID_RefFile), Qt::LeftButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    auto* format = app.control<QComboBox>(ID_HKLFormat);
    QCOMPARE(QApplication::focusWidget(), format);
    QTest::keyClick(format, Qt::Key_Home);
    for (int i = 0; i < code; ++i)
        QTest::keyClick(format, Qt::Key_Down);
    QCOMPARE(format->currentIndex(), code);
}

// Compared as the whole message, so any change of its wording must be made here too.
const QString first_five = "The first 5 reflections, as this layout reads them:";

} // namespace

// Each slot with a _data partner runs once per row that the partner adds, with that row's values
// fetched by QFETCH.
class FilePreviewTest : public QObject {
    Q_OBJECT

private slots:
    // Sets the default QLocale before any test, so number text does not change with the machine's
    // settings.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void each_layout_shows_its_columns_and_first_reflections_data();
    void each_layout_shows_its_columns_and_first_reflections();
    void what_is_wrong_data();
    void what_is_wrong();
    void waits_for_the_typing_to_pause();
    void an_opened_job_shows_its_file_from_the_jobs_folder_without_an_edit();
    void looks_again_when_the_window_is_active_again();
    void counts_the_rows_of_a_head_with_few_lines();
    void a_job_with_a_format_outside_the_list();
    void the_example_job_reads_without_a_fault();
};

// Every row's file holds six lines, one more than the table shows, so the message must say "first
// 5" and not "all".
void FilePreviewTest::each_layout_shows_its_columns_and_first_reflections_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QStringList>("first");

    const QStringList numor10{"Numor", "h",     "k",     "l",   "Int",
                              "Sigma", "Theta", "Omega", "Chi", "Phi"};
    // Shared by codes 4 and 6, whose expected first rows are the same; Numor is 1000 + i, so the
    // first row reads 1001.
    const auto four_circle = [](int i) {
        return QString("%1 %2 0 1 100.5 2.5 10.0 20.0 45.0 90.0").arg(1000 + i).arg(i);
    };
    // arg(i, 4) right-aligns h in four characters and arg(100 + i, 8) fills the next eight, so
    // each line keeps its fixed columns; for i = 1 the line starts "   1   0   1".
    QTest::newRow("0 fixed columns")
        << 0
        << lines([](int i) { return QString("%1   0   1%2    2.00").arg(i, 4).arg(100 + i, 8); })
        << QStringList{"h", "k", "l", "F^2", "sigma(F^2)"}
        << QStringList{"1", "0", "1", "1.01", "2.00"};
    QTest::newRow("1 free format")
        << 1 << lines([](int i) { return QString("%1 0 1 100.5 2.5").arg(i); })
        << QStringList{"h", "k", "l", "Int", "Sigma"} << QStringList{"1", "0", "1", "100.5", "2.5"};
    QTest::newRow("2 normal beam")
        << 2 << lines([](int i) {
               return QString("%1 %2 0 1 100.5 2.5 10.0 20.0 30.0").arg(1000 + i).arg(i);
           })
        << QStringList{"Numor", "h", "k", "l", "Int", "Sigma", "Gamma", "Nu", "Phi"}
        << QStringList{"1001", "1", "0", "1", "100.5", "2.5", "10.0", "20.0", "30.0"};
    QTest::newRow("3 with code and angles")
        << 3
        << lines([](int i) { return QString("%1 0 1 100.5 2.5 1 20.0 10.0 45.0 90.0").arg(i); })
        << QStringList{"h", "k", "l", "Int", "Sigma", "Code", "2Theta", "Omega", "Chi", "Phi"}
        << QStringList{"1", "0", "1", "100.5", "2.5", "1", "20.0", "10.0", "45.0", "90.0"};
    QTest::newRow("4 four-circle, integer indices")
        << 4 << lines(four_circle) << numor10
        << QStringList{"1001", "1", "0", "1", "100.5", "2.5", "10.0", "20.0", "45.0", "90.0"};
    // "%2.50" with i = 1 gives the real index 1.50, which the expected first row keeps as text.
    QTest::newRow("5 four-circle, real indices") << 5 << lines([](int i) {
        return QString("%1 %2.50 0 1 100.5 2.5 10.0 20.0 45.0 90.0").arg(1000 + i).arg(i);
    }) << numor10 << QStringList{"1001", "1.50", "0",    "1",    "100.5",
                                 "2.5",  "10.0", "20.0", "45.0", "90.0"};
    QTest::newRow("6 third four-circle")
        << 6 << lines(four_circle) << numor10
        << QStringList{"1001", "1", "0", "1", "100.5", "2.5", "10.0", "20.0", "45.0", "90.0"};
    QTest::newRow("7 Laue") << 7 << lines([](int i) {
        return QString("%1 0 1 100.5 2.5 1 0.8 20.0 0.9 0.05").arg(i);
    }) << QStringList{"h",    "k",      "l",      "F^2",     "Sigma(F^2)",
                      "Code", "Lambda", "2Theta", "Absorpt", "Tbar"}
                            << QStringList{"1", "0",   "1",    "100.5", "2.5",
                                           "1", "0.8", "20.0", "0.9",   "0.05"};
    QTest::newRow("8 flipping ratios")
        << 8 << lines([](int i) { return QString("%1 0 1 1.05 0.02").arg(i); })
        << QStringList{"h", "k", "l", "R", "Sigma(R)"}
        << QStringList{"1", "0", "1", "1.05", "0.02"};
}

void FilePreviewTest::each_layout_shows_its_columns_and_first_reflections() {
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(QStringList, columns);
    QFETCH(QStringList, first);
    // The test's files go in a temporary folder made the current one, so the plain name "data.hkl"
    // is found there.
    KeepDirectory keep;
    QTemporaryDir tmp;
    QDir::setCurrent(tmp.path());
    write_file("data.hkl", text);
    App app;
    QVERIFY(app.start());

    choose_format(app, code);
    type_file_name(app, "data.hkl");
    // QTRY_COMPARE polls, because the preview reads only once the typing has paused.
    QTRY_COMPARE(message(app)->text(), first_five);
    QTableView* t = table(app);
    QCOMPARE(headers(t), columns);
    QCOMPARE(t->model()->rowCount(), 5);
    QCOMPARE(row(t, 0), first);
    // The vertical header of the fifth row reads "5": rows are numbered from 1.
    QCOMPARE(t->model()->headerData(4, Qt::Vertical).toString(), QString("5"));
    QVERIFY(t->isVisible());
}

// A null text means no file is written. "%1" in the expected text is replaced by the current
// folder. rows is the table's row count that goes with the message: a table can show rows while
// the message still suggests another layout.
void FilePreviewTest::what_is_wrong_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("rows");

    const QString free5 = lines([](int i) { return QString("%1 0 1 100.0 5.0").arg(i); });
    QTest::newRow("missing file") << 1 << "nofile.hkl" << QString()
                                  << "The file \"nofile.hkl\" is missing (looked for in %1)." << 0;
    QTest::newRow("a folder") << 1 << "folder" << QString() << "\"folder\" is not a file." << 0;
    QTest::newRow("free format read by fixed columns")
        << 0 << "free.hkl" << free5
        << "Line 1 does not read in this layout: l in columns 9-12 is not an integer: \"0.0 \". "
           "None of the first 6 lines reads.\n"
           "The lines read better as \"h, k, l, Int, Sigma (Free Format)\" or \"Flipping Ratios - "
           "polarised-neutron diffractometer\"."
        << 0;
    QTest::newRow("ten columns read as five")
        << 1 << "ten.hkl" << lines([](int i) {
               return QString("%1 %2 0 1 100.5 2.5 10.0 20.0 45.0 90.0").arg(1000 + i).arg(i);
           })
        << "The first 5 reflections, as this layout reads them:\n"
           "The lines read better as \"h, k, l, Int, Sigma, Code, 2Theta, Omega, Chi, Phi\", "
           "\"Numor, h, k, l, Int, Sigma, Theta, Omega, Chi, Phi (four-circle A, hkl Integers)\", "
           "\"Numor, h, k, l, Int, Sigma, Theta, Omega, Chi, Phi (four-circle B, hkl reals)\" or "
           "another 2 of the Format list."
        << 5;
    QTest::newRow("one line does not read")
        << 1 << "bad.hkl"
        << lines([](int i) { return QString("%1 0 1 %2 5.0").arg(i).arg(i == 3 ? "x" : "10"); })
        << "Line 3 does not read in this layout: column 4 (Int) is not a number: \"x\"." << 5;
    QTest::newRow("a short file, with a blank name end")
        << 1 << "short.hkl  " << free5.left(free5.indexOf('\n', free5.indexOf('\n') + 1) + 1)
        << "All 2 reflections of the file, as this layout reads them:" << 2;
    // The explicit length of 16 keeps the zero characters, which would otherwise end the C string
    // early.
    QTest::newRow("a binary file")
        << 1 << "picture.png" << QString::fromLatin1("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)
        << "\"picture.png\" is not a text file." << 0;
    QTest::newRow("one better layout, its commas kept")
        << 0 << "reals.hkl" << lines([](int i) {
               return QString("%1 0.5 0 1 100.5 2.5 10.0 20.0 45.0 90.0").arg(1000 + i);
           })
        << "Line 1 does not read in this layout: k in columns 5-8 is not an integer: \" 0.5\". "
           "None of the first 6 lines reads.\n"
           "The lines read better as \"Numor, h, k, l, Int, Sigma, Theta, Omega, Chi, Phi "
           "(four-circle B, hkl reals)\"."
        << 0;
    QTest::newRow("an empty file") << 1 << "empty.hkl"
                                   << ""
                                   << "The file holds no reflections." << 0;
    QTest::newRow("the fixed layout's end line first")
        << 0 << "ended.hkl"
        << "   0   0   0    0.00    0.00\n   1   0   0    1.00    1.00\n"
        << "Line 1 ends the data (h = k = l = 0) before any reflection." << 0;
}

void FilePreviewTest::what_is_wrong() {
    QFETCH(int, code);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(int, rows);
    KeepDirectory keep;
    QTemporaryDir tmp;
    QDir::setCurrent(tmp.path());
    // Made in every row, so that the "folder" row names a folder.
    QDir().mkdir("folder");
    if (!text.isNull())
        write_file(name.trimmed(), text);
    App app;
    QVERIFY(app.start());

    choose_format(app, code);
    type_file_name(app, name);
    // The missing-file message names the folder searched, in native separators.
    if (expected.contains("%1"))
        expected = expected.arg(QDir::toNativeSeparators(QDir::currentPath()));
    QTRY_COMPARE(message(app)->text(), expected);
    QCOMPARE(table(app)->model()->rowCount(), rows);
}

// Each key does not read the file again: the preview waits until the typing pauses, and an
// emptied field shows nothing.
void FilePreviewTest::waits_for_the_typing_to_pause() {
    KeepDirectory keep;
    QTemporaryDir tmp;
    QDir::setCurrent(tmp.path());
    // A file named "d" exists, so a preview that read after the first typed key would show
    // something; the empty message right after typing shows that no read happened before the
    // pause.
    write_file("d", "1 0 0 1 1\n");
    write_file("data.hkl", lines([](int i) { return QString("%1 0 1 100.0 5.0").arg(i); }));
    App app;
    QVERIFY(app.start());
    choose_format(app, 1);
    // With the name field still empty, choosing a format shows no message.
    QCOMPARE(message(app)->text(), QString());

    type_file_name(app, "data.hkl");
    QCOMPARE(message(app)->text(), QString()); // not "d", nor anything yet
    QTRY_COMPARE(message(app)->text(), first_five);

    type_file_name(app, "");
    QTRY_COMPARE(message(app)->text(), QString());
    QCOMPARE(table(app)->model()->rowCount(), 0);
}

// Opening a job fills the preview from its file and layout, the name taken from the job's
// folder; the preview is no edit: Save, Print and Run stay as Open left them, the form counts
// as unchanged, and a click on the table takes no focus.
void FilePreviewTest::an_opened_job_shows_its_file_from_the_jobs_folder_without_an_edit() {
    KeepDirectory keep;
    QTemporaryDir tmp;
    QDir(tmp.path()).mkdir("job");
    const QString dir = tmp.filePath("job");
    // The job lies in a subfolder that is not the current one, and INPFIL names r.hkl without a
    // folder; HKL_T 8 selects the layout whose headers are checked below.
    write_file(dir + "/j.kvl", "TITLE t\nINPFIL r.hkl\nOUTFIL j\nCELL 5 5 5 90 90 90\n"
                               "SPGR P 1\nHKL_T 8\n");
    write_file(dir + "/r.hkl", lines([](int i) { return QString("%1 0 1 1.05 0.02").arg(i); }, 3));
    App app;
    QVERIFY(app.start());
    app.dialogs.answers.push_back((dir + "/j.kvl").toStdString());
    app.menu(ID_F_Open);
    QCOMPARE(app.messages.count(), std::size_t(0));
    QCOMPARE(app.menu_states(), std::string("SPR"));
    // Taken right after Open, before the preview has read, so the later comparison shows that
    // filling the preview changed no form value.
    const QString clean = form_snapshot(app.window.form_widget());

    QTRY_COMPARE(message(app)->text(),
                 QString("All 3 reflections of the file, as this layout reads them:"));
    QCOMPARE(headers(table(app)), (QStringList{"h", "k", "l", "R", "Sigma(R)"}));
    QCOMPARE(app.menu_states(), std::string("SPR"));
    QCOMPARE(form_snapshot(app.window.form_widget()), clean);

    auto* title = app.control<QLineEdit>(ID_TITLE);
    title->setFocus();
    // A click on the table's viewport leaves the focus on the title field.
    QTest::mouseClick(table(app)->viewport(), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), title);
    QCOMPARE(app.menu_states(), std::string("SPR"));
}

// The file written by another program while the form waits is seen on coming back to it.
void FilePreviewTest::looks_again_when_the_window_is_active_again() {
    KeepDirectory keep;
    QTemporaryDir tmp;
    QDir::setCurrent(tmp.path());
    App app;
    QVERIFY(app.start());
    choose_format(app, 1);
    type_file_name(app, "later.hkl");
    QTRY_VERIFY(message(app)->text().contains("is missing"));

    // While another window is active, the file is written; making the main window active again
    // must read it afresh.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QVERIFY(QTest::qWaitForWindowActive(&other));
    write_file("later.hkl", "1 0 0 2.0 1.0\n");
    QApplication::setActiveWindow(&app.window);
    QVERIFY(QTest::qWaitForWindowActive(&app.window));
    QTRY_COMPARE(message(app)->text(),
                 QString("The file's one reflection, as this layout reads it:"));
    // Typing the name was an edit, so Save is on and Run off.
    QCOMPARE(app.menu_states(), std::string("S--")); // from the typing alone
}

// Only the head of a large file is read: lines so long that two fill it give two rows, and
// the message says two, not the table's five.
void FilePreviewTest::counts_the_rows_of_a_head_with_few_lines() {
    KeepDirectory keep;
    QTemporaryDir tmp;
    QDir::setCurrent(tmp.path());
    // Each line is 13 characters, 30000 blanks and a newline; four are written, yet the message
    // expects 2.
    const QString line = "1 0 0 2.0 1.0" + QString(30000, ' ') + "\n";
    write_file("long.hkl", line + line + line + line);
    App app;
    // The format and file are set on the job before start-up, so the preview fills with no typing.
    app.p.hkl_type = 1;
    app.p.file_dat = "long.hkl";
    QVERIFY(app.start());
    QTRY_COMPARE(message(app)->text(),
                 QString("The first 2 reflections, as this layout reads them:"));
}

// A hand-edited job may name a format the list does not have: the preview names no columns
// and says so.
void FilePreviewTest::a_job_with_a_format_outside_the_list() {
    KeepDirectory keep;
    QTemporaryDir tmp;
    QDir::setCurrent(tmp.path());
    write_file("data.hkl", "1 0 0 2.0 1.0\n");
    App app;
    // The list holds codes 0 to 8 only.
    app.p.hkl_type = 12;
    app.p.file_dat = "data.hkl";
    QVERIFY(app.start());
    QTRY_COMPARE(message(app)->text(), QString("No format is chosen in the list."));
    QCOMPARE(table(app)->model()->rowCount(), 0);
    // One column with an empty header.
    QCOMPARE(headers(table(app)), QStringList{QString()});
}

// A newcomer's first job, the example, shows a sound reflection file; bad lines belong to the
// test fixtures.
void FilePreviewTest::the_example_job_reads_without_a_fault() {
    KeepDirectory keep;
    App app;
    // The example's path is built from KOMAVIL_EXAMPLES_DIR at compile time, and the job is read
    // as a command-line argument before start-up.
    komavil::line_arguments(app.p, {QStringLiteral(KOMAVIL_EXAMPLES_DIR "/twinned.kvl")});
    QVERIFY(app.start());
    QTRY_COMPARE(message(app)->text(), first_five);
    // A false "problem" property means the label does not mark the message as a fault.
    QVERIFY(!message(app)->property("problem").toBool());
}

// QTEST_MAIN supplies main; the .moc include after it is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(FilePreviewTest)
#include "test_file_preview.moc"
