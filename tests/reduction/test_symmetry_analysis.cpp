// The symmetry analysis on synthetic data whose answer is known: intensities drawn from
// Wilson's distributions for the unique reflections of a group, spread over all their
// equivalents, absences left at zero, each with a measurement error.
#include "reduction/symmetry_check/analysis.h"
#include "reduction/symmetry_check/symmetry_report.h"
#include "reduction/symmetry_check/weighted_mean.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <gemmi/symmetry.hpp>
#include <gemmi/unitcell.hpp>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <random>

using namespace komavil;
using namespace komavil::reduction;

namespace {

struct Synthetic {
    std::string group;
    CellParameters cell;
    double d_min = 1.0;
    unsigned seed = 1;
    double i_over_sigma = 0;               // 0: errors of 3 % plus 1 on a mean intensity of 100
    const IndexMatrix* twin_law = nullptr; // h_2 = M h, with `twin_fraction`
    double twin_fraction = 0;
    double anomalous = 0; // I(h) and I(-h) differ by twice this share of I
};

std::vector<IndexedObservation> synthesize(const Synthetic& s) {
    const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_name(s.group);
    if (!sg)
        throw std::runtime_error("no group " + s.group);
    const gemmi::GroupOps ops = sg->operations();
    const gemmi::ReciprocalAsu asu(sg);
    const gemmi::UnitCell cell(s.cell.a, s.cell.b, s.cell.c, s.cell.alpha, s.cell.beta,
                               s.cell.gamma);
    std::mt19937 random(s.seed);
    std::exponential_distribution<double> acentric(0.01);
    std::normal_distribution<double> unit;
    std::map<gemmi::Op::Miller, double> intensity;
    auto true_intensity = [&](const gemmi::Op::Miller& h) {
        if (ops.is_systematically_absent(h))
            return 0.0;
        const auto [a, isym] = asu.to_asu(h, ops);
        // An even operation number reaches the asymmetric unit through the inversion: h is
        // then the Friedel mate's side.
        const double bijvoet = 1 + (isym % 2 == 0 ? -s.anomalous : s.anomalous);
        auto it = intensity.find(a);
        if (it == intensity.end()) {
            double i = acentric(random);
            if (ops.is_reflection_centric(a)) {
                const double e = unit(random);
                i = 100 * e * e;
            }
            it = intensity.emplace(a, i).first;
        }
        return it->second * (ops.is_reflection_centric(a) ? 1 : bijvoet);
    };
    const int hmax = static_cast<int>(s.cell.a / s.d_min) + 1;
    const int kmax = static_cast<int>(s.cell.b / s.d_min) + 1;
    const int lmax = static_cast<int>(s.cell.c / s.d_min) + 1;
    std::vector<IndexedObservation> out;
    for (int h = -hmax; h <= hmax; ++h)
        for (int k = -kmax; k <= kmax; ++k)
            for (int l = -lmax; l <= lmax; ++l) {
                const gemmi::Op::Miller m{h, k, l};
                if ((h == 0 && k == 0 && l == 0) ||
                    cell.calculate_1_d2(m) > 1 / (s.d_min * s.d_min))
                    continue;
                double i = true_intensity(m);
                if (s.twin_law) {
                    const IndexMatrix& t = *s.twin_law;
                    const gemmi::Op::Miller m2{t[0][0] * h + t[0][1] * k + t[0][2] * l,
                                               t[1][0] * h + t[1][1] * k + t[1][2] * l,
                                               t[2][0] * h + t[2][1] * k + t[2][2] * l};
                    i = (1 - s.twin_fraction) * i + s.twin_fraction * true_intensity(m2);
                }
                const double sigma = s.i_over_sigma > 0 ? 100 / s.i_over_sigma : 0.03 * i + 1;
                out.push_back({{h, k, l}, i + sigma * unit(random), sigma});
            }
    return out;
}

SymmetryAnalysis analyse(const Synthetic& s, const std::string& job = "") {
    auto a = analyse_symmetry(synthesize(s), s.cell, job);
    if (!a)
        throw std::runtime_error("no analysis");
    return *a;
}

} // namespace

