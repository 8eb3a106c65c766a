// The job form driven through the shell's dispatcher: population, the reactions to the
// user's edits, and harvesting with its six checks.
#include "harness.h"
#include "job/form_procedures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>
#include <cmath>
#include <memory>

using namespace komavil;
using komavil::testing::App;
using komavil::testing::KeepDirectory;

namespace {

Mat3 unit() {
    Mat3 m{};
    m[0][0] = m[1][1] = m[2][2] = 1;
    return m;
}

const char* const unit_text10 = "    1.0000    0.0000    0.0000    0.0000    1.0000    0.0000    "
                                "0.0000    0.0000    1.0000";

bool near(float a, float b) {
    return std::fabs(a - b) < 1e-5f;
}

// Presses a key where a person's keys go: to whatever has the focus. What the key starts
// after it returns (a grid cell takes its text on Return that way) is done too.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    QCoreApplication::processEvents();
}

// Types text key by key into whatever has the focus at each key, so keys that open an editor
// are followed by keys that go into it.
void type(const QString& text) {
    for (const QChar ch : text)
        QTest::keyClick(QApplication::focusWidget(), ch.toLatin1());
}

// Clicks into a text field and types text over what it holds.
void retype(QLineEdit* line, const QString& text) {
    QTest::mouseClick(line, Qt::LeftButton);
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(line, Qt::Key_Delete);
    QTest::keyClicks(line, text);
}

// Clicks a check box on its box.
void click_box(QCheckBox* box) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
}

// The centre of a grid row's cell, for clicking it.
QPoint cell_centre(QTableWidget* grid, int row) {
    return grid->visualRect(grid->model()->index(row - 1, 0)).center();
}

QString read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void write_file(const QString& path, const QString& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

// A twinned job with n domains and every twin value given.
void make_twinned(JobParams& p, int n) {
    p.twinned = true;
    p.twin_name = "Merohedral";
    p.machine = "FourCircle";
    p.itwin = 2;
    p.twin_SpG = "P 6 2 2";
    p.iSPg = true;
    p.nmat = n;
    for (int k = 1; k <= n; ++k)
        p.twin[k] = unit();
    p.ubm = unit();
    p.iubm = true;
    p.tr = unit();
    p.itransf = true;
}

} // namespace

class JobFormTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void form_resource_before_population();
    void start_without_job_shows_initial_parameters();
    void population_writes_number_layouts();
    void population_of_twin_grid_data();
    void population_of_twin_grid();
    void population_shows_exactly_the_record();
    void a_later_job_shows_nothing_of_an_earlier_one_data();
    void a_later_job_shows_nothing_of_an_earlier_one();
    void layout_code_outside_the_list_selects_nothing_and_is_kept();
    void layout_code_too_wide_for_its_columns_stops_save();

    void leaving_k_vector_sets_prop_and_k_domain_box_follows();
    void every_field_change_enables_save_and_disables_run();
    void typing_into_the_current_grid_cell_keeps_every_key();
    void tab_leaves_the_domain_grid_both_ways();
    void twin_box_switches_the_twin_section();
    void domain_spin_steps_up_and_down_across_three();
    void domain_spin_jump_ends_as_steps_would();
    void stepping_domains_down_and_up_keeps_what_was_typed();
    void tab_goes_from_browse_to_the_code_without_a_hidden_stop();
    void tab_from_the_scale_factor_goes_on_down_the_form();
    void spin_on_grid_disabled_for_no_domains();
    void browse_confirmed_and_cancelled();
    void wheel_scrolls_the_form_past_lists_and_spin();

    void harvest_checks_data();
    void harvest_checks();
    void harvest_reads_values_and_leaves_twin_when_unticked();
    void harvest_of_twin_section();
    void harvest_drops_k_domain_without_vector();
    void save_checks_real_fields_data();
    void save_checks_real_fields();
    void long_numeric_fields_are_read_whole_data();
    void long_numeric_fields_are_read_whole();
    void twin_law_without_type_stops_save();
    void save_takes_what_is_still_being_typed();
};

// What the form shows from its resource alone, before the first population.
void JobFormTest::form_resource_before_population() {
    std::unique_ptr<QWidget> root(JobForm::create_widget());
    JobForm f(root.get());
    QVERIFY(f.get_checkbox(ID_Friedel));
    QVERIFY(!f.get_checkbox(ID_Powder) && !f.get_checkbox(ID_KDOM) && !f.get_checkbox(ID_TWin));
    QCOMPARE(f.get_string(ID_Scale), std::string("1.0000"));
    QCOMPARE(f.get_integer(ID_TWINnmat), 0);

    auto* formats = qobject_cast<QComboBox*>(f.control(ID_HKLFormat));
    QCOMPARE(formats->count(), 9);
    QCOMPARE(formats->currentIndex(), 0);
    const QStringList columns{"h, k, l, F^2, sigma(F^2) (",
                              "h, k, l, Int, Sigma (Free Format)",
                              "Numor, h, k, l, Int, Sigma, Gamma, Nu, Phi (",
                              "h, k, l, Int, Sigma, Code, 2Theta, Omega, Chi, Phi",
                              "Numor, h, k, l, Int, Sigma, Theta, Omega, Chi, Phi (",
                              "Numor, h, k, l, Int, Sigma, Theta, Omega, Chi, Phi (",
                              "Numor, h, k, l, Int, Sigma, Theta, Omega, Chi, Phi (",
                              "h, k, l, F^2, Sigma(F^2), Code,  Lambda, 2Theta, Absorpt, Tbar (",
                              "Flipping Ratios - "};
    QSet<QString> distinct;
    for (int i = 0; i < 9; ++i) {
        QVERIFY2(formats->itemText(i).startsWith(columns[i]), qPrintable(formats->itemText(i)));
        distinct.insert(formats->itemText(i));
    }
    QCOMPARE(formats->itemText(1), columns[1]);
    QCOMPARE(formats->itemText(3), columns[3]);
    QVERIFY(formats->itemText(4).contains("hkl Integers"));
    QVERIFY(formats->itemText(5).contains("hkl reals"));
    QCOMPARE(distinct.size(), 9);
    // Codes 4 to 6 are written by three instruments: their tags differ without the hkl kind.
    QSet<QString> instruments;
    for (int i = 4; i <= 6; ++i)
        instruments.insert(
            formats->itemText(i).section('(', 1).remove(", hkl Integers").remove(", hkl reals"));
    QCOMPARE(instruments.size(), 3);

    auto* types = qobject_cast<QComboBox*>(f.control(ID_TWINtyp));
    QCOMPARE(types->count(), 3);
    QCOMPARE(types->itemText(2), QString("Type 3"));
    auto* spin = qobject_cast<QSpinBox*>(f.control(ID_TWINnmat));
    QCOMPARE(spin->minimum(), 0);
    QCOMPARE(spin->maximum(), 24);
    auto* grid = qobject_cast<QTableWidget*>(f.control(ID_TWINmat));
    QCOMPARE(grid->columnCount(), 1);
    QCOMPARE(grid->horizontalHeaderItem(0)->text(), QString("Matrix"));
    // The matrices are in a fixed-pitch font; the headings read like the form's labels.
    QVERIFY(grid->font().family() != root->font().family());
    QCOMPARE(grid->horizontalHeader()->font().family(), root->font().family());
    QCOMPARE(grid->verticalHeader()->font().family(), root->font().family());

    // Every control of the form is there, under its identifier.
    for (int id = IDF_LABEL1; id <= ID_Scale; ++id) {
        if (id != ISS7)
            QVERIFY2(f.control(id), qPrintable(QString::number(id)));
    }

    // Tab order.
    // The Powder box stands beside the code, so it follows the code: from the scale factor the
    // order goes on down the form, not back up to the top.
    const QList<int> order{ID_CodeFile, ID_Powder,  ID_TITLE,     ID_CELL,     ID_Space,
                           ID_WAVE,     ID_RefFile, ID_HKLFormat, ID_TRANSF,   ID_Friedel,
                           ID_Scale,    ID_KV,      ID_KDOM,      ID_TWin,     ID_TWINnam,
                           ID_TWINmac,  ID_TWINtyp, ID_TWINspg,   ID_TWINnmat, ID_TWINmat,
                           ID_TWINubm,  ID_TWINtrf, ID_Browse};
    // The Check Symmetry button beside the space group is a stop of its own between them.
    const auto is_check_button = [](const QWidget* w) {
        return w->objectName() == QLatin1String("check_symmetry_button");
    };
    for (int i = 0; i + 1 < order.size(); ++i) {
        QWidget* next = f.control(order[i])->nextInFocusChain();
        while (next && (next->focusPolicy() == Qt::NoFocus || f.id_of(next) == order[i]))
            next = next->nextInFocusChain();
        if (order[i] == ID_Space) {
            QVERIFY(next && is_check_button(next));
            next = next->nextInFocusChain();
            while (next && next->focusPolicy() == Qt::NoFocus)
                next = next->nextInFocusChain();
        }
        QCOMPARE(f.id_of(next), order[i + 1]);
    }
}

