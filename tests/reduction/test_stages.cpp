// Each stage of the reduction on a handful of reflections: symmetry, equivalence, merging and
// the statistics.
#include "reduction/merging/merging.h"
#include "reduction/statistics/statistics.h"
#include "reduction/symmetry/equivalence.h"
#include "reduction/symmetry/symmetry.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>

using namespace komavil::reduction;

namespace {

const CellParameters monoclinic{5, 6, 7, 90, 100, 90};
const CellParameters orthorhombic{5, 6, 7, 90, 90, 90};

Symmetry group(const std::string& name, const CellParameters& cell = orthorhombic) {
    std::string why;
    auto s = Symmetry::find(name, cell, why);
    if (!s)
        throw std::runtime_error(why);
    return std::move(*s);
}

Reflection reflection(int line, Miller hkl, double intensity, double sigma) {
    Reflection r;
    r.line = line;
    r.hkl = {double(hkl[0]), double(hkl[1]), double(hkl[2])};
    r.intensity = intensity;
    r.sigma = sigma;
    return r;
}

} // namespace

// Space groups as users type them, each with the group it must find.
TEST(Symmetry, FindsTheGroupOfEveryUsualSpelling) {
    struct Case {
        std::string text;
        CellParameters cell;
        std::string name;
        int number;
    };
    const CellParameters hexagonal{10, 10, 12, 90, 90, 120};
    const CellParameters rhombohedral{8, 8, 8, 75, 75, 75};
    const CellParameters cubic{5, 5, 5, 90, 90, 90};
    const Case cases[] = {
        {"P 21/c", monoclinic, "P 1 21/c 1", 14},
        {"P21/c", monoclinic, "P 1 21/c 1", 14},
        {"P 1 21/c 1", monoclinic, "P 1 21/c 1", 14},
        {"P2(1)/c", monoclinic, "P 1 21/c 1", 14},
        {"  p21/c ", monoclinic, "P 1 21/c 1", 14},
        {"P21/n", monoclinic, "P 1 21/n 1", 14},
        {"14", monoclinic, "P 1 21/c 1", 14},
        {"P 21 21 21", orthorhombic, "P 21 21 21", 19},
        {"P2(1)2(1)2(1)", orthorhombic, "P 21 21 21", 19},
        {"R -3", hexagonal, "R -3:H", 148},
        {"R -3", rhombohedral, "R -3:R", 148},
        {"Fm-3m", cubic, "F m -3 m", 225},
        {"P 3 2 1", hexagonal, "P 3 2 1", 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Symmetry s = group(c.text, c.cell);
        EXPECT_EQ(s.info().name, c.name);
        EXPECT_EQ(s.info().number, c.number);
    }
    for (const std::string bad : {"", "P 7", "Q 1", "P21/c junk", "231"}) {
        std::string why;
        EXPECT_FALSE(Symmetry::find(bad, monoclinic, why)) << bad;
        EXPECT_NE(why.find("\"" + bad + "\" is not known"), std::string::npos) << why;
        EXPECT_NE(why.find("\"P2(1)/c\""), std::string::npos) << why;
    }
}

TEST(Symmetry, DescribesTheGroup) {
    const SpaceGroupInfo p21c = group("P 21/c", monoclinic).info();
    EXPECT_EQ(p21c.crystal_system, "monoclinic");
    EXPECT_EQ(p21c.laue_class, "2/m");
    EXPECT_TRUE(p21c.centrosymmetric);
    const SpaceGroupInfo c2 = group("C 2", monoclinic).info();
    EXPECT_EQ(c2.centring, 'C');
    EXPECT_EQ(c2.point_group, "2");
    EXPECT_FALSE(c2.centrosymmetric);
}

// In P 21 21 21: h00, 0k0, 00l odd are absent; Friedel mates meet in the Laue class and stay
// apart in the point group unless centric (the zones 0kl, h0l, hk0 of 222).
TEST(Equivalence, SetsAbsencesAsideAndKeepsFriedelMatesApartOnlyWithoutTheFriedelLaw) {
    const Symmetry s = group("P 21 21 21");
    const std::vector<Reflection> reflections = {
        reflection(1, {0, 0, 3}, 5, 1),   reflection(2, {0, 0, 4}, 50, 1),
        reflection(3, {1, 2, 3}, 10, 1),  reflection(4, {-1, -2, -3}, 12, 1),
        reflection(5, {-1, 2, 3}, 11, 1), reflection(6, {1, 2, 0}, 7, 1),
        reflection(7, {-1, -2, 0}, 8, 1),
    };
    for (bool friedel : {true, false}) {
        SCOPED_TRACE(friedel);
        const Equivalents eq = assign_equivalents(reflections, s, friedel, true);
        ASSERT_EQ(eq.absences.size(), 1u);
        EXPECT_EQ(eq.absences[0], 0u);
        ASSERT_EQ(eq.observations.size(), 6u);
        const auto key = [&](int line) { return eq.observations.key(std::size_t(line - 2)); };
        EXPECT_EQ(eq.observations[0].source, 1u);
        EXPECT_EQ(key(3) == key(4), friedel); // Friedel mates
        EXPECT_EQ(key(4), key(5));            // -1 -2 -3 and -1 2 3 by a two-fold axis
        EXPECT_EQ(key(6), key(7));            // centric: its own mate
    }
    const Equivalents eq = assign_equivalents(
        {reflection(1, {0, 0, 0}, 1, 1), reflection(2, {2, 0, 0}, 1, 1)}, s, true, true);
    ASSERT_EQ(eq.unusable.size(), 1u);
    EXPECT_EQ(eq.unusable[0].line, 1);
}

// An index measured again is taken as it was the first time, whichever way: absent again,
// or in the same group again; and its mate stays apart without the Friedel law even when
// the index itself has been seen before.
TEST(Equivalence, RepeatedIndicesFollowTheirFirstMeasurement) {
    const Symmetry s = group("P 21 21 21");
    const std::vector<Reflection> reflections = {
        reflection(1, {1, 2, 3}, 10, 1),   reflection(2, {0, 0, 3}, 5, 1),
        reflection(3, {-1, -2, -3}, 9, 1), reflection(4, {1, 2, 3}, 11, 1),
        reflection(5, {0, 0, 3}, 6, 1),    reflection(6, {-1, -2, -3}, 8, 1),
        reflection(7, {-4, 5, 6}, 1, 1),
    };
    const Equivalents eq = assign_equivalents(reflections, s, false, true);
    EXPECT_EQ(eq.absences, (std::vector<std::uint32_t>{1, 4}));
    ASSERT_EQ(eq.observations.size(), 5u);
    const auto key = [&](std::size_t i) { return eq.observations.key(i); };
    EXPECT_EQ(eq.observations[2].source, 3u);
    EXPECT_EQ(eq.observations[2].intensity, 11);
    EXPECT_EQ(key(0), key(2));
    EXPECT_EQ(key(1), key(3));
    EXPECT_NE(key(0), key(1));
    EXPECT_EQ(eq.index_min, (Miller{-4, -2, -3}));
    EXPECT_EQ(eq.index_max, (Miller{1, 5, 6}));
}

TEST(Merging, WeightsAndSigmasFollowTheRefinementProgram) {
    const Miller a{1, 2, 3}, b{0, 0, 2};
    Observations obs;
    obs.add(pack_key(a, false), 100, 10, 0); // I > 3 sigma: w = I/sigma^2 = 1
    obs.add(pack_key(b, false), 40, 4, 1);
    obs.add(pack_key(a, false), 10, 5, 2); // I < 3 sigma: w = 3/sigma = 0.6
    obs.add(pack_key(a, true), 70, 7, 3);  // the Friedel mate: its own group
    const Merged m = merge(obs);
    ASSERT_EQ(m.reflections.size(), 3u);
    const MergedReflection& single = m.reflections[0];
    EXPECT_EQ(single.hkl, b);
    EXPECT_DOUBLE_EQ(single.intensity, 40);
    EXPECT_DOUBLE_EQ(single.sigma, 4);
    EXPECT_EQ(single.sigma_external, 0);

    const MergedReflection& pair = m.reflections[1];
    EXPECT_EQ(pair.hkl, a);
    EXPECT_EQ(pair.count, 2u);
    EXPECT_NEAR(pair.intensity, (100 * 1 + 10 * 0.6) / 1.6, 1e-12);
    EXPECT_NEAR(pair.sigma_internal, 1 / std::sqrt(0.01 + 0.04), 1e-12);
    EXPECT_NEAR(pair.sigma_external, (33.75 + 56.25) / 2, 1e-12);
    EXPECT_DOUBLE_EQ(pair.sigma, pair.sigma_external);
    EXPECT_EQ(m.observations[pair.first].source, 0u); // in the order read
    EXPECT_EQ(m.observations[pair.first + 1].source, 2u);

    EXPECT_EQ(m.reflections[2].hkl, (Miller{-1, -2, -3})); // written as the mate it is
}

// Enough observations that they are placed block by block, their sources partly out of the
// order read (as later stages may add them): every group holds exactly its own observations,
// groups in key order and each in the order of its sources.
TEST(Merging, ManyObservationsLandInTheirGroupsInOrder) {
    Observations obs;
    std::map<std::uint64_t, std::vector<std::uint32_t>> expected;
    std::uint32_t state = 12345;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    const std::uint32_t n = 50000;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t r = next() >> 8;
        const Miller hkl{int(r % 7), int(r / 7 % 11) - 5, int(r / 77 % 5)};
        const std::uint64_t key = pack_key(hkl, r % 3 == 0);
        // The last thousand come in falling order of source.
        const std::uint32_t source = i < n - 1000 ? i : n - 1 - (i - (n - 1000));
        obs.add(key, double(source), 1, source);
        expected[key].push_back(source);
    }
    const Merged m = merge(obs);
    ASSERT_EQ(m.reflections.size(), expected.size());
    ASSERT_EQ(m.observations.size(), std::size_t(n));
    std::size_t g = 0;
    for (auto& [key, sources] : expected) {
        std::sort(sources.begin(), sources.end());
        const MergedReflection& r = m.reflections[g];
        ASSERT_EQ(r.key, key);
        ASSERT_EQ(r.count, sources.size());
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const Observation& o = m.observations[r.first + i];
            ASSERT_EQ(o.source, sources[i]);
            ASSERT_EQ(o.group, g);
            ASSERT_EQ(o.intensity, double(o.source)); // moved whole
        }
        ++g;
    }
}

