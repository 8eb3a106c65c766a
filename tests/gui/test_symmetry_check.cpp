// Run > Check Symmetry... and the button beside the space group: the analysis of the job as
// the form holds it, in a private folder, in the background, and its result window.
#include "harness.h"
#include "shell/symmetry/symmetry_window.h"

#include <QChart>
#include <QChartView>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLegend>
#include <QLineEdit>
#include <QLineSeries>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <array>
#include <cmath>

using namespace komavil;
using namespace komavil::testing;

namespace {

void write(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Every file of a folder by name, with its size, time and contents' digest.
QStringList folder_state(const QString& path) {
    QStringList state;
    for (const QFileInfo& f : QDir(path).entryInfoList(
             QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        QFile file(f.absoluteFilePath());
        QByteArray digest;
        if (f.isFile() && file.open(QIODevice::ReadOnly))
            digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
        state << QStringLiteral("%1 %2 %3 %4")
                     .arg(f.fileName())
                     .arg(f.size())
                     .arg(f.lastModified().toMSecsSinceEpoch())
                     .arg(QString::fromLatin1(digest));
    }
    return state;
}

// A P 21 21 21 crystal: Wilson-distributed intensities, each reflection measured in all
// eight sign combinations, the axial reflections of odd index absent.
QByteArray p212121_reflections() {
    QRandomGenerator rng(17);
    const double a = 5.1, b = 7.3, c = 9.2;
    QByteArray text;
    for (int h = 0; h <= 6; ++h)
        for (int k = 0; k <= 9; ++k)
            for (int l = 0; l <= 11; ++l) {
                const double s2 = h * h / (a * a) + k * k / (b * b) + l * l / (c * c);
                if (s2 == 0 || s2 > 1 / (0.8 * 0.8))
                    continue;
                const int zeros = (h == 0) + (k == 0) + (l == 0);
                const bool absent = zeros == 2 && ((h % 2) || (k % 2) || (l % 2));
                const double true_i = absent ? 0 : 2000 * -std::log(1 - rng.generateDouble());
                for (int signs = 0; signs < 8; ++signs) {
                    const int hh = signs & 1 ? -h : h, kk = signs & 2 ? -k : k,
                              ll = signs & 4 ? -l : l;
                    const double sigma = std::sqrt(true_i + 25);
                    const double noise =
                        sigma *
                        (rng.generateDouble() + rng.generateDouble() + rng.generateDouble() - 1.5) *
                        2;
                    text += QString::asprintf("%4d%4d%4d%8.2f%8.2f\n", hh, kk, ll, true_i + noise,
                                              sigma)
                                .toLatin1();
                }
            }
    return text;
}

const QByteArray job_text = "TITLE Symmetry check\n"
                            "INPFIL data.hkl\n"
                            "CELL 5.1 7.3 9.2 90 90 90\n"
                            "SPGR P 2 2 2\n"
                            "WAVE 0.71073\n"
                            "HKL_T 0\n";

// A C-centred monoclinic crystal (a 10, b 12, c 9, beta 100, absences of the c glide) given in
// its primitive cell a' = (a - b)/2, b' = (a + b)/2, c' = c: its group needs other axes.
struct PrimitiveJob {
    QByteArray reflections;
    QByteArray job;
};
PrimitiveJob c_centred_in_a_primitive_cell() {
    QRandomGenerator rng(3);
    const double a = 10, b = 12, c = 9, beta = 100 * M_PI / 180;
    const double sb = std::sin(beta), cb = std::cos(beta);
    PrimitiveJob out;
    for (int h = -12; h <= 12; ++h)
        for (int k = -14; k <= 14; ++k)
            for (int l = -10; l <= 10; ++l) {
                if ((h == 0 && k == 0 && l == 0) || (h + k) % 2 != 0)
                    continue;
                const double s2 = (h * h / (a * a) + k * k * sb * sb / (b * b) + l * l / (c * c) -
                                   2 * h * l * cb / (a * c)) /
                                  (sb * sb);
                if (s2 > 1 / (0.85 * 0.85))
                    continue;
                const std::array<std::array<int, 3>, 4> equivalents{
                    {{h, k, l}, {-h, k, -l}, {-h, -k, -l}, {h, -k, l}}};
                if (std::array<int, 3>{h, k, l} !=
                    *std::max_element(equivalents.begin(), equivalents.end()))
                    continue;
                const bool absent = k == 0 && l % 2 != 0;
                const double true_i = absent ? 0 : 2000 * -std::log(1 - rng.generateDouble());
                for (const auto& [hh, kk, ll] : equivalents) {
                    const double sigma = std::sqrt(true_i + 25);
                    const double noise =
                        sigma *
                        (rng.generateDouble() + rng.generateDouble() + rng.generateDouble() - 1.5) *
                        2;
                    out.reflections += QString::asprintf("%4d%4d%4d%8.2f%8.2f\n", (hh - kk) / 2,
                                                         (hh + kk) / 2, ll, true_i + noise, sigma)
                                           .toLatin1();
                }
            }
    out.job = "TITLE Primitive cell\n"
              "INPFIL data.hkl\n"
              "CELL 7.8102 7.8102 9.0 96.3826 96.3826 100.3889\n"
              "SPGR P 1\n"
              "WAVE 0.71073\n"
              "HKL_T 0\n";
    return out;
}

// A stand-in for the reduction program: a shell script.
QString fake_program(const QString& folder, const QByteArray& body) {
    const QString path = folder + QStringLiteral("/fake-komavil");
    write(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

struct Folder {
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

// A result as komavil --symmetry writes it: three ranked groups, the statistics with their
// curves, and twin laws when asked for. `centric`: the group makes every reflection centric.
QJsonObject window_result(bool centric, bool twin_laws) {
    QJsonArray groups;
    for (int i = 0; i < 3; ++i)
        groups.append(QJsonObject{{"name", QStringLiteral("P 21 21 %1").arg(i + 1)},
                                  {"number", 19 - i},
                                  {"score", 0.8 - 0.3 * i},
                                  {"absences_tested", 24},
                                  {"absence_violations", 0},
                                  {"absences_mean_I_over_sigma", 0.6},
                                  {"enantiomorph", QJsonValue()},
                                  {"reindex", QJsonArray{QJsonArray{1, 0, 0}, QJsonArray{0, 1, 0},
                                                         QJsonArray{0, 0, 1}}}});
    QJsonArray nz, nl;
    for (int i = 1; i <= 10; ++i) {
        const double z = 0.1 * i;
        nz.append(QJsonObject{{"z", z},
                              {"observed", 1 - std::exp(-z)},
                              {"acentric", 1 - std::exp(-z)},
                              {"centric", std::erf(std::sqrt(z / 2))}});
        nl.append(QJsonObject{
            {"L", z}, {"observed", z}, {"untwinned", z}, {"perfect_twin", z * (3 - z * z) / 2}});
    }
    QJsonArray twins;
    if (twin_laws)
        for (int i = 0; i < 2; ++i)
            twins.append(QJsonObject{{"matrix", QJsonArray{QJsonArray{0, 1, 0}, QJsonArray{1, 0, 0},
                                                           QJsonArray{0, 0, -1}}},
                                     {"obliquity", 0.1 * i},
                                     {"H_alpha", 0.02},
                                     {"Britton_alpha", 0.01},
                                     {"pairs", 800}});
    return {
        {"verdict", "The likeliest space group is P 21 21 21."},
        {"space_groups", groups},
        {"intensity_statistics", QJsonObject{{"reflections", 2148},
                                             {"mean_abs_E2_minus_1", centric ? 0.97 : 0.74},
                                             {"centrosymmetric_probability", centric ? 1.0 : 0.0},
                                             {"L_test_applies", !centric},
                                             {"L_pairs", centric ? 0 : 10592},
                                             {"mean_abs_L", 0.504},
                                             {"mean_L2", 0.337},
                                             {"wilson_B", 2.07},
                                             {"N_z", nz},
                                             {"N_L", nl}}},
        {"twin_laws", twins}};
}

} // namespace

class TestSymmetryCheck : public QObject {
    Q_OBJECT

    // Opens `job` from a fresh user folder with File > Open.
    static void open_job(App& app, Folder& user) {
        write(user.path(QStringLiteral("job.kvl")), job_text);
        app.dialogs.answers.push_back(user.path(QStringLiteral("job.kvl")).toStdString());
        QVERIFY(app.start());
        app.menu(ID_F_Open);
        QCOMPARE(app.form().get_string(ID_Space), std::string("P 2 2 2"));
    }

    static QPushButton* check_button(App& app) {
        return app.window.form_widget()->findChild<QPushButton*>(
            QStringLiteral("check_symmetry_button"));
    }

private slots:
    // The real analysis on the form's unsaved job: the files of the user's folder stay as
    // they were, the result window ranks P 21 21 21 first, and Use makes it an edit.
    void real_analysis_of_the_unsaved_form() {
        KeepDirectory keep;
        Folder user;
        write(user.path(QStringLiteral("data.hkl")), p212121_reflections());
        App app;
        app.komavil_program = QStringLiteral(KOMAVIL_PROGRAM);
        open_job(app, user);
        // Edited and not saved: the check must see the title typed, not the file's.
        auto* title = app.control<QLineEdit>(ID_TITLE);
        QTest::mouseClick(title, Qt::LeftButton);
        title->selectAll();
        QTest::keyClicks(title, "Unsaved title");
        QCOMPARE(app.menu_states(), std::string("SP-"));
        const QStringList before = folder_state(user.dir.path());

        QTest::mouseClick(check_button(app), Qt::LeftButton);
        QVERIFY(app.shell.symmetry_check().running());
        const QString work = app.shell.symmetry_check().work_folder();
        QVERIFY(!work.startsWith(user.dir.path()));
        QTRY_VERIFY_WITH_TIMEOUT(!app.shell.symmetry_check().running(), 60000);
        QVERIFY2(app.messages.errors.empty(),
                 app.messages.errors.empty() ? "" : app.messages.errors[0].c_str());

        // The job that ran: the form's, its reflection file by its whole path.
        QFile ran(work + QStringLiteral("/check.kvl"));
        QVERIFY(ran.open(QIODevice::ReadOnly));
        const QString ran_text = QString::fromLatin1(ran.readAll());
        QVERIFY(ran_text.contains(QStringLiteral("Unsaved title")));
        QVERIFY(
            ran_text.contains(QStringLiteral("INPFIL ") + user.path(QStringLiteral("data.hkl"))));

        SymmetryWindow* result = app.shell.symmetry_check().result_window();
        QVERIFY(result && result->isVisible());
        QVERIFY(!result->verdict()->text().isEmpty());
        QCOMPARE(result->groups()->item(0, 0)->text(), QStringLiteral("P 21 21 21"));
        QVERIFY(result->statistics()->text().contains(QStringLiteral("<|E^2-1|>")));
        QCOMPARE(result->nz_plot()->chart()->series().size(), 3);
        QCOMPARE(result->l_plot()->chart()->series().size(), 3);
        QCOMPARE(folder_state(user.dir.path()), before);
        QCOMPARE(app.form().get_string(ID_TITLE), std::string("Unsaved title"));

        // Use: the name goes into the field as an edit, the files stay as they are.
        QTest::mouseClick(qobject_cast<QPushButton*>(result->groups()->cellWidget(0, 7)),
                          Qt::LeftButton);
        QCOMPARE(app.form().get_string(ID_Space), std::string("P 21 21 21"));
        QCOMPARE(app.menu_states(), std::string("SP-"));
        QVERIFY(app.messages.infos.empty());
        QCOMPARE(folder_state(user.dir.path()), before);
    }

    // Run > Check Symmetry... on a job saved and untouched: Use greys Run as any edit does.
    void use_is_an_edit_from_the_run_menu() {
        KeepDirectory keep;
        Folder user;
        write(user.path(QStringLiteral("data.hkl")), p212121_reflections());
        App app;
        app.komavil_program = QStringLiteral(KOMAVIL_PROGRAM);
        open_job(app, user);
        QCOMPARE(app.menu_states(), std::string("SPR"));
        app.window.action(ID_R_Symmetry)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!app.shell.symmetry_check().running(), 60000);
        SymmetryWindow* result = app.shell.symmetry_check().result_window();
        QVERIFY(result);
        QTest::mouseClick(qobject_cast<QPushButton*>(result->groups()->cellWidget(0, 7)),
                          Qt::LeftButton);
        QCOMPARE(app.menu_states(), std::string("SP-"));
    }

    // What the user is told when the analysis cannot run or fails: komavil's own words.
    void failures_are_reported_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("said");
        QTest::newRow("komavil's error") << QByteArray("echo 'komavil: the job gives no cell "
                                                       "(CELL), which the symmetry analysis "
                                                       "needs' >&2\nexit 1\n")
                                         << true
                                         << QStringLiteral("The symmetry check failed: the job "
                                                           "gives no cell (CELL), which the "
                                                           "symmetry analysis needs");
        QTest::newRow("silent exit status") << QByteArray("exit 3\n") << true
                                            << QStringLiteral("komavil ended with exit status 3.");
        QTest::newRow("no result file")
            << QByteArray("exit 0\n") << true << QStringLiteral("wrote no readable result");
        QTest::newRow("not found") << QByteArray() << false
                                   << QStringLiteral("The reduction program komavil was not found");
    }
    void failures_are_reported() {
        QFETCH(QByteArray, script);
        QFETCH(bool, found);
        QFETCH(QString, said);
        KeepDirectory keep;
        Folder user, tools;
        App app;
        if (found)
            app.komavil_program = fake_program(tools.dir.path(), script);
        open_job(app, user);
        QTest::mouseClick(check_button(app), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!app.shell.symmetry_check().running(), 10000);
        QCOMPARE(app.messages.errors.size(), std::size_t(1));
        QVERIFY2(QString::fromStdString(app.messages.errors[0]).contains(said),
                 app.messages.errors[0].c_str());
        QVERIFY(!app.shell.symmetry_check().result_window());
        QVERIFY(!app.shell.symmetry_check().progress_window()->isVisible());
    }

    // A field that fails its check is reported as Save reports it, and nothing starts.
    void a_bad_field_starts_nothing() {
        KeepDirectory keep;
        Folder user, tools;
        App app;
        app.komavil_program = fake_program(tools.dir.path(), "touch \"$0.ran\"\n");
        open_job(app, user);
        auto* cell = app.control<QLineEdit>(ID_CELL);
        QTest::mouseClick(cell, Qt::LeftButton);
        cell->selectAll();
        QTest::keyClicks(cell, "5.1 7.3");
        QTest::mouseClick(check_button(app), Qt::LeftButton);
        QVERIFY(!app.shell.symmetry_check().running());
        // Nor does the progress window show by itself, as its own timer would after 4 s.
        QTest::qWait(4500);
        QVERIFY(!app.shell.symmetry_check().progress_window()->isVisible());
        QCOMPARE(app.messages.errors,
                 std::vector<std::string>{"Bad Cell Parameters were introduced!"});
        QVERIFY(!QFile::exists(tools.dir.filePath(QStringLiteral("fake-komavil.ran"))));
    }

    // The form stays usable while the analysis runs, the progress follows komavil's lines,
    // and Cancel ends the program without a word.
    void runs_in_the_background_and_cancels() {
        KeepDirectory keep;
        Folder user, tools;
        App app;
        app.komavil_program = fake_program(
            tools.dir.path(), "echo 'komavil: symmetry analysis 40 %'\nexec sleep 60\n");
        open_job(app, user);
        QTest::mouseClick(check_button(app), Qt::LeftButton);
        QProgressDialog* progress = app.shell.symmetry_check().progress_window();
        QVERIFY(progress->isVisible());
        QTRY_COMPARE(progress->value(), 40);

        auto* title = app.control<QLineEdit>(ID_TITLE);
        QTest::mouseClick(title, Qt::LeftButton);
        QTest::keyClicks(title, " meanwhile");
        QVERIFY(app.form().get_string(ID_TITLE).ends_with(" meanwhile"));
        QVERIFY(app.shell.symmetry_check().running());

        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!app.shell.symmetry_check().running(), 10000);
        QVERIFY(clock.elapsed() < 10000);
        QVERIFY(!progress->isVisible());
        QCOMPARE(app.messages.count(), std::size_t(0));
        QVERIFY(!app.shell.symmetry_check().result_window());
    }

    // The real analysis of a centred cell given as a primitive one: Use sets the cell, the
    // transformation and the group together, and the saved job then runs.
    void use_in_another_setting_then_runs() {
        KeepDirectory keep;
        Folder user;
        const PrimitiveJob given = c_centred_in_a_primitive_cell();
        write(user.path(QStringLiteral("data.hkl")), given.reflections);
        write(user.path(QStringLiteral("job.kvl")), given.job);
        App app;
        app.komavil_program = QStringLiteral(KOMAVIL_PROGRAM);
        app.dialogs.answers.push_back(user.path(QStringLiteral("job.kvl")).toStdString());
        QVERIFY(app.start());
        app.menu(ID_F_Open);
        const QStringList before = folder_state(user.dir.path());
        QTest::mouseClick(check_button(app), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!app.shell.symmetry_check().running(), 60000);
        SymmetryWindow* result = app.shell.symmetry_check().result_window();
        QVERIFY(result);
        QVERIFY(result->groups()->item(0, 0)->text().startsWith(QStringLiteral("C 1 ")));
        QVERIFY(result->groups()->item(0, 6)->text().startsWith(QStringLiteral("h_new = M h")));
        QCOMPARE(folder_state(user.dir.path()), before);

        QTest::mouseClick(qobject_cast<QPushButton*>(result->groups()->cellWidget(0, 7)),
                          Qt::LeftButton);
        QCOMPARE(app.messages.infos.size(), std::size_t(1));
        // The conventional cell, as the analysis found it from the primitive one, its monoclinic
        // angle obtuse as the reference setting has it.
        const QStringList cell =
            QString::fromStdString(app.form().get_string(ID_CELL)).split(QLatin1Char(' '));
        const std::array<double, 6> expected{10, 12, 9, 90, 100, 90};
        QCOMPARE(cell.size(), 6);
        for (int i = 0; i < 6; ++i)
            QVERIFY2(std::abs(cell[i].toDouble() - expected[i]) < 0.001,
                     qPrintable(cell.join(' ')));
        QCOMPARE(QString::fromStdString(app.form().get_string(ID_Space)),
                 result->groups()->item(0, 0)->text().section(QLatin1String(" ("), 0, 0));
        QCOMPARE(app.menu_states(), std::string("SP-"));
        app.dialogs.answers.push_back(user.path(QStringLiteral("job.kvl")).toStdString());
        app.menu(ID_F_Save);
        QVERIFY(app.messages.errors.empty());
        QProcess run;
        run.setWorkingDirectory(user.dir.path());
        run.start(QStringLiteral(KOMAVIL_PROGRAM), {QStringLiteral("job")});
        QVERIFY(run.waitForFinished(60000));
        QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
    }

    // A group in other axes: Use sets the cell, the transformation (composed with the one the
    // analysed job applied) and the group together, says so, and offers no second Use.
    void use_in_another_setting() {
        KeepDirectory keep;
        Folder user, tools;
        write(tools.dir.filePath(QStringLiteral("result.json")), R"({
 "verdict": "The data look like C 1 2/c 1, in other axes.",
 "space_groups": [
  {"name": "C 1 2/c 1", "number": 15, "score": 0.9, "absence_violations": 2,
   "absences_tested": 120, "absences_mean_I_over_sigma": 0.4, "enantiomorph": null,
   "reindex": [[1, -1, 0], [1, 1, 0], [0, 0, 1]]}
 ],
 "laue_classes": [{"symbol": "2/m", "score": 1.0, "reindex": [[1, -1, 0], [1, 1, 0], [0, 0, 1]],
   "cell": [10.5, 12.25, 9.0, 90.0, 101.5, 90.0]}],
 "intensity_statistics": {"reflections": 500, "mean_abs_E2_minus_1": 0.97},
 "twin_laws": [{"matrix": [[-1, 0, 0], [0, -1, 0], [0, 0, 1]], "obliquity": 0.12,
   "H_alpha": 0.02, "Britton_alpha": 0.01, "pairs": 80}]
})");
        App app;
        app.komavil_program = fake_program(
            tools.dir.path(), "cp \"" + tools.dir.filePath(QStringLiteral("result.json")).toUtf8() +
                                  "\" check.sym.json\n");
        open_job(app, user);
        auto* transf = app.control<QLineEdit>(ID_TRANSF);
        QTest::mouseClick(transf, Qt::LeftButton);
        QTest::keyClicks(transf, "0 1 0 1 0 0 0 0 -1");
        QTest::mouseClick(check_button(app), Qt::LeftButton);
        QTRY_VERIFY(!app.shell.symmetry_check().running());
        SymmetryWindow* result = app.shell.symmetry_check().result_window();
        QVERIFY(result);
        QCOMPARE(result->verdict()->text(),
                 QStringLiteral("The data look like C 1 2/c 1, in other axes."));
        auto* use = qobject_cast<QPushButton*>(result->groups()->cellWidget(0, 7));

        // Figures of other reflections than the form now names are not used.
        auto* data = app.control<QLineEdit>(ID_RefFile);
        QTest::mouseClick(data, Qt::LeftButton);
        QTest::keyClicks(data, "x");
        QTest::mouseClick(use, Qt::LeftButton);
        QCOMPARE(app.form().get_string(ID_Space), std::string("P 2 2 2"));
        QCOMPARE(app.messages.infos.size(), std::size_t(1));
        QVERIFY(QString::fromStdString(app.messages.infos[0]).contains(QStringLiteral("again")));
        QTest::keyClick(data, Qt::Key_Backspace);
        app.messages.infos.clear();

        QCOMPARE(result->twin_laws()->rowCount(), 1);
        QVERIFY(!result->nz_plot()->isVisibleTo(result)); // no curves in this result

        QTest::mouseClick(use, Qt::LeftButton);
        QCOMPARE(app.form().get_string(ID_Space), std::string("C 1 2/c 1"));
        QCOMPARE(app.form().get_string(ID_CELL), std::string("10.5 12.25 9 90 101.5 90"));
        // M T, the rows of M combining those of the transformation typed.
        QCOMPARE(app.form().get_string(ID_TRANSF), std::string("-1 1 0 1 1 0 0 0 -1"));
        QCOMPARE(app.messages.infos.size(), std::size_t(1));
        QVERIFY(
            QString::fromStdString(app.messages.infos[0]).contains(QStringLiteral("other axes")));
        QCOMPARE(app.menu_states(), std::string("SP-"));
        QVERIFY(!use->isEnabled());
        // The form as changed is a job Save accepts.
        app.dialogs.answers.push_back(user.path(QStringLiteral("job.kvl")).toStdString());
        app.menu(ID_F_Save);
        QVERIFY(app.messages.errors.empty());
    }

    void the_window_is_used_from_the_keyboard_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1366x768") << QSize(820, 700);
        QTest::newRow("1920x1080 magnified twice") << QSize(940, 470);
        QTest::newRow("smaller still") << QSize(500, 320);
    }

