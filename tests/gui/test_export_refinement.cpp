// Run > Export for Refinement...: the formula and Z asked for, checked, kept per job file in the
// settings and handed to the reduction program before the job code; the dialog from the keyboard.
#include "harness.h"
#include "shell/refinement_dialog.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace komavil;
using namespace komavil::testing;

class ExportRefinementTest : public QObject {
    Q_OBJECT
private slots:
    void the_command_runs_with_the_formula_and_z_kept_per_job();
    void the_dialog_from_the_keyboard_stays_open_while_its_input_cannot_be_used();
};

void ExportRefinementTest::the_command_runs_with_the_formula_and_z_kept_per_job() {
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    {
        App app(&settings);
        QVERIFY(app.start());
        // A run of the saved job: available as Run is.
        QCOMPARE(app.enabled(ID_R_Export), app.enabled(ID_Run));
        app.window.menu_set_state(ID_Run, true);
        QVERIFY(app.enabled(ID_R_Export));
        app.window.menu_set_state(ID_Run, false);
        QVERIFY(!app.enabled(ID_R_Export));

        app.p.Codefile = "abc";
        app.p.file_out = "res";
        app.p.file_inp = "abc.kvl";
        app.services.writes = [] {
            QFile pair(QStringLiteral("res-shelx.ins"));
            QVERIFY(pair.open(QIODevice::WriteOnly));
        };
        // The runs asked of the reduction program (a run that ends well also shows its listing).
        const auto runs = [&app] {
            std::vector<std::string> out;
            for (const std::string& c : app.services.calls)
                if (c.rfind("run ", 0) == 0)
                    out.push_back(c);
            return out;
        };
        app.refinement_answer = RefinementInput{" C6 H6 O ", "4"};
        app.menu(ID_R_Export);
        QCOMPARE(app.services.calls,
                 (std::vector<std::string>{"run --formula=C6 H6 O --z=4 abc", "view res.out"}));
        QCOMPARE(app.refinement_asked.size(), std::size_t{1});
        QCOMPARE(app.refinement_asked[0].formula, std::string());
        QVERIFY2(app.window.statusBar()->currentMessage().contains("res-shelx.ins"),
                 qPrintable(app.window.statusBar()->currentMessage()));

        // The next time the dialog starts from what was given; a cancel runs nothing.
        app.refinement_answer.reset();
        app.menu(ID_R_Export);
        QCOMPARE(app.refinement_asked.back().formula, std::string("C6 H6 O"));
        QCOMPARE(app.refinement_asked.back().z, std::string("4"));
        QCOMPARE(runs().size(), std::size_t{1});

        // Input the reduction program would refuse is said, not run.
        app.refinement_answer = RefinementInput{"C6 Qq", ""};
        app.menu(ID_R_Export);
        QCOMPARE(runs().size(), std::size_t{1});
        QCOMPARE(app.messages.errors.size(), std::size_t{1});
        QVERIFY(QString::fromStdString(app.messages.errors[0]).contains("\"Qq\""));

        // Both left empty: the plain run, the instruction file's placeholder.
        QFile::remove(QStringLiteral("res-shelx.ins"));
        app.services.writes = {};
        app.refinement_answer = RefinementInput{"", " "};
        app.menu(ID_R_Export);
        QCOMPARE(runs().back(), std::string("run abc"));
        QVERIFY2(app.window.statusBar()->currentMessage().contains("res.out"),
                 qPrintable(app.window.statusBar()->currentMessage()));

        // A failed run says nothing of SHELX files.
        app.window.statusBar()->clearMessage();
        app.services.outcome = RunOutcome::failed;
        app.refinement_answer = RefinementInput{"C6 H6 O", "2"};
        app.menu(ID_R_Export);
        QVERIFY(!app.window.statusBar()->currentMessage().contains("SHELX"));
    }
    // Kept for the job file, not for another.
    const QString job = QDir(dir.path()).absoluteFilePath("abc.kvl");
    QCOMPARE(remembered_refinement_input(&settings, job).formula, std::string("C6 H6 O"));
    QCOMPARE(remembered_refinement_input(&settings, job).z, std::string("2"));
    QCOMPARE(remembered_refinement_input(&settings, job + "x").formula, std::string());
    QDir::setCurrent(before);
}

void ExportRefinementTest::
    the_dialog_from_the_keyboard_stays_open_while_its_input_cannot_be_used() {
    RefinementDialog dialog(RefinementInput{}, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTRY_VERIFY(dialog.formula_field()->hasFocus());
    QTest::keyClicks(dialog.formula_field(), "C6 H6 O");
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
    QVERIFY(dialog.z_field()->hasFocus());
    QTest::keyClicks(dialog.z_field(), "four");
    QTest::keyClick(dialog.z_field(), Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.problem_label()->isVisible());
    QVERIFY(dialog.problem_label()->text().contains("Z must be a positive number"));

    // Alt+Z and Alt+F reach the fields by their labels.
    QTest::keyClick(&dialog, Qt::Key_F, Qt::AltModifier);
    QVERIFY(dialog.formula_field()->hasFocus());
    QTest::keyClick(&dialog, Qt::Key_Z, Qt::AltModifier);
    QVERIFY(dialog.z_field()->hasFocus());
    QTest::keyClick(dialog.z_field(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(dialog.z_field(), "4");
    QTest::keyClick(dialog.z_field(), Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.input().formula, std::string("C6 H6 O"));
    QCOMPARE(dialog.input().z, std::string("4"));

    RefinementDialog other(RefinementInput{"Fe2 O3", "6"}, nullptr);
    other.show();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QCOMPARE(other.formula_field()->text(), QStringLiteral("Fe2 O3"));
    QTest::keyClick(other.focusWidget(), Qt::Key_Escape);
    QCOMPARE(other.result(), int(QDialog::Rejected));
}

QTEST_MAIN(ExportRefinementTest)
#include "test_export_refinement.moc"
