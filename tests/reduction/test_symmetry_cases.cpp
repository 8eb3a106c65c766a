// The symmetry analysis and a run's check on synthetic crystals with the faults of real data,
// beyond the ranking's own table: what a run's check says of the job's group, how sure the
// analysis is, heavy atoms and twins that bend the statistics, data that can show nothing.
// Each case names the answer a careful crystallographer gives.
#include "reduction/symmetry_check/analysis.h"
#include "reduction/symmetry_check/symmetry_report.h"
#include "synthetic_crystal.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

using namespace komavil;
using namespace komavil::reduction;
using namespace komavil::testing_crystal;

namespace {

const CellParameters monoclinic{6.2, 9.1, 7.4, 90, 103, 90};
const CellParameters orthorhombic{5.9, 8.7, 11.3, 90, 90, 90};
const CellParameters tetragonal{9.3, 9.3, 11.7, 90, 90, 90};
const CellParameters hexagonal{7.7, 7.7, 12.1, 90, 90, 120};
// Enough reflections for the statistics of a group of twelve operations.
const CellParameters large_hexagonal{10.7, 10.7, 14.1, 90, 90, 120};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

JobSymmetryCheck check_by_hall(const std::vector<IndexedObservation>& data,
                               const CellParameters& cell, const std::string& group) {
    const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_name(group);
    if (!sg)
        throw std::runtime_error("no group " + group);
    const ObservationSource each = [&](const std::function<void(const IndexedObservation&)>& v) {
        for (const IndexedObservation& o : data)
            v(o);
    };
    return check_job_symmetry_hall(each, cell, sg->hall);
}

std::string warnings_of(const JobSymmetryCheck& c) {
    std::string s;
    for (const std::string& w : c.warnings)
        s += "\n  " + w;
    return s;
}

} // namespace