void JobFormTest::start_without_job_shows_initial_parameters() {
    App app;
    QVERIFY(app.start());
    JobForm& f = app.form();
    QCOMPARE(app.menu_states(), std::string("---"));
    for (int id : {ID_CodeFile, ID_TITLE, ID_CELL, ID_Space, ID_RefFile, ID_TRANSF, ID_KV})
        QCOMPARE(f.get_string(id), std::string());
    // The defaults of the wavelength and scale factor are greyed hints, not values.
    QCOMPARE(f.get_string(ID_WAVE), std::string());
    QCOMPARE(app.control<QLineEdit>(ID_WAVE)->placeholderText(), QString("1.00000"));
    QCOMPARE(f.get_string(ID_Scale), std::string());
    QCOMPARE(app.control<QLineEdit>(ID_Scale)->placeholderText(), QString("1.000"));
    QCOMPARE(f.get_menu(ID_HKLFormat), 1);
    QVERIFY(f.get_checkbox(ID_Friedel));
    QVERIFY(!f.get_checkbox(ID_TWin));
    for (int id : {ID_L1, ID_L7, ID_TWINnam, ID_TWINnmat, ID_TWINmat, ID_TWINubm, ID_TWINtrf})
        QVERIFY(!f.is_enabled(id));
    QCOMPARE(f.grid_row_count(ID_TWINmat), 3);
    QCOMPARE(f.get_integer(ID_TWINnmat), 0);
    QVERIFY(!app.shell.ended());
}

void JobFormTest::population_writes_number_layouts() {
    App app;
    app.p.cel = {5.4f, 5.4f, 5.4f};
    app.p.ang = {90, 90, 90};
    app.p.cell_given = true;
    app.p.transhkl = unit();
    app.p.transf_ind = true;
    app.p.kv = {0, 0, 0.5f};
    app.p.prop = true;
    app.p.wavel = 1.5406f;
    app.p.wave_given = true;
    app.p.scal_fact = 2.5f;
    app.p.scale_given = true;
    app.p.hkl_type = 8;
    app.p.Friedel = false;
    app.p.powder = true;
    app.p.domain = true;
    QVERIFY(app.start());
    JobForm& f = app.form();
    QCOMPARE(f.get_string(ID_CELL),
             std::string("    5.400000    5.400000    5.400000       90.0000     90.0000     "
                         "90.0000"));
    QCOMPARE(f.get_string(ID_TRANSF),
             std::string("      1.0000      0.0000      0.0000      0.0000      1.0000      "
                         "0.0000      0.0000      0.0000      1.0000"));
    QCOMPARE(f.get_string(ID_KV), std::string("    0.0000    0.0000    0.5000"));
    QCOMPARE(f.get_string(ID_WAVE), std::string("1.54060"));
    QCOMPARE(f.get_string(ID_Scale), std::string("2.500"));
    QCOMPARE(f.get_menu(ID_HKLFormat), 9);
    QVERIFY(!f.get_checkbox(ID_Friedel));
    QVERIFY(f.get_checkbox(ID_Powder));
    QVERIFY(f.get_checkbox(ID_KDOM));
}

void JobFormTest::population_of_twin_grid_data() {
    QTest::addColumn<int>("nmat");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<bool>("grid_enabled");
    QTest::newRow("two domains: third row blank and read-only")
        << 2 << 3 << QStringList{"Domain 1", "Domain 2", " "}
        << QList<int>{Enabled, Enabled, DialogReadOnly} << true;
    QTest::newRow("five domains: no blank rows")
        << 5 << 5 << QStringList{"Domain 1", "Domain 2", "Domain 3", "Domain 4", "Domain 5"}
        << QList<int>{Enabled, Enabled, Enabled, Enabled, Enabled} << true;
    QTest::newRow("no domain: grid disabled with three empty rows")
        << 0 << 3 << QStringList{" ", " ", " "}
        << QList<int>{DialogReadOnly, DialogReadOnly, DialogReadOnly} << false;
}

void JobFormTest::population_of_twin_grid() {
    QFETCH(int, nmat);
    QFETCH(int, rows);
    QFETCH(QStringList, labels);
    QFETCH(QList<int>, states);
    QFETCH(bool, grid_enabled);
    App app;
    make_twinned(app.p, nmat);
    QVERIFY(app.start());
    JobForm& f = app.form();
    QVERIFY(f.get_checkbox(ID_TWin));
    QVERIFY(f.is_enabled(ID_TWINnam));
    QCOMPARE(f.get_string(ID_TWINnam), std::string("Merohedral"));
    QCOMPARE(f.get_string(ID_TWINmac), std::string("FourCircle"));
    QCOMPARE(f.get_menu(ID_TWINtyp), 2);
    QCOMPARE(f.get_string(ID_TWINspg), std::string("P 6 2 2"));
    QCOMPARE(f.get_string(ID_TWINubm), std::string(unit_text10));
    QCOMPARE(f.get_string(ID_TWINtrf), std::string(unit_text10));
    QCOMPARE(f.get_integer(ID_TWINnmat), nmat);
    QCOMPARE(f.is_enabled(ID_TWINmat), grid_enabled);
    QCOMPARE(f.grid_row_count(ID_TWINmat), rows);
    for (int r = 1; r <= rows; ++r) {
        QCOMPARE(QString::fromStdString(f.grid_row_label(ID_TWINmat, r)), labels[r - 1]);
        QCOMPARE(f.grid_cell_state(ID_TWINmat, 1, r), states[r - 1]);
    }
    for (int k = 1; k <= rows; ++k)
        QCOMPARE(f.grid_get_cell_string(ID_TWINmat, 1, k),
                 std::string(k <= nmat ? unit_text10 : ""));
}