// The first group of the ranking and its Laue class, from the absences and the statistics.
TEST(SymmetryAnalysis, FindsTheGroupOfSyntheticData) {
    struct Case {
        std::string group;
        CellParameters cell;
        std::string laue;
        int number;
    };
    const Case cases[] = {
        {"P 1", {7.1, 8.3, 9.7, 81, 77, 68}, "-1", 1},
        {"P -1", {7.1, 8.3, 9.7, 81, 77, 68}, "-1", 2},
        {"P 1 21 1", {6.2, 9.1, 7.4, 90, 103, 90}, "2/m", 4},
        {"P 1 21/c 1", {6.2, 9.1, 7.4, 90, 103, 90}, "2/m", 14},
        {"P 21 21 21", {5.9, 8.7, 11.3, 90, 90, 90}, "mmm", 19},
        {"P b c a", {9.9, 8.7, 11.3, 90, 90, 90}, "mmm", 61},
        {"C 1 2/c 1", {12.1, 7.3, 9.8, 90, 108, 90}, "2/m", 15},
        {"A b a 2", {6.1, 8.9, 10.3, 90, 90, 90}, "mmm", 41},
        {"B 1 1 2/b", {6.2, 7.4, 9.1, 90, 90, 103}, "2/m", 15},
        {"I m m m", {6.1, 8.9, 10.3, 90, 90, 90}, "mmm", 71},
        {"I 41/a", {9.3, 9.3, 11.7, 90, 90, 90}, "4/m", 88},
        {"F d d d:2", {9.3, 10.6, 11.7, 90, 90, 90}, "mmm", 70},
        {"P 61", {7.7, 7.7, 12.1, 90, 90, 120}, "6/m", 169},
        {"R -3:H", {9.2, 9.2, 11.1, 90, 90, 120}, "-3", 148},
        {"P -3 1 c", {7.7, 7.7, 12.1, 90, 90, 120}, "-31m", 163},
        {"P 3 1 c", {7.7, 7.7, 12.1, 90, 90, 120}, "-31m", 159},
        {"P a -3", {9.1, 9.1, 9.1, 90, 90, 90}, "m-3", 205},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        const SymmetryAnalysis a = analyse({c.group, c.cell, 0.9, 3});
        ASSERT_FALSE(a.laue_classes.empty());
        EXPECT_EQ(a.laue_classes[0].symbol, c.laue);
        EXPECT_GT(a.laue_classes[0].score, 0.9);
        ASSERT_FALSE(a.space_groups.empty());
        EXPECT_EQ(a.space_groups[0].number, c.number)
            << a.space_groups[0].name << "; " << a.verdict;
        EXPECT_FALSE(a.space_groups[0].reindexed);
        // True Wilson intensities, centred lattices and axial reflections included, hold no
        // outlier.
        EXPECT_EQ(a.outliers, 0);
    }
}

// A rhombohedral lattice in the reverse setting (h, k, l of the obverse one as -h, -k, l) is
// found and taken to the obverse setting that the tables use.
TEST(SymmetryAnalysis, AReverseRhombohedralLatticeIsTakenToTheObverseSetting) {
    const CellParameters cell{9.2, 9.2, 11.1, 90, 90, 120};
    std::vector<IndexedObservation> data = synthesize({"R -3:H", cell, 0.9, 8});
    for (IndexedObservation& o : data)
        o.hkl = {-o.hkl[0], -o.hkl[1], o.hkl[2]};
    const auto a = analyse_symmetry(data, cell, "");
    ASSERT_TRUE(a && !a->space_groups.empty());
    EXPECT_EQ(a->space_groups[0].number, 148);
    EXPECT_TRUE(a->space_groups[0].reindexed);
    for (const CentringTest& t : a->centrings) {
        if (t.centring == "R reverse") {
            EXPECT_GT(t.probability, 0.99);
        }
        if (t.centring == "R obverse") {
            EXPECT_LT(t.probability, 0.01);
        }
    }
}

