// The Run Summary window on fixture runs: a good one, a poor one, one that gives few figures,
// one that is not CIF, and one older than its job file; plots saved as PNG and read back.
#include "../recording_messages.h"
#include "shell/file_dialogs.h"
#include "shell/summary/run_figures.h"
#include "shell/summary/run_summary_window.h"
#include "shell/summary/summary_rows.h"

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>
#include <QXmlStreamReader>
#include <deque>
#include <map>

using namespace komavil;
using komavil::testing::RecordingMessages;

namespace {

// Answers each file dialog with the next scripted answer (nothing = cancelled).
struct ScriptedDialogs : FileDialogs {
    // Scripted answers, consumed from the front, one per dialog. An empty optional is a cancelled
    // dialog, and so is any dialog asked after the queue has run dry.
    std::deque<std::optional<std::string>> answers;
    // Every selection the window asked for, in order, kept so tests can check its title, mode,
    // suggested name and suffix after the click.
    std::vector<FileSelection> asked;
    // Records the request before answering, so cancelled dialogs are counted too. With answers
    // {nullopt, "a.png"}, the first call returns nothing, the second returns "a.png", and asked
    // then holds two selections.
    std::optional<std::string> select_file(const FileSelection& s) override {
        asked.push_back(s);
        if (answers.empty())
            return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

// A job's folder: the job file and, copied from the fixtures, the run's CIF written after it.
struct JobFolder {
    // Declared before job on purpose: members are initialised in declaration order, and job's
    // initialiser calls dir.filePath, so dir must already exist.
    QTemporaryDir dir;
    // The job file's path inside the temporary folder; the file itself is written by the
    // constructor.
    QString job = dir.filePath("job.kvl");

    // Writes a one-line job file and dates it a minute back. A fixture given here is copied with
    // age 0, so the run's CIF is newer than its job. With no fixture, only the job file exists.
    explicit JobFolder(const QString& fixture = {}) {
        QFile out(job);
        (void)out.open(QIODevice::WriteOnly);
        out.write("TITLE test\n");
        out.close();
        // Sixty seconds back: anything added later with fewer seconds_ago counts as newer than the
        // job, and anything with more counts as older.
        set_age(job, 60);
        if (!fixture.isEmpty())
            add(fixture, 0);
    }
    // Copies a fixture into the folder, last modified `seconds_ago`.
    QString add(const QString& fixture, int seconds_ago) {
        // The copy lands under the fixture's own file name, so adding a fixture twice replaces the
        // first copy.
        const QString path = dir.filePath(fixture);
        // QFile::copy will not overwrite an existing file, so any earlier copy is removed first.
        QFile::remove(path);
        QFile::copy(QString(SUMMARY_FIXTURES) + "/" + fixture, path);
        // Owner read and write, so that set_age, which opens the file for writing, can stamp it
        // whatever permissions the copy carried over.
        QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The age is set last, after the copy and the permission change, so it is the time the
        // window sees.
        set_age(path, seconds_ago);
        return path;
    }
    // setFileTime needs an open file, hence the ReadWrite open; its result and the stamp's result
    // are not checked.
    static void set_age(const QString& path, int seconds_ago) {
        QFile f(path);
        (void)f.open(QIODevice::ReadWrite);
        f.setFileTime(QDateTime::currentDateTime().addSecs(-seconds_ago),
                      QFileDevice::FileModificationTime);
    }
    // Only builds the path; it does not check that the file exists, so tests can also name a run
    // file that was never written.
    QString cif(const QString& fixture) const { return dir.filePath(fixture); }
};

// Declaration order matters here too. The window is built with references to messages and dialogs,
// so those two come first, and they are destroyed after it.
struct Summary {
    RecordingMessages messages;
    ScriptedDialogs dialogs;
    RunSummaryWindow window{messages, dialogs};

    // Each row's value and note, by the figure's name.
    QString value(const QString& figure) { return cell(figure, 1); }
    // Column 0 holds the figure's name, column 1 its value, column 2 its note.
    QString note(const QString& figure) { return cell(figure, 2); }
    // Scans the figures table for the first row whose name matches exactly. When there is none, it
    // returns a marker naming the figure instead of failing, so a QCOMPARE shows which row was
    // missing.
    QString cell(const QString& figure, int column) {
        QTableWidget* t = window.figures_table();
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, 0)->text() == figure)
                return t->item(r, column)->text();
        return "(no row " + figure + ")";
    }
    // The points of one series of a plot, read as a line series. A series index past the chart's
    // last series gives an empty list rather than an out-of-range access.
    QList<QPointF> points(PlotKind kind, int series = 0) {
        const auto all = window.plot_view(kind)->chart()->series();
        // Lets a test ask for the second series (CC½) of a plot that drew only one, and read the
        // answer as "no points".
        if (series >= all.size())
            return {};
        return qobject_cast<QLineSeries*>(all[series])->points();
    }
};

} // namespace

// Qt Test runs each private slot as a test case. A slot named X_data supplies the rows that the
// slot X then reads with QFETCH, once per row.
class TestRunSummary : public QObject {
    Q_OBJECT
private slots:
    void good_run_shows_every_figure_without_notes();
    void poor_figures_get_a_hint_and_a_warning();
    void thresholds_data();
    void thresholds();
    void missing_tags_show_not_given();
    void magnetic_and_twinned_runs_get_their_rows();
    void refuses_plainly_data();
    void refuses_plainly();
    void one_window_is_reused_for_the_next_run();
    void a_plot_is_saved_as_png();
    void a_plot_that_cannot_be_written_is_reported();
    void escape_closes_the_window();
    void every_part_is_reached_from_the_keyboard();
    void a_long_path_never_widens_the_window();
    void r_and_cc_half_have_axes_of_their_own();
    void the_window_fits_the_screen();
    void plots_keep_their_labels_on_a_laptop_screen_data();
    void plots_keep_their_labels_on_a_laptop_screen();
    void the_last_resolution_label_is_not_cut_data();
    void the_last_resolution_label_is_not_cut();
    void resolution_ticks_at_both_ends_data();
    void resolution_ticks_at_both_ends();
    void the_shell_table_is_copied_as_text();
    void the_report_is_one_html_file_with_the_figures();
    void the_report_gives_twinning_and_the_symmetry_verdict_data();
    void the_report_gives_twinning_and_the_symmetry_verdict();
    void symmetry_verdict_without_a_judgement_data();
    void symmetry_verdict_without_a_judgement();
    void the_report_draws_each_plot_at_its_size_data();
    void the_report_draws_each_plot_at_its_size();
    void many_rejections_are_worth_a_look_data();
    void many_rejections_are_worth_a_look();
    void a_doubtful_layout_is_worth_a_look_whatever_the_share();
    void each_figure_says_what_it_counts_data();
    void each_figure_says_what_it_counts();
};

// A complete, healthy fixture run: the window shows, nothing is reported, every expected row is
// present with an empty note, and the four plots are drawn.
void TestRunSummary::good_run_shows_every_figure_without_notes() {
    JobFolder job("good.cif");
    Summary s;
    QVERIFY(s.window.show_for(job.cif("good.cif"), job.job));
    QVERIFY(s.window.isVisible());
    // A good run must not raise any info or error message.
    QCOMPARE(s.messages.count(), 0u);

    // The thirteen rows a good run shows, each with its exact formatted value.
    const std::pair<const char*, const char*> expected[] = {
        {"Space group", "P 1 21/c 1 (No. 14)"},
        {"Laue class (crystal system)", "2/m (monoclinic)"},
        {"Observations", "12169"},
        {"Unique reflections", "2725"},
        {"Multiplicity", "4.47"},
        {"Completeness to θ-max (Laue class)", "99.8 %"},
        {"θ-max", "27.477°"},
        {"d-min", "0.770 Å"},
        {"⟨I/σ⟩", "27.4 overall, 10.2 in the outermost shell"},
        {"R_int", "0.0312"},
        {"R_sigma", "0.0187"},
        {"Absence violations", "0 of 118 observations of absences with I > 3σ (mean I/σ 0.4)"},
        {"Rejected observations", "0"},
    };
    QTableWidget* t = s.window.figures_table();
    // The row count is pinned too, so an extra row would fail here even if every expected row
    // matched.
    QCOMPARE(t->rowCount(), int(std::size(expected))); // no Friedel coverage without it
    // Each row is checked for its value and for an empty note; a note here would mean a figure was
    // judged poor.
    for (const auto& [figure, value] : expected) {
        QCOMPARE(s.value(figure), QString(value));
        QCOMPARE(s.note(figure), QString());
    }
    QCOMPARE(s.window.verdict_label()->text(), QString("No figure looks poor."));

    // Every plot has its ten shells, ordered by resolution, and can be saved.
    for (PlotKind kind : all_plots) {
        // Ten shells per plot, with x rising from the first point to the last: x grows as d
        // shrinks, so the last point is the outermost shell.
        const auto pts = s.points(kind);
        QCOMPARE(pts.size(), 10);
        QVERIFY(pts.front().x() < pts.back().x());
        QVERIFY(s.window.save_button(kind)->isEnabled());
    }
    QCOMPARE(s.points(PlotKind::r_merge_cc_half, 1).size(), 10); // CC½ beside R_int
    // The y values are percentages, so the outermost shell's completeness reads 99.1, not 0.991.
    QCOMPARE(s.points(PlotKind::completeness).back().y(), 99.1);
    // The outermost shell sits between its limits 0.7975 and 0.77 Å in 1/d².
    const double x = s.points(PlotKind::i_over_sigma).back().x();
    // The two bounds work out to 1/0.63600625 ≈ 1.572 and 1/0.5929 ≈ 1.687, so the point must fall
    // strictly between them.
    QVERIFY(x > 1 / (0.7975 * 0.7975) && x < 1 / (0.77 * 0.77));
}