// Whatever the form showed before, a population shows the record's job and nothing else.
void JobFormTest::population_shows_exactly_the_record() {
    App app;
    make_twinned(app.p, 3);
    app.p.kv = {0, 0, 0.5f};
    app.p.prop = app.p.domain = true;
    QVERIFY(app.start());
    JobForm& f = app.form();

    // A twinned job with one domain and without space group, UB matrix and transformation.
    app.p.iubm = app.p.iSPg = app.p.itransf = false;
    app.p.nmat = 1;
    write_dialog_info(app.shell.form_context());
    for (int id : {ID_TWINspg, ID_TWINubm, ID_TWINtrf})
        QCOMPARE(f.get_string(id), std::string());
    QCOMPARE(f.get_integer(ID_TWINnmat), 1);
    QCOMPARE(f.grid_row_count(ID_TWINmat), 3);
    for (int r = 2; r <= 3; ++r) {
        QCOMPARE(f.grid_get_cell_string(ID_TWINmat, 1, r), std::string());
        QCOMPARE(f.grid_cell_state(ID_TWINmat, 1, r), DialogReadOnly);
    }

    // Averaging over K-domains without a vector: the box is not ticked.
    app.p.prop = false;
    write_dialog_info(app.shell.form_context());
    QVERIFY(!f.get_checkbox(ID_KDOM));

    // Without twin law: the section is greyed and shows the record's (empty) twin law.
    init_variables(app.p);
    write_dialog_info(app.shell.form_context());
    QVERIFY(!f.get_checkbox(ID_TWin));
    QVERIFY(!f.is_enabled(ID_TWINnam));
    for (int id : {ID_TWINnam, ID_TWINmac, ID_TWINspg, ID_TWINubm, ID_TWINtrf})
        QCOMPARE(f.get_string(id), std::string());
    QCOMPARE(f.get_menu(ID_TWINtyp), 0);
    QCOMPARE(f.get_integer(ID_TWINnmat), 0);
    for (int r = 1; r <= 3; ++r)
        QCOMPARE(f.grid_get_cell_string(ID_TWINmat, 1, r), std::string());
}

namespace {

// Job A: a twinned job with every twin value given, a K-vector with averaging, a wavelength
// and a scale factor; each value of A is easy to spot in a saved file.
const char* const earlier_job = "TITLE Job A\n"
                                "OUTFIL a\n"
                                "CELL 5 5 5 90 90 90\n"
                                "WAVE 1.54060\n"
                                "SCALE 2.5\n"
                                "KVEC 0 0 0.5\n"
                                "DOMAIN\n"
                                "TWIN\n"
                                "TWIN_nam A law\n"
                                "TWIN_typ    2\n"
                                "TWIN_trf 3 0 0 0 3 0 0 0 3\n"
                                "TWIN_mat 7 0 0 0 7 0 0 0 7\n"
                                "TWIN_mat 7 0 0 0 7 0 0 0 7\n"
                                "TWIN_mat 7 0 0 0 7 0 0 0 7\n"
                                "TWIN_ubm 0.1111 0 0 0 0.1111 0 0 0 0.1111\n"
                                "TWIN_mac DiffA\n"
                                "TWIN_spg P 6 2 2\n"
                                "TWIN_end\n";

} // namespace

void JobFormTest::a_later_job_shows_nothing_of_an_earlier_one_data() {
    QTest::addColumn<QString>("later"); // the later job file; empty for New
    QTest::addColumn<QString>("twin_name");
    QTest::addColumn<int>("domains");
    QTest::newRow("New") << QString() << QString() << 0;
    QTest::newRow("Open of a job without twin law")
        << QString("TITLE Job B\nCELL 4 4 4 90 90 90\n") << QString() << 0;
    QTest::newRow("Open of a twin law without space group, UB matrix and transformation")
        << QString("TITLE Job B\nCELL 4 4 4 90 90 90\nTWIN\nTWIN_nam B law\nTWIN_typ    3\n"
                   "TWIN_mat 1 0 0 0 1 0 0 0 1\nTWIN_end\n")
        << QString("B law") << 1;
}

// After job A, New or Open of job B shows B alone: ticking Twin, adding a domain and saving
// writes nothing of A.
void JobFormTest::a_later_job_shows_nothing_of_an_earlier_one() {
    QFETCH(QString, later);
    QFETCH(QString, twin_name);
    QFETCH(int, domains);
    KeepDirectory keep;
    QTemporaryDir tmp;
    write_file(tmp.filePath("a.kvl"), earlier_job);
    write_file(tmp.filePath("b.kvl"), later);
    App app;
    QVERIFY(app.start());
    app.dialogs.answers.push_back(tmp.filePath("a.kvl").toStdString());
    app.menu(ID_F_Open);
    QCOMPARE(app.form().get_string(ID_TWINnam), std::string("A law"));

    if (later.isEmpty()) {
        app.menu(ID_F_New);
    } else {
        app.dialogs.answers.push_back(tmp.filePath("b.kvl").toStdString());
        app.menu(ID_F_Open);
    }
    QCOMPARE(app.messages.count(), std::size_t(0));
    JobForm& f = app.form();
    auto* twin = app.control<QCheckBox>(ID_TWin);
    if (!twin->isChecked())
        click_box(twin);
    QVERIFY(twin->isChecked());
    QCOMPARE(QString::fromStdString(f.get_string(ID_TWINnam)), twin_name);
    for (int id : {ID_TWINmac, ID_TWINspg, ID_TWINubm, ID_TWINtrf, ID_KV, ID_WAVE, ID_Scale})
        QVERIFY2(f.get_string(id).empty(), f.get_string(id).c_str());
    QVERIFY(!f.get_checkbox(ID_KDOM));
    QCOMPARE(f.get_integer(ID_TWINnmat), domains);
    for (int r = domains + 1; r <= 3; ++r)
        QCOMPARE(f.grid_get_cell_string(ID_TWINmat, 1, r), std::string());

    // One more domain with the spin's arrow key: a new, empty row.
    auto* spin = app.control<QSpinBox>(ID_TWINnmat);
    QTest::mouseClick(spin->findChild<QLineEdit*>(), Qt::LeftButton);
    press(Qt::Key_Up);
    QCOMPARE(app.p.nmat, domains + 1);
    QCOMPARE(f.grid_get_cell_string(ID_TWINmat, 1, domains + 1), std::string());
    // Save takes no empty domain: the new row is given its matrix.
    auto* grid = app.control<QTableWidget>(ID_TWINmat);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell_centre(grid, domains + 1));
    type("0 1 0 1 0 0 0 0 -1");
    press(Qt::Key_Return);

    if (later.isEmpty())
        retype(app.control<QLineEdit>(ID_CELL), "4 4 4 90 90 90");
    if (f.get_menu(ID_TWINtyp) == 0) {
        app.control<QComboBox>(ID_TWINtyp)->setFocus();
        press(Qt::Key_Down);
    }
    app.dialogs.answers.push_back(tmp.filePath("c.kvl").toStdString());
    app.menu(ID_F_Save);
    QCOMPARE(app.messages.count(), std::size_t(0));
    const QString saved = read_file(tmp.filePath("c.kvl"));
    QVERIFY(saved.contains("TWIN_end"));
    for (const char* of_a : {"A law", "DiffA", "P 6 2 2", "7.0000", "0.1111", "3.0000", "KVEC",
                             "DOMAIN", "WAVE", "SCALE"})
        QVERIFY2(!saved.contains(of_a), qPrintable(of_a + QString(" in\n") + saved));
    QCOMPARE(saved.count("TWIN_mat"), domains + 1);
}

void JobFormTest::layout_code_outside_the_list_selects_nothing_and_is_kept() {
    App app;
    app.p.hkl_type = 12;
    QVERIFY(app.start());
    QCOMPARE(app.form().get_menu(ID_HKLFormat), 0);
    app.form().put_string(ID_CELL, "1 2 3 90 90 90");
    read_dialog_info(app.shell.form_context());
    QCOMPARE(app.p.exit_code, 0);
    QCOMPARE(app.p.hkl_type, 12);
}

// A kept code that its four columns cannot hold would be saved as asterisks.
void JobFormTest::layout_code_too_wide_for_its_columns_stops_save() {
    App app;
    app.p.hkl_type = 12345;
    QVERIFY(app.start());
    app.form().put_string(ID_CELL, "1 2 3 90 90 90");
    read_dialog_info(app.shell.form_context());
    QCOMPARE(app.p.exit_code, 1);
    QCOMPARE(app.messages.errors, std::vector<std::string>{"Bad HKL Format parameter!"});
}