// A C-centred monoclinic crystal given in a primitive cell (h' = (h + k) / 2, (h - k) / 2, -l)
// comes back in the reference setting, C 1 2/c 1 with its obtuse angle, whatever the cell: a
// long conventional a, an oblique primitive cell, an angle far from 90 degrees.
TEST(SymmetryAnalysis, APrimitiveCellIsReindexedToTheReferenceSetting) {
    const CellParameters cells[] = {
        {12.1, 7.3, 9.8, 90, 108, 90},  {9.8, 7.3, 12.1, 90, 108, 90},
        {15.2, 5.1, 8.3, 90, 95, 90},   {20.1, 6.3, 6.9, 90, 125, 90},
        {7.1, 12.3, 13.5, 90, 100, 90}, {25.3, 8.1, 14.6, 90, 131, 90},
    };
    auto volume = [](const CellParameters& x) {
        return gemmi::UnitCell(x.a, x.b, x.c, x.alpha, x.beta, x.gamma).volume;
    };
    for (const CellParameters& conventional : cells) {
        SCOPED_TRACE(std::to_string(conventional.a) + " " + std::to_string(conventional.beta));
        std::vector<IndexedObservation> data;
        // The C-centring absences have no index in the primitive cell.
        for (IndexedObservation o : synthesize({"C 1 2/c 1", conventional, 0.9, 5}))
            if ((o.hkl[0] + o.hkl[1]) % 2 == 0) {
                const Miller h = o.hkl;
                o.hkl = {(h[0] + h[1]) / 2, (h[0] - h[1]) / 2, -h[2]};
                data.push_back(o);
            }
        // Its axes (a + b) / 2, (a - b) / 2, -c.
        const gemmi::UnitCell c(conventional.a, conventional.b, conventional.c, conventional.alpha,
                                conventional.beta, conventional.gamma);
        const gemmi::Vec3 a1 = c.orth.mat.multiply({0.5, 0.5, 0});
        const gemmi::Vec3 a2 = c.orth.mat.multiply({0.5, -0.5, 0});
        const gemmi::Vec3 a3 = c.orth.mat.multiply({0, 0, -1});
        auto angle = [](const gemmi::Vec3& x, const gemmi::Vec3& y) {
            return gemmi::deg(std::acos(x.cos_angle(y)));
        };
        const CellParameters primitive{a1.length(),   a2.length(),   a3.length(),
                                       angle(a2, a3), angle(a1, a3), angle(a1, a2)};
        const auto a = analyse_symmetry(data, primitive, "");
        ASSERT_TRUE(a && !a->space_groups.empty());
        const SpaceGroupScore& best = a->space_groups[0];
        EXPECT_EQ(best.name, "C 1 2/c 1") << a->verdict;
        EXPECT_TRUE(best.reindexed);
        EXPECT_EQ(a->laue_classes[0].group, "C 1 2/m 1");
        // A monoclinic cell of twice the volume, b unique, beta obtuse.
        const CellParameters& found = best.cell;
        EXPECT_NEAR(volume(found), 2 * volume(primitive), 0.1);
        EXPECT_NEAR(found.alpha, 90, 0.01);
        EXPECT_NEAR(found.gamma, 90, 0.01);
        EXPECT_GT(found.beta, 90);
        EXPECT_NEAR(found.b, conventional.b, 0.01);
        // Every primitive index becomes a whole index of the C cell with h + k even.
        const IndexMatrix& m = best.reindex;
        for (std::size_t i = 0; i < data.size(); i += 97) {
            const Miller& h = data[i].hkl;
            const Miller n{m[0][0] * h[0] + m[0][1] * h[1] + m[0][2] * h[2],
                           m[1][0] * h[0] + m[1][1] * h[1] + m[1][2] * h[2],
                           m[2][0] * h[0] + m[2][1] * h[1] + m[2][2] * h[2]};
            EXPECT_EQ((n[0] + n[1]) % 2, 0);
        }
    }
}

