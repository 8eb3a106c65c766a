// The first group of the symmetry analysis's ranking on synthetic crystals of every crystal
// system and centring, with the faults of real data: residual intensity in absences,
// half-wavelength contamination, sigmas too small, weak data, heavy atoms on special positions,
// centring that was never measured, zones not measured, twins, other settings and cells. Each
// case is a test of its own (fixed seed: a failing case is rerun as it was, alone with
// --gtest_filter, and KOMAVIL_CASE_REPORT=1 prints its full report).
#include "reduction/symmetry_check/analysis.h"
#include "reduction/symmetry_check/symmetry_report.h"
#include "synthetic_crystal.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <set>

using namespace komavil;
using namespace komavil::reduction;
using namespace komavil::testing_crystal;

namespace {

// Cells shared by the cases, given as a, b, c, alpha, beta, gamma in the order primitive_of_c
// reads them. Each fits the metric of its system: a = b with gamma 120 for the trigonal and
// hexagonal cells (the R groups use hexagonal axes, ":H"), and a = b = c with right angles for the
// cubic ones.
const CellParameters triclinic{7.1, 8.3, 9.7, 81, 77, 68};
const CellParameters monoclinic{6.2, 9.1, 7.4, 90, 103, 90};
const CellParameters monoclinic_c{12.1, 7.3, 9.8, 90, 108, 90};
const CellParameters orthorhombic{5.9, 8.7, 11.3, 90, 90, 90};
const CellParameters orthorhombic_large{9.9, 8.7, 11.3, 90, 90, 90};
const CellParameters tetragonal{9.3, 9.3, 11.7, 90, 90, 90};
// a = b, so the swap_ab twin law maps this lattice onto itself, as a twin law must.
const CellParameters tetragonal_twin{8.3, 8.3, 11.9, 90, 90, 90};
const CellParameters hexagonal{7.7, 7.7, 12.1, 90, 90, 120};
const CellParameters hexagonal_large{10.7, 10.7, 14.1, 90, 90, 120};
const CellParameters rhombohedral{9.2, 9.2, 11.1, 90, 90, 120};
const CellParameters rhombohedral_long{9.2, 9.2, 24.1, 90, 90, 120};
const CellParameters cubic{9.1, 9.1, 9.1, 90, 90, 90};
const CellParameters cubic_large{12.3, 12.3, 12.3, 90, 90, 90};

// Data given in other axes than the crystal's: the observations and the cell changed alike.
using OtherAxes = std::function<void(std::vector<IndexedObservation>&, CellParameters&)>;

// One ranking case: the synthetic crystal, the group numbers accepted first, and what the verdict
// must contain. The default verdict "" always passes, because std::string::find of an empty string
// returns 0, never npos.
struct Case {
    std::string name;
    Crystal crystal;
    std::set<int> first;      // any of them first (groups that absences and statistics tie)
    std::string verdict = ""; // a part of the verdict, when it must say more
    // The verdict says that the data cannot decide.
    bool undecided = false;
    // `first` need only be among the candidates, with a score of weight.
    bool among = false;
    // Left empty, the synthesized data and the crystal's cell go to the analysis unchanged; the
    // test calls it only when it is set.
    OtherAxes axes = {};
};

// The crystal with a change: Crystal c = with(base, [](Crystal& c) { c.residual = 0.02; }).
Crystal with(Crystal c, const std::function<void(Crystal&)>& change) {
    // c is taken by value, so the change touches a copy and the brace-built base crystal is never
    // shared between cases.
    change(c);
    return c;
}

// Sets together the two fields that every residual-absence case varies, e.g. residual(c, 0.02, 50)
// for "residual 2 %".
void residual(Crystal& c, double share, double i_over_sigma) {
    c.residual = share;
    c.i_over_sigma = i_over_sigma;
}

// True when h is nonzero on axis and zero on the other two. For axis 1, (0,3,0) gives true,
// (1,3,0) gives false, and (0,0,0) gives false because h[1] is zero. The measured predicates
// negate it to drop a whole axial row such as 0k0 or 00l.
bool only_nonzero(const Miller& h, int axis) {
    for (int i = 0; i < 3; ++i)
        if ((i == axis) != (h[i] != 0))
            return false;
    return true;
}

// A C-centred cell given in its primitive cell (a + b) / 2, (a - b) / 2, -c.
void primitive_of_c(std::vector<IndexedObservation>& data, CellParameters& cell) {
    // Only h + k even is kept: the odd ones are the C centring's absences and have no whole index
    // in the primitive cell. (3,1,2) becomes (2,1,-2), while (2,1,0) would need 1.5 and is
    // dropped. With C++ % a negative odd sum gives -1, which still fails the test.
    std::vector<IndexedObservation> kept;
    for (IndexedObservation o : data)
        if ((o.hkl[0] + o.hkl[1]) % 2 == 0) {
            const Miller h = o.hkl;
            // Both h + k and h - k are even here, so the integer divisions are exact. The new
            // index is h dotted with each new axis written in the old ones, which matches the
            // vectors built below.
            o.hkl = {(h[0] + h[1]) / 2, (h[0] - h[1]) / 2, -h[2]};
            kept.push_back(o);
        }
    data = kept;
    // The columns of orth.mat are the cell vectors in Cartesian axes, so multiplying by fractional
    // (0.5, 0.5, 0) gives (a + b) / 2. The matrix of the change has determinant 0.5: the cell
    // stays right-handed and its volume halves.
    const gemmi::UnitCell c(cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma);
    const gemmi::Vec3 a1 = c.orth.mat.multiply({0.5, 0.5, 0});
    const gemmi::Vec3 a2 = c.orth.mat.multiply({0.5, -0.5, 0});
    const gemmi::Vec3 a3 = c.orth.mat.multiply({0, 0, -1});
    auto angle = [](const gemmi::Vec3& x, const gemmi::Vec3& y) {
        // cos_angle is fed to acos and converted to degrees; the new alpha, beta and gamma are the
        // angles between the second and third, first and third, and first and second vectors.
        return gemmi::deg(std::acos(x.cos_angle(y)));
    };
    cell = {a1.length(), a2.length(), a3.length(), angle(a2, a3), angle(a1, a3), angle(a1, a2)};
}

// Both integer matrices have determinant +1, so they are proper rotations. swap_ab sends (h,k,l)
// to (k,h,-l), and turn_a is the twofold about a, (h,-k,-l).
std::vector<Case> cases() {
    const std::array<std::array<int, 3>, 3> swap_ab{{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
    const std::array<std::array<int, 3>, 3> turn_a{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
    return {
        // Triclinic.
        {"P 1", {"P 1", triclinic, 0.8, 101}, {1}},
        {"P -1", {"P -1", triclinic, 0.8, 102}, {2}},

        // Monoclinic, clean and with the faults of real absences.
        {"P 21", {"P 1 21 1", monoclinic, 0.8, 1}, {4}},
        // The real pattern: 0k0, k odd, at 1-3 % of the row's mean and half of them above 3
        // sigma.
        {"P 21, residual 1.5 %",
         with({"P 1 21 1", monoclinic, 0.8, 11}, [](Crystal& c) { residual(c, 0.015, 60); }),
         {4}},
        {"P 21/c, sigmas half the error",
         with({"P 1 21/c 1", monoclinic, 0.8, 14},
              [](Crystal& c) {
                  residual(c, 0.01, 40);
                  c.sigma_scale = 0.5;
              }),
         {14}},
        {"P 2, strong",
         with({"P 1 2 1", monoclinic, 0.8, 15}, [](Crystal& c) { c.i_over_sigma = 60; }),
         {3, 6}},
        {"P 2/c, residual 2 %",
         with({"P 1 2/c 1", monoclinic, 0.8, 16}, [](Crystal& c) { residual(c, 0.02, 50); }),
         {13}},
        {"P 21/n, residual 2 %",
         with({"P 1 21/n 1", monoclinic, 0.8, 24}, [](Crystal& c) { residual(c, 0.02, 50); }),
         {14}},
        {"P 21/a, b unique", {"P 1 21/a 1", monoclinic, 0.8, 103}, {14}},
        {"P 1 1 21/b, c unique", {"P 1 1 21/b", {6.2, 7.4, 9.1, 90, 90, 103}, 0.8, 104}, {14}},
        {"P 21 with 0k0 unmeasured",
         with({"P 1 21 1", monoclinic, 0.8, 19},
              [](Crystal& c) { c.measured = [](const Miller& h) { return !only_nonzero(h, 1); }; }),
         {3, 4, 6}},
        {"P 21/c, Pt on the origin, strong",
         with({"P 1 21/c 1", monoclinic, 0.8, 20},
              [](Crystal& c) {
                  c.special = {{gemmi::El::Pt, 0, 0, 0}};
              }),
         {14}},
        {"P 21/c at <I/sigma> 3",
         with({"P 1 21/c 1", monoclinic, 0.8, 105},
              [](Crystal& c) {
                  c.i_over_sigma = 3;
                  c.relative_error = 0;
              }),
         {14}},
        {"C 2/c", {"C 1 2/c 1", monoclinic_c, 0.9, 2}, {15}},
        {"C 2", {"C 1 2 1", monoclinic_c, 0.9, 106}, {5, 8}},
        {"C 2/c, residual 2 %",
         with({"C 1 2/c 1", monoclinic_c, 0.9, 107}, [](Crystal& c) { residual(c, 0.02, 50); }),
         {15}},
        {"C 2/c in its primitive cell",
         {"C 1 2/c 1", {15.2, 5.1, 8.3, 90, 95, 90}, 0.9, 108},
         {15},
         "C 1 2/c 1 (No. 15",
         false,
         false,
         primitive_of_c},
        {"C 2/c without h+k odd",
         with({"C 1 2/c 1", monoclinic_c, 0.9, 109},
              [](Crystal& c) {
                  // Only reflections with h + k even are generated, so no reflection the C
                  // centring extinguishes is measured, and the verdict must say that the centring
                  // was not tested.
                  c.measured = [](const Miller& h) { return (h[0] + h[1]) % 2 == 0; };
              }),
         {15},
         "the C centring could not be tested"},
        {"B 1 1 2/b", {"B 1 1 2/b", {6.2, 7.4, 9.1, 90, 90, 103}, 0.9, 110}, {15}},

        // Orthorhombic.
        {"P 21 21 21", {"P 21 21 21", orthorhombic, 0.8, 111}, {19}},
        {"P 21 21 21, lambda/2 0.2 %",
         with({"P 21 21 21", orthorhombic, 0.8, 13},
              [](Crystal& c) {
                  c.half_wavelength = 0.002;
                  c.i_over_sigma = 80;
              }),
         {19}},
        {"P 21 21 21, lambda/2 0.2 % at <I/sigma> 300",
         with({"P 21 21 21", orthorhombic, 0.8, 21},
              [](Crystal& c) {
                  c.half_wavelength = 0.002;
                  c.i_over_sigma = 300;
              }),
         {19}},
        {"P 21 21 21, lambda/2 0.5 % and residual 1 %",
         with({"P 21 21 21", orthorhombic, 0.8, 112},
              [](Crystal& c) {
                  residual(c, 0.01, 100);
                  c.half_wavelength = 0.005;
              }),
         {19}},
        {"P 21 21 21, residual 2 %, sigmas 0.7 of the error",
         with({"P 21 21 21", orthorhombic, 0.8, 22},
              [](Crystal& c) {
                  residual(c, 0.02, 40);
                  c.sigma_scale = 0.7;
              }),
         {19}},
        {"P 21 21 21 with 00l unmeasured",
         with({"P 21 21 21", orthorhombic, 0.8, 113},
              [](Crystal& c) { c.measured = [](const Miller& h) { return !only_nonzero(h, 2); }; }),
         {18, 19}},
        // The zone holds the rows of two of the axes: which of them are screws no data tell.
        {"P 21 21 21 without the 0kl zone",
         with({"P 21 21 21", orthorhombic, 0.8, 114},
              [](Crystal& c) { c.measured = [](const Miller& h) { return h[0] != 0; }; }),
         {17, 18, 19},
         "as likely (the same absences and statistics)"},
        {"P 21 21 21 at <I/sigma> 3",
         with({"P 21 21 21", orthorhombic, 0.8, 115},
              [](Crystal& c) {
                  c.i_over_sigma = 3;
                  c.relative_error = 0;
              }),
         {19}},
        {"P 21 21 2, residual 2 %",
         with({"P 21 21 2", orthorhombic, 0.8, 12}, [](Crystal& c) { residual(c, 0.02, 50); }),
         {18}},
        {"P 2 2 2, strong",
         with({"P 2 2 2", orthorhombic, 0.8, 28}, [](Crystal& c) { c.i_over_sigma = 60; }),
         {16, 25}},
        {"P b c a", {"P b c a", orthorhombic_large, 0.9, 3}, {61}},
        {"P b c a, residual 2 %",
         with({"P b c a", orthorhombic_large, 0.9, 25}, [](Crystal& c) { residual(c, 0.02, 50); }),
         {61}},
        {"P n m a, residual 2 %",
         with({"P n m a", orthorhombic_large, 0.9, 116}, [](Crystal& c) { residual(c, 0.02, 50); }),
         {62}},
        {"P b 21 a, another setting of P c a 21", {"P b 21 a", orthorhombic_large, 0.9, 117}, {29}},
        {"C m c 21", {"C m c 21", orthorhombic_large, 0.9, 118}, {36}},
        // A 21 a m (C m c 21 in other axes) has the same absences.
        {"A m a 2", {"A m a 2", orthorhombic_large, 0.9, 119}, {36, 40}},
        {"I b c a", {"I b c a", orthorhombic_large, 0.9, 120}, {73}},
        {"F d d 2", {"F d d 2", {11.3, 12.7, 9.9, 90, 90, 90}, 0.9, 121}, {43}},

        // Tetragonal.
        {"P 43 21 2, residual 2 %",
         with({"P 43 21 2", tetragonal, 0.9, 23}, [](Crystal& c) { residual(c, 0.02, 60); }),
         {92, 96}},
        {"P 42/n", {"P 42/n:2", tetragonal, 0.9, 122}, {86}},
        {"P 42/n, S on an inversion centre",
         with({"P 42/n:2", tetragonal, 0.9, 123},
              [](Crystal& c) {
                  c.special = {{gemmi::El::S, 0, 0, 0}};
              }),
         {86}},
        {"I 41", {"I 41", tetragonal, 0.9, 124}, {80}},
        // I 41 m d has the same absences.
        {"I -4 2 d", {"I -4 2 d", tetragonal, 0.9, 125}, {109, 122}},
        {"I 41/a, residual 2 %",
         with({"I 41/a", tetragonal, 0.9, 27}, [](Crystal& c) { residual(c, 0.02, 50); }),
         {88}},
        {"I 41/a without h+k+l odd",
         with({"I 41/a", tetragonal, 0.9, 17},
              [](Crystal& c) {
                  c.measured = [](const Miller& h) { return (h[0] + h[1] + h[2]) % 2 == 0; };
              }),
         {88},
         "the I centring could not be tested (no reflection it extinguishes was measured)"},
        {"P 4, twin of 0.25",
         with({"P 4", tetragonal_twin, 0.8, 41},
              [&](Crystal& c) {
                  // The lambdas capture by reference because swap_ab and turn_a are locals of
                  // cases(). with() calls the change at once, before cases() returns, so the
                  // reference is still alive.
                  c.twin_law = swap_ab;
                  c.twin_fraction = 0.25;
              }),
         {75, 81},
         "; twinned by h_k = M h"},
        {"P 4, twin of 0.45",
         with({"P 4", tetragonal_twin, 0.8, 126},
              [&](Crystal& c) {
                  c.twin_law = swap_ab;
                  c.twin_fraction = 0.45;
              }),
         {89, 99, 111, 115},
         "4/m (P 4/m)"},

        // Trigonal and hexagonal.
        {"P -3", {"P -3", hexagonal_large, 0.9, 127}, {147}},
        {"P 31 2 1", {"P 31 2 1", hexagonal_large, 0.9, 128}, {152, 154}},
        {"R 3", {"R 3:H", rhombohedral, 0.8, 129}, {146}},
        {"R 3 2", {"R 3 2:H", {12.2, 12.2, 15.1, 90, 90, 120}, 0.8, 130}, {155, 160}},
        {"R -3 c, residual 2 %",
         with({"R -3 c:H", rhombohedral_long, 0.9, 26}, [](Crystal& c) { residual(c, 0.02, 50); }),
         {167}},
        {"P 61, residual 2 %",
         with({"P 61", hexagonal, 0.9, 18}, [](Crystal& c) { residual(c, 0.02, 60); }),
         {169, 170}},
        {"P 63/m", {"P 63/m", hexagonal_large, 0.9, 131}, {176}},
        {"P 63/m m c", {"P 63/m m c", hexagonal_large, 0.9, 132}, {194}},

        // Cubic.
        {"P 21 3", {"P 21 3", cubic, 0.9, 133}, {198}},
        {"P 21 3, about one observation per reflection",
         with({"P 21 3", cubic, 0.9, 134}, [](Crystal& c) { c.multiplicity = 4; }),
         {198}},
        {"P m -3 n", {"P m -3 n", cubic_large, 0.9, 135}, {223}},
        {"I a -3", {"I a -3", cubic_large, 0.9, 136}, {206}},
        // <|E^2-1|> between the references: I m -3 stays close.
        {"I 21 3", {"I 21 3", cubic_large, 0.9, 137}, {197, 199}, "cannot decide", true, true},
        {"F m -3 m", {"F m -3 m", cubic_large, 0.8, 138}, {225}},
        {"F d -3 m", {"F d -3 m:2", cubic_large, 0.8, 139}, {227}},

        // Weak data, told from the shells that hold a signal, or the group kept among the
        // candidates.
        {"P 21/c, Pt on the origin, at <I/sigma> 2",
         with({"P 1 21/c 1", monoclinic, 0.8, 20},
              [](Crystal& c) {
                  c.special = {{gemmi::El::Pt, 0, 0, 0}};
                  c.i_over_sigma = 2;
                  c.relative_error = 0;
              }),
         {14}},
        {"P 4 at <I/sigma> 2",
         with({"P 4", tetragonal, 0.9, 32},
              [](Crystal& c) {
                  c.i_over_sigma = 2;
                  c.relative_error = 0;
              }),
         {75, 81}},
        {"P 21 21 21 at <I/sigma> 2",
         with({"P 21 21 21", orthorhombic, 0.8, 31},
              [](Crystal& c) {
                  c.i_over_sigma = 2;
                  c.relative_error = 0;
              }),
         {19},
         "cannot decide",
         true,
         true},
        {"P 21 with a right beta, twin of 0.45",
         with({"P 1 21 1", {6.2, 9.1, 7.4, 90, 90, 90}, 0.8, 41},
              [&](Crystal& c) {
                  c.twin_law = turn_a;
                  c.twin_fraction = 0.45;
              }),
         {4},
         "2/m (P 1 2/m 1)",
         false,
         true},
    };
}

// gtest prints a case by its name.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// gtest accepts only letters, digits and underscores in parameter names, so every other character
// becomes '_'. For example, "P 21/c, residual 2 %" becomes "P_21_c__residual_2__". Two case names
// that differ only in such characters would clash after the replacement.
std::string test_name(const std::string& name) {
    std::string out;
    for (char c : name)
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

// Holds no state; each TEST_P instance reads its own Case through GetParam().
class SymmetryRanking : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(SymmetryRanking, GivesTheAnswerOfTheCase) {
    const Case& c = GetParam();
    // synthesize draws from the crystal's settings, so each case yields the same data on every
    // run.
    std::vector<IndexedObservation> data = synthesize(c.crystal);
    CellParameters cell = c.crystal.cell;
    // The observations and the cell are changed together, so the analysis sees data consistent
    // with the cell it is given.
    if (c.axes)
        c.axes(data, cell);
    const auto a = analyse_symmetry(data, cell, "");
    // The result converts to bool and is dereferenced, so it may be empty. The message prints the
    // verdict only when a result exists.
    ASSERT_TRUE(a && !a->space_groups.empty()) << (a ? a->verdict : "");
    // getenv is non-null for any value, so KOMAVIL_CASE_REPORT=0 also prints the full report.
    if (std::getenv("KOMAVIL_CASE_REPORT"))
        std::cerr << symmetry_text(c.name, *a);
    std::string ranking;
    // The top eight groups with their scores, built only so that a failing expectation shows the
    // ranking.
    for (std::size_t i = 0; i < a->space_groups.size() && i < 8; ++i)
        ranking +=
            "\n  " + a->space_groups[i].name + " " + std::to_string(a->space_groups[i].score);
    EXPECT_NE(a->verdict.find(c.verdict), std::string::npos) << a->verdict;
    // undecided is a text that the analysis leaves empty when it reaches a decision; the case's
    // flag must match whether it is filled.
    EXPECT_EQ(!a->undecided.empty(), c.undecided) << a->verdict;
    // For weak or undecidable data, a case's group need only appear somewhere in the list with a
    // score above 0.01. The leader must also stay below 0.9, so the analysis claims no confidence
    // it lacks.
    if (c.among) {
        EXPECT_TRUE(std::any_of(
            a->space_groups.begin(), a->space_groups.end(),
            [&](const SpaceGroupScore& g) { return c.first.count(g.number) && g.score > 0.01; }))
            << a->verdict << ranking;
        EXPECT_LT(a->space_groups[0].score, 0.9) << a->verdict;
    } else {
        // Otherwise the first-ranked group's number must be one of the accepted numbers; ties
        // between groups with the same absences are why first is a set.
        EXPECT_TRUE(c.first.count(a->space_groups[0].number)) << a->verdict << ranking;
    }
}

// cases() runs once, when the suite is registered; each Case becomes its own test, named by
// test_name, so a single case can be chosen with --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Cases, SymmetryRanking, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return test_name(info.param.name);
                         });