void JobFormTest::leaving_k_vector_sets_prop_and_k_domain_box_follows() {
    KeepDirectory keep;
    QTemporaryDir tmp;
    App app;
    QVERIFY(app.start());
    auto* kv = app.control<QLineEdit>(ID_KV);
    auto* kdom = app.control<QCheckBox>(ID_KDOM);
    retype(app.control<QLineEdit>(ID_CELL), "4 4 4 90 90 90");

    // Without a vector the box is greyed, and says why.
    QVERIFY(!kdom->isEnabled());
    QVERIFY(kdom->toolTip().contains("Needs a K-vector"));
    retype(kv, "0 0 0.5");
    QVERIFY(kdom->isEnabled()); // as soon as the third number is typed
    press(Qt::Key_Tab);         // on to the K-domain box
    QCOMPARE(QApplication::focusWidget(), kdom);
    QVERIFY(app.p.prop);
    QVERIFY(app.p.kv == (Vec3{0, 0, 0})); // the vector itself waits for Save
    press(Qt::Key_Space);
    QVERIFY(kdom->isChecked());

    // Emptied and left: the tick is taken back at once, the box greyed, Tab passes it by.
    retype(kv, "");
    QVERIFY(!kdom->isEnabled());
    press(Qt::Key_Tab);
    QVERIFY(!app.p.prop);
    QVERIFY(!kdom->isChecked());
    QCOMPARE(app.form().id_of(QApplication::focusWidget()), ID_TWin);
    app.dialogs.answers.push_back(tmp.filePath("k.kvl").toStdString());
    app.menu(ID_F_Save);
    QVERIFY(!app.p.domain);
    const QString saved = read_file(tmp.filePath("k.kvl"));
    QVERIFY(saved.contains("CELL"));
    QVERIFY(!saved.contains("DOMAIN") && !saved.contains("KVEC"));

    // Four numbers, or a word before the third number: no vector.
    for (const char* text : {"0 0 0.5 1", "0 x 0.5"}) {
        retype(kv, text);
        press(Qt::Key_Tab);
        QVERIFY2(!app.p.prop, text);
    }
}

void JobFormTest::every_field_change_enables_save_and_disables_run() {
    App app;
    app.p.cel = {5.4f, 5.4f, 5.4f};
    app.p.ang = {90, 90, 90};
    app.p.cell_given = true;
    app.p.wavel = 1.54f;
    app.p.wave_given = true;
    QVERIFY(app.start());
    app.window.menu_set_state(ID_Run, true);
    // Walking through the fields with Tab and back again is no change.
    QTest::mouseClick(app.control<QLineEdit>(ID_CodeFile), Qt::LeftButton);
    for (int i = 0; i < 25; ++i)
        press(Qt::Key_Tab);
    for (int i = 0; i < 25; ++i)
        press(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(app.menu_states(), std::string("--R"));
    // Nor is a value typed otherwise that Save writes alike: 1.540000 is 1.54000.
    auto* wave = app.control<QLineEdit>(ID_WAVE);
    QTest::mouseClick(wave, Qt::LeftButton);
    press(Qt::Key_End);
    type("0");
    press(Qt::Key_Tab);
    QCOMPARE(app.menu_states(), std::string("--R"));
    // A value that Save writes otherwise is.
    QTest::mouseClick(wave, Qt::LeftButton);
    press(Qt::Key_Home);
    type("2");
    QCOMPARE(app.menu_states(), std::string("S--"));

    // Typing enables Save at once, before the field is left.
    App typed;
    QVERIFY(typed.start());
    typed.window.menu_set_state(ID_Run, true);
    auto* title = typed.control<QLineEdit>(ID_TITLE);
    title->setFocus();
    QCOMPARE(typed.menu_states(), std::string("--R"));
    QTest::keyClicks(title, "x");
    QCOMPARE(typed.menu_states(), std::string("S--"));

    // A list choice too.
    App listed;
    QVERIFY(listed.start());
    auto* format = listed.control<QComboBox>(ID_HKLFormat);
    format->setFocus();
    press(Qt::Key_Down);
    QCOMPARE(listed.menu_states(), std::string("S--"));
}

// A click on the cell that is already current, then typing at once: every key goes into the
// cell, and nothing opens later to select the text and swallow what follows.
void JobFormTest::typing_into_the_current_grid_cell_keeps_every_key() {
    App app;
    make_twinned(app.p, 1);
    QVERIFY(app.start());
    auto* grid = app.control<QTableWidget>(ID_TWINmat);
    const int interval = QApplication::doubleClickInterval();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell_centre(grid, 1));
    type("2 0 0 0 2 0 0 0 2");
    press(Qt::Key_Return);
    QCOMPARE(grid->item(0, 0)->text(), QString("2 0 0 0 2 0 0 0 2"));

    QTest::qWait(interval + 50);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell_centre(grid, 1));
    type("1");
    QTest::qWait(interval + 50); // the person types on, a moment later
    type("0 0 0 0 1 0 0 0 1");
    press(Qt::Key_Return);
    QCOMPARE(grid->item(0, 0)->text(), QString("10 0 0 0 1 0 0 0 1"));
}

// Tab and Shift+Tab leave the domain grid for the fields around it, whether a cell is being
// edited or not; what was typed into the cell is kept.
void JobFormTest::tab_leaves_the_domain_grid_both_ways() {
    App app;
    make_twinned(app.p, 2);
    QVERIFY(app.start());
    JobForm& f = app.form();
    auto focused = [&f] { return f.id_of(QApplication::focusWidget()); };
    app.control<QSpinBox>(ID_TWINnmat)->setFocus();

    press(Qt::Key_Tab);
    QCOMPARE(focused(), ID_TWINmat);
    press(Qt::Key_Tab);
    QCOMPARE(focused(), ID_TWINubm);
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focused(), ID_TWINmat);
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focused(), ID_TWINnmat);

    // Editing a cell: Tab keeps the text and goes on to the UB matrix.
    press(Qt::Key_Tab);
    type("2 0 0 0 2 0 0 0 2");
    press(Qt::Key_Tab);
    QCOMPARE(focused(), ID_TWINubm);
    QCOMPARE(f.grid_get_cell_string(ID_TWINmat, 1, 1), std::string("2 0 0 0 2 0 0 0 2"));
    // And Shift+Tab back to the number of domains.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    type("3 0 0 0 3 0 0 0 3");
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focused(), ID_TWINnmat);
    QCOMPARE(f.grid_get_cell_string(ID_TWINmat, 1, 1), std::string("3 0 0 0 3 0 0 0 3"));

    // The rest of the order: UB transformation, then Browse.
    app.control<QLineEdit>(ID_TWINtrf)->setFocus();
    press(Qt::Key_Tab);
    QCOMPARE(focused(), ID_Browse);
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focused(), ID_TWINtrf);
}

void JobFormTest::twin_box_switches_the_twin_section() {
    App app;
    make_twinned(app.p, 2);
    app.p.twinned = false;
    QVERIFY(app.start());
    JobForm& f = app.form();
    auto* twin = app.control<QCheckBox>(ID_TWin);
    f.put_string(ID_TWINnam, "typed name");

    twin->click();
    for (int id :
         {ID_L1, ID_L5, ID_L7, ID_TWINnam, ID_TWINnmat, ID_TWINmat, ID_TWINubm, ID_TWINtrf})
        QVERIFY2(f.is_enabled(id), std::to_string(id).c_str());
    QCOMPARE(f.grid_row_label(ID_TWINmat, 1), std::string("Domain 1"));
    QCOMPARE(f.grid_row_label(ID_TWINmat, 2), std::string("Domain 2"));
    QCOMPARE(f.grid_row_label(ID_TWINmat, 3), std::string(" "));
    QCOMPARE(f.grid_cell_state(ID_TWINmat, 1, 2), Enabled);
    QCOMPARE(f.grid_cell_state(ID_TWINmat, 1, 3), Disabled);
    QVERIFY(!app.p.twinned); // follows the box only on Save

    twin->click();
    for (int id : {ID_L1, ID_TWINnam, ID_TWINmat, ID_TWINtrf})
        QVERIFY(!f.is_enabled(id));
    QCOMPARE(f.get_string(ID_TWINnam), std::string("typed name"));
}