// A fixture whose figures are poor. Each poor figure gets a note and a warning icon, and the
// verdict names them all.
void TestRunSummary::poor_figures_get_a_hint_and_a_warning() {
    JobFolder job("poor.cif");
    Summary s;
    QVERIFY(s.window.show_for(job.cif("poor.cif"), job.job));

    // The Laue class is taken from the space group when the file does not give it.
    QCOMPARE(s.value("Laue class (crystal system)"), QString("mmm (orthorhombic)"));
    // This row appears only when the run gives Friedel coverage; the good fixture has none.
    QCOMPARE(s.value("Friedel coverage"), QString("0.712"));
    QCOMPARE(s.value("R_int"), QString("0.1420"));
    QCOMPARE(s.value("Absence violations"),
             QString("3 of 24 observations of absences with I > 3σ (mean I/σ 2.9)"));
    QCOMPARE(s.value("Rejected observations"), QString("7"));

    // For each poor figure, a phrase its note must contain. Matching is by substring, so the note
    // may say more than this.
    const std::pair<const char*, const char*> notes[] = {
        {"Multiplicity", "Below 2"},
        {"Completeness to θ-max (Laue class)", "Below 95 %"},
        {"⟨I/σ⟩", "Below 2 in the outermost shell (to d = 0.80 Å)"},
        {"R_int", "equivalent reflections disagree"},
        {"R_sigma", "weak beside their σ"},
        {"Absence violations", "the space group may be wrong"},
    };
    QTableWidget* t = s.window.figures_table();
    // Besides the note text, the note cell of the matching row must carry an icon.
    for (const auto& [figure, start] : notes) {
        QVERIFY2(s.note(figure).contains(start), figure);
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, 0)->text() == figure)
                QVERIFY2(!t->item(r, 2)->icon().isNull(), figure);
    }
    // Rejected observations are not poor in themselves: the note says where to look.
    QCOMPARE(s.note("Rejected observations"), QString("poor.rej lists each with the reason."));
    // The verdict names the six poor figures in this order, comma-separated, and leaves out
    // Rejected observations, whose note is advice rather than a warning.
    QCOMPARE(
        s.window.verdict_label()->text(),
        QString("Worth a look: Multiplicity, Completeness to θ-max (Laue class), ⟨I/σ⟩, R_int, "
                "R_sigma, Absence violations."));
}

// The boundaries between fine and poor. A value exactly at a threshold is fine; one just past it
// is poor. Completeness is a fraction here (0.95 means 95 %). For absences, the value is the count
// above 3σ, so a single one is poor.
void TestRunSummary::thresholds_data() {
    QTest::addColumn<QString>("figure");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("poor");
    QTest::newRow("completeness at 0.95") << "Completeness to θ-max (Laue class)" << 0.95 << false;
    QTest::newRow("completeness below") << "Completeness to θ-max (Laue class)" << 0.9499 << true;
    QTest::newRow("R_int at 0.10") << "R_int" << 0.10 << false;
    QTest::newRow("R_int above") << "R_int" << 0.1001 << true;
    QTest::newRow("R_sigma above") << "R_sigma" << 0.1001 << true;
    QTest::newRow("last shell I/sigma at 2") << "⟨I/σ⟩" << 2.0 << false;
    QTest::newRow("last shell I/sigma below") << "⟨I/σ⟩" << 1.99 << true;
    QTest::newRow("one absence above 3 sigma") << "Absence violations" << 1.0 << true;
    QTest::newRow("no absence above 3 sigma") << "Absence violations" << 0.0 << false;
}

void TestRunSummary::thresholds() {
    QFETCH(QString, figure);
    QFETCH(double, value);
    QFETCH(bool, poor);
    // Starts from figures that are all fine, then moves only the figure under test to the row's
    // value.
    RunFigures f;
    f.completeness = 1;
    // Both R values start at 0.01, well inside the 0.10 threshold.
    f.r_int = f.r_sigma = 0.01;
    // Two shells. Shell 1 has the smaller d_high (0.8 Å) and so is the outermost. Its I/σ of 30 is
    // fine, while the inner shell's 1 would be poor if it counted.
    f.shells.resize(2);
    f.shells[0].d_high = 1.2;
    f.shells[0].i_over_sigma = 1; // an inner shell: only the outermost one counts
    f.shells[1].d_high = 0.8;
    f.shells[1].i_over_sigma = 30;
    // The last branch covers "Absence violations", the only figure the data rows name besides the
    // four above.
    if (figure == "Completeness to θ-max (Laue class)")
        f.completeness = value;
    else if (figure == "R_int")
        f.r_int = value;
    else if (figure == "R_sigma")
        f.r_sigma = value;
    else if (figure == "⟨I/σ⟩")
        f.shells[1].i_over_sigma = value;
    else
        f.absences_above_3_sigma = value;
    // Every row is checked, not just the one under test. Only the named figure may be poor, and a
    // row has a hint exactly when it is poor. For "R_int above" (0.1001), R_int must be poor with
    // a hint, and every other row must be fine with none.
    for (const SummaryRow& row : summary_rows(f, "x.rej")) {
        const bool this_one = QString::fromStdString(row.figure) == figure;
        QCOMPARE(row.poor, this_one && poor);
        QCOMPARE(row.hint.empty(), !(this_one && poor));
    }
}