// P 4 twinned by (k, h, -l), which 4/m lacks and 4/mmm has: the law is offered with its
// fraction, at high and at low I/sigma.
TEST(SymmetryAnalysis, AMerohedralTwinIsOfferedWithItsFraction) {
    const IndexMatrix law{{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
    for (double i_over_sigma : {0.0, 3.0}) {
        SCOPED_TRACE(i_over_sigma);
        Synthetic s{"P 4", {8.3, 8.3, 11.9, 90, 90, 90}, 0.8, 9, i_over_sigma, &law, 0.2};
        const SymmetryAnalysis a = analyse(s);
        ASSERT_FALSE(a.space_groups.empty());
        EXPECT_EQ(a.laue_classes[0].symbol, "4/m");
        ASSERT_EQ(a.twin_laws.size(), 1u) << a.verdict;
        const TwinLawCandidate& t = a.twin_laws[0];
        EXPECT_NEAR(t.obliquity, 0, 1e-6);
        EXPECT_NEAR(t.H_alpha, 0.2, i_over_sigma > 0 ? 0.05 : 0.03);
        EXPECT_NEAR(t.Britton_alpha, 0.2, i_over_sigma > 0 ? 0.05 : 0.03);
        EXPECT_LT(a.statistics.mean_abs_L, 0.49);
    }
}

// Centric against acentric: P -1 and P 1 have the same absences (none); only E statistics tell
// them apart, and then decisively.
TEST(SymmetryAnalysis, IntensityStatisticsTellCentricFromAcentric) {
    const CellParameters cell{7.1, 8.3, 9.7, 81, 77, 68};
    const SymmetryAnalysis centric = analyse({"P -1", cell, 0.8, 21});
    const SymmetryAnalysis acentric = analyse({"P 1", cell, 0.8, 22});
    EXPECT_NEAR(centric.statistics.mean_abs_E2_minus_1, 0.968, 0.05);
    EXPECT_NEAR(acentric.statistics.mean_abs_E2_minus_1, 0.736, 0.05);
    EXPECT_NEAR(acentric.statistics.mean_abs_L, 0.5, 0.03);
    EXPECT_NEAR(acentric.statistics.mean_L2, 1.0 / 3, 0.03);
    EXPECT_GT(centric.statistics.centrosymmetric_probability, 0.99);
    EXPECT_LT(acentric.statistics.centrosymmetric_probability, 0.01);
    EXPECT_GT(centric.space_groups[0].score, 0.99);
    EXPECT_GT(acentric.space_groups[0].score, 0.99);
}

// Friedel mates measured apart and different say that there is no centre of symmetry.
TEST(SymmetryAnalysis, AnAnomalousDifferenceRulesOutACentreOfSymmetry) {
    const CellParameters cell{5.9, 8.7, 11.3, 90, 90, 90};
    Synthetic s{"P 21 21 21", cell, 0.8, 31};
    EXPECT_FALSE(analyse(s).statistics.anomalous_significant);
    s.anomalous = 0.1;
    const SymmetryAnalysis a = analyse(s);
    EXPECT_GT(a.statistics.anomalous_pairs, 500);
    EXPECT_GT(a.statistics.anomalous_signal, 1.5);
    EXPECT_TRUE(a.statistics.anomalous_significant);
    EXPECT_LT(a.statistics.centrosymmetric_probability, 1e-5);
    const SymmetryAnalysis centric = analyse({"P -1", {7.1, 8.3, 9.7, 81, 77, 68}, 0.8, 21});
    EXPECT_FALSE(centric.statistics.anomalous_significant);
    EXPECT_NEAR(centric.statistics.anomalous_signal, 0.798, 0.1);
}

// A handful of strong violations among hundreds of absent reflections does not overturn a
// condition; a zone half of whose reflections are present does; residuals of 1-3 % of the
// row's mean hold it even far above their sigma; noise that hides the difference leaves it open.
TEST(AbsenceProbability, StandsStraysAndResidualsButNotAHalf) {
    std::mt19937 random(4);
    std::normal_distribution<double> unit;
    std::exponential_distribution<double> exponential(1);
    auto of = [&](int n, double sigma, double expected, const std::function<double(int)>& truth) {
        std::vector<AbsenceEvidence> out;
        for (int i = 0; i < n; ++i)
            out.push_back({truth(i) + sigma * unit(random), sigma, expected});
        return out;
    };
    std::vector<AbsenceEvidence> strays = of(724, 1, 10, [](int) { return 0.0; });
    for (int i = 0; i < 6; ++i)
        strays.push_back({20.0 + 10 * i, 1, 10});
    const auto half = of(300, 1, 10, [&](int i) { return i % 2 ? 0.0 : 10 * exponential(random); });
    const auto all_present = of(300, 1, 10, [&](int) { return 10 * exponential(random); });
    // The real P 21 row: residuals of 1-3 % of a mean of 62 sigma, half of them above 3 sigma.
    const auto residual =
        of(10, 1, 300, [&](int) { return 300 * (0.01 + 0.02 * (random() % 100) / 100.0); });
    // Weak data: the present mean within the noise.
    const auto weak =
        of(10, 1, 0.5, [&](int i) { return i % 2 ? 0.0 : 0.5 * exponential(random); });
    EXPECT_GT(absence_probability(strays), 0.99);
    EXPECT_LT(absence_probability(half), 0.01);
    EXPECT_LT(absence_probability(all_present), 0.01);
    // Ten reflections alone cannot rule out that one in ten is present.
    EXPECT_GT(absence_probability(residual), 0.9);
    const double open = absence_probability(weak);
    EXPECT_GT(open, 0.2);
    EXPECT_LT(open, 0.8);
    EXPECT_DOUBLE_EQ(absence_probability({}), 0.5);
    // Few reflections give a moderate answer.
    const double few = absence_probability({{0.3, 1, 10}, {-0.5, 1, 10}});
    EXPECT_GT(few, 0.6);
    EXPECT_LT(few, 0.99);
}

// Screw axes of opposite hand have the same absences: the pair is named, with equal scores.
TEST(SymmetryAnalysis, NamesTheEnantiomorphThatIntensitiesCannotTellApart) {
    const SymmetryAnalysis a = analyse({"P 61", {7.7, 7.7, 12.1, 90, 90, 120}, 0.9, 3});
    ASSERT_GE(a.space_groups.size(), 2u);
    EXPECT_EQ(a.space_groups[0].name, "P 61");
    EXPECT_EQ(a.space_groups[0].enantiomorph, "P 65");
    EXPECT_EQ(a.space_groups[1].name, "P 65");
    EXPECT_NEAR(a.space_groups[0].score, a.space_groups[1].score, 1e-9);
    EXPECT_NE(a.verdict.find("or its enantiomorph P 65"), std::string::npos) << a.verdict;
    // The 6_1 axis: 00l absent unless l = 6n, which implies the conditions of the 2_1 and 3_1
    // axes it holds; they are not named again.
    EXPECT_EQ(a.space_groups[0].conditions, std::vector<std::string>{"00l: l = 6n"});
}

// A rotation axis and a mirror perpendicular to it give the same absences and statistics.
TEST(SymmetryAnalysis, SaysWhichGroupsTie) {
    const SymmetryAnalysis a = analyse({"P 3 2 1", {7.7, 7.7, 12.1, 90, 90, 120}, 0.9, 3});
    ASSERT_GE(a.space_groups.size(), 2u);
    EXPECT_EQ(a.space_groups[0].name, "P 3 2 1");
    EXPECT_NE(a.verdict.find("with P 3 m 1 as likely"), std::string::npos) << a.verdict;
}

TEST(SymmetryAnalysis, TellsWhereTheJobsGroupStands) {
    const Synthetic s{"P 1 21/c 1", {6.2, 9.1, 7.4, 90, 103, 90}, 0.9, 3};
    EXPECT_EQ(analyse(s, "P 21/c").job_rank, 1);
    EXPECT_GT(analyse(s, "P 21/m").job_rank, 1);
    const SymmetryAnalysis wrong = analyse(s, "P 2 2 2");
    EXPECT_EQ(wrong.job_rank, 0);
    EXPECT_NE(wrong.verdict.find("is not among them"), std::string::npos) << wrong.verdict;
}

// Inverse-variance means over the whole range of a double: 1 / sigma^2 alone overflows or
// vanishes at the ends, and gave 0 / 0.
TEST(WeightedMean, StaysFiniteForSigmasAtTheEndsOfADouble) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> observations; // I, sigma
        double mean;
        double sigma;
    };
    const Case cases[] = {
        {"ordinary",
         {{100, 2}, {110, 4}},
         (100 / 4.0 + 110 / 16.0) / (1 / 4.0 + 1 / 16.0),
         1 / std::sqrt(1 / 4.0 + 1 / 16.0)},
        {"two huge sigmas alone", {{3, 1e300}, {5, 1e300}}, 4, 1e300 / std::sqrt(2.0)},
        {"a huge sigma beside a usual one", {{1e300, 1e300}, {7, 2}}, 7, 2},
        {"a tiny sigma first", {{7, 1e-300}, {1e6, 1}}, 7, 1e-300},
        {"a tiny sigma last", {{1e6, 1}, {7, 1e-300}}, 7, 1e-300},
        {"opposite ends of a double", {{-1e300, 1e-300}, {1e300, 1e300}}, -1e300, 1e-300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WeightedMean m;
        for (const auto& [i, sigma] : c.observations)
            m.add(i, sigma);
        EXPECT_DOUBLE_EQ(m.mean(), c.mean);
        EXPECT_DOUBLE_EQ(m.sigma(), c.sigma);
        // Two partial means combined give the same.
        double mean = 0, weight = 0, other_mean = 0, other_weight = 0;
        std::int16_t exponent = 0, other_exponent = 0;
        add_weighted(c.observations[0].first, c.observations[0].second, mean, weight, exponent);
        add_weighted(c.observations[1].first, c.observations[1].second, other_mean, other_weight,
                     other_exponent);
        combine_weighted(other_mean, other_weight, other_exponent, mean, weight, exponent);
        EXPECT_DOUBLE_EQ(mean, c.mean);
        EXPECT_DOUBLE_EQ(weighted_sigma(weight, exponent), c.sigma);
    }
}

// One absurd observation among two thousand, or two with an absurd sigma, leaves the group as
// it was and every figure a number; what a run refuses never reaches the figures.
TEST(SymmetryAnalysis, AnAbsurdObservationOverturnsNothing) {
    const Synthetic s{"P 1 21/c 1", {6.2, 9.1, 7.4, 90, 103, 90}, 0.9, 3};
    const std::vector<IndexedObservation> clean = synthesize(s);
    ASSERT_GT(clean.size(), 2000u);
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> replaced; // I, sigma of observations 1000, ...
        long outliers;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"I = 9.7e12", {{9.7e12, 1}}, 1},
        {"I = -9.7e12", {{-9.7e12, 1}}, 1},
        // Its weight is nothing beside its Friedel mate's.
        {"I and sigma 1e300", {{1e300, 1e300}}, 0},
        {"two sigmas of 1e300", {{3, 1e300}, {5, 1e300}}, 0},
        {"I beyond what a run merges", {{1e301, 1}}, 0},
        {"I not a number", {{nan, 1}}, 0},
        {"sigma zero", {{1e12, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<IndexedObservation> data = clean;
        for (std::size_t k = 0; k < c.replaced.size(); ++k) {
            data[1000 + 1000 * k].intensity = c.replaced[k].first;
            data[1000 + 1000 * k].sigma = c.replaced[k].second;
        }
        const auto a = analyse_symmetry(data, s.cell, "P 21/c");
        ASSERT_TRUE(a && !a->space_groups.empty());
        EXPECT_EQ(a->space_groups[0].number, 14) << a->verdict;
        EXPECT_EQ(a->laue_classes[0].symbol, "2/m");
        EXPECT_EQ(a->job_rank, 1);
        EXPECT_EQ(a->outliers, c.outliers);
        EXPECT_EQ(a->verdict.find("nan"), std::string::npos) << a->verdict;
        for (const SpaceGroupScore& g : a->space_groups)
            EXPECT_TRUE(std::isfinite(g.score) && std::isfinite(g.mean_i_over_sigma)) << g.name;
        for (const LaueClassScore& l : a->laue_classes)
            EXPECT_TRUE(std::isfinite(l.score)) << l.symbol;
        for (const RotationScore& r : a->rotations)
            EXPECT_TRUE(std::isfinite(r.cc) && std::isfinite(r.r) && std::isfinite(r.likelihood));
        for (const AbsenceCondition& x : a->conditions)
            EXPECT_TRUE(std::isfinite(x.probability) && std::isfinite(x.mean_i_over_sigma));
        const IntensityStatistics& st = a->statistics;
        for (double x : {st.mean_abs_E2_minus_1, st.mean_E4, st.centrosymmetric_probability,
                         st.mean_abs_L, st.anomalous_signal, a->expected_cc})
            EXPECT_TRUE(std::isfinite(x));
        EXPECT_FALSE(st.anomalous_significant);
    }
    // Nothing but what a run refuses leaves nothing to analyse.
    std::vector<IndexedObservation> refused(clean.begin(), clean.begin() + 100);
    for (IndexedObservation& o : refused)
        o.sigma = -1;
    const auto none = analyse_symmetry(refused, s.cell, "");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->unique, 0);
}