void JobFormTest::domain_spin_steps_up_and_down_across_three() {
    App app;
    make_twinned(app.p, 2);
    QVERIFY(app.start());
    JobForm& f = app.form();
    auto* spin = app.control<QSpinBox>(ID_TWINnmat);

    spin->stepUp(); // 3
    QCOMPARE(app.p.nmat, 3);
    QCOMPARE(f.grid_row_count(ID_TWINmat), 3);
    QCOMPARE(f.grid_row_label(ID_TWINmat, 3), std::string("Domain 3"));
    QCOMPARE(f.grid_cell_state(ID_TWINmat, 1, 3), Enabled);
    spin->stepUp(); // 4
    QCOMPARE(f.grid_row_count(ID_TWINmat), 4);
    QCOMPARE(f.grid_row_label(ID_TWINmat, 4), std::string("Domain 4"));
    f.grid_put_cell_string(ID_TWINmat, 1, 3, "third");

    spin->stepDown(); // 3: row 4 deleted
    QCOMPARE(f.grid_row_count(ID_TWINmat), 3);
    QCOMPARE(app.p.nmat, 3);
    spin->stepDown(); // 2: row 3 blanked, disabled, unlabelled
    QCOMPARE(f.grid_row_count(ID_TWINmat), 3);
    QCOMPARE(f.grid_get_cell_string(ID_TWINmat, 1, 3), std::string(" "));
    QCOMPARE(f.grid_cell_state(ID_TWINmat, 1, 3), Disabled);
    QCOMPARE(f.grid_row_label(ID_TWINmat, 3), std::string(" "));
    spin->stepDown();
    spin->stepDown(); // 0
    QCOMPARE(app.p.nmat, 0);
    QCOMPARE(f.grid_cell_state(ID_TWINmat, 1, 1), Disabled);
    QCOMPARE(f.grid_row_label(ID_TWINmat, 1), std::string(" "));
    QCOMPARE(app.menu_states(), std::string("S--"));
}

// The spin's arrow keys down and up again bring back what was typed in the rows they hid, on
// both sides of the three rows always shown; once saved, hidden rows are forgotten.
void JobFormTest::stepping_domains_down_and_up_keeps_what_was_typed() {
    KeepDirectory keep;
    QTemporaryDir tmp;
    App app;
    make_twinned(app.p, 4);
    app.p.cell_given = true;
    app.p.cel = {4, 4, 4};
    app.p.ang = {90, 90, 90};
    QVERIFY(app.start());
    JobForm& f = app.form();
    auto* grid = app.control<QTableWidget>(ID_TWINmat);
    const std::string typed[] = {"", "0 1 0 1 0 0 0 0 -1", "-1 0 0 0 -1 0 0 0 1",
                                 "0 -1 0 -1 0 0 0 0 -1"};
    for (int row = 2; row <= 4; ++row) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell_centre(grid, row));
        press(Qt::Key_A, Qt::ControlModifier);
        type(QString::fromStdString(typed[row - 1]));
        press(Qt::Key_Return);
        QTest::qWait(QApplication::doubleClickInterval() + 50);
    }
    auto* spin = app.control<QSpinBox>(ID_TWINnmat);
    QTest::mouseClick(spin->findChild<QLineEdit*>(), Qt::LeftButton);
    for (int i = 0; i < 3; ++i)
        press(Qt::Key_Down);
    QCOMPARE(app.p.nmat, 1);
    for (int i = 0; i < 3; ++i)
        press(Qt::Key_Up);
    QCOMPARE(app.p.nmat, 4);
    for (int row = 2; row <= 4; ++row)
        QCOMPARE(f.grid_get_cell_string(ID_TWINmat, 1, row), typed[row - 1]);

    app.dialogs.answers.push_back(tmp.filePath("four.kvl").toStdString());
    app.menu(ID_F_Save);
    QCOMPARE(app.messages.count(), std::size_t(0));
    QCOMPARE(read_file(tmp.filePath("four.kvl")).count("TWIN_mat"), 4);
    QTest::mouseClick(spin->findChild<QLineEdit*>(), Qt::LeftButton);
    press(Qt::Key_Down);
    app.dialogs.answers.push_back(tmp.filePath("three.kvl").toStdString());
    app.menu(ID_F_Save);
    press(Qt::Key_Up);
    QCOMPARE(f.grid_get_cell_string(ID_TWINmat, 1, 4), std::string());
}

void JobFormTest::domain_spin_jump_ends_as_steps_would() {
    App app;
    make_twinned(app.p, 1);
    QVERIFY(app.start());
    JobForm& f = app.form();
    auto* spin = app.control<QSpinBox>(ID_TWINnmat);

    spin->setValue(6);
    QCOMPARE(app.p.nmat, 6);
    QCOMPARE(f.grid_row_count(ID_TWINmat), 6);
    for (int r = 1; r <= 6; ++r) {
        QCOMPARE(f.grid_row_label(ID_TWINmat, r), "Domain " + std::to_string(r));
        QCOMPARE(f.grid_cell_state(ID_TWINmat, 1, r), Enabled);
    }
    spin->setValue(1);
    QCOMPARE(app.p.nmat, 1);
    QCOMPARE(f.grid_row_count(ID_TWINmat), 3);
    QCOMPARE(f.grid_row_label(ID_TWINmat, 1), std::string("Domain 1"));
    for (int r = 2; r <= 3; ++r) {
        QCOMPARE(f.grid_row_label(ID_TWINmat, r), std::string(" "));
        QCOMPARE(f.grid_cell_state(ID_TWINmat, 1, r), Disabled);
    }
}

void JobFormTest::spin_on_grid_disabled_for_no_domains() {
    App app;
    make_twinned(app.p, 0);
    QVERIFY(app.start());
    JobForm& f = app.form();
    QVERIFY(!f.is_enabled(ID_TWINmat));
    app.control<QSpinBox>(ID_TWINnmat)->stepUp();
    QCOMPARE(f.grid_row_label(ID_TWINmat, 1), std::string("Domain 1"));
    QCOMPARE(f.grid_cell_state(ID_TWINmat, 1, 1), Enabled);
    QVERIFY(!f.is_enabled(ID_TWINmat)); // until the Twin box is unticked and ticked again
    auto* twin = app.control<QCheckBox>(ID_TWin);
    twin->click();
    twin->click();
    QVERIFY(f.is_enabled(ID_TWINmat));
}