TEST(Statistics, CorrelationOfKnownPairs) {
    EXPECT_NEAR(correlation({1, 2, 3, 4}, {2, 4, 6, 8}), 1, 1e-12);
    EXPECT_NEAR(correlation({1, 2, 3, 4}, {4, 3, 2, 1}), -1, 1e-12);
    EXPECT_NEAR(correlation({1, 2, 3}, {1, 3, 2}), 0.5, 1e-12);
    EXPECT_TRUE(std::isnan(correlation({1}, {1})));
    EXPECT_TRUE(std::isnan(correlation({1, 1}, {2, 3})));
}

// Every reflection of P 1 to 1.5 A measured twice, the second time a little stronger: the
// shells add up to the whole, completeness is full, and R, CC1/2 follow from the known spread.
TEST(Statistics, ShellTableOfAKnownDataSet) {
    const CellParameters cubic{10, 10, 10, 90, 90, 90};
    const Symmetry s = group("P 1", cubic);
    const double max_inv_d2 = 1 / (1.5 * 1.5);
    const auto possible = s.possible(max_inv_d2);
    std::vector<Reflection> reflections;
    int line = 0;
    for (int h = -7; h <= 7; ++h)
        for (int k = -7; k <= 7; ++k)
            for (int l = -7; l <= 7; ++l) {
                const Miller m{h, k, l};
                if (m == Miller{0, 0, 0} || s.inv_d2(m) > max_inv_d2 * (1 + 1e-9))
                    continue;
                const double intensity = 100 + 10 * h * h + 0.1 * k;
                reflections.push_back(reflection(++line, m, intensity, 1));
            }
    // Each index and its Friedel mate: two observations of each group under the Friedel law.
    const Equivalents eq = assign_equivalents(reflections, s, true, true);
    ASSERT_EQ(eq.observations.size(), 2 * possible.size());
    Merged merged = merge(eq.observations);
    assign_resolution(merged.reflections, s);
    std::vector<double> inv_d2;
    for (const auto& m : merged.reflections)
        inv_d2.push_back(m.inv_d2);
    const Statistics st = compute_statistics(merged, possible, s.shell_limits(inv_d2, shell_count));

    ASSERT_EQ(st.shells.size(), std::size_t(shell_count));
    long observations = 0, unique = 0;
    for (const Figures& f : st.shells) {
        observations += f.observations;
        unique += f.unique;
        EXPECT_DOUBLE_EQ(f.completeness, 1);
        EXPECT_DOUBLE_EQ(f.multiplicity, 2);
        EXPECT_GT(f.d_max, f.d_min);
    }
    EXPECT_EQ(observations, st.overall.observations);
    EXPECT_EQ(unique, long(possible.size()));
    EXPECT_GE(st.overall.d_min, 1.5);
    EXPECT_LT(st.overall.d_min, 1.51);
    // Shells of equal reciprocal volume: the cubes of 1/d of their limits step evenly.
    const double step = std::pow(1 / st.shells[1].d_min, 3) - std::pow(1 / st.shells[0].d_min, 3);
    EXPECT_NEAR(std::pow(1 / st.shells[5].d_min, 3) - std::pow(1 / st.shells[4].d_min, 3), step,
                1e-9);
    // Every group holds two: Rmeas = sqrt(2) Rmerge and Rpim = Rmerge.
    EXPECT_NEAR(st.overall.r_meas, std::sqrt(2) * st.overall.r_merge, 1e-12);
    EXPECT_NEAR(st.overall.r_pim, st.overall.r_merge, 1e-12);
    EXPECT_GT(st.overall.cc_half, 0.99);
    EXPECT_EQ(st.inconsistent, 0);
    EXPECT_EQ(eq.index_min, (Miller{-6, -6, -6}));
}

