// Numbers at the edges of what a double holds, and matrices as the job file keeps them: no NaN
// or infinity reaches a result file, and Rmerge is taken about the mean the field compares with.
#include "reduction/layouts/reflection_layouts.h"
#include "reduction/merging/merging.h"
#include "reduction/reduction.h"
#include "reduction/statistics/statistics.h"
#include "reduction/transform.h"
#include "reduction/writers/writers.h"

#include <cmath>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

using namespace komavil;
using namespace komavil::reduction;

namespace {

struct Obs {
    double intensity, sigma;
};

MergedReflection merge_values(const std::vector<Obs>& values) {
    std::vector<Observation> obs;
    for (const Obs& v : values)
        obs.push_back({0, 0, v.intensity, v.sigma});
    MergedReflection m;
    m.count = static_cast<std::uint32_t>(obs.size());
    merge_group(obs.data(), m);
    return m;
}

bool finite(const MergedReflection& m) {
    return std::isfinite(m.intensity) && std::isfinite(m.sigma) &&
           std::isfinite(m.sigma_internal) && std::isfinite(m.sigma_external) && m.sigma > 0;
}

JobParams p1_job() {
    JobParams p;
    p.cell_given = true;
    p.cel = {10, 10, 10};
    p.ang = {90, 90, 90};
    p.spgr = "P 1";
    return p;
}

Reduction reduce_text(const JobParams& p, int code, const std::string& text) {
    std::string why;
    const auto symmetry = Symmetry::find(
        p.spgr.str(), {p.cel[0], p.cel[1], p.cel[2], p.ang[0], p.ang[1], p.ang[2]}, why);
    return reduce(p, *layout_for(code), read_reflections(text, *layout_for(code)),
                  symmetry ? &*symmetry : nullptr);
}

// A number printed as NaN or infinity, in any of the forms printf and streams give.
bool has_nan_or_inf(const std::string& text) {
    static const std::regex word(R"((^|[^A-Za-z])[-+]?(nan|inf|infinity)([^A-Za-z]|$))",
                                 std::regex::icase);
    return std::regex_search(text, word);
}

} // namespace