void JobFormTest::browse_confirmed_and_cancelled() {
    App app;
    app.p.file_dat = "old.hkl";
    QVERIFY(app.start());
    app.window.menu_set_state(ID_Run, true);
    const QString before = QDir::currentPath();
    auto* browse = app.control<QPushButton>(ID_Browse);
    auto* title = app.control<QLineEdit>(ID_TITLE);
    title->setFocus();

    // Cancelled: the field, the menu and the focus as they were.
    app.dialogs.answers.push_back(std::nullopt);
    QTest::mouseClick(browse, Qt::LeftButton);
    QCOMPARE(app.dialogs.asked.size(), std::size_t(1));
    QCOMPARE(app.form().get_string(ID_RefFile), std::string("old.hkl"));
    QCOMPARE(app.menu_states(), std::string("--R"));
    QCOMPARE(QApplication::focusWidget(), title);

    app.dialogs.answers.push_back("/data/crystals/new.hkl");
    QTest::mouseClick(browse, Qt::LeftButton);
    QCOMPARE(app.form().get_string(ID_RefFile), std::string("/data/crystals/new.hkl"));
    QCOMPARE(app.menu_states(), std::string("S--"));
    QCOMPARE(app.p.file_dat.str(), std::string("old.hkl"));
    QCOMPARE(QDir::currentPath(), before);
    QCOMPARE(app.dialogs.asked.back().title, std::string("Select Reflections Files"));
    QCOMPARE(app.dialogs.asked.back().filter,
             std::string("Reflection Files (*.hkl);;*.int;;Compressed Reflection Files "
                         "(*.hkl.gz);;All Files (*)"));
    QCOMPARE(app.dialogs.asked.back().default_suffix, std::string("hkl")); // a bare name typed

    // A long path is shown whole.
    const std::string long_path = "/data/" + std::string(300, 'x') + "/long.hkl";
    app.dialogs.answers.push_back(long_path);
    QTest::mouseClick(browse, Qt::LeftButton);
    QCOMPARE(app.form().get_string(ID_RefFile), long_path);
}

// The wheel turned over a list or the spin while scrolling the form changes no value; on a
// control the user has clicked into it still does.
void JobFormTest::wheel_scrolls_the_form_past_lists_and_spin() {
    App app;
    make_twinned(app.p, 2);
    QVERIFY(app.start());
    auto turn = [](QWidget* w) {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &wheel);
    };
    auto* format = app.control<QComboBox>(ID_HKLFormat);
    auto* type = app.control<QComboBox>(ID_TWINtyp);
    auto* spin = app.control<QSpinBox>(ID_TWINnmat);
    app.control<QLineEdit>(ID_TITLE)->setFocus();
    for (QWidget* w :
         {static_cast<QWidget*>(format), static_cast<QWidget*>(type), static_cast<QWidget*>(spin)})
        turn(w);
    QCOMPARE(format->currentIndex(), 0);
    QCOMPARE(type->currentIndex(), 1);
    QCOMPARE(spin->value(), 2);
    QCOMPARE(app.menu_states(), std::string("---"));

    format->setFocus();
    turn(format);
    QCOMPARE(format->currentIndex(), 1);
}

void JobFormTest::harvest_checks_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("exit_code");
    QTest::newRow("cell with five numbers") << ID_CELL << "5.4 5.4 5.4 90 90"
                                            << "Bad Cell Parameters were introduced!" << 1;
    QTest::newRow("cell with seven numbers") << ID_CELL << "5.4 5.4 5.4 90 90 90 1"
                                             << "Bad Cell Parameters were introduced!" << 1;
    QTest::newRow("cell with commas") << ID_CELL << "5.4,5.4,5.4,90,90,90"
                                      << "Bad Cell Parameters were introduced!" << 1;
    QTest::newRow("empty cell") << ID_CELL << ""
                                << "Bad Cell Parameters were introduced!" << 1;
    QTest::newRow("cell then a word") << ID_CELL << "1 2 3 4 5 6 x"
                                      << "" << 0;
    QTest::newRow("transformation with eight numbers") << ID_TRANSF << "1 0 0 0 1 0 0 0"
                                                       << "Incorrect Transformation Matrix!" << 1;
    QTest::newRow("k-vector with two numbers") << ID_KV << "0 0.5"
                                               << "Incorrect Propagation Vector!" << 1;
    QTest::newRow("twin matrix with eight numbers") << ID_TWINmat << "1 0 0 0 1 0 0 0"
                                                    << "Bad TWIN Matrix parameters!" << 1;
    QTest::newRow("UB matrix with a word") << ID_TWINubm << "1 0 0 0 x 0 0 0 1"
                                           << "Bad UB Matrix parameters!" << 1;
    QTest::newRow("UB transformation with eight numbers: a form error like the others")
        << ID_TWINtrf << "1 0 0 0 1 0 0 0"
        << "Bad UB-Tranf Vector parameters!" << 1;
    // Numbers that their job file fields cannot hold: asterisks, or a field that runs into
    // the one before it.
    const QString bad_cell = "Bad Cell Parameters were introduced!";
    QTest::newRow("cell length of 100000") << ID_CELL << "100000 5 5 90 90 90" << bad_cell << 1;
    QTest::newRow("cell length filling its field")
        << ID_CELL << "5 10000 5 90 90 90" << bad_cell << 1;
    QTest::newRow("first cell length filling its field") << ID_CELL << "10000 5 5 90 90 90"
                                                         << "" << 0;
    QTest::newRow("angle too wide") << ID_CELL << "5 5 5 90 90 10000000" << bad_cell << 1;
    QTest::newRow("transformation element too wide") << ID_TRANSF << "1 0 0 0 1 0 0 0 100000000"
                                                     << "Incorrect Transformation Matrix!" << 1;
    QTest::newRow("k-vector component too wide") << ID_KV << "0 0 1234567"
                                                 << "Incorrect Propagation Vector!" << 1;
    QTest::newRow("twin matrix element too wide") << ID_TWINmat << "1 0 0 0 1 0 0 0 1e9"
                                                  << "Bad TWIN Matrix parameters!" << 1;
    QTest::newRow("UB matrix element too wide") << ID_TWINubm << "1 0 0 0 1 0 0 0 -1e8"
                                                << "Bad UB Matrix parameters!" << 1;
    QTest::newRow("UB transformation element too wide") << ID_TWINtrf << "1e8 0 0 0 1 0 0 0 1"
                                                        << "Bad UB-Tranf Vector parameters!" << 1;
    // A domain must turn the crystal: no empty row, no singular matrix.
    QTest::newRow("empty domain") << ID_TWINmat << ""
                                  << "Bad TWIN Matrix parameters!" << 1;
    QTest::newRow("domain of zeros") << ID_TWINmat << "0 0 0 0 0 0 0 0 0"
                                     << "Bad TWIN Matrix parameters!" << 1;
    QTest::newRow("singular domain") << ID_TWINmat << "1 0 0 0 1 0 1 0 0"
                                     << "Bad TWIN Matrix parameters!" << 1;
    QTest::newRow("domain of determinant 0.0009") << ID_TWINmat << "0.0009 0 0 0 1 0 0 0 1"
                                                  << "Bad TWIN Matrix parameters!" << 1;
    QTest::newRow("domain of determinant -0.001") << ID_TWINmat << "-0.001 0 0 0 1 0 0 0 1"
                                                  << "" << 0;
}

// Each check with the form otherwise valid: the message, exit_code, and what the failure
// leaves behind (earlier fields taken, the failing one's flag false, later fields untouched).
void JobFormTest::harvest_checks() {
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(int, exit_code);
    App app;
    make_twinned(app.p, 2);
    QVERIFY(app.start());
    JobForm& f = app.form();
    f.put_string(ID_CodeFile, "abc");
    f.put_string(ID_CELL, "5.4 5.4 5.4 90 90 90");
    f.put_string(ID_KV, "0 0 0.5");
    f.put_string(ID_TITLE, "new title");
    f.put_string(ID_Scale, "2");
    app.p.scal_fact = 7;
    app.p.twin_name = "old name";
    app.p.twinned = false;
    f.put_string(ID_TWINnam, "new name");
    if (field == ID_TWINmat)
        f.grid_put_cell_string(ID_TWINmat, 1, 2, text.toStdString());
    else
        f.put_string(field, text.toStdString());

    read_dialog_info(app.shell.form_context());
    QCOMPARE(app.p.exit_code, exit_code);
    if (message.isEmpty()) {
        QCOMPARE(app.messages.count(), std::size_t(0));
        return;
    }
    QCOMPARE(app.messages.errors.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(app.messages.errors.front()), message);
    QCOMPARE(app.p.title.str(), std::string("new title")); // read before every check
    QVERIFY(!app.p.twinned);
    QCOMPARE(app.p.cell_given, field != ID_CELL);
    // The scale factor is read after the transformation matrix and before the K-vector.
    const bool scale_read = field != ID_CELL && field != ID_TRANSF;
    QVERIFY(near(app.p.scal_fact, scale_read ? 2 : 7));
    if (field == ID_TRANSF)
        QVERIFY(!app.p.transf_ind);
    if (field == ID_KV)
        QVERIFY(!app.p.prop);
    if (field == ID_TWINmat) {
        QCOMPARE(app.p.twin_name.str(), std::string("new name"));
        QVERIFY(near(app.p.twin[1][0][0], 1)); // domain 1 already holds its new value
    }
}