TEST(Statistics, InconsistentGroupsAndAbsencesAreSummarised) {
    const Symmetry s = group("P 1", {10, 10, 10, 90, 90, 90});
    std::vector<Reflection> reflections = {
        reflection(1, {1, 0, 0}, 100, 1), reflection(2, {-1, 0, 0}, 300, 1), // wildly apart
        reflection(3, {0, 1, 0}, 100, 10), reflection(4, {0, -1, 0}, 101, 10),
        reflection(5, {0, 0, 1}, 50, 10)};
    const Equivalents eq = assign_equivalents(reflections, s, true, true);
    Merged merged = merge(eq.observations);
    assign_resolution(merged.reflections, s);
    std::vector<double> inv_d2;
    for (const auto& m : merged.reflections)
        inv_d2.push_back(m.inv_d2);
    const Statistics st =
        compute_statistics(merged, s.possible(0.01), s.shell_limits(inv_d2, shell_count));
    EXPECT_EQ(st.inconsistent, 1);
    ASSERT_EQ(st.worst_inconsistent.size(), 1u);
    EXPECT_EQ(merged.reflections[st.worst_inconsistent[0]].count, 2u);

    const std::vector<Reflection> absent = {reflection(1, {0, 0, 1}, 1, 1),
                                            reflection(2, {0, 0, 3}, 40, 4),
                                            reflection(3, {0, 0, 5}, -2, 1)};
    const AbsenceSummary a = summarize_absences({0, 1, 2}, absent);
    EXPECT_EQ(a.count, 3);
    EXPECT_EQ(a.above_3_sigma, 1);
    EXPECT_NEAR(a.mean_i_over_sigma, 3, 1e-12);
    ASSERT_EQ(a.strongest.size(), 3u);
    EXPECT_EQ(a.strongest[0].line, 2);
}