// The blocks komavil writes for a magnetic and a twinned run: the vector with the satellites,
// absences that are no fault of the group, and the domains' fractions when estimated.
void TestRunSummary::magnetic_and_twinned_runs_get_their_rows() {
    // Parses a CIF block, prefixed with its data_ header, and keys its summary rows by figure
    // name. Indexing a missing name with [] yields an empty default row, so the absence of a row
    // is checked with count.
    const auto rows = [](const std::string& cif) {
        const RunFiguresResult read = parse_run_figures("data_run\n" + cif, "run.cif");
        std::map<std::string, SummaryRow> by_figure;
        for (const SummaryRow& row : summary_rows(*read.figures, "run.rej"))
            by_figure[row.figure] = row;
        return by_figure;
    };
    // Five of twelve absences lie above 3σ. With a propagation vector present, that is not an
    // alarm, and the hint points to magnetic scattering instead.
    auto magnetic = rows("_komavil_absences_number 12\n_komavil_absences_number_gt_3sigma 5\n"
                         "loop_\n_cell_wave_vector_seq_id\n_cell_wave_vector_x\n"
                         "_cell_wave_vector_y\n_cell_wave_vector_z\n1 0.1000 0 0.5\n"
                         "_komavil_satellites_number_measured 120\n"
                         "_komavil_satellites_number_unique 40\n");
    // The vector's components are printed in short form (0.1000 becomes 0.1), followed by the
    // satellite counts.
    QCOMPARE(magnetic["Propagation vector"].value,
             std::string("k = (0.1, 0, 0.5); 120 satellites measured, 40 unique"));
    QVERIFY(!magnetic["Absence violations"].poor);
    QVERIFY(magnetic["Absence violations"].hint.find("magnetic scattering") != std::string::npos);
    QVERIFY(!magnetic.count("Twin fractions"));

    // A few strong absences among many, which komavil judges not to break the conditions, are
    // no alarm; broken conditions are.
    auto held = rows("_komavil_absences_number 730\n_komavil_absences_number_gt_3sigma 6\n"
                     "_komavil_absence_conditions hold\n");
    QVERIFY(!held["Absence violations"].poor);
    QVERIFY(held["Absence violations"].hint.find("too few") != std::string::npos);
    // The same counts with the conditions judged broken: poor.
    auto broken = rows("_komavil_absences_number 730\n_komavil_absences_number_gt_3sigma 6\n"
                       "_komavil_absence_conditions broken\n");
    QVERIFY(broken["Absence violations"].poor);

    // Twin loop header with id and refined mass fraction; tests append data lines to it.
    const std::string twin_loop = "loop_\n_twin_individual_id\n"
                                  "_twin_individual_mass_fraction_refined\n";
    // Fractions are printed to three decimals: 0.7601 gives 0.760 and 0.2399 gives 0.240.
    auto twinned = rows(twin_loop + "1 0.7601\n2 0.2399\n");
    QCOMPARE(twinned["Twin fractions"].value, std::string("1: 0.760, 2: 0.240"));
    QVERIFY(!twinned.count("Propagation vector"));
    // komavil's estimate of a two-domain twin, under its own name: domain 2's fraction.
    auto estimated = rows("_komavil_twin_fraction_estimated 0.2399\nloop_\n_twin_individual_id\n"
                          "_twin_individual_twin_matrix_11\n1 1\n2 -1\n");
    // Only domain 2's fraction is given (0.2399). Domain 1's is its complement, 1 − 0.2399 =
    // 0.7601, so the row matches the refined case exactly.
    QCOMPARE(estimated["Twin fractions"].value, std::string("1: 0.760, 2: 0.240"));
    // Fractions given as "?" cannot be shown, so the row counts the domains instead.
    auto overlapped = rows(twin_loop + "1 ?\n2 ?\n3 ?\n");
    QCOMPARE(overlapped["Twin fractions"].value, std::string("3 domains, fractions not estimated"));
    // An untwinned run's one domain (or none) gives no row.
    QVERIFY(!rows(twin_loop + "1 1.0\n").count("Twin fractions"));
}

// A sparse fixture: unknown figures read not_given with no note, and shell-less plots are empty,
// titled as not given, and cannot be saved.
void TestRunSummary::missing_tags_show_not_given() {
    JobFolder job("sparse.cif");
    Summary s;
    QVERIFY(s.window.show_for(job.cif("sparse.cif"), job.job));
    QCOMPARE(s.messages.count(), 0u);

    // Observations are given directly, and multiplicity is derived even though most other figures
    // are absent.
    QCOMPARE(s.value("Observations"), QString("5120"));
    QCOMPARE(s.value("Multiplicity"), QString("3.14")); // from observations and unique
    QCOMPARE(s.value("Laue class (crystal system)"), QString("mmm (orthorhombic)"));
    // Each of these is absent from the fixture: the value is the not_given text and the note stays
    // empty, so a missing figure is never judged poor.
    for (const char* figure : {"R_int", "Completeness to θ-max (Laue class)", "θ-max", "d-min",
                               "⟨I/σ⟩", "R_sigma", "Absence violations", "Rejected observations"}) {
        QCOMPARE(s.value(figure), QString(not_given));
        QCOMPARE(s.note(figure), QString());
    }
    // A label named no_shells is shown when the run has no shell table.
    QVERIFY(s.window.findChild<QLabel*>("no_shells")->isVisible());
    for (PlotKind kind : all_plots) {
        QVERIFY(s.points(kind).isEmpty());
        QVERIFY(s.window.plot_view(kind)->chart()->title().endsWith(": not given"));
        QVERIFY(!s.window.save_button(kind)->isEnabled());
    }

    // A shell table without some columns: what it gives is drawn, the rest is not given.
    QFile partial(job.cif("partial.cif"));
    QVERIFY(partial.open(QIODevice::WriteOnly));
    partial.write("data_partial\n"
                  "loop_\n_reflns_shell_d_res_low\n_reflns_shell_d_res_high\n"
                  "_reflns_shell_number_measured_all\n_reflns_shell_number_unique_all\n"
                  "_reflns_shell_Rmerge_I_all\n"
                  "5.0 1.2 900 300 0.031\n1.2 0.9 800 320 ?\n0.9 0.8 500 250 0.120\n");
    partial.close();
    QVERIFY(s.window.show_for(job.cif("partial.cif"), job.job));
    // d-min comes from the smallest d_res_high in the loop, 0.8 Å, shown to three decimals.
    QCOMPARE(s.value("d-min"), QString("0.800 Å"));
    QVERIFY(!s.window.findChild<QLabel*>("no_shells")->isVisible());
    // x is the mean of 1/d² at a shell's two limits, and y is measured over unique. First shell:
    // (0.04 + 0.694)/2 ≈ 0.367 and 900/300 = 3.0. The others give 800/320 = 2.5 and 500/250 = 2.0.
    QCOMPARE(s.points(PlotKind::multiplicity), (QList<QPointF>{{(1 / 25.0 + 1 / 1.44) / 2, 3.0},
                                                               {(1 / 1.44 + 1 / 0.81) / 2, 2.5},
                                                               {(1 / 0.81 + 1 / 0.64) / 2, 2.0}}));
    QCOMPARE(s.points(PlotKind::r_merge_cc_half, 0).size(), 2); // the "?" is left out
    // The CIF has no CC½ column, so the second series is empty. The R series has two points, which
    // is enough for its plot to be saved.
    QVERIFY(s.points(PlotKind::r_merge_cc_half, 1).isEmpty());
    QVERIFY(s.window.save_button(PlotKind::r_merge_cc_half)->isEnabled());
    // No percent_possible column, so the completeness plot has nothing to save.
    QVERIFY(!s.window.save_button(PlotKind::completeness)->isEnabled());

    // A table of one shell written as plain pairs; a group without absences.
    const auto one_shell = parse_run_figures("data_one\n"
                                             "_reflns_shell_d_res_low 9.0\n"
                                             "_reflns_shell_d_res_high 0.84\n"
                                             "_reflns_shell_percent_possible_all 97.5\n"
                                             "_komavil_absences_number 0\n"
                                             "_komavil_absences_number_gt_3sigma 0\n",
                                             "one.cif");
    // parse_run_figures fills figures on success; later lines read through it with value_or.
    QVERIFY(one_shell.figures);
    QCOMPARE(one_shell.figures->shells.size(), 1u);
    QCOMPARE(one_shell.figures->shells[0].percent_possible.value_or(0), 97.5);
    QCOMPARE(one_shell.figures->d_min.value_or(0), 0.84);
    // Zero absences measured gives a plain count as the value instead of a violation ratio.
    const auto rows = summary_rows(*one_shell.figures, "one.rej");
    const auto absences = std::find_if(rows.begin(), rows.end(), [](const SummaryRow& r) {
        return r.figure == "Absence violations";
    });
    QCOMPARE(QString::fromStdString(absences->value), QString("0 absences measured"));
}

// Three ways a run is refused: no run file, a run older than its job (3600 s against the job's
// 60), and a file that is not CIF. Only the last is an error; the others are infos.
void TestRunSummary::refuses_plainly_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("seconds_ago");
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("message");
    QTest::newRow("no run") << "" << 0 << false << "There is no run summary for this job: ";
    QTest::newRow("run before the job changed")
        << "good.cif" << 3600 << false << "is older than the job file";
    QTest::newRow("not CIF") << "broken.cif" << 0 << true << "cannot be read: ";
}

// A good run is shown first, so the test can prove the refused run hides it.
void TestRunSummary::refuses_plainly() {
    QFETCH(QString, fixture);
    QFETCH(int, seconds_ago);
    QFETCH(bool, error);
    QFETCH(QString, message);
    JobFolder job("good.cif");
    Summary s;
    QVERIFY(s.window.show_for(job.cif("good.cif"), job.job));

    // An empty fixture names job.cif, which is never written. Otherwise the fixture is copied in
    // with the row's age, which replaces the good.cif already shown when the fixture is good.cif.
    const QString cif = fixture.isEmpty() ? job.cif("job.cif") : job.add(fixture, seconds_ago);
    QVERIFY(!s.window.show_for(cif, job.job));
    // Exactly one message, in the list the row names, mentioning both the reason and the file's
    // path.
    QCOMPARE(s.messages.count(), 1u);
    const auto& said = error ? s.messages.errors : s.messages.infos;
    QCOMPARE(said.size(), 1u);
    QVERIFY2(QString::fromStdString(said[0]).contains(message), said[0].c_str());
    QVERIFY2(QString::fromStdString(said[0]).contains(cif), said[0].c_str());
    // The summary of another run does not stay on the screen as if it were this one's.
    QVERIFY(!s.window.isVisible());
}