    // However small the window, Tab goes down it part by part, the twin laws included, and
    // brings each into view; Enter or Alt+U uses the group of the current row; Escape closes.
    void the_window_is_used_from_the_keyboard() {
        QFETCH(QSize, size);
        QWidget owner;
        SymmetryWindow window(&owner);
        window.show_result(window_result(false, true));
        window.resize(size);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_COMPARE(QApplication::focusWidget(), window.groups());
        auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("symmetry_scroll"));
        const QList<QWidget*> order{window.use_button(), window.nz_plot(), window.l_plot(),
                                    window.twin_laws(), window.close_button()};
        for (QWidget* part : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), part);
            // In view: the whole part where it fits the page's visible area, else its top.
            if (part != window.close_button()) {
                const int top = part->mapTo(scroll->viewport(), QPoint(0, 0)).y();
                const int room = scroll->viewport()->height();
                QVERIFY2(top >= 0 && top < room, qPrintable(part->objectName()));
                if (part->height() < room)
                    QVERIFY2(top + part->height() <= room, qPrintable(part->objectName()));
            }
        }

        QSignalSpy used(&window, &SymmetryWindow::use_requested);
        window.groups()->setFocus();
        QTest::keyClick(window.groups(), Qt::Key_Down);
        QTest::keyClick(window.groups(), Qt::Key_Return);
        QCOMPARE(used.size(), 1);
        QCOMPARE(used.at(0).at(0).toInt(), 1);
        QTest::keyClick(window.groups(), Qt::Key_U, Qt::AltModifier);
        QTRY_COMPARE(used.size(), 2);
        QCOMPARE(used.at(1).at(0).toInt(), 1);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!window.isVisible());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(window.close_button(), Qt::LeftButton);
        QVERIFY(!window.isVisible());
    }

    // For a group that makes every reflection centric the L-test says it does not apply and
    // draws nothing; the N(z) plot's two references differ in line and legend, and an empty
    // table of twin laws says "none".
    void what_the_statistics_say_and_do_not() {
        QWidget owner;
        SymmetryWindow window(&owner);
        window.show_result(window_result(true, false));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.statistics()->text().contains(
            QStringLiteral("L-test: does not apply (the group makes every reflection centric)")));
        QVERIFY(!window.l_plot()->isVisible());
        QVERIFY(window.nz_plot()->isVisible());
        QVERIFY(!window.twin_laws()->isVisible());
        QVERIFY(window.no_twin_laws()->isVisible());
        QCOMPARE(window.no_twin_laws()->text(), QStringLiteral("none"));

        window.show_result(window_result(false, true));
        QVERIFY(window.l_plot()->isVisible());
        QVERIFY(window.twin_laws()->isVisible());
        QVERIFY(!window.no_twin_laws()->isVisible());
        for (QChartView* view : {window.nz_plot(), window.l_plot()}) {
            const auto series = view->chart()->series();
            QCOMPARE(series.size(), 3);
            const QPen first = qobject_cast<QLineSeries*>(series[1])->pen();
            const QPen second = qobject_cast<QLineSeries*>(series[2])->pen();
            QVERIFY(first.style() != second.style());
            QVERIFY(first.color() != second.color());
            QVERIFY(first.style() != Qt::SolidLine && second.style() != Qt::SolidLine);
            QCOMPARE(view->chart()->legend()->markerShape(), QLegend::MarkerShapeFromSeries);
        }
    }
};

QTEST_MAIN(TestSymmetryCheck)
#include "test_symmetry_check.moc"