void JobFormTest::harvest_reads_values_and_leaves_twin_when_unticked() {
    App app;
    QVERIFY(app.start());
    JobForm& f = app.form();
    f.put_string(ID_CodeFile, "abc");
    f.put_string(ID_CELL, "5.4 5.4 5.4 90 90 90");
    f.put_string(ID_TRANSF, "0 1 0 1 0 0 0 0 -1");
    f.put_string(ID_WAVE, "");
    f.put_string(ID_Scale, "  ");
    f.put_option(ID_HKLFormat, 1);
    f.put_checkbox(ID_TWin, false);
    f.put_string(ID_TWINubm, "not numbers at all");
    read_dialog_info(app.shell.form_context());
    QCOMPARE(app.p.exit_code, 0);
    QCOMPARE(app.messages.count(), std::size_t(0));
    QCOMPARE(app.p.Codefile.str(), std::string("abc"));
    QVERIFY(app.p.cell_given);
    QVERIFY(near(app.p.cel[0], 5.4f) && near(app.p.ang[2], 90));
    QVERIFY(app.p.transf_ind);
    QVERIFY(near(app.p.transhkl[0][1], 1) && near(app.p.transhkl[1][0], 1) &&
            near(app.p.transhkl[2][2], -1) && near(app.p.transhkl[0][0], 0));
    QVERIFY(!app.p.wave_given);
    QVERIFY(!app.p.scale_given);
    QCOMPARE(app.p.hkl_type, 0);
    QVERIFY(!app.p.twinned);
    QVERIFY(!app.p.prop);

    // The form as shown after start-up gives neither wavelength nor scale factor.
    App fresh;
    QVERIFY(fresh.start());
    fresh.form().put_string(ID_CELL, "1 1 1 90 90 90");
    read_dialog_info(fresh.shell.form_context());
    QCOMPARE(fresh.p.exit_code, 0);
    QVERIFY(!fresh.p.wave_given);
    QVERIFY(!fresh.p.scale_given);
}

void JobFormTest::harvest_of_twin_section() {
    App app;
    make_twinned(app.p, 2);
    QVERIFY(app.start());
    JobForm& f = app.form();
    f.put_string(ID_CELL, "1 1 1 90 90 90");
    f.grid_put_cell_string(ID_TWINmat, 1, 2, "0 1 0 1 0 0 0 0 -1");
    f.put_string(ID_TWINubm, "");
    f.put_string(ID_TWINspg, "");
    f.put_option(ID_TWINtyp, 1);
    app.p.nmat = 0; // the spin's value is what counts
    read_dialog_info(app.shell.form_context());
    QCOMPARE(app.p.exit_code, 0);
    QVERIFY(app.p.twinned);
    QCOMPARE(app.p.nmat, 2);
    QCOMPARE(app.p.itwin, 1);
    QVERIFY(near(app.p.twin[1][1][1], 1));
    QVERIFY(near(app.p.twin[2][2][2], -1));
    QVERIFY(!app.p.iubm);
    QVERIFY(app.p.ubm == Mat3{});
    QVERIFY(!app.p.iSPg);
    QCOMPARE(app.p.twin_SpG.str(), std::string("P 6 2 2"));
    QVERIFY(app.p.itransf);
}

// Averaging over K-domains is kept only with a vector, so no job file holds it alone.
void JobFormTest::harvest_drops_k_domain_without_vector() {
    App app;
    app.p.domain = true; // as a hand-written job file may have it, without KVEC
    QVERIFY(app.start());
    JobForm& f = app.form();
    QVERIFY(!f.get_checkbox(ID_KDOM));
    f.put_string(ID_CELL, "1 1 1 90 90 90");
    read_dialog_info(app.shell.form_context());
    QVERIFY(!app.p.domain);
    f.put_string(ID_KV, "0 0 0.5");
    f.put_checkbox(ID_KDOM, true);
    read_dialog_info(app.shell.form_context());
    QVERIFY(app.p.domain);
    QVERIFY(app.p.prop && near(app.p.kv[2], 0.5f));
}

void JobFormTest::save_checks_real_fields_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message"); // empty: taken
    QTest::addColumn<float>("value");
    const QString bad_wave = "Bad Wavelength parameter!";
    const QString bad_scale = "Bad Scale Factor parameter!";
    QTest::newRow("wavelength nan") << ID_WAVE << "nan" << bad_wave << 0.f;
    QTest::newRow("wavelength inf") << ID_WAVE << "inf" << bad_wave << 0.f;
    QTest::newRow("wavelength with a comma") << ID_WAVE << "1,540" << bad_wave << 0.f;
    QTest::newRow("wavelength of two numbers") << ID_WAVE << "1.54 2" << bad_wave << 0.f;
    QTest::newRow("wavelength beyond a real") << ID_WAVE << "1e39" << bad_wave << 0.f;
    QTest::newRow("wavelength a word") << ID_WAVE << "CuKa" << bad_wave << 0.f;
    QTest::newRow("scale with a decimal comma") << ID_Scale << "1,5" << bad_scale << 0.f;
    QTest::newRow("scale -inf") << ID_Scale << "-inf" << bad_scale << 0.f;
    // Values that the job file's fields cannot hold, or no wavelength at all.
    QTest::newRow("wavelength too wide for its field") << ID_WAVE << "1234567" << bad_wave << 0.f;
    QTest::newRow("wavelength zero") << ID_WAVE << "0" << bad_wave << 0.f;
    QTest::newRow("wavelength negative") << ID_WAVE << "-1.54" << bad_wave << 0.f;
    QTest::newRow("the widest wavelength the field holds") << ID_WAVE << "123456"
                                                           << "" << 123456.f;
    QTest::newRow("wavelength between blanks") << ID_WAVE << " 1.5406 "
                                               << "" << 1.5406f;
    QTest::newRow("scale with an exponent") << ID_Scale << "2.5e-1"
                                            << "" << 0.25f;
    // A scale that would leave every intensity 0.0000; 1e-300 is 0 in single precision.
    QTest::newRow("scale zero") << ID_Scale << "0" << bad_scale << 0.f;
    QTest::newRow("scale below single precision") << ID_Scale << "1e-300" << bad_scale << 0.f;
    QTest::newRow("the smallest scale taken") << ID_Scale << "-1e-9"
                                              << "" << -1e-9f;
}