// Showing a second run in the same window replaces the file, the values, the verdict, the plots
// and the title.
void TestRunSummary::one_window_is_reused_for_the_next_run() {
    JobFolder job("good.cif");
    job.add("poor.cif", 0);
    Summary s;
    QVERIFY(s.window.show_for(job.cif("good.cif"), job.job));
    QVERIFY(s.window.show_for(job.cif("poor.cif"), job.job));
    QCOMPARE(s.window.shown_file(), job.cif("poor.cif"));
    QCOMPARE(s.value("R_int"), QString("0.1420"));
    QVERIFY(s.window.verdict_label()->text().startsWith("Worth a look"));
    QCOMPARE(s.points(PlotKind::multiplicity).size(), 10);
    QVERIFY(s.window.windowTitle().endsWith("poor.cif"));
}

// Saving the completeness plot: a cancelled dialog writes nothing, an answered one writes a PNG of
// plot_picture_size holding a drawn chart.
void TestRunSummary::a_plot_is_saved_as_png() {
    JobFolder job("good.cif");
    Summary s;
    QVERIFY(s.window.show_for(job.cif("good.cif"), job.job));
    // The window is exposed on screen before its button is clicked.
    QVERIFY(QTest::qWaitForWindowExposed(&s.window));

    const QString png = job.dir.filePath("plot.png");
    // The first click is answered with a cancel, the second with the PNG's path.
    s.dialogs.answers = {std::nullopt, png.toStdString()};
    QPushButton* save = s.window.save_button(PlotKind::completeness);
    QTest::mouseClick(save, Qt::LeftButton); // cancelled: nothing is written
    QVERIFY(!QFile::exists(png));
    QTest::mouseClick(save, Qt::LeftButton);

    // Both clicks opened a save dialog. The suggested name sits beside the CIF, built from its
    // base name plus "-completeness.png".
    QCOMPARE(s.dialogs.asked.size(), 2u);
    const FileSelection& asked = s.dialogs.asked.back();
    QCOMPARE(asked.mode, FileSelection::Mode::Save);
    QCOMPARE(QString::fromStdString(asked.name), job.cif("good-completeness.png"));
    QCOMPARE(asked.default_suffix, std::string("png"));
    QCOMPARE(s.messages.count(), 0u);

    QImage image;
    QVERIFY(image.load(png, "PNG"));
    // The saved picture has the fixed plot size, whatever the window's size.
    QCOMPARE(image.size(), plot_picture_size);
    // A drawn chart, not an empty picture: axes, labels and the line bring many colours.
    QSet<QRgb> colours;
    // Samples every second pixel in each direction, a quarter of the image, which is enough to
    // count colours.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() > 20, QByteArray::number(colours.size()));
}

// A path inside a folder that does not exist cannot be written. This gives one error naming the
// path, followed by a colon and a reason.
void TestRunSummary::a_plot_that_cannot_be_written_is_reported() {
    JobFolder job("good.cif");
    Summary s;
    QVERIFY(s.window.show_for(job.cif("good.cif"), job.job));
    const QString png = job.dir.filePath("no-such-folder/plot.png");
    s.dialogs.answers = {png.toStdString()};
    QTest::mouseClick(s.window.save_button(PlotKind::multiplicity), Qt::LeftButton);
    QCOMPARE(s.messages.errors.size(), 1u);
    QVERIFY(QString::fromStdString(s.messages.errors[0])
                .startsWith("The plot cannot be saved as " + png + ": "));
}

// The window must be active for the Escape sent to its table to reach it.
void TestRunSummary::escape_closes_the_window() {
    JobFolder job("good.cif");
    Summary s;
    QVERIFY(s.window.show_for(job.cif("good.cif"), job.job));
    QApplication::setActiveWindow(&s.window);
    QVERIFY(QTest::qWaitForWindowActive(&s.window));
    QTest::keyClick(s.window.figures_table(), Qt::Key_Escape);
    QVERIFY(!s.window.isVisible());
}

// From the keyboard alone: Tab leaves the tables (the arrows move within them), Ctrl+PgDown
// and Ctrl+Tab turn the tabs from anywhere, and each button has its Alt key.
void TestRunSummary::every_part_is_reached_from_the_keyboard() {
    JobFolder job("good.cif");
    Summary s;
    QVERIFY(s.window.show_for(job.cif("good.cif"), job.job));
    QApplication::setActiveWindow(&s.window);
    QVERIFY(QTest::qWaitForWindowActive(&s.window));
    QTableWidget* figures = s.window.figures_table();
    figures->setFocus();
    QCOMPARE(QApplication::focusWidget(), figures);
    // Tab leaves the table rather than moving between cells, and Backtab comes back to it.
    QTest::keyClick(figures, Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != figures);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), figures);

    QCOMPARE(s.window.tabs()->currentIndex(), 0);
    // Ctrl+PgDown moves to the second tab. Ctrl+Tab then wraps back to the first, even though the
    // key goes to the figures table.
    QTest::keyClick(figures, Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(s.window.tabs()->currentIndex(), 1);
    QTest::keyClick(figures, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(s.window.tabs()->currentIndex(), 0);

    // Alt+S to the Shells tab, Alt+O copies its table, Alt+P back to the plots.
    QApplication::clipboard()->clear();
    QTest::keyClick(&s.window, Qt::Key_S, Qt::AltModifier);
    QCOMPARE(s.window.tabs()->currentIndex(), 1);
    QTest::keyClick(&s.window, Qt::Key_O, Qt::AltModifier);
    QTRY_VERIFY(QApplication::clipboard()->text().startsWith(
        "d (Å)")); // a button's Alt key clicks it a moment later
    QTableWidget* shells = s.window.shell_table();
    shells->setFocus();
    QTest::keyClick(shells, Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != shells);
    QTest::keyClick(&s.window, Qt::Key_P, Qt::AltModifier);
    QCOMPARE(s.window.tabs()->currentIndex(), 0);
    // Each named button carries '&' in its text, the mark of an Alt shortcut.
    for (const char* name : {"listing", "export_report", "copy_shells", "save_completeness"}) {
        auto* button = s.window.findChild<QPushButton*>(name);
        QVERIFY2(button, name);
        QVERIFY2(button->text().contains('&'), name);
    }

    // Alt+L asks for the listing, Alt+E for the report's file.
    QSignalSpy listing(&s.window, &RunSummaryWindow::listing_requested);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::AltModifier);
    QTRY_COMPARE(listing.size(), 1);
    // No scripted answer is left, so this dialog is cancelled; only its title is checked.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::AltModifier);
    QTRY_COMPARE(s.dialogs.asked.size(), std::size_t(1));
    QCOMPARE(s.dialogs.asked.back().title, std::string("Export Report"));
    // The four plots' Save as PNG... share Alt+V, which goes from one to the next; Space
    // presses the one it is on.
    QSet<QWidget*> saves;
    // Four presses of Alt+V must land on four different save_ buttons; the set drops repeats.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::AltModifier);
        QWidget* on = QApplication::focusWidget();
        QVERIFY(on && on->objectName().startsWith("save_"));
        saves << on;
    }
    QCOMPARE(saves.size(), 4);
    // Space presses the focused save button. Its dialog is the second one asked for, and it is
    // also cancelled.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTRY_COMPARE(s.dialogs.asked.size(), std::size_t(2));
    QCOMPARE(s.dialogs.asked.back().title, std::string("Save Plot as PNG"));
    // Escape closes the window.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!s.window.isVisible());
}

