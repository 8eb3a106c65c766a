// Twin laws on synthetic crystals whose answer is known: the checks of the domain matrices,
// the twin fraction of a merohedral twin, and the overlaps of partial and non-merohedral
// twins with their HKLF 5 lines.
#include "reduction/symmetry/index_operations.h"
#include "reduction/symmetry/symmetry.h"
#include "reduction/twin/twin_job.h"
#include "reduction/twin/twin_law.h"
#include "reduction/writers/twin_sections.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <random>

using namespace komavil;
using namespace komavil::reduction;

namespace {

const CellParameters hexagonal{8.6543, 8.6543, 12.3456, 90, 90, 120};

Symmetry group(const std::string& name, const CellParameters& cell) {
    std::string why;
    auto s = Symmetry::find(name, cell, why);
    if (!s)
        throw std::runtime_error(why);
    return std::move(*s);
}

const Matrix3 unit{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
// (k, h, -l): a two-fold axis of P 3 2 1 itself.
const Matrix3 crystal_axis{{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
// (-h, -k, l): the two-fold axis along c that 3 2 1 lacks and 6 2 2 has, a true merohedral law.
const Matrix3 c_axis{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};

// Acentric pairs of P 3 2 1 twinned by (-h, -k, l) with the fraction alpha: the true
// intensities of each pair are drawn from the acentric (exponential) distribution and mixed.
// With `noise`, each intensity gets a measurement error of sigma = noise * (2 + I / 20), about
// 7 for the mean intensity of 100 when `noise` is 1.
std::vector<PairReflection> twinned_data(const Symmetry& s, const std::vector<IndexMatrix>& laue,
                                         double alpha, unsigned seed, double noise = 0) {
    std::mt19937 random(seed);
    std::exponential_distribution<double> wilson(0.01);
    std::map<Miller, double> intensity;
    for (int h = -12; h <= 12; ++h)
        for (int k = -12; k <= 12; ++k)
            for (int l = 0; l <= 12; ++l) {
                const Miller a = representative({h, k, l}, laue);
                if (a == Miller{0, 0, 0} || intensity.count(a))
                    continue;
                const Miller b = representative({-a[0], -a[1], a[2]}, laue);
                const double ia = wilson(random);
                if (b == a) {
                    intensity[a] = ia;
                    continue;
                }
                const double ib = wilson(random);
                intensity[a] = (1 - alpha) * ia + alpha * ib;
                intensity[b] = alpha * ia + (1 - alpha) * ib;
            }
    std::vector<PairReflection> out;
    for (const auto& [hkl, i] : intensity)
        out.push_back(
            {hkl, noise > 0 ? std::normal_distribution<double>(i, noise * (2 + i / 20))(random) : i,
             s.is_centric(hkl)});
    return out;
}

} // namespace

TEST(IndexOperations, AreThePointAndLaueGroupsOnIndices) {
    const Symmetry p321 = group("P 3 2 1", hexagonal);
    const auto point = index_operations(p321.info(), false);
    const auto laue = index_operations(p321.info(), true);
    EXPECT_EQ(point.size(), 6u);
    EXPECT_EQ(laue.size(), 12u);
    EXPECT_EQ(point.front(), (IndexMatrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
    // Each rotation takes an index to an equivalent one, as gemmi's asymmetric unit has it.
    for (const IndexMatrix& r : laue) {
        const Miller h{3, 1, 2};
        bool mate_a = false, mate_b = false;
        EXPECT_EQ(p321.to_asu(h, mate_a), p321.to_asu(rotate(r, h), mate_b));
    }
    // A centrosymmetric group is its own Laue group, and centring adds no rotation.
    const Symmetry c2m = group("C 2/m", {9, 6, 7, 90, 100, 90});
    EXPECT_EQ(index_operations(c2m.info(), false).size(), 4u);
    EXPECT_EQ(index_operations(c2m.info(), true).size(), 4u);
}

TEST(TwinLaw, TellsALawFromAnOperationOfTheCrystal) {
    const Symmetry p321 = group("P 3 2 1", hexagonal);
    const auto laue = index_operations(p321.info(), true);
    const auto p622 = index_operations(group("P 6 2 2", hexagonal).info(), true);
    const Matrix3 third{{{1, 0, 0}, {0, 1, 0}, {0.3333, 0, 1}}};
    // The c-axis law again after a crystal operation: the same domain as the third.
    const Matrix3 c_axis_again = product(crystal_axis, c_axis);

    const TwinLawChecks c =
        check_twin_law({unit, crystal_axis, c_axis, third, c_axis_again}, laue, &p622);
    ASSERT_EQ(c.domains.size(), 5u);
    EXPECT_TRUE(c.twin_group_given);
    EXPECT_EQ(c.crystal_operations_missing, 0);
    struct Expected {
        double det;
        bool integral, crystal, in_twin_group;
        int same_as;
    };
    const Expected expected[] = {
        {1, true, true, true, 0},    {1, true, true, true, 1},  {1, true, false, true, 0},
        {1, false, false, false, 0}, {1, true, false, true, 3},
    };
    for (std::size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k + 1);
        const DomainCheck& d = c.domains[k];
        EXPECT_EQ(d.domain, int(k) + 1);
        EXPECT_NEAR(d.determinant, expected[k].det, 1e-9);
        EXPECT_EQ(d.integral, expected[k].integral);
        EXPECT_EQ(d.crystal_operation, expected[k].crystal);
        EXPECT_EQ(d.in_twin_group, expected[k].in_twin_group);
        EXPECT_EQ(d.same_as, expected[k].same_as);
    }

    // P 3 1 2 is another trigonal group whose operations P 3 2 1's twin group must not lack.
    const auto p312 = index_operations(group("P 3 1 2", hexagonal).info(), true);
    const TwinLawChecks wrong = check_twin_law({unit, c_axis}, laue, &p312);
    EXPECT_GT(wrong.crystal_operations_missing, 0);
    EXPECT_FALSE(wrong.domains[1].in_twin_group);
    EXPECT_FALSE(check_twin_law({unit}, laue, nullptr).twin_group_given);
}

TEST(TwinFraction, YeatesAndBrittonFindTheFractionOfAMerohedralTwin) {
    const Symmetry p321 = group("P 3 2 1", hexagonal);
    const auto laue = index_operations(p321.info(), true);
    for (double alpha : {0.0, 0.15, 0.3, 0.45}) {
        SCOPED_TRACE(alpha);
        const auto data = twinned_data(p321, laue, alpha, 7);
        const TwinFraction f = estimate_twin_fraction(data, c_axis, laue);
        EXPECT_GT(f.pairs, 700);
        EXPECT_GT(f.invariant, 0); // the l = 0 zone is mapped onto itself
        EXPECT_NEAR(f.mean_h, 0.5 - alpha, 0.02);
        EXPECT_NEAR(f.alpha_h, alpha, 0.02);
        EXPECT_NEAR(f.alpha_britton, alpha, 0.03);
        const TwinFraction measured =
            estimate_twin_fraction(twinned_data(p321, laue, alpha, 7, 1), c_axis, laue);
        // Measurement errors of a few percent move both estimates by less than 0.03.
        EXPECT_NEAR(measured.alpha_h, alpha, 0.03);
        EXPECT_NEAR(measured.alpha_britton, alpha, 0.03);
    }
}

// Weak data: every intensity carries a sigma of a third of the mean intensity, so <I/sigma> is
// about 3 and many intensities are negative. Pairs whose sum is noise must not count.
TEST(TwinFraction, HoldsOnWeakData) {
    const Symmetry p321 = group("P 3 2 1", hexagonal);
    const auto laue = index_operations(p321.info(), true);
    for (double alpha : {0.0, 0.10, 0.25}) {
        SCOPED_TRACE(alpha);
        std::vector<PairReflection> data = twinned_data(p321, laue, alpha, 11);
        std::mt19937 random(5);
        double sum_ratio = 0;
        for (PairReflection& r : data) {
            r.sigma = 100.0 / 3;
            r.intensity = std::normal_distribution<double>(r.intensity, r.sigma)(random);
            sum_ratio += r.intensity / r.sigma;
        }
        EXPECT_NEAR(sum_ratio / static_cast<double>(data.size()), 3, 0.2);
        const TwinFraction f = estimate_twin_fraction(data, c_axis, laue);
        EXPECT_GT(f.pairs, 200);
        EXPECT_NEAR(f.alpha_h, alpha, 0.05);
        EXPECT_NEAR(f.alpha_britton, alpha, 0.05);
    }
}

TEST(TwinFraction, CountsEachAcentricPairOnceAndNothingElse) {
    const Symmetry p321 = group("P 3 2 1", hexagonal);
    const auto laue = index_operations(p321.info(), true);
    // (1 0 2) and its twin mate (-1 0 2) = (1 0 -2)'s Friedel mate; a lone reflection; a
    // centric one; a pair whose sum is not positive; a Friedel mate merged apart, which is the
    // same pair again.
    const std::vector<PairReflection> data{
        {{1, 0, 2}, 300, false},   {representative({-1, 0, 2}, laue), 100, false},
        {{2, 0, 5}, 50, false},    {{1, 0, 0}, 80, true},
        {{3, 0, 1}, -5, false},    {representative({-3, 0, 1}, laue), 2, false},
        {{-1, 0, -2}, 280, false}, // the Friedel mate of the first, merged apart (NFRDL)
    };
    const TwinFraction f = estimate_twin_fraction(data, c_axis, laue);
    EXPECT_EQ(f.pairs, 1);
    EXPECT_NEAR(f.mean_h, 0.5, 1e-12);
    EXPECT_NEAR(f.alpha_britton, 0.25, 1e-12);
    // No law on indices that are not whole, and an operation of the crystal pairs nothing.
    const Matrix3 third{{{1, 0, 0}, {0, 1, 0}, {0.3333, 0, 1}}};
    EXPECT_EQ(estimate_twin_fraction(data, third, laue).pairs, 0);
    const TwinFraction none = estimate_twin_fraction(data, crystal_axis, laue);
    EXPECT_EQ(none.pairs, 0);
    EXPECT_EQ(none.invariant, 5);
}

// Partial overlap (type 2) is judged on indices, non-merohedral overlap (type 3) in
// reciprocal space through the UB matrix: a cell of 20 Angstrom makes 0.03 in l only
// 0.0015 1/Angstrom.
TEST(TwinOverlap, FollowsTheTypeAndItsTolerance) {
    const Matrix3 third{{{1, 0, 0}, {0, 1, 0}, {0.3333, 0, 1}}};
    const Matrix3 stretched{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1.01}}};
    const Matrix3 ub{{{0.05, 0, 0}, {0, 0.05, 0}, {0, 0, 0.05}}};
    const std::vector<Matrix3> domains{unit, third, stretched};
    struct Case {
        Miller hkl;
        int type;
        double tolerance;
        OverlapPattern pattern;
    };
    const Case cases[] = {
        {{1, 0, 1}, 1, 0.02, 0b111},  // merohedry: every domain, always
        {{3, 0, 1}, 2, 0.02, 0b111},  // l + h/3 = 1.9999 and 1.01: both whole enough
        {{1, 0, 1}, 2, 0.02, 0b101},  // l + 1/3 is not
        {{3, 0, 3}, 2, 0.02, 0b011},  // 3.03 is 0.03 off
        {{3, 0, 3}, 2, 0.05, 0b111},  // EPSIL widens it
        {{3, 0, 3}, 3, 0.02, 0b111},  // 0.03 * 0.05 = 0.0015 1/Angstrom
        {{0, 0, 30}, 3, 0.02, 0b111}, // 0.3 in l is 0.015 1/Angstrom: within
        {{1, 0, 30}, 3, 0.01, 0b001}, // 1/3 * 0.05 = 0.0167 and 0.015: neither within 0.01
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.hkl[0] << ' ' << c.hkl[1] << ' ' << c.hkl[2] << " type " << c.type);
        EXPECT_EQ(overlap_pattern(c.hkl, domains, c.type, c.tolerance, &ub), c.pattern);
    }
    // Without a UB matrix a non-merohedral twin overlaps nothing.
    EXPECT_EQ(overlap_pattern({3, 0, 3}, domains, 3, 0.02, nullptr), 1u);
    // A hand-typed matrix that sends an index beyond any reflection (or to no number) shares
    // nothing, and writes no line that would need its index as an int.
    const Matrix3 huge{{{1e11, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const Matrix3 nan{{{std::nan(""), 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    for (int type : {2, 3}) {
        const OverlapPattern p = overlap_pattern({1, 0, 0}, {unit, huge, nan}, type, 0.02, &ub);
        EXPECT_EQ(p, 1u);
        EXPECT_EQ(hklf5_lines({1, 0, 0}, p, {unit, huge, nan}).size(), 1u);
    }
}

TEST(TwinOverlap, TheUbMatrixIsTakenAfterItsTransformation) {
    const Matrix3 ub{{{0.05, 0, 0}, {0, 0.1, 0}, {0, 0, 0.2}}};
    const Matrix3 swap{{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};
    const Matrix3 e = effective_ub(ub, &swap);
    EXPECT_EQ(product(e, Vector3{1, 0, 0}), (Vector3{0, 0.1, 0}));
    EXPECT_EQ(effective_ub(ub, nullptr), ub);
}

TEST(TwinOverlap, WritesHklf5LinesAndCountsPerDomain) {
    const Matrix3 third{{{1, 0, 0}, {0, 1, 0}, {0.3333, 0, 1}}};
    const std::vector<Matrix3> domains{unit, c_axis, third};
    const auto lines = hklf5_lines({3, 1, 2}, 0b111, domains);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].hkl, (Miller{-3, -1, 2}));
    EXPECT_EQ(lines[0].batch, -2);
    EXPECT_EQ(lines[1].hkl, (Miller{3, 1, 3}));
    EXPECT_EQ(lines[1].batch, -3);
    EXPECT_EQ(lines[2].hkl, (Miller{3, 1, 2}));
    EXPECT_EQ(lines[2].batch, 1);
    const auto alone = hklf5_lines({1, 1, 2}, 0b001, domains);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].batch, 1);

    const OverlapCounts n = count_overlaps({0b001, 0b011, 0b111, 0b101, 0b001}, 3);
    EXPECT_EQ(n.single, 2);
    EXPECT_EQ(n.overlapped[2], 2);
    EXPECT_EQ(n.overlapped[3], 2);
}

namespace {

// The example job's crystal with its two domains: the unit matrix and (k, h, -l).
JobParams trigonal_job() {
    JobParams p;
    p.cel = {8.6543f, 8.6543f, 12.3456f};
    p.ang = {90, 90, 120};
    p.spgr = "P 3 2 1";
    p.twinned = true;
    p.itwin = 1;
    p.nmat = 2;
    p.twin[1] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    p.twin[2] = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
    p.iSPg = true;
    p.twin_SpG = "P 6 2 2";
    return p;
}

} // namespace

TEST(TwinJob, ReadsTheLawOfTheJobAndSaysWhatItIs) {
    const Symmetry p321 = group("P 3 2 1", hexagonal);
    JobParams p = trigonal_job();
    TwinJob t = prepare_twin(p, p321);
    EXPECT_EQ(t.domains.size(), 2u);
    EXPECT_EQ(t.tolerance, default_overlap_tolerance);
    EXPECT_FALSE(t.has_ub);
    EXPECT_EQ(t.twin_group_name, "P 6 2 2");
    EXPECT_TRUE(t.checks.domains[1].crystal_operation);
    std::string text = twin_law_section(t, p321.info(), nullptr, nullptr);
    EXPECT_NE(text.find("an operation of the crystal's own Laue group -3m: no twin law"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("merged under the crystal's Laue group -3m only"), std::string::npos);
    JobParams apart = p; // Friedel mates apart: the point group merges
    apart.Friedel = false;
    const std::string point = twin_law_section(prepare_twin(apart, p321), p321.info(), {}, {});
    EXPECT_NE(point.find("merged under the crystal's point group 32 only"), std::string::npos)
        << point;
    EXPECT_NE(text.find("P 6 2 2 (P 6 2 2): contains the crystal's operations and every law"),
              std::string::npos)
        << text;

    // A true law, its fraction, the tolerance of EPSIL and the UB matrix after its
    // transformation; a twin space group that names nothing is said to be unchecked.
    p.twin[2] = {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};
    p.eps_given = true;
    p.epsg = 0.05f;
    p.iubm = true;
    p.ubm = {{{0.1f, 0, 0}, {0, 0.2f, 0}, {0, 0, 0.3f}}};
    p.itransf = true;
    p.tr = {{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};
    p.twin_SpG = "P 9";
    t = prepare_twin(p, p321);
    EXPECT_FLOAT_EQ(static_cast<float>(t.tolerance), 0.05f);
    EXPECT_NEAR(t.ub[0][1], 0.1, 1e-7);
    EXPECT_NEAR(t.ub[1][0], 0.2, 1e-7);
    EXPECT_FALSE(t.checks.domains[1].crystal_operation);
    TwinFraction f;
    f.pairs = 812;
    f.invariant = 40;
    f.mean_h = 0.2;
    f.alpha_h = 0.3;
    f.alpha_britton = 0.29;
    text = twin_law_section(t, p321.info(), &f, nullptr);
    EXPECT_NE(text.find("     2   1.000  yes       a twin law\n"), std::string::npos) << text;
    EXPECT_NE(text.find("M = -1 0 0 / 0 -1 0 / 0 0 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("P 9: not checked, the space group \"P 9\" is not known"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("from 812 acentric pairs"), std::string::npos) << text;
    EXPECT_NE(text.find("alpha = 1/2 - <H> = 0.3000 (Yeates)"), std::string::npos) << text;
    EXPECT_NE(text.find("alpha = 0.2900 (Britton"), std::string::npos) << text;

    // An estimate, not a refinement: under komavil's name, domain 2's fraction.
    EXPECT_EQ(twin_cif_loop(t, &f),
              "\n_komavil_twin_fraction_estimated          0.3000\n"
              "\nloop_\n_twin_individual_id\n"
              "_twin_individual_twin_matrix_11\n_twin_individual_twin_matrix_12\n"
              "_twin_individual_twin_matrix_13\n_twin_individual_twin_matrix_21\n"
              "_twin_individual_twin_matrix_22\n_twin_individual_twin_matrix_23\n"
              "_twin_individual_twin_matrix_31\n_twin_individual_twin_matrix_32\n"
              "_twin_individual_twin_matrix_33\n"
              "1 1 0 0 0 1 0 0 0 1\n"
              "2 -1 0 0 0 -1 0 0 0 1\n");
    // Without an estimate (other types, or no pair) no fraction is given.
    EXPECT_EQ(twin_cif_loop(t, nullptr).find("fraction"), std::string::npos);

    // Type 3 without a UB matrix is said to find no overlap; the counts are listed.
    p.itwin = 3;
    p.iubm = false;
    t = prepare_twin(p, p321);
    OverlapCounts counts{5, {0, 0, 7}};
    text = twin_law_section(t, p321.info(), nullptr, &counts);
    EXPECT_NE(text.find("type 3 needs the UB matrix"), std::string::npos) << text;
    EXPECT_NE(text.find("tolerance 0.05 1/Angstrom"), std::string::npos) << text;
    EXPECT_NE(text.find("5 reflections of domain 1 alone"), std::string::npos) << text;
    EXPECT_NE(text.find("7 shared with domain 2"), std::string::npos) << text;
}
