// Twins whose domains overlap in part (type 2) or by a UB matrix (type 3), run end to end on a
// handful of reflections whose overlaps are known: the HKLF 5 lines, their order and batches,
// which equivalents merge, and what NAME.out counts.
#include "../scratch_dir.h"
#include "cif_check.h"
#include "reduction/layouts/reflection_layouts.h"
#include "reduction/reduction.h"
#include "reduction/writers/twin_sections.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <stdlib.h>

using namespace komavil;
using namespace komavil::reduction;
namespace fs = std::filesystem;

namespace {

// A job run by komavil's own run() in a fresh directory, its result files read back.
class Job {
public:
    int run(const std::string& kvl, const std::string& hkl) {
        dir_.write("job.kvl", kvl);
        dir_.write("data.hkl", hkl);
        std::ostringstream out, err;
        int status = 0;
        {
            const komavil::testing_support::CurrentDir here(dir_.path());
            status = reduction::run({"job"}, out, err);
        }
        testing_support::expect_sound_cif_files(dir_.path());
        err_ = err.str();
        return status;
    }
    std::string read(const std::string& extension) const { return dir_.read("result" + extension); }
    const std::string& err() const { return err_; }

private:
    komavil::testing_support::ScratchDir dir_{"komavil-overlap"};
    std::string err_;
};

std::string matrix_line(const char* keyword, const Matrix3& m) {
    std::string out = keyword;
    char field[16];
    for (const auto& row : m)
        for (double x : row) {
            std::snprintf(field, sizeof field, "%12.4f", x);
            out += field;
        }
    return out + '\n';
}

const Matrix3 unit{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

std::string twin_job(const std::string& crystal, int type, const Matrix3& law,
                     const std::string& extra = "", const std::string& block = "") {
    return "TITLE overlap test\nINPFIL data.hkl\nOUTFIL result\nHKL_T 1\n" + crystal + extra +
           "TWIN \nTWIN_nam test law\nTWIN_typ    " + std::to_string(type) + "\n" +
           matrix_line("TWIN_mat ", unit) + matrix_line("TWIN_mat ", law) + block +
           "TWIN_mac FourCircle\nTWIN_end \n";
}

// A tetragonal crystal of Laue class 4/m: (h, k, l) and (-k, h, l) are equivalent.
const std::string tetragonal = "CELL    10.000000   10.000000   12.000000     90.0000     "
                               "90.0000     90.0000\nSPGR P 4\n";
// Domain 2 on a cell twice as long along a: it shares the reflections with h even, so that an
// index and its equivalent under the four-fold axis overlap differently.
const Matrix3 half_h{{{0.5, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// An orthorhombic crystal (mmm) of 10 x 12.5 x 10 Angstrom and its UB matrix.
const std::string orthorhombic = "CELL    10.000000   12.500000   10.000000     90.0000     "
                                 "90.0000     90.0000\nSPGR P 2 2 2\n";
const Matrix3 ub{{{0.1, 0, 0}, {0, 0.08, 0}, {0, 0, 0.1}}};
// A two-fold axis along a with l' = h/3 - l: domain 2 meets a lattice point of domain 1 where
// h is a multiple of 3; elsewhere it misses by at least 1/3 of c*, 0.033 1/Angstrom. h and -h
// then overlap different reflections of domain 2: (h, -k, h/3 - l) and (-h, -k, -h/3 - l).
const Matrix3 third_l{{{1, 0, 0}, {0, -1, 0}, {0.3333, 0, -1}}};

struct Line {
    Miller hkl;
    double intensity;
    int batch;
};

// The lines of an HKLF 5 file up to its 0 0 0 line, read as fixed columns.
std::vector<Line> hklf5(const std::string& text) {
    std::vector<Line> out;
    std::istringstream in(text);
    for (std::string s; std::getline(in, s);) {
        EXPECT_EQ(s.size(), 32u) << s;
        const Line l{
            {std::stoi(s.substr(0, 4)), std::stoi(s.substr(4, 4)), std::stoi(s.substr(8, 4))},
            std::stod(s.substr(12, 8)),
            std::stoi(s.substr(28, 4))};
        if (l.hkl == Miller{0, 0, 0})
            break;
        out.push_back(l);
    }
    return out;
}

// Every group of lines holds what HKLF 5 promises: each further domain's index is M_k applied
// to domain 1's (whole within the tolerance), in domain order, with one intensity.
void expect_consistent_groups(const std::vector<Line>& lines, const std::vector<Matrix3>& domains,
                              double tolerance) {
    std::vector<Line> group;
    for (const Line& l : lines) {
        group.push_back(l);
        if (l.batch < 0)
            continue;
        EXPECT_EQ(l.batch, 1);
        int previous = 1;
        for (std::size_t i = 0; i + 1 < group.size(); ++i) {
            const int k = -group[i].batch;
            EXPECT_GT(k, previous);
            previous = k;
            const Vector3 v =
                product(domains[static_cast<std::size_t>(k) - 1],
                        Vector3{double(l.hkl[0]), double(l.hkl[1]), double(l.hkl[2])});
            for (int j = 0; j < 3; ++j) {
                EXPECT_EQ(group[i].hkl[j], std::lround(v[j]));
                EXPECT_LE(std::abs(v[j] - std::round(v[j])), tolerance);
            }
            EXPECT_EQ(group[i].intensity, l.intensity);
        }
        group.clear();
    }
    EXPECT_TRUE(group.empty()) << "lines after the last group of domain 1";
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

// (1 2 0) and its equivalents (-2 1 0), (-1 -2 0), (2 -1 0): domain 2 shares only those with h
// even. They merge in two groups by their overlap, never across. The representative (1 2 0)
// overlaps nothing, so the group that overlaps is written with its largest equivalent that
// does, (2 -1 0), and domain 2's (1 -1 0). (4 0 1) and (0 4 1) both overlap domain 2, but
// different reflections of it, (2 0 1) and (0 4 1): they stay apart too. (3 0 1), alone, is
// written as itself although its representative (0 3 1) overlaps.
TEST(TwinOverlapRun, PartialOverlapKeepsEquivalentsThatOverlapDifferentlyApart) {
    Job job;
    ASSERT_EQ(job.run(twin_job(tetragonal, 2, half_h),
                      "1 2 0 100 10\n-2 1 0 300 10\n2 -1 0 300 10\n-1 -2 0 100 10\n"
                      "2 1 3 50 5\n1 2 3 60 5\n4 0 1 80 4\n0 4 1 82 4\n3 0 1 40 4\n"),
              0)
        << job.err();
    // In the order of the representatives, (0 3 1), (0 4 1), (1 2 0), (1 2 3), (2 1 3); the
    // lines of one index by their domain-2 reflection.
    EXPECT_EQ(job.read(".int"), "   3   0   1   40.00    4.00   1\n"
                                "   2   0   1   80.00    4.00  -2\n"
                                "   4   0   1   80.00    4.00   1\n"
                                "   0   4   1   82.00    4.00  -2\n"
                                "   0   4   1   82.00    4.00   1\n"
                                "   1   2   0  100.00    7.07   1\n"
                                "   1  -1   0  300.00    7.07  -2\n"
                                "   2  -1   0  300.00    7.07   1\n"
                                "   1   2   3   60.00    5.00   1\n"
                                "   1   1   3   50.00    5.00  -2\n"
                                "   2   1   3   50.00    5.00   1\n"
                                "   0   0   0    0.00    0.00   0\n");
    expect_consistent_groups(hklf5(job.read(".int")), {unit, half_h}, 0.02);
    // The SHELX file: each observation, in the order read, under its merged reflection's
    // lines, times 100 (300 becomes 30000.00).
    EXPECT_EQ(job.read("-shelx.hkl"), "   1   2   010000.00 1000.00   1\n"
                                      "   1  -1   030000.00 1000.00  -2\n"
                                      "   2  -1   030000.00 1000.00   1\n"
                                      "   1  -1   030000.00 1000.00  -2\n"
                                      "   2  -1   030000.00 1000.00   1\n"
                                      "   1   2   010000.00 1000.00   1\n"
                                      "   1   1   3 5000.00  500.00  -2\n"
                                      "   2   1   3 5000.00  500.00   1\n"
                                      "   1   2   3 6000.00  500.00   1\n"
                                      "   2   0   1 8000.00  400.00  -2\n"
                                      "   4   0   1 8000.00  400.00   1\n"
                                      "   0   4   1 8200.00  400.00  -2\n"
                                      "   0   4   1 8200.00  400.00   1\n"
                                      "   3   0   1 4000.00  400.00   1\n"
                                      "   0   0   0    0.00    0.00   0\n");
    EXPECT_TRUE(has(job.read("-shelx.ins"), "BASF 0.5000\nHKLF 5\nEND\n"));

    const std::string out = job.read(".out");
    for (const char* text :
         {"3 reflections of domain 1 alone\n", "4 shared with domain 2\n",
          "tolerance 0.02 in each index of M_k h\n"
          "                       (the default: the job gives no positive EPSIL)\n",
          "Overlap patterns:    2 distinct among 7 merged reflections",
          "                       3 domain 1 alone\n", "                       4 domain 1 + 2\n",
          "overlap differently: 2\n", "representative, which overlaps otherwise: 3\n",
          "HKLF 5, fixed columns 3I4,2F8.2,I4"})
        EXPECT_TRUE(has(out, text)) << text << '\n' << out;
    EXPECT_FALSE(has(out, "Not yet used")) << out;
    // The fractions of a partial overlap are not estimated.
    EXPECT_TRUE(has(job.read(".cif"), "\n2 0.5 0 0 0 1 0 0 0 1\n"));
    // The file reads back in the fixed columns of HKL_T 0, batches and all, up to 0 0 0.
    const ReflectionData back = read_reflections(job.read(".int"), *layout_for(0));
    EXPECT_TRUE(back.rejected.empty());
    ASSERT_EQ(back.reflections.size(), 11u);
    EXPECT_EQ(back.reflections[1].batch, -2);
    EXPECT_EQ(back.reflections[2].batch, 1);

    // The classes follow the overlaps, not the order read.
    Job reversed;
    ASSERT_EQ(reversed.run(twin_job(tetragonal, 2, half_h),
                           "3 0 1 40 4\n0 4 1 82 4\n4 0 1 80 4\n1 2 3 60 5\n2 1 3 50 5\n"
                           "-1 -2 0 100 10\n2 -1 0 300 10\n-2 1 0 300 10\n1 2 0 100 10\n"),
              0);
    EXPECT_EQ(reversed.read(".int"), job.read(".int"));

    // With NFRDL the Friedel mates stay apart, each with domain 2's mate of the other's.
    Job mates;
    ASSERT_EQ(mates.run(twin_job(tetragonal, 2, half_h, "NFRDL\n"), "2 1 3 50 5\n-2 -1 -3 55 5\n"),
              0);
    EXPECT_EQ(mates.read(".int"), "   1   1   3   50.00    5.00  -2\n"
                                  "   2   1   3   50.00    5.00   1\n"
                                  "  -1  -1  -3   55.00    5.00  -2\n"
                                  "  -2  -1  -3   55.00    5.00   1\n"
                                  "   0   0   0    0.00    0.00   0\n");
}

// In reciprocal space the tolerance is a distance: h = 3 misses domain 2's lattice point by
// 0.0001 in l, 0.00001 1/Angstrom, and overlaps; h = 1 and 2 miss by a third of c*.
TEST(TwinOverlapRun, NonMerohedralOverlapGoesThroughTheUbMatrixAndItsTolerance) {
    const std::string block = matrix_line("TWIN_ubm ", ub);
    const std::string data = "3 1 1 100 10\n3 -1 1 110 10\n-3 1 1 200 10\n1 1 1 50 5\n"
                             "2 0 1 70 5\n6 0 2 90 5\n";
    Job job;
    ASSERT_EQ(job.run(twin_job(orthorhombic, 3, third_l, "", block), data), 0) << job.err();
    // (3 1 1) and (3 -1 1) overlap domain 2's (3 -1 0) and (3 1 0), equivalents, and merge;
    // (-3 1 1) overlaps (-3 -1 -2) and stays apart, written as its equivalent (3 1 -1) whose
    // domain-2 index (3 -1 2) shows the same reflection. h = 1, 2 miss by 0.033 1/Angstrom.
    EXPECT_EQ(job.read(".int"), "   1   1   1   50.00    5.00   1\n"
                                "   2   0   1   70.00    5.00   1\n"
                                "   3  -1   0  105.24    7.07  -2\n"
                                "   3   1   1  105.24    7.07   1\n"
                                "   3  -1   2  200.00   10.00  -2\n"
                                "   3   1  -1  200.00   10.00   1\n"
                                "   6   0   0   90.00    5.00  -2\n"
                                "   6   0   2   90.00    5.00   1\n"
                                "   0   0   0    0.00    0.00   0\n");
    expect_consistent_groups(hklf5(job.read(".int")), {unit, third_l}, 0.02 / 0.1);
    std::string out = job.read(".out");
    for (const char* text :
         {"2 reflections of domain 1 alone\n", "3 shared with domain 2\n",
          "tolerance 0.02 1/Angstrom between UB M_k h and a lattice point\n"
          "                       (the default: the job gives",
          "UB matrix used:      TWIN_ubm, indices to 1/Angstrom:\n"
          "                           0.100000    0.000000    0.000000\n"
          "                           0.000000    0.080000    0.000000\n",
          "Overlap patterns:    2 distinct among 5 merged reflections", "overlap differently: 1\n"})
        EXPECT_TRUE(has(out, text)) << text << '\n' << out;

    // EPSIL 0.04 takes in the reflections that miss by 0.033 (h = 1, 2), and says where the
    // tolerance came from.
    Job wide;
    ASSERT_EQ(wide.run(twin_job(orthorhombic, 3, third_l, "EPSIL       0.0400\n", block), data), 0)
        << wide.err();
    const auto lines = hklf5(wide.read(".int"));
    expect_consistent_groups(lines, {unit, third_l}, 0.04 / 0.1);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].hkl, (Miller{1, -1, -1}));
    EXPECT_EQ(lines[0].batch, -2);
    out = wide.read(".out");
    EXPECT_TRUE(has(
        out,
        "0.04 1/Angstrom between UB M_k h and a lattice point\n                       (EPSIL)\n"))
        << out;
    EXPECT_TRUE(has(out, "0 reflections of domain 1 alone\n")) << out;

    // A UB matrix given for the axes b and c swapped, with TWIN_trf swapping them back: l is
    // measured along 0.1 1/Angstrom again, so with EPSIL 0.03 a miss of a third of it stays
    // out, as it does above; the UB matrix as given (0.08 along l) would take it in.
    const Matrix3 swapped_ub{{{0.1, 0, 0}, {0, 0.1, 0}, {0, 0, 0.08}}};
    const Matrix3 swap_bc{{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}};
    Job transformed;
    ASSERT_EQ(transformed.run(twin_job(orthorhombic, 3, third_l, "EPSIL       0.0300\n",
                                       matrix_line("TWIN_trf ", swap_bc) +
                                           matrix_line("TWIN_ubm ", swapped_ub)),
                              data),
              0)
        << transformed.err();
    EXPECT_EQ(transformed.read(".int"), job.read(".int"));
    EXPECT_TRUE(has(transformed.read(".out"), "UB matrix used:      TWIN_ubm after TWIN_trf"));
}

// Without a UB matrix a type-3 law finds no overlap, and with one domain a law describes no
// twin: both runs write what an untwinned crystal's run writes, and say why.
TEST(TwinOverlapRun, ALawThatCannotOverlapLeavesTheReflectionsAsUntwinned) {
    const std::string data = "3 1 1 100 10\n3 -1 1 110 10\n-3 1 1 200 10\n1 1 1 50 5\n";
    Job plain;
    ASSERT_EQ(
        plain.run("TITLE overlap test\nINPFIL data.hkl\nOUTFIL result\nHKL_T 1\n" + orthorhombic,
                  data),
        0);
    Job no_ub;
    ASSERT_EQ(no_ub.run(twin_job(orthorhombic, 3, third_l), data), 0) << no_ub.err();
    EXPECT_EQ(no_ub.read(".int"), plain.read(".int"));
    EXPECT_TRUE(has(no_ub.read(".out"), "reflections are reduced as an untwinned crystal's"));
    EXPECT_FALSE(has(no_ub.read(".out"), "Overlap patterns")) << no_ub.read(".out");

    std::string one_domain = twin_job(orthorhombic, 2, third_l);
    one_domain.erase(one_domain.rfind("TWIN_mat "),
                     one_domain.find("TWIN_mac") - one_domain.rfind("TWIN_mat "));
    Job single;
    ASSERT_EQ(single.run(one_domain, data), 0) << single.err();
    EXPECT_EQ(single.read(".int"), plain.read(".int"));
    EXPECT_TRUE(has(single.read(".out"), "fewer than two domains"));
}

// Overlaps and satellite orders would both split an index's equivalents: with a propagation
// vector the satellites win, the law is noted as unused and NAME.int is the magnetic one, the
// same as without the law.
TEST(TwinOverlapRun, APropagationVectorSetsTheOverlapsAside) {
    const std::string kvec = "KVEC      0.5000    0.0000    0.0000\n";
    const std::string data = "1 2 0 100 10\n-2 1 0 300 10\n2 -1 0 300 10\n4 0 1 70 7\n";
    Job magnetic;
    ASSERT_EQ(magnetic.run("TITLE overlap test\nINPFIL data.hkl\nOUTFIL result\nHKL_T 1\n" +
                               tetragonal + kvec,
                           data),
              0)
        << magnetic.err();
    Job both;
    ASSERT_EQ(both.run(twin_job(tetragonal, 2, half_h, kvec), data), 0) << both.err();
    EXPECT_EQ(both.read(".int"), magnetic.read(".int"));
    std::istringstream first_line(both.read(".int").substr(0, both.read(".int").find('\n')));
    std::vector<std::string> columns{std::istream_iterator<std::string>(first_line), {}};
    EXPECT_EQ(columns.size(), 7u) << "h k l m <I> sigma n";
    const std::string out = both.read(".out");
    EXPECT_TRUE(has(out, "with a propagation vector (KVEC) the overlaps are not used")) << out;
    EXPECT_FALSE(has(out, "HKLF 5 convention")) << out;
}

// F8.2 holds -9999.99 to 99999.99: larger intensities are divided by a power of ten, which
// NAME.out gives, so that no column overflows.
TEST(TwinOverlapRun, IntensitiesTooLargeForTheirColumnsAreDividedByAPowerOfTen) {
    const auto divisor = [](std::vector<std::pair<double, double>> values) {
        Merged m;
        for (const auto& [i, s] : values) {
            MergedReflection r;
            r.intensity = i;
            r.sigma = s;
            m.reflections.push_back(r);
        }
        return hklf5_divisor(m);
    };
    EXPECT_EQ(divisor({{99999.99, 1}}), 1);
    EXPECT_EQ(divisor({{99999.996, 1}}), 10);
    EXPECT_EQ(divisor({{-9999.99, 1}}), 1);
    EXPECT_EQ(divisor({{-10000, 1}}), 10);
    EXPECT_EQ(divisor({{5, 2e6}}), 100);

    Job job;
    ASSERT_EQ(job.run(twin_job(tetragonal, 2, half_h), "2 0 1 250000 500\n1 0 1 -40 4\n"), 0);
    // 25000.00 fills its eight columns, as F8.2 has it.
    EXPECT_EQ(job.read(".int"), "   1   0   1   -4.00    0.40   1\n"
                                "   1   0   125000.00   50.00  -2\n"
                                "   2   0   125000.00   50.00   1\n"
                                "   0   0   0    0.00    0.00   0\n");
    EXPECT_TRUE(has(job.read(".out"), "intensities and sigmas divided by 10 to fit F8.2"));
}

// With NFRDL an index whose equivalents overlap differently is merged twice, yet it is one
// reflection measured on one side only: the completeness with mates apart and the Friedel
// coverage count each index and sign once. (1 2 1) and (-2 1 1) split; no mate is measured.
TEST(TwinOverlapRun, SplitIndicesCountOnceInTheFiguresOfFriedelMatesApart) {
    Job job;
    ASSERT_EQ(job.run(twin_job(tetragonal, 2, half_h, "NFRDL\n"), "1 2 1 100 10\n-2 1 1 300 10\n"),
              0)
        << job.err();
    const std::string out = job.read(".out");
    EXPECT_TRUE(has(out, "Unique reflections:    2\n")) << out;
    EXPECT_TRUE(has(out, "Completeness, Friedel mates apart: 0.0435   1 of 23\n")) << out;
    EXPECT_TRUE(has(job.read(".cif"), "_reflns_Friedel_coverage                  0.000\n"))
        << job.read(".cif");
}

// A hand-edited twin block with no domain matrix: no twin and no empty loop in NAME.cif,
// which a CIF reader would refuse.
TEST(TwinOverlapRun, ALawWithoutDomainsWritesNoTwinLoop) {
    Job job;
    ASSERT_EQ(job.run("TITLE overlap test\nINPFIL data.hkl\nOUTFIL result\nHKL_T 1\n" + tetragonal +
                          "TWIN \nTWIN_typ    2\nTWIN_mac FourCircle\nTWIN_end \n",
                      "1 2 0 100 10\n2 1 0 50 5\n"),
              0)
        << job.err();
    EXPECT_TRUE(has(job.read(".out"), "fewer than two domains"));
    EXPECT_FALSE(has(job.read(".cif"), "_twin_individual_")) << job.read(".cif");
}

// With every observation rejected NAME.int is still the HKLF 5 file (its 0 0 0 alone), and
// NAME.out still says what the law is and how NAME.int is written.
// Every line rejected: no result passes for one, the listing says why the run failed.
TEST(TwinOverlapRun, ARunWithNoReflectionLeftFailsAndSaysWhy) {
    Job job;
    ASSERT_EQ(job.run(twin_job(tetragonal, 2, half_h), "1 2 0 100 0\n2 1 0 50 -1\n"), 1);
    EXPECT_TRUE(has(job.err(), "no reflection could be used")) << job.err();
    const std::string out = job.read(".out");
    EXPECT_TRUE(has(out, "The reduction failed: no reflection could be used: every one of the 2 "
                         "lines read was rejected; the commonest reason: sigma is not positive"))
        << out;
}