// A run in a folder of a 380-character path: the heading gives way with an ellipsis, the
// window is no wider than it would be for a short path, and it stays so for the next run.
void TestRunSummary::a_long_path_never_widens_the_window() {
    // The minimum width hint and the width for a short path are the baseline the long path must
    // not exceed.
    JobFolder shortly("good.cif");
    Summary s;
    QVERIFY(s.window.show_for(shortly.cif("good.cif"), shortly.job));
    const int usual = s.window.minimumSizeHint().width();
    const int usual_width = s.window.width();

    QTemporaryDir base;
    // Folder names are appended until the path reaches at least 380 characters; mkpath then
    // creates every level.
    QString deep = base.path();
    while (deep.size() < 380)
        deep += "/a-rather-long-folder-name-for-the-data-of-this-crystal";
    QVERIFY(QDir().mkpath(deep));
    QVERIFY(QFile::copy(shortly.cif("good.cif"), deep + "/good.cif"));
    QVERIFY(QFile::copy(shortly.job, deep + "/job.kvl"));
    // The copied job file is back-dated a minute, the same age JobFolder gives it, so the run is
    // not refused as older than its job.
    JobFolder::set_age(deep + "/job.kvl", 60);
    QVERIFY(s.window.show_for(deep + "/good.cif", deep + "/job.kvl"));
    QVERIFY(QTest::qWaitForWindowExposed(&s.window));
    // Neither the minimum width hint nor the width changed. The heading still begins with the
    // path, and the tooltip holds it too.
    QCOMPARE(s.window.minimumSizeHint().width(), usual);
    QCOMPARE(s.window.width(), usual_width);
    QVERIFY(s.window.heading_label()->text().startsWith(deep));
    QVERIFY(s.window.heading_label()->toolTip().startsWith(deep));
    QVERIFY(s.window.width() < 1600);
}

// R values of a few hundredths are drawn on an axis of their own, not on CC½'s 0 to 1.
void TestRunSummary::r_and_cc_half_have_axes_of_their_own() {
    // The R and CC½ plot must have exactly two series, each on its own vertical value axis.
    JobFolder job("good.cif");
    Summary s;
    QVERIFY(s.window.show_for(job.cif("good.cif"), job.job));
    QChart* chart = s.window.plot_view(PlotKind::r_merge_cc_half)->chart();
    const auto series = chart->series();
    QCOMPARE(series.size(), 2);
    // The range of the first vertical value axis attached to a series, or (0, 0) when it has none.
    auto range_of = [](QAbstractSeries* line) {
        for (QAbstractAxis* axis : line->attachedAxes())
            if (auto* value = qobject_cast<QValueAxis*>(axis);
                value && axis->orientation() == Qt::Vertical)
                return std::pair(value->min(), value->max());
        return std::pair(0.0, 0.0);
    };
    // The largest R value in the first series.
    double r_max = 0;
    for (const QPointF& p : qobject_cast<QLineSeries*>(series[0])->points())
        r_max = std::max(r_max, p.y());
    const auto r = range_of(series[0]);
    const auto cc = range_of(series[1]);
    // The R axis reaches at least r_max but stays under twice it. With R near 0.03, the axis tops
    // out below 0.06 instead of at CC½'s 1.
    QVERIFY2(r.second < 2 * r_max, qPrintable(QString::number(r.second)));
    QVERIFY(r.second >= r_max);
    QVERIFY(cc.second >= 1);
}

// The texts a chart shows: its title, the axes' titles and labels, the legend.
QStringList chart_texts(QChartView* view) {
    QStringList texts;
    for (QGraphicsItem* item : view->scene()->items())
        if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible())
            texts << text->toPlainText();
        else if (auto* simple = dynamic_cast<QGraphicsSimpleTextItem*>(item);
                 simple && simple->isVisible())
            texts << simple->text();
    return texts;
}

// However large it was made, the window is shown within the screen's available area, frame and
// all (a magnified screen has few pixels): the plots scroll rather than push it off the screen.
void TestRunSummary::the_window_fits_the_screen() {
    JobFolder job("poor.cif");
    Summary s;
    const QRect room = s.window.screen()->availableGeometry();
    s.window.resize(room.size() * 2);
    QVERIFY(s.window.show_for(job.cif("poor.cif"), job.job));
    QVERIFY(QTest::qWaitForWindowExposed(&s.window));
    QTRY_VERIFY2(room.contains(s.window.frameGeometry()),
                 qPrintable(QString("%1x%2 on %3x%4")
                                .arg(s.window.frameGeometry().width())
                                .arg(s.window.frameGeometry().height())
                                .arg(room.width())
                                .arg(room.height())));
    // The minimum size hint fits too, so the window could not be forced taller than the screen.
    QVERIFY(s.window.minimumSizeHint().height() <= room.height());
}

// Window sizes, each labelled with the screen setting it stands for.
void TestRunSummary::plots_keep_their_labels_on_a_laptop_screen_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("1366x768, alone: 1000x691") << QSize(1000, 691);
    QTest::newRow("1366x768, beside the listing: 606x720") << QSize(606, 720);
    QTest::newRow("1920x1080 magnified twice: 944x492") << QSize(944, 492);
}

// A poor run (long notes, long values) on a laptop screen or a magnified one: every axis title
// and tick label the charts hold is shown whole, never "…", read back from the charts
// themselves; the table keeps several rows in view, no row taller than its few lines, and the
// note column a readable width.
void TestRunSummary::plots_keep_their_labels_on_a_laptop_screen() {
    QFETCH(QSize, size);
    JobFolder job("poor.cif");
    Summary s;
    QVERIFY(s.window.show_for(job.cif("poor.cif"), job.job));
    s.window.resize(size);
    QVERIFY(QTest::qWaitForWindowExposed(&s.window));
    // Waits until the chart has a laid-out plot area before reading its texts.
    QTRY_VERIFY(s.window.plot_view(PlotKind::completeness)->chart()->plotArea().height() > 0);
    QTest::qWait(50); // the table's columns and height are fitted once the window is laid out
    for (PlotKind kind : all_plots) {
        QChartView* view = s.window.plot_view(kind);
        const QStringList texts = chart_texts(view);
        // What must be shown whole: the chart's title, every axis title and every category label.
        // A wanted text must match a shown text exactly, so a shortened label fails.
        QStringList wanted{view->chart()->title()};
        for (QAbstractAxis* axis : view->chart()->axes()) {
            wanted << axis->titleText();
            if (auto* categories = qobject_cast<QCategoryAxis*>(axis))
                wanted << categories->categoriesLabels();
        }
        for (const QString& w : wanted)
            QVERIFY2(w.isEmpty() || texts.contains(w),
                     qPrintable(plot_key(kind) + ": \"" + w + "\" is not shown whole"));
        // No shown text may be shortened, whether with the ellipsis character or with three dots.
        for (const QString& t : texts)
            QVERIFY2(!t.contains(u'…') && !t.contains("..."),
                     qPrintable(plot_key(kind) + ": " + t + " in a chart of " +
                                QString::number(view->height()) + " pixels"));
    }
    QTableWidget* table = s.window.figures_table();
    // The table shows at least five rows of its minimum height, no row is taller than three lines
    // plus two pixels, and the note column takes at least a third of the viewport.
    QVERIFY(table->height() >= 5 * table->verticalHeader()->minimumSectionSize());
    const int line = table->fontMetrics().lineSpacing();
    for (int r = 0; r < table->rowCount(); ++r)
        QVERIFY2(table->rowHeight(r) <= 3 * line + 2, qPrintable(table->item(r, 0)->text()));
    QVERIFY(table->columnWidth(2) >= table->viewport()->width() / 3);
}

// 1.101 Å puts the last resolution label right at the plot's edge; 0.77 Å puts it inside.
void TestRunSummary::the_last_resolution_label_is_not_cut_data() {
    QTest::addColumn<double>("d_min");
    QTest::newRow("1.101 Å: the label 1.1 at the very edge") << 1.101;
    QTest::newRow("0.77 Å: the label 0.8 inside") << 0.77;
}

// The resolution axis's last label is centred on its tick, which may sit at the plot's right
// edge: the chart leaves room for it in the window, small as the plots are there.
void TestRunSummary::the_last_resolution_label_is_not_cut() {
    QFETCH(double, d_min);
    JobFolder job;
    QFile cif(job.dir.filePath("run.cif"));
    QVERIFY(cif.open(QIODevice::WriteOnly));
    cif.write("data_run\nloop_\n_reflns_shell_d_res_low\n_reflns_shell_d_res_high\n"
              "_reflns_shell_number_measured_all\n_reflns_shell_number_unique_all\n"
              "_reflns_shell_percent_possible_all\n_reflns_shell_Rmerge_I_all\n"
              "_reflns_shell_meanI_over_sigI_all\n_reflns_shell_pdbx_CC_half\n"
              "12.0 2.4 72 36 100 0.028 19.9 0.997\n2.4 1.6 58 29 100 0.032 18.8 0.997\n"
              "1.6 " +
              QByteArray::number(d_min) + " 68 34 100 0.040 15.3 0.99\n");
    cif.close();
    Summary s;
    QVERIFY(s.window.show_for(cif.fileName(), job.job));
    // A small window, so the plots are small and the right margin is tight.
    s.window.resize(600, 700);
    QVERIFY(QTest::qWaitForWindowExposed(&s.window));
    for (PlotKind kind : all_plots) {
        QChart* chart = s.window.plot_view(kind)->chart();
        QTRY_VERIFY(chart->plotArea().width() > 0);
        // The first horizontal axis must be a category axis, because its labels' end values give
        // the ticks' positions.
        auto* x_axis = qobject_cast<QCategoryAxis*>(chart->axes(Qt::Horizontal).front());
        QVERIFY(x_axis);
        const QString last = x_axis->categoriesLabels().back();
        // Maps the last label's end value onto the plot area linearly, taking the axis to start at
        // 0. With a plot area from 60 to 560, a maximum of 2.0 and an end value of 1.5, the tick
        // sits at 60 + 500 × 0.75 = 435.
        const double end = chart->plotArea().left() +
                           chart->plotArea().width() * x_axis->endValue(last) / x_axis->max();
        // The label is centred on its tick, so half its width must still fit inside the chart.
        const double half = QFontMetricsF(x_axis->labelsFont()).horizontalAdvance(last) / 2;
        QVERIFY2(end + half <= chart->size().width(),
                 qPrintable(plot_key(kind) + ": " + last + " ends at " +
                            QString::number(end + half) + " of " +
                            QString::number(chart->size().width())));
    }
}