// Groups whose direct sums leave the range of a double, each with what its merge must give.
TEST(ExtremeValues, EveryFiniteGroupMergesToFiniteFigures) {
    struct Case {
        const char* what;
        std::vector<Obs> obs;
        double mean; // the expected <I>, to 1e-9 relative
    };
    const Case cases[] = {
        {"a sigma whose square is 0", {{100, 1e-200}}, 100},
        {"intensities whose weighted sums overflow", {{1e160, 1}, {1e160, 1}}, 1e160},
        {"one of them without the other's weight", {{1e160, 1}, {3e160, 2}}, 0},
        {"tiny and huge sigmas together", {{50, 1e-200}, {70, 1e200}}, 50},
        {"all weak and tiny", {{1e-300, 1e-290}, {2e-300, 1e-290}}, 1.5e-300},
        {"intensities near the limit", {{1e300, 1e290}, {-1e300, 1e290}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MergedReflection m = merge_values(c.obs);
        EXPECT_TRUE(finite(m)) << m.intensity << ' ' << m.sigma;
        if (c.mean != 0) {
            EXPECT_NEAR(m.intensity / c.mean, 1, 1e-9);
        }
    }
    // 1e160 and 3e160 with weights I/sigma^2 of 1e160 and 0.75e160: the weighted mean.
    const MergedReflection two = merge_values({{1e160, 1}, {3e160, 2}});
    EXPECT_NEAR(two.intensity / ((1e160 * 1 + 3e160 * 0.75) / 1.75), 1, 1e-12);
    EXPECT_NEAR(two.sigma_internal / (1 / std::sqrt(1 + 0.25)), 1, 1e-12);
}

// The groups of ordinary data merge as they always did, to the last bit.
TEST(ExtremeValues, OrdinaryGroupsKeepTheirDirectSums) {
    const MergedReflection m = merge_values({{100, 10}, {10, 5}});
    EXPECT_EQ(m.intensity, (100 * 1.0 + 10 * 0.6) / 1.6);
    EXPECT_EQ(m.sigma_internal, 1 / std::sqrt(1 / 100.0 + 1 / 25.0));
}

// The lines of the review, through the whole run: NAME.int, NAME.out and NAME.cif hold no NaN
// or infinity, and NAME.int reads back.
TEST(ExtremeValues, NoNanOrInfinityReachesAResultFile) {
    const JobParams p = p1_job();
    const std::string text = "6 0 0 100 1e-200\n"
                             "3 0 0 1e160 1\n3 0 0 2e160 1\n"
                             "2 0 0 1e299 1\n"
                             "1 0 0 5e300 1\n"  // too large to merge
                             "1 1 0 5 1e-305\n" // I/sigma too large
                             "1 1 1 1e-300 1e-300\n";
    const Reduction r = reduce_text(p, 1, text);
    const std::string ints = intensity_file(r, *layout_for(1));
    const std::string listing = listing_file("job", p, *layout_for(1), r);
    const std::string cif = cif_file("job", p, r);
    EXPECT_FALSE(has_nan_or_inf(ints)) << ints;
    EXPECT_FALSE(has_nan_or_inf(listing)) << listing;
    EXPECT_FALSE(has_nan_or_inf(cif)) << cif;
    EXPECT_EQ(r.too_large, 2);
    EXPECT_NE(rejection_file(r).find("line 5: intensity, sigma or I/sigma too large to merge"),
              std::string::npos);

    // Every merged value reads back as what was merged.
    const ReflectionData back = read_reflections(ints, *layout_for(1));
    ASSERT_TRUE(back.rejected.empty()) << back.rejected.front().reason;
    ASSERT_EQ(back.reflections.size(), r.merged.reflections.size());
    for (const Reflection& b : back.reflections) {
        bool found = false;
        for (const MergedReflection& m : r.merged.reflections)
            if (m.hkl[0] == b.hkl[0] && m.hkl[1] == b.hkl[1] && m.hkl[2] == b.hkl[2]) {
                found = true;
                // Four decimals, or E notation where the column cannot hold the value.
                EXPECT_NEAR(b.intensity, m.intensity, 1e-4 + 1e-6 * std::fabs(m.intensity));
            }
        EXPECT_TRUE(found);
    }
}

// A scale factor that takes a value past the largest double rejects it with its reason.
TEST(ExtremeValues, AScaleThatOverflowsRejectsRatherThanMerges) {
    JobParams p = p1_job();
    p.scale_given = true;
    p.scal_fact = 1e30f;
    const Reduction r = reduce_text(p, 1, "1 0 0 1e290 1e285\n1 0 0 10 1\n");
    EXPECT_EQ(r.too_large, 1);
    ASSERT_EQ(r.merged.reflections.size(), 1u);
    EXPECT_TRUE(std::isfinite(r.merged.reflections[0].intensity));
}

// Rmerge, Rmeas and Rpim about the 1/sigma^2 weighted mean of each group: 100 (1), 200 (1) and
// 600 (3) have the mean 366.67 / 2.111 = 173.68, not the plain 300.
TEST(ExtremeValues, RmergeIsAboutTheWeightedMean) {
    Observations obs;
    const Miller hkl{1, 2, 3};
    obs.add(pack_key(hkl, false), 100, 1, 0);
    obs.add(pack_key(hkl, false), 200, 1, 1);
    obs.add(pack_key(hkl, false), 600, 3, 2);
    Merged merged = merge(obs);
    merged.reflections[0].inv_d2 = 0.1;
    const Statistics st = compute_statistics(merged, {}, {0.2});
    const double mean = (100 + 200 + 600 / 9.0) / (2 + 1 / 9.0);
    const double deviation = std::fabs(100 - mean) + std::fabs(200 - mean) + std::fabs(600 - mean);
    EXPECT_NEAR(st.overall.r_merge, deviation / 900, 1e-12);
    EXPECT_NEAR(st.overall.r_meas, std::sqrt(1.5) * deviation / 900, 1e-12);
    EXPECT_NEAR(st.overall.r_pim, std::sqrt(0.5) * deviation / 900, 1e-12);
    // R_int keeps the refinement program's weights.
    const MergedReflection& m = merged.reflections[0];
    EXPECT_NEAR(st.overall.r_int,
                (std::fabs(100 - m.intensity) + std::fabs(200 - m.intensity) +
                 std::fabs(600 - m.intensity)) /
                    900,
                1e-12);
}

// Matrices as the job file keeps them, four decimals: fractions of small denominators are
// taken exactly, anything else as it is.
TEST(ExactFractions, FourDecimalMatricesAreTakenAsTheFractionsTheyStandFor) {
    struct Case {
        Mat3 saved;
        bool changed;
        std::array<double, 3> first_row;
    };
    const Case cases[] = {
        {{{{0.6667f, 0.3333f, 0.3333f},
           {-0.3333f, 0.3333f, 0.3333f},
           {-0.3333f, -0.6667f, 0.3333f}}},
         true,
         {2.0 / 3, 1.0 / 3, 1.0 / 3}},
        {{{{0.1667f, -0.8333f, 0.125f}, {1, 0, 0}, {0, 0, 1}}}, true, {1.0 / 6, -5.0 / 6, 0.125}},
        {{{{1, 0, 0}, {0, -1, 0}, {0, 0, 0.5f}}}, false, {1, 0, 0}},
        // 0.4 is no fraction of those denominators: the matrix stays as saved.
        {{{{0.4f, 0.3333f, 0}, {0, 1, 0}, {0, 0, 1}}}, false, {0.4f, 0.3333f, 0}},
    };
    for (const Case& c : cases) {
        bool changed = false;
        const ExactMatrix m = exact_fractions(c.saved, changed);
        EXPECT_EQ(changed, c.changed);
        for (std::size_t j = 0; j < 3; ++j)
            EXPECT_DOUBLE_EQ(m[0][j], c.first_row[j]);
    }
    bool changed = false;
    EXPECT_EQ(fraction_text(exact_fractions(cases[0].saved, changed)),
              "2/3 1/3 1/3; -1/3 1/3 1/3; -1/3 -2/3 1/3");
}

// Hexagonal indices to rhombohedral ones with the matrix the form saves: every reflection whose
// rhombohedral indices are whole is kept, and the listing says how the matrix was taken.
TEST(ExactFractions, ARhombohedralTransformationKeepsItsReflections) {
    JobParams p = p1_job();
    p.transf_ind = true;
    p.transhkl = {
        {{0.6667f, 0.3333f, 0.3333f}, {-0.3333f, 0.3333f, 0.3333f}, {-0.3333f, -0.6667f, 0.3333f}}};
    std::string text;
    int kept = 0;
    for (int h = -60; h <= 60; h += 3)
        for (int k = -9; k <= 9; ++k)
            for (int l = -20; l <= 20; l += 5)
                if ((-h + k + l) % 3 == 0 && (h != 0 || k != 0 || l != 0)) { // obverse
                    text += std::to_string(h) + ' ' + std::to_string(k) + ' ' + std::to_string(l) +
                            " 100 5\n";
                    ++kept;
                }
    const Reduction r = reduce_text(p, 1, text);
    EXPECT_EQ(r.not_whole, 0);
    EXPECT_EQ(static_cast<int>(r.merged.observations.size()), kept);
    EXPECT_TRUE(r.exact_transform);
    EXPECT_NE(listing_file("job", p, *layout_for(1), r)
                  .find("taken as the exact fractions 2/3 1/3 1/3; -1/3 1/3 1/3; -1/3 -2/3 1/3"),
              std::string::npos);
}
