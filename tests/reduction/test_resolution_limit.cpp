// The suggested resolution limits against answers known by construction: CC1/2 shells lying on
// a tanh curve of known middle and width (exactly, then with noise of a fixed seed), and
// <I/sigma> shells whose crossing of 2 is worked out by hand.
#include "reduction/statistics/resolution_limit.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

using namespace komavil::reduction;

namespace {

// Shells of equal width in 1/d^2 from s = 0.05 to `s_max`, each with `value(middle)`.
template <class F> std::vector<Figures> shells(int count, double s_max, F value, bool cc) {
    std::vector<Figures> out;
    for (int i = 0; i < count; ++i) {
        const double lo = 0.05 + (s_max - 0.05) * i / count;
        const double hi = 0.05 + (s_max - 0.05) * (i + 1) / count;
        Figures f;
        f.d_max = 1 / std::sqrt(lo);
        f.d_min = 1 / std::sqrt(hi);
        f.unique = 500;
        f.cc_half_groups = 400;
        // The middle in reciprocal volume, as the fit takes it.
        const double mid = std::pow((std::pow(lo, 1.5) + std::pow(hi, 1.5)) / 2, 2.0 / 3.0);
        (cc ? f.cc_half : f.mean_i_over_sigma) = value(mid);
        out.push_back(f);
    }
    return out;
}

} // namespace

TEST(ResolutionLimit, CcHalfOnAKnownCurveCrossesWhereTheCurveDoes) {
    struct Case {
        double s0, width, s_max;
        double noise;
    };
    for (const Case c : {Case{1.2, 0.3, 2.0, 0}, Case{0.6, 0.15, 1.5, 0}, Case{1.2, 0.3, 2.0, 0.02},
                         Case{2.5, 0.6, 3.0, 0.03}}) {
        SCOPED_TRACE(testing::Message()
                     << "s0 " << c.s0 << ", width " << c.width << ", noise " << c.noise);
        std::mt19937 random(17);
        std::normal_distribution<double> noise(0, c.noise > 0 ? c.noise : 1);
        const auto curve = [&](double s) {
            return (1 - std::tanh((s - c.s0) / c.width)) / 2 + (c.noise > 0 ? noise(random) : 0);
        };
        const ResolutionLimit limit = cc_half_limit(shells(12, c.s_max, curve, true));
        ASSERT_TRUE(limit.d) << limit.why;
        // (1 - tanh(x)) / 2 = 0.3 at x = atanh(0.4).
        const double s = c.s0 + c.width * std::atanh(0.4);
        const double tolerance = c.noise > 0 ? 0.03 : 1e-3;
        EXPECT_NEAR(*limit.d, 1 / std::sqrt(s), tolerance / std::sqrt(s));
        EXPECT_FALSE(limit.beyond_data);
        EXPECT_NEAR(cc_half_curve(limit, s), 0.3, c.noise > 0 ? 0.05 : 1e-3);
    }
}

TEST(ResolutionLimit, DataThatStayStrongGiveTheirOwnEndAndTooFewShellsNone) {
    const auto strong = shells(
        10, 1.5, [](double) { return 0.99; }, true);
    const ResolutionLimit limit = cc_half_limit(strong);
    ASSERT_TRUE(limit.d);
    EXPECT_TRUE(limit.beyond_data);
    EXPECT_DOUBLE_EQ(*limit.d, strong.back().d_min);

    const auto two = shells(
        2, 1.5, [](double) { return 0.9; }, true);
    EXPECT_FALSE(cc_half_limit(two).d);
    EXPECT_FALSE(cc_half_limit(two).why.empty());

    // Weak throughout: no crossing within the data can be named.
    const auto weak = shells(
        8, 1.5, [](double) { return 0.05; }, true);
    EXPECT_FALSE(cc_half_limit(weak).d);
}

TEST(ResolutionLimit, MeanIOverSigmaFallsToTwoBetweenTheShellsAroundIt) {
    // Four shells with middles worked out by hand: lo/hi in 1/d^2 of 0.05-0.3, 0.3-0.55,
    // 0.55-0.8, 0.8-1.05.
    const double values[] = {12, 5, 1.5, 0.8};
    int i = 0;
    const auto shell = shells(
        4, 1.05, [&](double) { return values[i++]; }, false);
    const auto mid = [](double lo, double hi) {
        return std::pow((std::pow(lo, 1.5) + std::pow(hi, 1.5)) / 2, 2.0 / 3.0);
    };
    const double a = mid(0.3, 0.55), b = mid(0.55, 0.8);
    // 5 at a, 1.5 at b: 2 lies 3/3.5 of the way.
    const double s = a + (b - a) * 3 / 3.5;
    const ResolutionLimit limit = i_over_sigma_limit(shell);
    ASSERT_TRUE(limit.d);
    EXPECT_NEAR(*limit.d, 1 / std::sqrt(s), 1e-12);

    const double strong_values[] = {12, 5, 3, 2.5};
    i = 0;
    const auto strong = shells(
        4, 1.05, [&](double) { return strong_values[i++]; }, false);
    EXPECT_TRUE(i_over_sigma_limit(strong).beyond_data);

    const double weak_values[] = {1.9, 1, 0.5, 0.2};
    i = 0;
    const auto weak = shells(
        4, 1.05, [&](double) { return weak_values[i++]; }, false);
    EXPECT_FALSE(i_over_sigma_limit(weak).d);
}