// Resolutions from very low to very high, so the axis's span in 1/d² ranges from about 0.016 to
// 16.
void TestRunSummary::resolution_ticks_at_both_ends_data() {
    QTest::addColumn<double>("d_min");
    QTest::newRow("very low resolution, 8 Å") << 8.0;
    QTest::newRow("low resolution, 3 Å") << 3.0;
    QTest::newRow("usual, 0.8 Å") << 0.8;
    QTest::newRow("high resolution, 0.35 Å") << 0.35;
    QTest::newRow("very high resolution, 0.25 Å") << 0.25;
}

// Enough labels on the resolution axis however far the data go.
void TestRunSummary::resolution_ticks_at_both_ends() {
    // The axis runs 2 % past the data's last 1/d². For 0.8 Å that is 1.02 / 0.64 = 1.59375.
    QFETCH(double, d_min);
    const double x_max = 1.02 / (d_min * d_min);
    const std::vector<double> ticks = resolution_ticks(x_max);
    // At least four ticks, the last not beyond the axis's end.
    QVERIFY2(ticks.size() >= 4, QByteArray::number(static_cast<int>(ticks.size())));
    QVERIFY(ticks.back() <= x_max);
    // The last label is near the edge of the data, not a quarter of the axis before it.
    QVERIFY2(ticks.back() >= 0.6 * x_max, QByteArray::number(ticks.back() / x_max));
}

// The shell table as a table, and copied (Ctrl+C in it, or its button) as text by columns.
void TestRunSummary::the_shell_table_is_copied_as_text() {
    JobFolder job("good.cif");
    Summary s;
    QVERIFY(s.window.show_for(job.cif("good.cif"), job.job));
    QTableWidget* shells = s.window.shell_table();
    // One table row per shell of the shown figures, and at least one.
    QCOMPARE(shells->rowCount(), static_cast<int>(s.window.figures().shells.size()));
    QVERIFY(shells->rowCount() > 0);
    QApplication::clipboard()->clear();
    s.window.tabs()->setCurrentIndex(1);
    QApplication::setActiveWindow(&s.window);
    QVERIFY(QTest::qWaitForWindowActive(&s.window));
    // A click inside the table gives it focus before Ctrl+C is sent.
    QTest::mouseClick(shells->viewport(), Qt::LeftButton);
    QTest::keyClick(shells, Qt::Key_C, Qt::ControlModifier);
    // Empty parts are skipped, so a trailing newline does not add a line.
    const QStringList lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), shells->rowCount() + 1);
    QVERIFY(lines[0].startsWith("d (Å)\tMeasured\tUnique"));
    // The first data line splits into exactly as many cells as the table has columns, each equal
    // to row 0's text.
    const QStringList first = lines[1].split('\t');
    QCOMPARE(first.size(), shells->columnCount());
    for (int c = 0; c < first.size(); ++c)
        QCOMPARE(first[c], shells->item(0, c)->text());
}

// Verdicts that do not rest on a judgement of the absence conditions. The last row, with neither
// absences nor a group given, expects no verdict at all.
void TestRunSummary::symmetry_verdict_without_a_judgement_data() {
    QTest::addColumn<QString>("cif");
    QTest::addColumn<QString>("verdict");
    const QString group = "_space_group_name_H-M_alt 'P 3 2 1'\n";
    QTest::newRow("a group without absences") << group + "_komavil_absences_number 0\n"
                                              << "No reflection that P 3 2 1 forbids was "
                                                 "measured, so the absences cannot test it.";
    // One strong absence of forty, with no judgement written, is reported as a possible wrong
    // group, in the singular.
    QTest::newRow("strong absences, not judged")
        << group + "_komavil_absences_number 40\n_komavil_absences_number_gt_3sigma 1\n"
        << "1 absence of P 3 2 1 with I > 3σ: the space group may be wrong.";
    // Even with conditions written as broken, a propagation vector makes the verdict say the
    // absences were merged rather than judged.
    QTest::newRow("a magnetic run")
        << group + "_komavil_absences_number 40\n_komavil_absences_number_gt_3sigma 9\n"
                   "_komavil_absence_conditions broken\n"
                   "loop_\n_cell_wave_vector_seq_id\n_cell_wave_vector_x\n"
                   "_cell_wave_vector_y\n_cell_wave_vector_z\n1 0 0 0.5\n"
        << "With a propagation vector the absences of P 3 2 1 are merged, not judged: magnetic "
           "scattering can appear there.";
    QTest::newRow("no absences given, no group") << "_komavil_rejected_number 0\n"
                                                 << "";
}

// The verdict is tested straight from the parsed figures, without the window.
void TestRunSummary::symmetry_verdict_without_a_judgement() {
    QFETCH(QString, cif);
    QFETCH(QString, verdict);
    const RunFiguresResult read = parse_run_figures("data_run\n" + cif.toStdString(), "run.cif");
    QVERIFY(read.figures);
    QCOMPARE(QString::fromStdString(symmetry_verdict(*read.figures)), verdict);
}

// The report written through Export Report..., its text as it is in the file.
QString exported_report(Summary& s, const JobFolder& job) {
    const QString path = job.dir.filePath("report.html");
    s.dialogs.answers = {path.toStdString()};
    QTest::mouseClick(s.window.export_button(), Qt::LeftButton);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// A report's tables by the heading above them: each row's cells.
struct ReportTables {
    // Rows are keyed by the text of the last h2 seen; rows before any h2 fall under an empty key.
    std::map<QString, QList<QStringList>> rows; // by heading
    QStringList paragraphs;
    int svgs = 0;
    QString error;
};

// Streams the report as XML. A tr starts an empty row under the current heading, and each td adds
// its text to the last row, so a header row without td cells stays empty. That is why expected
// tables begin with {}.
ReportTables read_report(const QString& html) {
    ReportTables report;
    QXmlStreamReader xml(html);
    QString heading;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        // Each svg start element counts once.
        if (xml.name() == u"svg")
            ++report.svgs;
        else if (xml.name() == u"h2")
            heading = xml.readElementText();
        else if (xml.name() == u"p")
            report.paragraphs << xml.readElementText(QXmlStreamReader::IncludeChildElements);
        else if (xml.name() == u"tr")
            report.rows[heading].append(QStringList());
        else if (xml.name() == u"td")
            report.rows[heading].back()
                << xml.readElementText(QXmlStreamReader::IncludeChildElements);
    }
    // The HTML is read as XML, so it must be well-formed; any parse error is kept and reported by
    // the callers.
    if (xml.hasError())
        report.error = xml.errorString();
    return report;
}