// A run's check of the job's group, known to it by its Hall symbol: the right group passes
// (residual absences included); a group that lacks absences the data show is told which group
// has them; nothing to test is no agreement.
TEST(SymmetryCases, TheRunsCheckSaysWhatTheGroupLacks) {
    struct Case {
        const char* name;
        Crystal crystal;
        std::string job;
        bool hold;
        std::string warning; // a part of one warning; empty: none
    };
    Crystal p21_residual{"P 1 21 1", monoclinic, 0.8, 11};
    p21_residual.residual = 0.015;
    p21_residual.i_over_sigma = 60;
    Crystal p21212_residual{"P 21 21 2", orthorhombic, 0.8, 12};
    p21212_residual.residual = 0.02;
    p21212_residual.i_over_sigma = 50;
    const Case cases[] = {
        // Hall "P 4 2" read as a name is P 42: correct data warned of a broken condition.
        {"P 4 2 2", {"P 4 2 2", tetragonal, 0.9, 21}, "P 4 2 2", true, ""},
        {"P 6 2 2", {"P 6 2 2", large_hexagonal, 0.8, 22}, "P 6 2 2", true, ""},
        {"P 3 1 2", {"P 3 1 2", large_hexagonal, 0.8, 23}, "P 3 1 2", true, ""},
        {"P 21 residual as P 21", p21_residual, "P 1 21 1", true, ""},
        {"P 21 21 2 residual as P 21 21 2", p21212_residual, "P 21 21 2", true, ""},
        {"P 21/c as P 2/c",
         {"P 1 21/c 1", monoclinic, 0.8, 24},
         "P 1 2/c 1",
         true,
         "0k0 absent unless k = 2n"},
        {"P 21 21 21 as P 21 21 2",
         {"P 21 21 21", orthorhombic, 0.8, 25},
         "P 21 21 2",
         true,
         "00l absent unless l = 2n (P 0.9"},
        {"C 2/c as P 2/c",
         {"C 1 2/c 1", {12.1, 7.3, 9.8, 90, 108, 90}, 0.9, 26},
         "P 1 2/c 1",
         true,
         "lattice C (hkl absent unless it holds)"},
        {"P 2/c as P 21/c",
         {"P 1 2/c 1", monoclinic, 0.8, 27},
         "P 1 21/c 1",
         false,
         "the data break an absence condition of P 1 21/c 1"},
        // Observations, not yet merged under the group, show its rotations or not.
        {"P 1 as P 2",
         {"P 1", monoclinic, 0.8, 29},
         "P 1 2 1",
         true,
         "the data do not show the 2-fold axis along [0 1 0] of P 1 2 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JobSymmetryCheck check = check_by_hall(synthesize(c.crystal), c.crystal.cell, c.job);
        EXPECT_GT(check.reflections, 0);
        EXPECT_EQ(check.absences_hold, c.hold);
        if (c.warning.empty()) {
            EXPECT_TRUE(check.warnings.empty()) << warnings_of(check);
        } else {
            EXPECT_TRUE(contains(warnings_of(check), c.warning)) << warnings_of(check);
        }
    }
    // Every observation refused: nothing tested, and no agreement claimed.
    std::vector<IndexedObservation> refused = synthesize({"P 1 21 1", monoclinic, 1.2, 28});
    for (IndexedObservation& o : refused)
        o.sigma = 0;
    const JobSymmetryCheck none = check_by_hall(refused, monoclinic, "P 1 21 1");
    EXPECT_EQ(none.reflections, 0);
    const std::string section = symmetry_check_section(none, "P 1 21 1");
    EXPECT_TRUE(contains(section, "No reflection could be tested")) << section;
    EXPECT_FALSE(contains(section, "agree")) << section;
}

// Data that cannot decide say so and give no group a confident score; weak data decided from
// the shells that hold a signal give no confident score either, and no false lattice or twin.
TEST(SymmetryCases, SaysHowSureItIs) {
    struct Case {
        const char* name;
        Crystal crystal;
        bool undecided;
        double best_score_below; // the first group's score is below this
    };
    Crystal weak_p212121{"P 21 21 21", orthorhombic, 0.8, 31};
    weak_p212121.i_over_sigma = 2;
    weak_p212121.relative_error = 0;
    Crystal weak_p4{"P 4", tetragonal, 0.9, 32};
    weak_p4.i_over_sigma = 2;
    weak_p4.relative_error = 0;
    Crystal zeros{"P -1", {7.1, 8.3, 9.7, 81, 77, 68}, 0.9, 33};
    zeros.i_over_sigma = 1e-9; // counting error far beyond the intensities
    Crystal few{"P 1 21 1", monoclinic, 3.0, 34};
    // At this strength the false A lattice of a Pt on the origin was taken with certainty.
    Crystal weak_pt{"P 1 21/c 1", monoclinic, 0.8, 20};
    weak_pt.special = {{gemmi::El::Pt, 0, 0, 0}};
    weak_pt.i_over_sigma = 2;
    weak_pt.relative_error = 0;
    const Case cases[] = {
        {"P 21 21 21 at <I/sigma> 2", weak_p212121, true, 0.9},
        {"P 4 at <I/sigma> 2", weak_p4, false, 0.9},
        {"noise alone", zeros, true, 0.9},
        {"a few reflections", few, true, 0.9},
        {"P 21/c Pt on the origin at <I/sigma> 2", weak_pt, false, 0.9},
        {"P 21 21 21 strong", {"P 21 21 21", orthorhombic, 0.8, 35}, false, 1.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = analyse_symmetry(synthesize(c.crystal), c.crystal.cell, "");
        ASSERT_TRUE(a);
        EXPECT_EQ(!a->undecided.empty(), c.undecided) << a->verdict;
        EXPECT_EQ(contains(a->verdict, "cannot decide"), c.undecided) << a->verdict;
        if (!a->space_groups.empty()) {
            EXPECT_LT(a->space_groups[0].score, c.best_score_below) << a->verdict;
        }
        // Noise is no twin.
        EXPECT_FALSE(contains(a->verdict, "twin")) << a->verdict;
        for (const CentringTest& t : a->centrings)
            EXPECT_LT(t.probability, 0.99) << t.centring << ": " << a->verdict;
    }
}

// One observation per reflection is merged data only when the lattice's rotations relate no
// pairs: unmerged cubic data spread a few observations over 24 equivalents.
TEST(SymmetryCases, TellsMergedDataByTheirPairs) {
    const CellParameters cubic{9.1, 9.1, 9.1, 90, 90, 90};
    Crystal unmerged{"P 21 3", cubic, 0.9, 51};
    unmerged.multiplicity = 2.0;
    const std::vector<IndexedObservation> data = synthesize(unmerged);
    const auto a = analyse_symmetry(data, cubic, "");
    ASSERT_TRUE(a && !a->space_groups.empty());
    // About one observation per reflection under -1, as merged data have.
    EXPECT_LT(static_cast<double>(a->observations), 1.1 * static_cast<double>(a->unique));
    EXPECT_FALSE(contains(a->verdict, "merged data?")) << a->verdict;
    // The same reflections, each at one index of its set of equivalents.
    const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_name("P 21 3");
    const gemmi::ReciprocalAsu asu(sg);
    const gemmi::GroupOps ops = sg->operations();
    std::vector<IndexedObservation> merged;
    std::set<Miller> seen;
    for (IndexedObservation o : data) {
        const auto m = asu.to_asu({o.hkl[0], o.hkl[1], o.hkl[2]}, ops).first;
        o.hkl = {m[0], m[1], m[2]};
        if (seen.insert(o.hkl).second)
            merged.push_back(o);
    }
    const auto b = analyse_symmetry(merged, cubic, "");
    ASSERT_TRUE(b);
    EXPECT_TRUE(contains(b->verdict, "merged data?")) << b->verdict;
}

TEST(SymmetryCases, NamesAModerateTwinAndLeavesCentricDataNoLTest) {
    Crystal twin{"P 4", {8.3, 8.3, 11.9, 90, 90, 90}, 0.8, 41};
    twin.twin_law = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
    twin.twin_fraction = 0.25;
    const auto a = analyse_symmetry(synthesize(twin), twin.cell, "");
    ASSERT_TRUE(a && !a->twin_laws.empty());
    EXPECT_TRUE(a->twin_laws[0].significant);
    EXPECT_NEAR(a->twin_laws[0].H_alpha, 0.25, 0.05);
    // The law is named by any operation of its coset, (k, h, -l) or (-h, k, -l) under 4/m.
    EXPECT_TRUE(contains(a->verdict, "; twinned by h_k = M h, M = ")) << a->verdict;
    EXPECT_TRUE(contains(a->verdict, ", fraction 0.2")) << a->verdict;
    // The L-test on E^2 of acentric reflections: near 0.5 untwinned, lower at a quarter.
    const auto untwinned = analyse_symmetry(synthesize({"P 4", twin.cell, 0.8, 42}), twin.cell, "");
    ASSERT_TRUE(untwinned);
    EXPECT_NEAR(untwinned->statistics.mean_abs_L, 0.5, 0.02);
    EXPECT_FALSE(untwinned->twin_laws.empty() ? false : untwinned->twin_laws[0].significant);
    EXPECT_FALSE(contains(untwinned->verdict, "twinned")) << untwinned->verdict;
    EXPECT_LT(a->statistics.mean_abs_L, untwinned->statistics.mean_abs_L - 0.02);

    const auto centric =
        analyse_symmetry(synthesize({"P 1 21/c 1", monoclinic, 0.8, 43}), monoclinic, "");
    ASSERT_TRUE(centric && !centric->space_groups.empty());
    EXPECT_EQ(centric->space_groups[0].number, 14);
    EXPECT_FALSE(centric->statistics.l_test_applies);
    EXPECT_TRUE(
        contains(symmetry_text("x", *centric), "L-test (Padilla and Yeates): does not apply"));
}

namespace {

// Light atoms in pairs about the origin, and a few more at random: a P 1 crystal that is nearly
// centrosymmetric.
std::vector<Atom> pseudo_centrosymmetric(int pairs, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform;
    const gemmi::El light[] = {gemmi::El::C, gemmi::El::N, gemmi::El::O};
    std::vector<Atom> atoms;
    for (int i = 0; i < pairs; ++i) {
        const double x = uniform(random), y = uniform(random), z = uniform(random);
        atoms.push_back({light[i % 3], x, y, z});
        atoms.push_back({light[i % 3], -x, -y, -z});
    }
    return atoms;
}

} // namespace

// Intensities that do not follow Wilson's statistics cannot tell a centre of symmetry: a heavy
// atom on an inversion centre narrows the spread of E^2 far below both references (and the
// L-test below a perfect twin's), a nearly centrosymmetric structure leaves it between them.
// Both answers stay open, and the verdict says why.
TEST(SymmetryCases, LeavesACentreOfSymmetryOpenWhenTheStatisticsCannotTell) {
    const CellParameters triclinic{7.1, 8.3, 9.7, 81, 77, 68};
    Crystal pt_on_centre{"P -1", triclinic, 0.8, 20};
    pt_on_centre.special = {{gemmi::El::Pt, 0, 0, 0}};
    Crystal nearly_centric{"P 1", triclinic, 0.8, 5};
    nearly_centric.special = pseudo_centrosymmetric(8, 99);
    nearly_centric.light_atoms = 4;
    struct Case {
        const char* name;
        Crystal crystal;
        std::string why;
    };
    const Case cases[] = {
        {"P -1, Pt on the origin", pt_on_centre, "far below both references"},
        {"P 1, nearly centrosymmetric", nearly_centric, "lies between the references"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = analyse_symmetry(synthesize(c.crystal), c.crystal.cell, "");
        ASSERT_TRUE(a && a->space_groups.size() >= 2);
        EXPECT_NEAR(a->statistics.centrosymmetric_probability, 0.5, 1e-9);
        EXPECT_NEAR(a->space_groups[0].score, a->space_groups[1].score, 1e-6) << a->verdict;
        EXPECT_LT(a->space_groups[0].score, 0.51) << a->verdict;
        EXPECT_TRUE(contains(a->verdict, "cannot decide: whether the crystal has a centre of "
                                         "symmetry"))
            << a->verdict;
        EXPECT_TRUE(contains(a->verdict, c.why)) << a->verdict;
        EXPECT_TRUE(contains(a->statistics.centrosymmetry_open, c.why));
        EXPECT_FALSE(contains(a->verdict, "suggests twinning")) << a->verdict;
    }
    // The heavy atom's narrow spread reads as no twin in the L-test either.
    const auto a = analyse_symmetry(synthesize(pt_on_centre), triclinic, "");
    ASSERT_TRUE(a);
    EXPECT_LT(a->statistics.mean_abs_L, 0.3);
    EXPECT_TRUE(contains(a->verdict, "is no sign of twinning")) << a->verdict;
}

namespace {

bool offers(const SymmetryAnalysis& a, int number, bool twinned) {
    return std::any_of(a.space_groups.begin(), a.space_groups.end(), [&](const SpaceGroupScore& g) {
        return g.number == number && g.twinned == twinned && g.score > 0.01;
    });
}

} // namespace

// A twin of fraction near 1/2 makes its class look like one of twice the rotations: the data
// show the higher class, the L-test alone tells, and the classes of half its rotations are
// offered, twinned, beside the class the data show.
TEST(SymmetryCases, OffersTheLowerClassOfATwinThatLooksLikeAHigherOne) {
    struct Case {
        const char* name;
        Crystal crystal;
        int group;         // the true group, offered twinned
        std::string lower; // in the verdict
    };
    Crystal p4{"P 4", {8.3, 8.3, 11.9, 90, 90, 90}, 0.8, 41};
    p4.twin_law = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
    p4.twin_fraction = 0.45;
    Crystal p21{"P 1 21 1", {6.2, 9.1, 7.4, 90, 90, 90}, 0.8, 41};
    p21.twin_law = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
    p21.twin_fraction = 0.45;
    const Case cases[] = {
        {"P 4 by (k, h, -l) at 0.45", p4, 75, "4/m (P 4/m)"},
        {"P 21 with a right beta by (h, -k, -l) at 0.45", p21, 4, "2/m (P 1 2/m 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = analyse_symmetry(synthesize(c.crystal), c.crystal.cell, "");
        ASSERT_TRUE(a && !a->space_groups.empty());
        EXPECT_TRUE(contains(a->verdict, "the L-test suggests twinning")) << a->verdict;
        EXPECT_TRUE(contains(a->verdict, c.lower)) << a->verdict;
        EXPECT_TRUE(contains(a->verdict, "their groups are offered, twinned")) << a->verdict;
        EXPECT_TRUE(offers(*a, c.group, true)) << a->verdict;
        // The class the data show keeps the first place.
        EXPECT_FALSE(a->space_groups[0].twinned) << a->verdict;
    }
    // Untwinned, nothing is offered twinned.
    const auto plain = analyse_symmetry(synthesize({"P 4", p4.cell, 0.8, 42}), p4.cell, "");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(contains(plain->verdict, "twin")) << plain->verdict;
    for (const SpaceGroupScore& g : plain->space_groups)
        EXPECT_FALSE(g.twinned) << g.name;
}

// A Pt on the inversion centre of P 21/c adds nothing to k + l odd, which stay weak but not
// absent: no A lattice. At <I/sigma> 2 the data cannot decide the Laue class, but P 21/c stays
// among the candidates, and the heavy atom's narrow spread of E^2 is no twin.
TEST(SymmetryCases, KeepsTheGroupOfAHeavyAtomOnAnInversionCentreInWeakData) {
    Crystal weak_pt{"P 1 21/c 1", monoclinic, 0.8, 20};
    weak_pt.special = {{gemmi::El::Pt, 0, 0, 0}};
    weak_pt.i_over_sigma = 2;
    weak_pt.relative_error = 0;
    const auto a = analyse_symmetry(synthesize(weak_pt), monoclinic, "");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->centring, 'P');
    EXPECT_TRUE(offers(*a, 14, false)) << a->verdict;
    EXPECT_FALSE(contains(a->verdict, "twin")) << a->verdict;
    for (const TwinLawCandidate& t : a->twin_laws)
        EXPECT_FALSE(t.significant);
}

// Data that can show no symmetry name no group, in the analysis or in a run's check: no
// observation, a few, only zeros, only noise.
TEST(SymmetryCases, NamesNoGroupForDataThatCannotShowOne) {
    const std::vector<IndexedObservation> data = synthesize({"P 1 21 1", monoclinic, 0.8, 61});
    std::vector<IndexedObservation> zeros = data;
    for (IndexedObservation& o : zeros)
        o.intensity = 0;
    Crystal noise{"P -1", {7.1, 8.3, 9.7, 81, 77, 68}, 0.9, 33};
    noise.i_over_sigma = 1e-9;
    struct Case {
        const char* name;
        std::vector<IndexedObservation> data;
        CellParameters cell;
        std::string why;
    };
    const Case cases[] = {
        {"no observation", {}, monoclinic, "no observation can be used"},
        {"five observations", {data.begin(), data.begin() + 5}, monoclinic, "too few reflections"},
        {"zeros", zeros, monoclinic, "no intensity above the noise (0 of"},
        {"noise", synthesize(noise), noise.cell, "no intensity above the noise"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = analyse_symmetry(c.data, c.cell, "P 1 21 1");
        ASSERT_TRUE(a);
        EXPECT_TRUE(a->space_groups.empty());
        EXPECT_EQ(a->verdict.rfind("The data cannot decide the space group: " + c.why, 0), 0u)
            << a->verdict;
        EXPECT_FALSE(contains(a->verdict, "likeliest")) << a->verdict;
        const std::string text = symmetry_text("x", *a);
        EXPECT_FALSE(contains(text, "Lattice centring")) << text;
        const JobSymmetryCheck check = check_by_hall(c.data, c.cell, "P 1 21 1");
        EXPECT_EQ(check.reflections, 0);
        EXPECT_FALSE(contains(symmetry_check_section(check, "P 1 21 1"), "agree"));
    }
}

// A condition that another of the group implies is not named again: 00l: l = 4n holds
// 00l: l = 2n, 00l: l = 6n those of l = 3n and l = 2n; so in the ranking, in a run's check of
// the group's own conditions and in those the job's group lacks.
TEST(SymmetryCases, NamesNoConditionThatAnotherImplies) {
    const Crystal p41212{"P 41 21 2", tetragonal, 0.9, 62};
    const auto a = analyse_symmetry(synthesize(p41212), tetragonal, "");
    ASSERT_TRUE(a && !a->space_groups.empty());
    EXPECT_EQ(a->space_groups[0].conditions,
              (std::vector<std::string>{"h00: h = 2n", "0k0: k = 2n", "00l: l = 4n"}));
    const auto b = analyse_symmetry(synthesize({"P 61", hexagonal, 0.9, 63}), hexagonal, "");
    ASSERT_TRUE(b && !b->space_groups.empty());
    EXPECT_EQ(b->space_groups[0].conditions, std::vector<std::string>{"00l: l = 6n"});

    auto rules = [](const std::vector<AbsenceCondition>& conditions) {
        std::string s;
        for (const AbsenceCondition& c : conditions)
            s += c.reflections + ": " + c.rule + "; ";
        return s;
    };
    const std::vector<IndexedObservation> data = synthesize(p41212);
    const JobSymmetryCheck own = check_by_hall(data, tetragonal, "P 41 21 2");
    EXPECT_TRUE(contains(rules(own.conditions), "00l: l = 4n; ")) << rules(own.conditions);
    EXPECT_FALSE(contains(rules(own.conditions), "00l: l = 2n")) << rules(own.conditions);
    EXPECT_TRUE(own.warnings.empty()) << warnings_of(own);
    const JobSymmetryCheck lacking = check_by_hall(data, tetragonal, "P 4 2 2");
    EXPECT_TRUE(contains(rules(lacking.lacking), "00l: l = 4n; ")) << warnings_of(lacking);
    EXPECT_FALSE(contains(rules(lacking.lacking), "00l: l = 2n")) << warnings_of(lacking);
}

// The L-test meets each pair of reflections once, whatever the order of the axes: in the
// analysis and in a run's check of observations.
TEST(SymmetryCases, TheLTestPairsDoNotHangOnTheOrderOfTheAxes) {
    const std::vector<IndexedObservation> data = synthesize({"P 21 21 21", orthorhombic, 0.8, 64});
    const double edges[] = {orthorhombic.a, orthorhombic.b, orthorhombic.c};
    long pairs = -1, check_pairs = -1;
    for (const std::array<int, 3>& order :
         {std::array<int, 3>{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {1, 0, 2}, {0, 2, 1}, {2, 1, 0}}) {
        SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) +
                     std::to_string(order[2]));
        std::vector<IndexedObservation> turned = data;
        for (IndexedObservation& o : turned)
            o.hkl = {o.hkl[order[0]], o.hkl[order[1]], o.hkl[order[2]]};
        const CellParameters cell{edges[order[0]], edges[order[1]], edges[order[2]], 90, 90, 90};
        const auto a = analyse_symmetry(turned, cell, "");
        ASSERT_TRUE(a);
        const JobSymmetryCheck check = check_by_hall(turned, cell, "P 21 21 21");
        if (pairs < 0) {
            pairs = a->statistics.l_pairs;
            check_pairs = check.statistics.l_pairs;
            EXPECT_GT(pairs, 1000);
        }
        EXPECT_EQ(a->statistics.l_pairs, pairs);
        EXPECT_EQ(check.statistics.l_pairs, check_pairs);
    }
}