// A real-number field that is not empty takes one finite number; anything else stops Save with
// a message, and what was typed stays in the form.
void JobFormTest::save_checks_real_fields() {
    QFETCH(int, field);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(float, value);
    App app;
    app.p.cell_given = true;
    app.p.cel = {4, 4, 4};
    app.p.ang = {90, 90, 90};
    QVERIFY(app.start());
    auto* line = app.control<QLineEdit>(field);
    retype(line, typed);
    app.dialogs.answers.push_back(std::nullopt);
    app.menu(ID_F_Save);
    if (message.isEmpty()) {
        QCOMPARE(app.messages.count(), std::size_t(0));
        QCOMPARE(app.dialogs.asked.size(), std::size_t(1));
        QVERIFY(field == ID_WAVE ? app.p.wave_given : app.p.scale_given);
        QVERIFY(near(field == ID_WAVE ? app.p.wavel : app.p.scal_fact, value));
        return;
    }
    QCOMPARE(app.messages.errors, std::vector<std::string>{message.toStdString()});
    QVERIFY(app.dialogs.asked.empty());
    QCOMPARE(line->text(), typed);
    QVERIFY(!app.shell.ended());
}

void JobFormTest::long_numeric_fields_are_read_whole_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("typed");
    const QString wide = QString(" ").repeated(120);
    // Rows 0 1 0, 1 0 0, 0 0 1, each number 14 characters long.
    QStringList nine;
    for (int one : {0, 1, 0, 1, 0, 0, 0, 0, 1})
        nine << QString::number(one) + ".000000000000";
    QTest::newRow("transformation whose last number is past 120 characters")
        << ID_TRANSF << "1 0 0 0 1 0 0 0" + wide + "-12.5";
    QTest::newRow("K-vector whose last number is past 120 characters")
        << ID_KV << "0 0" + wide + "-12.5";
    QTest::newRow("UB matrix of nine 14-character numbers") << ID_TWINubm << nine.join(' ');
    QTest::newRow("domain matrix of nine 14-character numbers") << ID_TWINmat << nine.join(' ');
    QTest::newRow("domain matrix whose last number is past 150 characters")
        << ID_TWINmat << "0 1 0 1 0 0 0 0" + wide + wide + "1.00000000000000";
}

// Every numeric field is read to its end.
void JobFormTest::long_numeric_fields_are_read_whole() {
    QFETCH(int, field);
    QFETCH(QString, typed);
    App app;
    make_twinned(app.p, 1);
    app.p.cell_given = true;
    app.p.cel = {4, 4, 4};
    app.p.ang = {90, 90, 90};
    QVERIFY(app.start());
    if (field == ID_TWINmat) {
        auto* grid = app.control<QTableWidget>(ID_TWINmat);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell_centre(grid, 1));
        type(typed);
        press(Qt::Key_Return);
        QCOMPARE(grid->item(0, 0)->text(), typed);
    } else {
        retype(app.control<QLineEdit>(field), typed);
    }
    app.dialogs.answers.push_back(std::nullopt);
    app.menu(ID_F_Save);
    QCOMPARE(app.messages.count(), std::size_t(0));
    const JobParams& p = app.p;
    switch (field) {
    case ID_TRANSF:
        QVERIFY(p.transf_ind && near(p.transhkl[2][2], -12.5f));
        break;
    case ID_KV:
        QVERIFY(p.prop && near(p.kv[2], -12.5f));
        break;
    case ID_TWINubm:
        QVERIFY(p.iubm && near(p.ubm[2][2], 1));
        break;
    default:
        QVERIFY(near(p.twin[1][2][2], 1) && near(p.twin[1][0][1], 1));
        break;
    }
}

// A ticked twin law needs its type: Save stops and the form stays as it is.
void JobFormTest::twin_law_without_type_stops_save() {
    App app;
    QVERIFY(app.start());
    retype(app.control<QLineEdit>(ID_CELL), "4 4 4 90 90 90");
    auto* twin = app.control<QCheckBox>(ID_TWin);
    click_box(twin);
    QCOMPARE(app.form().get_menu(ID_TWINtyp), 0);
    retype(app.control<QLineEdit>(ID_TWINnam), "no type yet");
    app.menu(ID_F_Save);
    QCOMPARE(app.messages.errors, std::vector<std::string>{"Bad Twin Type parameter!"});
    QVERIFY(app.dialogs.asked.empty());
    QVERIFY(twin->isChecked());
    QCOMPARE(app.form().get_string(ID_TWINnam), std::string("no type yet"));
    QVERIFY(!app.p.twinned);

    // With a type chosen, Save goes on to ask for the file.
    app.control<QComboBox>(ID_TWINtyp)->setFocus();
    press(Qt::Key_Down);
    app.dialogs.answers.push_back(std::nullopt);
    app.menu(ID_F_Save);
    QCOMPARE(app.messages.count(), std::size_t(1));
    QCOMPARE(app.dialogs.asked.size(), std::size_t(1));
    QCOMPARE(app.p.itwin, 1);
}

// A domain matrix typed into a grid cell and a count typed into the spin, neither confirmed
// yet when Save is chosen from the tool bar, are what gets saved.
void JobFormTest::save_takes_what_is_still_being_typed() {
    App app;
    make_twinned(app.p, 2);
    QVERIFY(app.start());
    app.form().put_string(ID_CELL, "1 1 1 90 90 90");
    auto* grid = app.control<QTableWidget>(ID_TWINmat);
    grid->setCurrentCell(0, 0);
    grid->editItem(grid->item(0, 0));
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->model()->index(0, 0)));
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, "2 0 0 0 2 0 0 0 2");
    auto* spin = app.control<QSpinBox>(ID_TWINnmat);
    spin->findChild<QLineEdit*>()->selectAll();
    QTest::keyClicks(spin->findChild<QLineEdit*>(), "3");
    QCOMPARE(spin->value(), 2); // typed, not yet confirmed

    app.window.menu_set_state(ID_F_Save, true);
    app.dialogs.answers.push_back(std::nullopt);
    app.window.tool_bar_action(ID_F_Save)->trigger();
    // The third domain, new and empty, is refused; the two before it were read.
    QCOMPARE(app.messages.errors, std::vector<std::string>{"Bad TWIN Matrix parameters!"});
    QVERIFY(near(app.p.twin[1][0][0], 2) && near(app.p.twin[1][2][2], 2));
    QCOMPARE(app.p.nmat, 3);
    QVERIFY(!grid->indexWidget(grid->model()->index(0, 0))); // no editor left to write later
    QCOMPARE(app.form().grid_row_label(ID_TWINmat, 3), std::string("Domain 3"));
    QCOMPARE(app.form().grid_cell_state(ID_TWINmat, 1, 3), Enabled);
}

// The last field of the tab order, Browse, is followed by the first, CodeFile, both ways: no
// stop in between that takes the focus where nothing shows it.
void JobFormTest::tab_goes_from_browse_to_the_code_without_a_hidden_stop() {
    App app;
    make_twinned(app.p, 1);
    QVERIFY(app.start());
    QWidget* browse = app.form().control(ID_Browse);
    QWidget* code = app.form().control(ID_CodeFile);
    browse->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), browse);
    press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), code);
    press(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), browse);
}

// Tab follows the form down the page: the Powder box beside the code comes right after it,
// and from the scale factor Tab goes on to the K-vector, not back up to the top.
void JobFormTest::tab_from_the_scale_factor_goes_on_down_the_form() {
    App app;
    QVERIFY(app.start());
    auto* scale = app.control<QLineEdit>(ID_Scale);
    QTest::mouseClick(scale, Qt::LeftButton);
    QTRY_COMPARE(QApplication::focusWidget(), scale);
    press(Qt::Key_Tab);
    QCOMPARE(app.form().id_of(QApplication::focusWidget()), ID_KV);
    press(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), scale);

    QTest::mouseClick(app.control<QLineEdit>(ID_CodeFile), Qt::LeftButton);
    QList<int> walked;
    for (int i = 0; i < 3; ++i) {
        press(Qt::Key_Tab);
        walked << app.form().id_of(QApplication::focusWidget());
    }
    QCOMPARE(walked, (QList<int>{ID_Powder, ID_TITLE, ID_CELL}));
}

QTEST_MAIN(JobFormTest)
#include "test_job_form.moc"