// Export Report writes one HTML file that parses, holds the figures, the intensity statistics
// and the shell table, and draws the plots inline as SVG; it names the run by its job's folder
// only, and dates it the ISO way.
void TestRunSummary::the_report_is_one_html_file_with_the_figures() {
    JobFolder job("good.cif");
    Summary s;
    QVERIFY(s.window.show_for(job.cif("good.cif"), job.job));
    const QString html = exported_report(s, job);
    // It says where it wrote, the whole path.
    QCOMPARE(s.messages.infos,
             std::vector<std::string>{"The report was written to " +
                                      job.dir.filePath("report.html").toStdString() + "."});
    QCOMPARE(s.messages.errors.size(), 0u);
    // The suggested name sits beside the CIF, as its base name plus "-report.html".
    QCOMPARE(QString::fromStdString(s.dialogs.asked.back().name), job.cif("good-report.html"));
    QVERIFY(html.startsWith("<!DOCTYPE html>"));
    const ReportTables report = read_report(html);
    QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
    QCOMPARE(report.svgs, 4);

    const auto& figures = report.rows.at("Figures");
    // One header row plus one row per figure in the window's table. Rows with no note end in an
    // empty cell.
    QCOMPARE(figures.size(), 1 + s.window.figures_table()->rowCount());
    QVERIFY(figures.contains(QStringList{"Observations", s.value("Observations"), ""}));
    QVERIFY(figures.contains(QStringList{"R_int", s.value("R_int"), ""}));
    QCOMPARE(report.rows.at("Shells").size(),
             1 + static_cast<int>(s.window.figures().shells.size()));
    // The intensity statistics table, exactly: an empty header row, then label and value pairs.
    QCOMPARE(report.rows.at("Intensity statistics"),
             (QList<QStringList>{{},
                                 {"⟨I/σ⟩ overall", "27.4"},
                                 {"⟨I/σ⟩ in the outermost shell (to d = 0.77 Å)", "10.2"},
                                 {"R_int", "0.0312"},
                                 {"R_sigma", "0.0187"},
                                 {"Mean I/σ of the absences", "0.4"}}));
    QVERIFY(!report.rows.count("Twinning")); // one crystal
    QVERIFY(report.paragraphs.contains("No absence of P 1 21/c 1 is observed with I > 3σ."));

    // The run is named by the job folder's own name and the CIF's file name, with the CIF's
    // modification time and today's date.
    const QString folder = QDir(job.dir.path()).dirName();
    const QString written =
        QFileInfo(job.cif("good.cif")).lastModified().toString("yyyy-MM-dd HH:mm:ss");
    QVERIFY2(report.paragraphs.contains(folder + "/good.cif, written " + written +
                                        "; report made " +
                                        QDate::currentDate().toString("yyyy-MM-dd") + "."),
             qPrintable(report.paragraphs.join('\n')));
    // The parent path of the job folder, the home folder, a dd/MM/yyyy date and remote sources
    // must all be absent from the page.
    QFileInfo above(job.dir.path());
    QVERIFY(!html.contains(above.absolutePath())); // where the job's folder lies
    QVERIFY(!html.contains(QDir::homePath() + "/"));
    QVERIFY(!html.contains(QDate::currentDate().toString("dd/MM/yyyy")));
    QVERIFY(!html.contains("src=\"http")); // nothing fetched from elsewhere
}

// A twinned run: its domains' fractions, and what the symmetry check judged of the absences.
void TestRunSummary::the_report_gives_twinning_and_the_symmetry_verdict_data() {
    QTest::addColumn<QString>("added");
    QTest::addColumn<QList<QStringList>>("domains");
    QTest::addColumn<QString>("verdict");
    // The leading newline puts the loop on a line of its own after whatever precedes it.
    const QString loop = "\nloop_\n_twin_individual_id\n_twin_individual_mass_fraction_refined\n";
    QTest::newRow("estimated, conditions hold")
        << "_komavil_absence_conditions hold\n" + loop + "1 0.7601\n2 0.2399\n"
        << QList<QStringList>{{}, {"Domain 1", "0.760"}, {"Domain 2", "0.240"}}
        << "The absences agree with P 1 21/c 1: its absence conditions hold.";
    QTest::newRow("not estimated, conditions broken")
        << "_komavil_absence_conditions broken\n" + loop + "1 ?\n2 ?\n3 ?\n"
        << QList<QStringList>{{},
                              {"Domain 1", "not estimated"},
                              {"Domain 2", "not estimated"},
                              {"Domain 3", "not estimated"}}
        << "The absences break the absence conditions of P 1 21/c 1: the space group may be "
           "wrong, or twinning or multiple diffraction shows them.";
    QTest::newRow("one domain: no twin")
        << loop + "1 1.0\n"
        << QList<QStringList>{} << "No absence of P 1 21/c 1 is observed with I > 3σ.";
}