TEST(Statistics, ThetaFromTheWavelength) {
    EXPECT_NEAR(theta_degrees(1 / (0.7540 * 0.7540), 0.71073), 28.12, 0.01);
    EXPECT_NEAR(theta_degrees(1, 2), 90, 1e-9);
    EXPECT_TRUE(std::isnan(theta_degrees(1, 3)));
}

// Every reflection to 1.2 A measured once: whatever the lattice, setting or Friedel treatment,
// the merged data fill the asymmetric unit that completeness counts against, no more and no
// less, and only the absences of the group are set aside.
TEST(Statistics, ACompleteDataSetIsCompleteInEveryKindOfGroup) {
    struct Case {
        std::string group;
        CellParameters cell;
    };
    const Case cases[] = {
        {"P 21/n", {6, 7, 8, 90, 97, 90}},    {"C 2/c", {12, 7, 9, 90, 105, 90}},
        {"P 43 21 2", {7, 7, 9, 90, 90, 90}}, {"I 41/a", {8, 8, 10, 90, 90, 90}},
        {"P 3 2 1", {7, 7, 9, 90, 90, 120}},  {"R -3", {9, 9, 11, 90, 90, 120}},
        {"R 3", {6, 6, 6, 80, 80, 80}},       {"P 63/m", {7, 7, 6, 90, 90, 120}},
        {"F m -3 m", {9, 9, 9, 90, 90, 90}},  {"P 1", {5, 6, 7, 80, 95, 100}},
    };
    const double max_inv_d2 = 1 / (1.2 * 1.2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        const Symmetry s = group(c.group, c.cell);
        const auto possible = s.possible(max_inv_d2);
        std::vector<Reflection> reflections;
        long absent = 0;
        const int n = 12;
        for (int h = -n; h <= n; ++h)
            for (int k = -n; k <= n; ++k)
                for (int l = -n; l <= n; ++l) {
                    const Miller m{h, k, l};
                    if (m == Miller{0, 0, 0} || s.inv_d2(m) > max_inv_d2)
                        continue;
                    absent += s.is_absent(m) ? 1 : 0;
                    reflections.push_back(reflection(int(reflections.size()) + 1, m, 100, 1));
                }
        for (bool friedel : {true, false}) {
            const Equivalents eq = assign_equivalents(reflections, s, friedel, true);
            EXPECT_EQ(long(eq.absences.size()), absent);
            Merged merged = merge(eq.observations);
            assign_resolution(merged.reflections, s);
            std::vector<double> inv_d2;
            for (const auto& m : merged.reflections)
                inv_d2.push_back(m.inv_d2);
            const Statistics st =
                compute_statistics(merged, possible, s.shell_limits(inv_d2, shell_count));
            EXPECT_EQ(st.overall.possible, long(possible.size()));
            EXPECT_DOUBLE_EQ(st.overall.completeness, 1) << friedel;
            if (!friedel) {
                EXPECT_DOUBLE_EQ(st.overall.completeness_friedel, 1);
            }
            // Equal intensities: no spread (or no group of two, in P 1 with mates apart).
            EXPECT_FALSE(st.overall.r_int > 0);
        }
    }
}
