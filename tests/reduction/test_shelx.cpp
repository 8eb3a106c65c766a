// The files komavil writes for other programs. The SHELX pair: LATT and SYMM for every group
// of gemmi's table, the scale that fits F8.2, the formula of the command line, and whole runs
// checked by independent readers (cctbx, shelxfile) where they are installed. NAME.cif: data
// names of the dictionaries or komavil's own, and fractions that never pass 1.
#include "cif_check.h"
#include "komavil_process.h"
#include "reduction/command_line.h"
#include "reduction/layouts/reflection_layouts.h"
#include "reduction/reduction.h"
#include "reduction/symmetry/shelx_symmetry.h"
#include "reduction/writers/shelx_writer.h"

#include <algorithm>
#include <gemmi/symmetry.hpp>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sstream>

using namespace komavil;
using namespace komavil::reduction;
using namespace komavil::testing_process;

namespace {

// The group that SHELX builds from LATT and SYMM: the identity and the SYMM operations, each
// also times the inversion when LATT is positive, each with the lattice's centring vectors.
std::vector<gemmi::Op> expand(const ShelxSymmetry& s, std::string& fault) {
    static const char lattice[] = {'P', 'I', 'R', 'F', 'A', 'B', 'C'};
    const int n = std::abs(s.latt);
    if (n < 1 || n > 7) {
        fault = "LATT " + std::to_string(s.latt);
        return {};
    }
    std::vector<gemmi::Op> base = {gemmi::Op::identity()};
    for (const std::string& line : s.symm)
        base.push_back(gemmi::parse_triplet(line));
    std::vector<gemmi::Op> ops;
    for (const gemmi::Op& op : base) {
        ops.push_back(op);
        if (s.latt > 0)
            ops.push_back(op.combine(gemmi::Op{gemmi::Op::identity().negated_rot(), {0, 0, 0}}));
    }
    std::vector<gemmi::Op> all;
    for (const gemmi::Op::Tran& c : gemmi::centring_vectors(lattice[n - 1]))
        for (const gemmi::Op& op : ops)
            all.push_back(op.add_centering(c));
    std::sort(all.begin(), all.end());
    return all;
}

TEST(ShelxSymmetry, LattAndSymmGiveBackEveryGroupOfTheTableWithNoLineTooMany) {
    std::set<int> numbers;
    int settings = 0;
    for (const gemmi::SpaceGroup& sg : gemmi::spacegroup_tables::main) {
        SCOPED_TRACE(sg.xhm() + " (Hall " + sg.hall + ")");
        const ShelxSymmetry s = shelx_symmetry(sg.hall);
        std::string fault;
        const std::vector<gemmi::Op> got = expand(s, fault);
        ASSERT_TRUE(fault.empty()) << fault;
        const std::vector<gemmi::Op> want = sg.operations().all_ops_sorted();
        // As many as the group has: no SYMM line that SHELX would generate itself.
        EXPECT_EQ(got.size(), want.size());
        EXPECT_EQ(got, want);
        // LATT's sign tells whether the group holds the inversion at the origin.
        const gemmi::GroupOps ops = sg.operations();
        const bool inversion_at_origin =
            std::any_of(want.begin(), want.end(), [](const gemmi::Op& op) {
                return op.rot == gemmi::Op::identity().negated_rot() &&
                       op.tran == gemmi::Op::Tran{0, 0, 0};
            });
        EXPECT_EQ(s.latt > 0, inversion_at_origin);
        for (const std::string& line : s.symm)
            EXPECT_LE(line.size() + 5, 80u) << line;
        numbers.insert(sg.number);
        ++settings;
    }
    EXPECT_EQ(numbers.size(), 230u);
    EXPECT_GT(settings, 500);
}

TEST(ShelxSymmetry, KnownGroupsAsSHELXWritesThem) {
    const ShelxSymmetry p21c = shelx_symmetry("-P 2ybc");
    EXPECT_EQ(p21c.latt, 1);
    EXPECT_EQ(p21c.symm, std::vector<std::string>{"-X, 1/2+Y, 1/2-Z"});
    const ShelxSymmetry p212121 = shelx_symmetry("P 2ac 2ab");
    EXPECT_EQ(p212121.latt, -1);
    EXPECT_EQ(p212121.symm.size(), 3u);
    const ShelxSymmetry c2c = shelx_symmetry("-C 2yc");
    EXPECT_EQ(c2c.latt, 7);
    EXPECT_EQ(c2c.symm, std::vector<std::string>{"-X, Y, 1/2-Z"});
    // The reverse setting of R has no LATT: its centring goes into SYMM under LATT -1.
    const ShelxSymmetry reverse = shelx_symmetry("R 3 (-x,-y,z)");
    EXPECT_EQ(reverse.latt, -1);
    EXPECT_EQ(reverse.symm.size(), 8u);
}

TEST(ShelxSymmetry, EveryOperationForTheCifIdentityFirst) {
    const std::vector<std::string> ops = symmetry_operations_xyz("-C 2yc");
    ASSERT_EQ(ops.size(), 8u);
    EXPECT_EQ(ops.front(), "x,y,z");
    EXPECT_NE(std::find(ops.begin(), ops.end(), "x+1/2,y+1/2,z"), ops.end());
}

TEST(ShelxFile, TheFactorIsThePowerOfTenThatFillsF82) {
    const struct {
        double positive, negative;
        int exponent;
    } cases[] = {
        {99999.99, 0, 0},   {100000, 0, -1}, {50, 0, 3},    {0.5, 0, 5},
        {99999.996, 0, -1}, // rounds to 100000.00
        {1000, 10000, -1},  // a negative value has a digit less for its sign
        {1000, 9999.99, 0}, {0, 0, 0},       {3e12, 0, -8}, {1e-7, 0, 11},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f82_exponent(c.positive, c.negative), c.exponent)
            << c.positive << ' ' << c.negative;
}

TEST(ShelxFile, FormulaFromTheCommandLine) {
    std::string why;
    const auto spaced = parse_formula("C12 H10 N2 O4", why);
    ASSERT_TRUE(spaced) << why;
    EXPECT_EQ(*spaced, (Formula{{"C", 12}, {"H", 10}, {"N", 2}, {"O", 4}}));
    const auto packed = parse_formula("C12H10N2O4Cl", why);
    ASSERT_TRUE(packed) << why;
    EXPECT_EQ(packed->back(), (std::pair<std::string, double>{"Cl", 1}));
    const auto repeated = parse_formula("C6 H5 C6 H5 Fe0.5", why);
    ASSERT_TRUE(repeated) << why;
    EXPECT_EQ(*repeated, (Formula{{"C", 12}, {"H", 10}, {"Fe", 0.5}}));
    for (const char* bad : {"", "c12", "Xx2", "C0", "C12 H-1", "C12,H10"})
        EXPECT_FALSE(parse_formula(bad, why)) << bad;
}

TEST(KomavilCommandLine, OptionsInTheGnuManner) {
    using A = CommandLine::Action;
    const struct {
        std::vector<std::string> args;
        A action;
        std::string code;
    } cases[] = {
        {{"job"}, A::run, "job"},
        {{"--symmetry", "job"}, A::symmetry, "job"},
        {{"job", "--symmetry"}, A::symmetry, "job"},
        {{"-h"}, A::help, ""},
        {{"--help"}, A::help, ""},
        {{"--version"}, A::version, ""},
        {{"job", "--help"}, A::help, ""},
        {{"--", "-job"}, A::run, "-job"},
        {{"--", "--help"}, A::run, "--help"},
        {{"--symmetry", "--", "-job"}, A::symmetry, "-job"},
        {{"--formula", "C6 H6", "--z", "4", "job"}, A::run, "job"},
        {{"--formula=C6H6", "--z=2", "job"}, A::run, "job"},
        {{"-"}, A::run, "-"},
        {{"--bogus", "job"}, A::usage_error, ""},
        {{"-x"}, A::usage_error, ""},
        {{"--"}, A::usage_error, ""},
        {{"--", "job"}, A::run, "job"},
        {{}, A::usage_error, ""},
        {{"a", "b"}, A::usage_error, ""},
        {{"--formula"}, A::usage_error, ""},
        {{"--formula", "Qq2", "job"}, A::usage_error, ""},
        {{"--z", "0", "job"}, A::usage_error, ""},
        {{"--z", "4x", "job"}, A::usage_error, ""},
        {{"--help=yes"}, A::usage_error, ""},
        {{"--symmetry", "--z", "4", "job"}, A::usage_error, ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += "[" + a + "]";
        const CommandLine got = parse_command_line(c.args);
        EXPECT_EQ(got.action, c.action) << joined << ' ' << got.error;
        if (c.action == A::run || c.action == A::symmetry) {
            EXPECT_EQ(got.code, c.code) << joined;
        }
        if (c.action == A::usage_error) {
            EXPECT_FALSE(got.error.empty()) << joined;
        }
    }
    const CommandLine z = parse_command_line({"--formula", "C6 H6", "--z", "4", "job"});
    EXPECT_EQ(z.shelx.z, 4);
    EXPECT_EQ(z.shelx.formula, (Formula{{"C", 6}, {"H", 6}}));
}

// A monoclinic job in P 2_1/c, four reflections in the free layout, one of them absent.
const std::string monoclinic_job =
    "TITLE shelx pair\nINPFIL data.hkl\nOUTFIL res\nHKL_T    1\n"
    "CELL     7.000000    9.000000   11.000000     90.0000    100.0000     90.0000\n"
    "SPGR P 21/c\nWAVE      0.71073\n";
const std::string monoclinic_data = "1 2 3 1234.5 12.5\n-1 2 -3 1200.0 13.0\n0 1 0 50.0 5.0\n"
                                    "2 0 0 250000.0 300.0\n1 1 1 -20.0 4.0\n";

Outcome run_komavil(const ScratchDir& dir, const std::vector<std::string>& args) {
    return run_program(KOMAVIL_EXE, dir.path(), args);
}

TEST(ShelxPair, WrittenBesideTheResultsScaledToFitAndNamedInTheListing) {
    ScratchDir dir;
    dir.write("job.kvl", monoclinic_job);
    dir.write("data.hkl", monoclinic_data);
    const Outcome o = run_komavil(dir, {"--formula", "C12 H10 N2 O4", "--z", "4", "job"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("res-shelx.hkl, res-shelx.ins"), std::string::npos) << o.out;
    // The absence 0 1 0 is left out; the others in the order read, divided by 10 for 250000.
    EXPECT_EQ(dir.read("res-shelx.hkl"), "   1   2   3  123.45    1.25\n"
                                         "  -1   2  -3  120.00    1.30\n"
                                         "   2   0   025000.00   30.00\n"
                                         "   1   1   1   -2.00    0.40\n"
                                         "   0   0   0    0.00    0.00\n");
    const std::string ins = dir.read("res-shelx.ins");
    for (const char* line :
         {"TITL shelx pair in P 1 21/c 1\n",
          "CELL 0.71073 7.0000 9.0000 11.0000 90.000 100.000 90.000\n",
          "ZERR 4 0.0000 0.0000 0.0000 0.000 0.000 0.000\n", "LATT 1\n", "SYMM -X, 1/2+Y, 1/2-Z\n",
          "SFAC C H N O\n", "UNIT 48 40 8 16\n", "HKLF 4\nEND\n", "multiplied by 0.1\n"})
        EXPECT_NE(ins.find(line), std::string::npos) << line << ins;
    const std::string listing = dir.read("res.out");
    EXPECT_NE(listing.find("res-shelx.hkl: 4 observations"), std::string::npos) << listing;
    EXPECT_NE(listing.find("multiplied by 0.1"), std::string::npos) << listing;

    // NAME.int opens with a comment that names the pair, and still reads back as HKL_T 1.
    const std::string merged = dir.read("res.int");
    EXPECT_EQ(merged.rfind("# res.int from komavil", 0), 0u) << merged;
    EXPECT_NE(merged.substr(0, merged.find('\n')).find("res-shelx.hkl"), std::string::npos);
    const ReflectionData back = read_reflections(merged, *layout_for(1));
    EXPECT_TRUE(back.rejected.empty());
    EXPECT_EQ(back.reflections.size(), 3u);
    // The fixed columns of the pair read back in komavil's own SHELX layout, to 0 0 0.
    const ReflectionData fixed = read_reflections(dir.read("res-shelx.hkl"), *layout_for(0));
    EXPECT_TRUE(fixed.rejected.empty());
    EXPECT_EQ(fixed.reflections.size(), 4u);
    EXPECT_GT(fixed.end_line, 0);
}

TEST(ShelxPair, WithoutFormulaACarbonPlaceholderAndTheGroupsOwnZ) {
    ScratchDir dir;
    dir.write("job.kvl", monoclinic_job);
    dir.write("data.hkl", monoclinic_data);
    ASSERT_EQ(run_komavil(dir, {"job"}).status, 0);
    const std::string ins = dir.read("res-shelx.ins");
    // 7 x 9 x 11 sin(100) = 682.5 A^3: 38 atoms of 18 A^3.
    for (const char* line : {"SFAC C\n", "UNIT 38\n", "ZERR 4 ", "REM no formula given"})
        EXPECT_NE(ins.find(line), std::string::npos) << line << ins;
    std::istringstream lines(ins);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
}

// The pair goes with the other results: a later run that writes none removes it, and a job
// whose reflection file has the pair's name is refused before anything changes.
TEST(ShelxPair, PartOfTheResultSetAndNeverOverAnInput) {
    ScratchDir dir;
    dir.write("job.kvl", monoclinic_job);
    dir.write("data.hkl", monoclinic_data);
    ASSERT_EQ(run_komavil(dir, {"job"}).status, 0);
    ASSERT_TRUE(dir.exists("res-shelx.hkl"));
    // Flipping ratios have no SHELX form: the pair of the earlier run goes.
    dir.write("job.kvl", "TITLE ratios\nINPFIL data.hkl\nOUTFIL res\nHKL_T    8\n");
    dir.write("data.hkl", "1 0 0 1.2 0.1\n1 0 0 1.3 0.1\n");
    ASSERT_EQ(run_komavil(dir, {"job"}).status, 0);
    EXPECT_FALSE(dir.exists("res-shelx.hkl"));
    EXPECT_FALSE(dir.exists("res-shelx.ins"));
    EXPECT_NE(dir.read("res.out").find("no SHELX form"), std::string::npos);

    dir.write("job.kvl", "TITLE taken\nINPFIL res-shelx.hkl\nOUTFIL res\nHKL_T    0\n"
                         "CELL     7.000000    9.000000   11.000000     90.0000    100.0000     "
                         "90.0000\nSPGR P 21/c\n");
    const std::string data = "   1   2   3  123.45    1.25\n   0   0   0    0.00    0.00\n";
    dir.write("res-shelx.hkl", data);
    const Outcome o = run_komavil(dir, {"job"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("would overwrite the input file \"res-shelx.hkl\""), std::string::npos)
        << o.err;
    EXPECT_EQ(dir.read("res-shelx.hkl"), data);
}

// A run in passes does not keep its observations: it writes no pair (an earlier run's goes)
// and says so, and NAME.int is the same as a run in memory writes.
TEST(ShelxPair, ARunInPassesWritesNoneAndSaysSo) {
    ScratchDir dir;
    dir.write("job.kvl", monoclinic_job);
    dir.write("data.hkl", monoclinic_data);
    const fs::path back = fs::current_path();
    fs::current_path(dir.path());
    std::ostringstream out, err;
    const int in_memory = reduction::run({"job"}, out, err);
    const std::string merged = dir.read("res.int");
    const bool pair = dir.exists("res-shelx.hkl");
    const std::uintmax_t before = stream_from_bytes(0);
    const int in_passes = reduction::run({"job"}, out, err);
    stream_from_bytes(before);
    fs::current_path(back);
    ASSERT_EQ(in_memory, 0) << err.str();
    ASSERT_EQ(in_passes, 0) << err.str();
    EXPECT_TRUE(pair);
    EXPECT_FALSE(dir.exists("res-shelx.hkl") || dir.exists("res-shelx.ins"));
    EXPECT_EQ(dir.read("res.int"), merged);
    EXPECT_NE(dir.read("res.out").find("not written for a run in passes"), std::string::npos)
        << dir.read("res.out");
}

// cctbx reads the reflection file, shelxfile the instruction file, and cctbx compares the
// group they give with the job's.
TEST(ShelxPair, IndependentReadersAgree) {
    ScratchDir dir;
    const struct {
        const char* spgr;
        const char* cell;
    } groups[] = {
        {"P 21/c", "7 9 11 90 100 90"},    {"C 2/c", "20 9 11 90 110 90"},
        {"P 21 21 21", "6 8 10 90 90 90"}, {"F d -3 m", "10 10 10 90 90 90"},
        {"R -3", "12 12 9 90 90 120"},     {"I 41/a", "10 10 14 90 90 90"},
        {"P 61 2 2", "8 8 20 90 90 120"},
    };
    for (const auto& g : groups) {
        std::istringstream c(g.cell);
        double v[6];
        for (double& x : v)
            c >> x;
        char cell[128];
        std::snprintf(cell, sizeof cell, "CELL %12.6f%12.6f%12.6f%12.4f%12.4f%12.4f\n", v[0], v[1],
                      v[2], v[3], v[4], v[5]);
        dir.write("job.kvl", std::string("TITLE check\nINPFIL data.hkl\nOUTFIL res\nHKL_T    1\n") +
                                 cell + "SPGR " + g.spgr + "\nWAVE      1.54184\n");
        std::string data;
        for (int h = 0; h <= 4; ++h)
            for (int k = -3; k <= 3; ++k)
                for (int l = -2; l <= 5; ++l)
                    if (h != 0 || k != 0 || l != 0)
                        data += std::to_string(h) + ' ' + std::to_string(k) + ' ' +
                                std::to_string(l) + ' ' +
                                std::to_string(100 + 37 * h + 11 * k * k + l) + ".5 " +
                                std::to_string(3 + h) + ".25\n";
        dir.write("data.hkl", data);
        const Outcome o = run_komavil(dir, {"--formula", "C6 H6 O", "--z", "8", "job"});
        ASSERT_EQ(o.status, 0) << o.err;
        const Outcome check = run_program(
            "/usr/bin/python3", dir.path(),
            {CHECK_SHELX_PAIR, "res-shelx.ins", "res-shelx.hkl", "res.cif", "C6 H6 O", "8"});
        if (check.status == 77)
            GTEST_SKIP() << check.out;
        EXPECT_EQ(check.status, 0) << g.spgr << '\n' << check.out << check.err;
    }
}

std::optional<double> cif_number(const gemmi::cif::Block& b, const std::string& tag) {
    const std::string* v = b.find_value(tag);
    if (!v || gemmi::cif::is_null(*v))
        return std::nullopt;
    return std::stod(*v);
}

// A few jobs that take every branch of the CIF writer: the names checked against cod-tools'
// list, each fraction at most 1, the fractions of the point group and of Friedel pairs only
// where the run knows them.
TEST(ResultCif, DictionaryNamesAndFractionsOfAtMostOne) {
    if (testing_support::dictionary_names().empty())
        GTEST_SKIP() << "cod-tools' list of data names is not installed: "
                     << testing_support::dictionary_tag_list;
    std::string data;
    for (int h = 0; h <= 3; ++h)
        for (int k = -3; k <= 3; ++k)
            for (int l = -3; l <= 3; ++l)
                if (h != 0 || k != 0 || l != 0)
                    data += std::to_string(h) + ' ' + std::to_string(k) + ' ' + std::to_string(l) +
                            ' ' + std::to_string(50 + 7 * h * h + 3 * k + l * l) + " 2.5\n";
    const std::string ortho = "CELL     6.000000    7.000000    8.000000     90.0000     90.0000"
                              "     90.0000\nSPGR P 21 21 21\nWAVE      0.71073\n";
    const struct {
        const char* what;
        std::string extra;
        bool point_group, friedel;
    } jobs[] = {
        {"Friedel law", "", false, false},
        {"NFRDL", "NFRDL\n", true, true},
        // Absences are merged with a propagation vector: they must not count as measured.
        {"KVEC", "KVEC 0.5 0 0\n", false, false},
    };
    for (const auto& j : jobs) {
        SCOPED_TRACE(j.what);
        ScratchDir dir;
        const std::string code(90, 'x');
        dir.write(code + ".kvl", "TITLE names\nINPFIL data.hkl\nHKL_T    1\n" + ortho + j.extra);
        dir.write("data.hkl", data);
        ASSERT_EQ(run_komavil(dir, {code}).status, 0);
        testing_support::expect_sound_cif_files(dir.path());
        gemmi::cif::Document doc = gemmi::cif::read_file((dir.path() / (code + ".cif")).string());
        gemmi::cif::Block& b = doc.blocks.at(0);
        EXPECT_EQ(b.name, std::string(75, 'x'));
        EXPECT_EQ(*b.find_value("_komavil_job_code"), code);
        EXPECT_NEAR(*cif_number(b, "_cell_volume"), 336.0, 0.01);
        EXPECT_EQ(b.find_loop("_space_group_symop_operation_xyz").length(), 4);
        for (const char* tag :
             {"_diffrn_measured_fraction_theta_max", "_diffrn_measured_fraction_theta_full",
              "_diffrn_reflns_Laue_measured_fraction_full",
              "_diffrn_reflns_Laue_measured_fraction_max"}) {
            const auto v = cif_number(b, tag);
            ASSERT_TRUE(v) << tag;
            EXPECT_GT(*v, 0) << tag;
            EXPECT_LE(*v, 1) << tag;
        }
        EXPECT_TRUE(cif_number(b, "_diffrn_reflns_theta_full"));
        EXPECT_EQ(cif_number(b, "_diffrn_reflns_point_group_measured_fraction_max").has_value(),
                  j.point_group);
        EXPECT_EQ(cif_number(b, "_reflns_Friedel_fraction_max").has_value(), j.friedel);
        for (const std::string& v : b.find_values("_reflns_shell_percent_possible_all"))
            EXPECT_LE(std::stod(v), 100.0);
        EXPECT_EQ(b.find_values("_komavil_reflns_shell_CC_half").length(),
                  b.find_values("_reflns_shell_d_res_high").length());
    }
}

// The H test's fraction is an estimate: under komavil's name, not the refined fraction's.
TEST(ResultCif, TheTwinFractionIsAnEstimate) {
    ScratchDir dir;
    for (const char* file : {"twinned.kvl", "twinned.hkl"})
        fs::copy_file(fs::path(EXAMPLES_DIR) / file, dir.path() / file);
    ASSERT_EQ(run_komavil(dir, {"twinned"}).status, 0);
    testing_support::expect_sound_cif_files(dir.path());
    const std::string cif = dir.read("twinned.cif");
    EXPECT_NE(cif.find("_komavil_twin_fraction_estimated"), std::string::npos) << cif;
    EXPECT_EQ(cif.find("mass_fraction_refined"), std::string::npos) << cif;
}

// A merohedral twin (type 1) reaches SHELXL as TWIN M n with its starting fractions, when the
// domains are the unit matrix and the powers of the second; otherwise a REM says why there is
// none. shelxfile reads the instruction back and the powers of its matrix give the CIF's domains.
TEST(ShelxPair, AMerohedralTwinGetsTwinWhenItsDomainsArePowersOfOneMatrix) {
    const std::string unit = "1 0 0 0 1 0 0 0 1", two_c = "-1 0 0 0 -1 0 0 0 1",
                      three_c = "0 1 0 -1 -1 0 0 0 1", three_c_squared = "-1 -1 0 1 0 0 0 0 1";
    const struct {
        const char* spgr;
        std::vector<std::string> domains;
        const char* expected; // a line of the instruction file
    } cases[] = {
        {"P 3 2 1", {unit, two_c}, "TWIN -1 0 0 0 -1 0 0 0 1 2"},
        {"P 1", {unit, three_c, three_c_squared}, "TWIN 0 1 0 -1 -1 0 0 0 1 3"},
        {"P 1", {unit, two_c, three_c}, "REM no TWIN instruction: the matrix of domain 3"},
        {"P 3", {two_c, unit}, "REM no TWIN instruction: the matrix of domain 1"},
        {"P 3 2 1", {unit, three_c}, "REM no TWIN instruction: domain 2 is the crystal turned"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ScratchDir dir;
        fs::copy_file(fs::path(EXAMPLES_DIR) / "twinned.hkl", dir.path() / "twinned.hkl");
        std::string job = "TITLE Twin\nINPFIL twinned.hkl\nOUTFIL twin\n"
                          "CELL     8.654300    8.654300   12.345600     90.0000     90.0000    "
                          "120.0000\nSPGR " +
                          std::string(c.spgr) + "\nWAVE      1.54060\nHKL_T    0\n" +
                          "TWIN\nTWIN_nam law\nTWIN_typ    1\n";
        for (const std::string& d : c.domains) {
            std::istringstream in(d);
            job += "TWIN_mat";
            double x;
            while (in >> x) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%12.4f", x);
                job += buf;
            }
            job += '\n';
        }
        dir.write("twin.kvl", job + "TWIN_end\n");
        const Outcome o = run_komavil(dir, {"twin"});
        ASSERT_EQ(o.status, 0) << o.err << dir.read("twin.out");
        const std::string ins = dir.read("twin-shelx.ins");
        EXPECT_NE(ins.find(std::string("\n") + c.expected), std::string::npos) << ins;
        const bool twin = std::string(c.expected).rfind("TWIN", 0) == 0;
        EXPECT_EQ(ins.find("\nBASF") != std::string::npos, twin) << ins;
        EXPECT_LT(ins.find("TWIN"), ins.find("HKLF 4")) << ins;
        if (!twin)
            continue;
        const Outcome check =
            run_program("/usr/bin/python3", dir.path(),
                        {CHECK_SHELX_PAIR, "twin-shelx.ins", "twin-shelx.hkl", "twin.cif"});
        if (check.status == 77)
            GTEST_SKIP() << check.out;
        EXPECT_EQ(check.status, 0) << check.out << check.err << ins;
    }
}

// The listing's shell table keeps its columns apart whatever the figures: one reflection
// measured 1,000 times (multiplicity 1000.00, more than its six columns hold) beside others
// measured once.
TEST(ListingTables, ColumnsStayApartAtMultiplicityOneThousand) {
    ScratchDir dir;
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data += "1 0 0 " + std::to_string(1000 + i % 7) + " 10\n";
    for (int h = 2; h <= 4; ++h)
        data += std::to_string(h) + " 1 0 500 10\n";
    dir.write("job.kvl", "TITLE many\nINPFIL data.hkl\nOUTFIL res\nHKL_T    1\n"
                         "CELL    10.000000   10.000000   10.000000     90.0000     90.0000     "
                         "90.0000\nSPGR P 1\n");
    dir.write("data.hkl", data);
    ASSERT_EQ(run_komavil(dir, {"job"}).status, 0);
    const std::string listing = dir.read("res.out");
    std::istringstream lines(listing.substr(listing.find("Resolution shells")));
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    const auto words = [](const std::string& text) {
        std::istringstream in(text);
        std::vector<std::string> w;
        for (std::string x; in >> x;)
            w.push_back(x);
        return w;
    };
    const std::size_t columns = words(line).size() - 2; // "d max" and "d min" are two words each
    bool thousand = false;
    while (std::getline(lines, line) && !line.starts_with("  Compl%")) {
        std::vector<std::string> w = words(line);
        if (line.starts_with(" overall"))
            w.insert(w.begin() + 1, "-"); // the label takes both d columns
        EXPECT_EQ(w.size(), columns) << line;
        EXPECT_EQ(line.find('*'), std::string::npos) << line;
        thousand = thousand || std::find(w.begin(), w.end(), "1000.00") != w.end();
    }
    EXPECT_TRUE(thousand) << listing;
}

} // namespace