// The twin data are appended to the good fixture and written into a fresh folder. The CIF is
// written after the job file, so it is the newer one.
void TestRunSummary::the_report_gives_twinning_and_the_symmetry_verdict() {
    QFETCH(QString, added);
    QFETCH(QList<QStringList>, domains);
    QFETCH(QString, verdict);
    JobFolder job;
    QFile fixture(QString(SUMMARY_FIXTURES) + "/good.cif");
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    QFile out(job.dir.filePath("twin.cif"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(fixture.readAll() + added.toUtf8());
    out.close();
    Summary s;
    QVERIFY(s.window.show_for(job.dir.filePath("twin.cif"), job.job));
    const ReportTables report = read_report(exported_report(s, job));
    QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
    // A missing Twinning table is compared as an empty list, which is what the one-domain row
    // expects.
    QCOMPARE(report.rows.count("Twinning") ? report.rows.at("Twinning") : QList<QStringList>{},
             domains);
    QVERIFY2(report.paragraphs.contains(verdict), qPrintable(report.paragraphs.join('\n')));
}

// Each <svg> element of a page, whole.
QStringList svg_elements(const QString& html) {
    QStringList svgs;
    for (qsizetype at = html.indexOf("<svg"); at >= 0; at = html.indexOf("<svg", at + 1)) {
        const qsizetype end = html.indexOf("</svg>", at);
        if (end < 0)
            break;
        svgs << html.mid(at, end + 6 - at);
    }
    return svgs;
}

// The report is exported once with the plots' tab shown at the usual size, and once with the
// shells' tab shown in a small window.
void TestRunSummary::the_report_draws_each_plot_at_its_size_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QSize>("window");
    QTest::newRow("plots shown, window at its usual size") << 0 << QSize();
    QTest::newRow("shells shown, a small window") << 1 << QSize(480, 360);
}

// Each plot of the report fills its box when a browser draws it, with every label whole and
// ids of its own, whichever tab the window shows and whatever its size.
void TestRunSummary::the_report_draws_each_plot_at_its_size() {
    QFETCH(int, tab);
    QFETCH(QSize, window);
    JobFolder job("good.cif");
    Summary s;
    QVERIFY(s.window.show_for(job.cif("good.cif"), job.job));
    s.window.tabs()->setCurrentIndex(tab);
    // An invalid QSize leaves the window at its usual size.
    if (window.isValid())
        s.window.resize(window);
    QVERIFY(QTest::qWaitForWindowExposed(&s.window));
    const QString html = exported_report(s, job);
    const QStringList svgs = svg_elements(html);
    QCOMPARE(svgs.size(), 4);

    QSet<QString> ids;
    // Static, so the patterns are compiled once for both data rows. The first captures each id
    // value; the second captures each url(#...) target.
    static const QRegularExpression id_attr(R"re(\bid="([^"]+)")re");
    static const QRegularExpression reference(R"(url\(#([^)]+)\))");
    for (const QString& svg : svgs) {
        // Every label: axis titles, tick labels, the title and the legend.
        QXmlStreamReader xml(svg);
        QStringList texts;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"text")
                texts << xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // Every plot carries the resolution axis title.
        QVERIFY(texts.contains("Resolution d (Å)"));
        for (const QString& t : texts)
            QVERIFY2(!t.contains(u'…') && !t.contains("..."), qPrintable(t));

        QSet<QString> own;
        // Ids must be unique across all four SVGs, since they share one page, and every url
        // reference must point to an id in the same SVG.
        for (const auto& m : id_attr.globalMatch(svg)) {
            QVERIFY2(!ids.contains(m.captured(1)), qPrintable("id used twice: " + m.captured(1)));
            ids.insert(m.captured(1));
            own.insert(m.captured(1));
        }
        for (const auto& m : reference.globalMatch(svg))
            QVERIFY2(own.contains(m.captured(1)), qPrintable("url to elsewhere: " + m.captured(1)));

        // Drawn as a browser would: the chart, not a thumbnail in a corner of its box.
        QSvgRenderer renderer(svg.toUtf8());
        QVERIFY(renderer.isValid());
        const QRectF box = renderer.viewBoxF();
        QCOMPARE(box.size().toSize(), plot_picture_size);
        QImage image(box.size().toSize(), QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            renderer.render(&painter);
        }
        // The bounding box of every pixel darker than grey level 200 must span more than 85 % of
        // both width and height. For an 800-pixel-wide picture, that means more than 680 pixels.
        QRect drawn;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 200)
                    drawn |= QRect(x, y, 1, 1);
        QVERIFY2(drawn.width() > 0.85 * image.width() && drawn.height() > 0.85 * image.height(),
                 qPrintable(QString("drawn in %1x%2 of %3x%4")
                                .arg(drawn.width())
                                .arg(drawn.height())
                                .arg(image.width())
                                .arg(image.height())));
    }
}

void TestRunSummary::many_rejections_are_worth_a_look_data() {
    QTest::addColumn<double>("rejected");
    QTest::addColumn<double>("used");
    QTest::addColumn<bool>("poor");
    // Rejected and used counts. A share above 5 % is poor: 9024 of 9234 is about 97.7 % and 6 of
    // 100 is 6 %, both poor, while 5 of 100 and 1 of 559 are not.
    QTest::newRow("9,024 of 9,234 after a wrong TRANSF") << 9024.0 << 210.0 << true;
    QTest::newRow("just over 5 %") << 6.0 << 94.0 << true;
    QTest::newRow("5 % exactly") << 5.0 << 95.0 << false;
    QTest::newRow("one line") << 1.0 << 558.0 << false;
}

// A run that rejected many of its lines says so, with the commonest reason.
void TestRunSummary::many_rejections_are_worth_a_look() {
    QFETCH(double, rejected);
    QFETCH(double, used);
    QFETCH(bool, poor);
    JobFolder job;
    QFile fixture(QString(SUMMARY_FIXTURES) + "/good.cif");
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    QString cif = QString::fromUtf8(fixture.readAll());
    // The patterns need each tag in the fixture followed by spaces and digits; a tag missing from
    // the fixture would be left untouched.
    cif.replace(QRegularExpression("_diffrn_reflns_number +\\d+"),
                "_diffrn_reflns_number " + QString::number(used));
    cif.replace(QRegularExpression("_komavil_rejected_number +\\d+"),
                "_komavil_rejected_number " + QString::number(rejected) +
                    "\n_komavil_rejected_reason_commonest "
                    "'indices not whole after the transformation'"
                    "\n_komavil_rejected_reason_commonest_number " +
                    QString::number(rejected - 1));
    QFile out(job.dir.filePath("run.cif"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(cif.toUtf8());
    out.close();
    Summary s;
    QVERIFY(s.window.show_for(job.dir.filePath("run.cif"), job.job));
    // The window's figures carry the rejected count as read.
    QCOMPARE(s.window.figures().rejected, std::optional<double>(rejected));
    const QString verdict = s.window.verdict_label()->text();
    QCOMPARE(verdict.contains("Rejected observations"), poor);
    if (!poor)
        return;
    QVERIFY(verdict.startsWith("Worth a look"));
    // The value gives rejected out of rejected plus used, with the share to one decimal. For 6 and
    // 94 that is "6 of 100 (6.0 %)".
    QCOMPARE(s.value("Rejected observations"),
             QString::number(rejected) + " of " + QString::number(rejected + used) + " (" +
                 QString::number(100 * rejected / (rejected + used), 'f', 1) + " %)");
    // The note gives the commonest reason's count and text: for 6 rejected, "most (5) for: ...".
    QVERIFY2(s.note("Rejected observations")
                 .contains("most (" + QString::number(rejected - 1) +
                           ") for: indices not whole after the transformation"),
             qPrintable(s.note("Rejected observations")));
}

// A run whose lines point to another layout says so, though it rejected too few lines to be
// poor for that (a fixed-column file read as free format drops 1 % of its lines, the weak ones).
void TestRunSummary::a_doubtful_layout_is_worth_a_look_whatever_the_share() {
    JobFolder job;
    QFile fixture(QString(SUMMARY_FIXTURES) + "/good.cif");
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    QString cif = QString::fromUtf8(fixture.readAll());
    const QString doubt = "The reflection file may not be in the layout HKL_T 1: 106 lines hold "
                          "numbers run together (line 2: \"3-5.76448\") and its first lines read "
                          "better as HKL_T 0. Lines a wrong layout cannot read are seldom "
                          "random: check the layout.";
    cif.replace(QRegularExpression("_komavil_rejected_number +\\d+"),
                "_komavil_rejected_number 1\n_komavil_reflns_layout_doubt\n;\n" + doubt + "\n;");
    QFile out(job.dir.filePath("run.cif"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(cif.toUtf8());
    out.close();
    Summary s;
    QVERIFY(s.window.show_for(job.dir.filePath("run.cif"), job.job));
    // The verdict names only the layout. The row's value is "may be wrong" and its note is the
    // doubt text in full.
    QCOMPARE(s.window.verdict_label()->text(), QString("Worth a look: Reflection layout."));
    QCOMPARE(s.value("Reflection layout"), QString("may be wrong"));
    QCOMPARE(s.note("Reflection layout"), doubt);
    // The layout row is the table's last, and its note carries the warning icon.
    QVERIFY(!s.window.figures_table()
                 ->item(s.window.figures_table()->rowCount() - 1, 2)
                 ->icon()
                 .isNull());
    // The report marks that row with the poor class.
    QVERIFY(s.window.report_html().contains("<tr class=\"poor\"><td>Reflection layout</td>"));
}

// How the shells' completeness counts Friedel mates, and the suffix the plot, the shell table and
// the report must then show. An empty mates value leaves the tag out of the file.
void TestRunSummary::each_figure_says_what_it_counts_data() {
    QTest::addColumn<QString>("mates"); // _komavil_reflns_shell_Friedel_mates; empty: not given
    QTest::addColumn<QString>("basis"); // what the plot and the shell table say they count
    QTest::newRow("Friedel mates apart") << "apart"
                                         << " (Friedel mates apart)";
    QTest::newRow("Friedel mates merged") << "merged"
                                          << " (Laue class)";
    QTest::newRow("an older file that does not say") << ""
                                                     << "";
}

// The overall completeness is the Laue class's, the shells' may count Friedel mates apart: each
// figure says which, so that 98 % and 69 % do not look as if they disagreed. The R plot says
// it plots Rmerge.
void TestRunSummary::each_figure_says_what_it_counts() {
    QFETCH(QString, mates);
    QFETCH(QString, basis);
    JobFolder job;
    QFile fixture(QString(SUMMARY_FIXTURES) + "/good.cif");
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    QString cif = QString::fromUtf8(fixture.readAll());
    // The tag is inserted just before the rejected-count line of the fixture, which serves as the
    // anchor.
    if (!mates.isEmpty())
        cif.replace("\n_komavil_rejected_number", "\n_komavil_reflns_shell_Friedel_mates " + mates +
                                                      "\n_komavil_rejected_number");
    QFile out(job.dir.filePath("run.cif"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(cif.toUtf8());
    out.close();
    Summary s;
    QVERIFY(s.window.show_for(job.dir.filePath("run.cif"), job.job));
    // The overall completeness keeps its Laue-class label and value whatever the shells count.
    QCOMPARE(s.value("Completeness to θ-max (Laue class)"), QString("99.8 %"));
    QCOMPARE(s.window.plot_view(PlotKind::completeness)->chart()->title(), "Completeness" + basis);
    // Strips the leading " (" and trailing ")" from the suffix. " (Friedel mates apart)" becomes
    // "Completeness, Friedel mates apart (%)".
    const QString column = basis.isEmpty()
                               ? QString("Completeness (%)")
                               : "Completeness, " + basis.mid(2, basis.size() - 3) + " (%)";
    // Column 4 is the fifth: d, Measured, Unique, Multiplicity, then Completeness, as the copied
    // text's start confirms.
    QCOMPARE(s.window.shell_table()->horizontalHeaderItem(4)->text(), column);
    QVERIFY(s.window.shell_table_text().startsWith("d (Å)\tMeasured\tUnique\tMultiplicity\t" +
                                                   column + "\t"));
    // The suffix is HTML-escaped before matching, the form text takes in the page's markup.
    QVERIFY(s.window.report_html().contains("<figcaption>Completeness" + basis.toHtmlEscaped() +
                                            "</figcaption>"));

    QChart* r = s.window.plot_view(PlotKind::r_merge_cc_half)->chart();
    QCOMPARE(r->title(), QString("Rmerge and CC½"));
    QStringList axes;
    for (QAbstractAxis* axis : r->axes(Qt::Vertical))
        axes << axis->titleText();
    // The R plot's vertical axes are titled Rmerge and CC½, in that order.
    QCOMPARE(axes, QStringList({"Rmerge", "CC½"}));
}

// QTEST_MAIN makes the application and runs every slot. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestRunSummary)
#include "test_run_summary.moc"
