// The instrument layouts (HKL_T 2 to 7) and the flipping ratios (HKL_T 8) on small synthetic
// data whose answer is known: measured angles made from a cell and a wavelength, and
// repeated flipping ratios of a known weighted mean.
#include "../scratch_dir.h"
#include "cif_check.h"
#include "reduction/instrument/angles.h"
#include "reduction/instrument/flipping_ratios.h"
#include "reduction/layouts/reflection_layouts.h"
#include "reduction/reduction.h"
#include "reduction/transform.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace komavil;
using namespace komavil::reduction;
namespace fs = std::filesystem;

namespace {

constexpr double degrees = 180 / M_PI;

// 2theta in degrees of a reflection of a cubic cell of edge a.
double two_theta(const std::array<double, 3>& hkl, double a, double lambda) {
    const double d = a / std::sqrt(hkl[0] * hkl[0] + hkl[1] * hkl[1] + hkl[2] * hkl[2]);
    return 2 * std::asin(lambda / (2 * d)) * degrees;
}

std::string format(const char* pattern, auto... values) {
    char buf[256];
    std::snprintf(buf, sizeof buf, pattern, values...);
    return buf;
}

JobParams cubic_job(int hkl_type, double a = 10) {
    JobParams p;
    p.cel = {static_cast<float>(a), static_cast<float>(a), static_cast<float>(a)};
    p.ang = {90, 90, 90};
    p.cell_given = true;
    p.spgr = "P 1";
    p.hkl_type = hkl_type;
    return p;
}

Symmetry p1(double a = 10) {
    std::string why;
    auto s = Symmetry::find("P 1", {a, a, a, 90, 90, 90}, why);
    if (!s)
        throw std::runtime_error(why);
    return std::move(*s);
}

// Runs komavil on a job in a fresh directory, as the front end does, and gives the listing
// and intensity file.
struct RunResult {
    int status = -1;
    std::string err, listing, intensities, rejections;
};

RunResult run_job(const std::string& job, const std::string& hkl) {
    const komavil::testing_support::ScratchDir dir("komavil-instrument");
    dir.write("job.kvl", job);
    dir.write("d.hkl", hkl);
    std::ostringstream out, err;
    RunResult r;
    {
        const komavil::testing_support::CurrentDir here(dir.path());
        r.status = run({"job"}, out, err);
    }
    testing_support::expect_sound_cif_files(dir.path());
    r.err = err.str();
    r.listing = dir.read("result.out");
    r.intensities = dir.read("result.int");
    r.rejections = dir.read("result.rej");
    return r;
}

std::string job_text(int hkl_type, const std::string& extra) {
    return "TITLE instrument\nINPFIL d.hkl\nOUTFIL result\nHKL_T " + std::to_string(hkl_type) +
           "\nCELL    10.000000   10.000000   10.000000     90.0000     90.0000     90.0000\n"
           "SPGR P 1\n" +
           extra;
}

} // namespace

// Each instrument layout keeps its own columns beside the reflection, in step with it even
// where a line is rejected; the plain layouts keep none.
TEST(InstrumentLayouts, TheReaderKeepsTheExtraColumnsInStep) {
    struct Case {
        int code;
        std::string line;
        InstrumentColumns expected;
    };
    const double two_theta_of_2 = std::acos(std::cos(30 / degrees) * std::cos(10 / degrees)) *
                                  degrees; // normal beam: gamma 30, nu 10
    const Case cases[] = {
        {2, "101 1 2 3 50 2 30 10 45", {101, 30, 10, two_theta_of_2, 0, 0, 0}},
        {3, "1 2 3 50 2 1 25.5 12 0 0", {0, 0, 0, 25.5, 0, 0, 0}},
        {4, "7 1 2 3 50 2 12.5 12 0 0", {7, 0, 0, 25, 0, 0, 0}},
        {5, "8 1.02 2 3 50 2 12.5 12 0 0", {8, 0, 0, 25, 0, 0, 0}},
        {6, "9 1 2 3 50 2 12.5 12 0 0", {9, 0, 0, 25, 0, 0, 0}},
        {7, "1 2 3 50 2 1 0.95 21.5 0.8 0.04", {0, 0, 0, 21.5, 0.95, 0.8, 0.04}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // A line that cannot be read between two that can.
        const std::string text = c.line + "\nnot a reflection\n" + c.line + "\n";
        const ReflectionData data = read_reflections(text, *layout_for(c.code));
        ASSERT_EQ(data.reflections.size(), 2u);
        ASSERT_EQ(data.instrument.size(), 2u);
        EXPECT_EQ(data.reflections[0].hkl[1], 2);
        EXPECT_EQ(data.reflections[0].intensity, 50);
        for (const InstrumentColumns& x : data.instrument) {
            EXPECT_EQ(x.numor, c.expected.numor);
            EXPECT_DOUBLE_EQ(x.gamma, c.expected.gamma);
            EXPECT_DOUBLE_EQ(x.nu, c.expected.nu);
            EXPECT_NEAR(x.two_theta, c.expected.two_theta, 1e-12);
            EXPECT_DOUBLE_EQ(x.lambda, c.expected.lambda);
            EXPECT_DOUBLE_EQ(x.absorption, c.expected.absorption);
            EXPECT_DOUBLE_EQ(x.tbar, c.expected.tbar);
        }
    }
    for (int code : {0, 1, 8})
        EXPECT_TRUE(read_reflections("   1   2   3   50.00    2.00\n", *layout_for(code))
                        .instrument.empty())
            << code;
}

// The transformation drops reflections (a sigma not positive here); the columns that stay
// must be those of the reflections that stay.
TEST(InstrumentLayouts, TheTransformationKeepsTheColumnsInStep) {
    ReflectionData data = read_reflections("1 0 0 10 1 1 11 0 0 0\n"
                                           "2 0 0 10 0 1 22 0 0 0\n"
                                           "3 0 0 10 1 1 33 0 0 0\n",
                                           *layout_for(3));
    JobParams p = cubic_job(3);
    p.transf_ind = true;
    p.transhkl = {{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    apply_job(p, *layout_for(3), data);
    ASSERT_EQ(data.reflections.size(), 2u);
    ASSERT_EQ(data.instrument.size(), 2u);
    EXPECT_EQ(data.reflections[1].hkl[0], -3);
    EXPECT_EQ(data.instrument[0].two_theta, 11);
    EXPECT_EQ(data.instrument[1].two_theta, 33);
}

// Four reflections of d = 2 A measured at 1 A and one far out, compared at several
// wavelengths: the right one shows no difference; a wrong one shows the shift of every
// reflection, and the far one beyond the sphere as a sign of a wrong cell.
TEST(TwoThetaCheck, AWrongWavelengthShowsAsALargeMeanDifference) {
    const double a = 10, lambda = 1.0;
    std::string text;
    for (std::array<double, 3> hkl :
         {std::array<double, 3>{5, 0, 0}, {0, 5, 0}, {0, 0, 5}, {3, 4, 0}, {12, 0, 0}})
        text += format("%g %g %g 100 2 1 %.4f 0 0 0\n", hkl[0], hkl[1], hkl[2],
                       two_theta(hkl, a, lambda));
    const ReflectionData data = read_reflections(text, *layout_for(3));
    const CellParameters cell{a, a, a, 90, 90, 90};
    struct Case {
        double wavelength;
        long checked, beyond, above;
        double mean;
    };
    // (12 0 0) needs lambda < 1.6667 A.
    auto shift = [&](std::array<double, 3> hkl, double wavelength) {
        return two_theta(hkl, a, lambda) - two_theta(hkl, a, wavelength);
    };
    const std::array<double, 3> d2{5, 0, 0}, far{12, 0, 0};
    const Case cases[] = {
        {1.0, 5, 0, 0, 0},
        {0.8, 5, 0, 5, (4 * shift(d2, 0.8) + shift(far, 0.8)) / 5},
        {1.7, 4, 1, 4, shift(d2, 1.7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wavelength);
        const TwoThetaCheck check =
            check_two_theta(data.reflections, data.instrument, 3, cell, c.wavelength);
        EXPECT_TRUE(check.made);
        EXPECT_EQ(check.checked, c.checked);
        EXPECT_EQ(check.beyond_sphere, c.beyond);
        EXPECT_EQ(check.first_beyond_line, c.beyond > 0 ? 5 : 0);
        EXPECT_EQ(check.above_limit, c.above);
        EXPECT_NEAR(check.mean_difference, c.mean, 2e-3);
        EXPECT_NEAR(check.mean_absolute, std::fabs(c.mean), 2e-3);
        ASSERT_FALSE(check.worst.empty());
        EXPECT_NEAR(check.largest, std::fabs(check.worst[0].measured - check.worst[0].computed),
                    1e-12);
    }
    const TwoThetaCheck none = check_two_theta(data.reflections, data.instrument, 3, cell, 0);
    EXPECT_FALSE(none.made);
}

// Through the whole run: the listing reports the differences of a layout-3 file read with a
// wrong wavelength, rejects nothing for them, and says when the job has no wavelength.
TEST(TwoThetaCheck, TheListingReportsItAndRejectsNothing) {
    std::string hkl;
    for (int h = 1; h <= 6; ++h)
        hkl += format("%d 1 0 100 2 1 %.3f 0 0 0\n", h, two_theta({double(h), 1, 0}, 10, 1.5406));
    RunResult r = run_job(job_text(3, "WAVE    0.71073\n"), hkl);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.rejections, "");
    EXPECT_NE(r.listing.find("Reflections compared:  6 (none is rejected for this check)"),
              std::string::npos)
        << r.listing;
    EXPECT_NE(r.listing.find("More than 0.5 degrees: 6"), std::string::npos) << r.listing;
    EXPECT_NE(r.listing.find("A wrong cell, wavelength or index transformation"),
              std::string::npos);

    r = run_job(job_text(4, ""), "1 1 0 0 100 2 4 0 0 0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.listing.find("The check cannot be made: the job gives no wavelength (WAVE)."),
              std::string::npos)
        << r.listing;
}

// Code 2: gamma and nu of a normal-beam instrument, each pair chosen so that
// cos gamma cos nu = cos 2theta of the reflection; taking gamma alone for 2theta would miss
// by degrees.
TEST(TwoThetaCheck, GammaAndNuOfANormalBeamInstrumentGiveTheRight2Theta) {
    const double a = 10, lambda = 1.2;
    std::string text;
    int numor = 1000;
    for (double nu : {3.0, 6.0, 9.0})
        for (std::array<double, 3> hkl : {std::array<double, 3>{2, 1, 0}, {4, 3, 1}, {6, 2, 3}}) {
            const double tt = two_theta(hkl, a, lambda);
            const double gamma =
                std::acos(std::cos(tt / degrees) / std::cos(nu / degrees)) * degrees;
            text += format("%d %g %g %g 100 2 %.5f %.5f 0\n", ++numor, hkl[0], hkl[1], hkl[2],
                           gamma, nu);
        }
    const ReflectionData data = read_reflections(text, *layout_for(2));
    ASSERT_EQ(data.reflections.size(), 9u);
    const TwoThetaCheck check =
        check_two_theta(data.reflections, data.instrument, 2, {a, a, a, 90, 90, 90}, lambda);
    EXPECT_EQ(check.checked, 9);
    EXPECT_EQ(check.above_limit, 0);
    EXPECT_LT(check.largest, 1e-3);
    EXPECT_EQ(check.worst.size(), two_theta_listed);
    EXPECT_GT(check.worst[0].numor, 1000);
}

// Code 7 with two wavelengths: each (h k l) is measured at 0.8 A as I = 1 and 3 (itself and
// its Friedel mate, sigma 2, so equal weights) and at 1.2 A as 1.5 and 2.5. Every group's mean
// is 2, so R_int is 2 / 4 = 0.5 at 0.8 A and 1 / 4 = 0.25 at 1.2 A.
TEST(Wavelengths, RIntInWavelengthRangesAndThetaAtEachOwnWavelength) {
    std::string text;
    double theta_max = 0;
    for (double lambda : {0.8, 1.2})
        for (int h = 1; h <= 5; ++h)
            for (int k = 0; k <= 4; ++k)
                for (int l = 1; l <= 2; ++l)
                    for (int sign : {1, -1}) {
                        const std::array<double, 3> hkl{double(sign * h), double(sign * k),
                                                        double(sign * l)};
                        const double tt = two_theta(hkl, 10, lambda);
                        theta_max = std::max(theta_max, tt / 2);
                        const double i = lambda < 1 ? (sign > 0 ? 1 : 3) : (sign > 0 ? 1.5 : 2.5);
                        text += format("%d %d %d %g 2 1 %g %.4f %g 0.03\n", sign * h, sign * k,
                                       sign * l, i, lambda, tt, 0.1 * h);
                    }
    const Layout& layout = *layout_for(7);
    const Symmetry symmetry = p1();
    const Reduction r = reduce(cubic_job(7), layout, read_reflections(text, layout), &symmetry);
    ASSERT_TRUE(r.two_theta && r.wavelengths);
    EXPECT_EQ(r.two_theta->checked, 200);
    EXPECT_LT(r.two_theta->largest, 1e-3);

    const WavelengthFigures& w = *r.wavelengths;
    ASSERT_EQ(w.ranges.size(), 2u);
    EXPECT_EQ(w.ranges[0].lambda_min, 0.8);
    EXPECT_EQ(w.ranges[0].lambda_max, 0.8);
    EXPECT_EQ(w.ranges[1].lambda_min, 1.2);
    EXPECT_EQ(w.ranges[0].observations, 100);
    EXPECT_EQ(w.ranges[1].in_groups, 100);
    EXPECT_NEAR(w.ranges[0].r_int, 0.5, 1e-12);
    EXPECT_NEAR(w.ranges[1].r_int, 0.25, 1e-12);
    EXPECT_NEAR(r.statistics.overall.r_int, 0.375, 1e-12);
    // theta-max is that of (5 4 2) at 1.2 A; the resolution sin(theta)/lambda = 1/(2 d-min)
    // holds whatever the wavelength.
    EXPECT_NEAR(w.theta_max, theta_max, 1e-3);
    EXPECT_NEAR(w.stol_max, std::sqrt(25 + 16 + 4) / 20, 1e-6);
    EXPECT_DOUBLE_EQ(w.absorption.min, 0.1);
    EXPECT_DOUBLE_EQ(w.absorption.max, 0.5);
    EXPECT_DOUBLE_EQ(w.tbar.max, 0.03);
}

// A spread of wavelengths is cut into ranges of about equal counts, never more than ten, and
// one wavelength measured many times stays in one range.
TEST(Wavelengths, RangesHaveAboutEqualCountsAndNeverSplitAWavelength) {
    Merged merged;
    std::vector<InstrumentColumns> instrument;
    merged.reflections.push_back({});
    merged.reflections[0].count = 1;
    auto add = [&](double lambda) {
        InstrumentColumns x;
        x.lambda = lambda;
        instrument.push_back(x);
        Observation o;
        o.source = static_cast<std::uint32_t>(instrument.size() - 1);
        o.intensity = 1;
        merged.observations.push_back(o);
    };
    for (int i = 0; i < 300; ++i)
        add(0.5); // one wavelength, 300 times
    for (int i = 0; i < 700; ++i)
        add(0.6 + i * 0.001);
    const WavelengthFigures w = wavelength_figures(merged, instrument);
    ASSERT_GE(w.ranges.size(), 5u);
    ASSERT_LE(w.ranges.size(), std::size_t{max_ranges});
    EXPECT_EQ(w.ranges[0].lambda_max, 0.5);
    EXPECT_EQ(w.ranges[0].observations, 300);
    long total = 0;
    for (std::size_t k = 1; k < w.ranges.size(); ++k) {
        EXPECT_GT(w.ranges[k].lambda_min, w.ranges[k - 1].lambda_max);
        EXPECT_NEAR(w.ranges[k].observations, 100, 1);
        EXPECT_TRUE(std::isnan(w.ranges[k].r_int)); // no group of more than one
        total += w.ranges[k].observations;
    }
    EXPECT_EQ(total, 700);
}

// A Lambda that is not positive (0 written for unknown, or a sign slip) gives no theta: it
// must not pull theta-min down to 0, and a run with no other leaves theta unknown.
TEST(Wavelengths, ALambdaNotPositiveGivesNoTheta) {
    const Layout& layout = *layout_for(7);
    const Symmetry symmetry = p1();
    const double tt = two_theta({1, 0, 0}, 10, 0.8);
    const std::string good = format("1 0 0 100 5 1 0.8 %.4f 0 0\n", tt);
    for (const char* bad : {"1 0 0 100 5 1 0 12 0 0\n", "1 0 0 100 5 1 -0.8 12 0 0\n"}) {
        SCOPED_TRACE(bad);
        Reduction r = reduce(cubic_job(7), layout, read_reflections(good + bad, layout), &symmetry);
        ASSERT_TRUE(r.wavelengths);
        EXPECT_NEAR(r.wavelengths->theta_min, tt / 2, 1e-3);
        EXPECT_NEAR(r.wavelengths->theta_max, tt / 2, 1e-3);
        r = reduce(cubic_job(7), layout, read_reflections(std::string(bad), layout), &symmetry);
        ASSERT_TRUE(r.wavelengths);
        EXPECT_TRUE(std::isnan(r.wavelengths->theta_min));
        EXPECT_TRUE(std::isnan(r.wavelengths->theta_max));
    }
}

// A wavelength measured many times in the middle of a spread moves a cut; the ranges after it
// still hold at least the least count, never one or two observations.
TEST(Wavelengths, AWavelengthThatMovesACutLeavesNoShortRange) {
    Merged merged;
    std::vector<InstrumentColumns> instrument;
    merged.reflections.push_back({});
    merged.reflections[0].count = 1;
    auto add = [&](double lambda) {
        InstrumentColumns x;
        x.lambda = lambda;
        instrument.push_back(x);
        Observation o;
        o.source = static_cast<std::uint32_t>(instrument.size() - 1);
        o.intensity = 1;
        merged.observations.push_back(o);
    };
    for (int i = 0; i < 40; ++i)
        add(0.5 + i * 0.001);
    for (int i = 0; i < 59; ++i)
        add(0.6); // across the first cut, at 50
    for (int i = 0; i < 51; ++i)
        add(0.7 + i * 0.001);
    const WavelengthFigures w = wavelength_figures(merged, instrument);
    ASSERT_EQ(w.ranges.size(), 2u);
    EXPECT_EQ(w.ranges[0].observations, 99);
    EXPECT_EQ(w.ranges[0].lambda_max, 0.6);
    EXPECT_EQ(w.ranges[1].observations, 51);
}

// Repeats of one h k l are averaged with 1/sigma^2 weights; the sigma of the mean is the
// internal one unless the repeats scatter more than their sigmas say.
TEST(FlippingRatios, RepeatsAreAveragedWithInverseVarianceWeights) {
    const ReflectionData data = read_reflections("1 1 0 1.0 0.1\n"
                                                 "0 0 2 1.0 0.01\n"
                                                 "1 1 0 1.2 0.2\n"
                                                 "0 0 2 2.0 0.01\n"
                                                 "-1 -1 0 0.9 0.05\n",
                                                 *layout_for(8));
    const FlippingRatios f = average_flipping_ratios(data.reflections);
    ASSERT_EQ(f.ratios.size(), 3u);
    EXPECT_EQ(f.observations, 5);
    EXPECT_EQ(f.repeated, 2);
    EXPECT_EQ(f.in_repeats, 4);
    // Sorted by h k l; the Friedel mate (-1 -1 0) is not merged with (1 1 0).
    const AveragedRatio& mate = f.ratios[0];
    const AveragedRatio& scatter = f.ratios[1];
    const AveragedRatio& agree = f.ratios[2];
    EXPECT_EQ(mate.hkl, (Miller{-1, -1, 0}));
    EXPECT_EQ(mate.count, 1);
    EXPECT_DOUBLE_EQ(mate.sigma, 0.05);
    // w = 100 and 25: <R> = (100 + 30) / 125; chi2 = 0.8 < n - 1, so sigma = 125^-1/2.
    EXPECT_EQ(agree.hkl, (Miller{1, 1, 0}));
    EXPECT_DOUBLE_EQ(agree.ratio, 1.04);
    EXPECT_NEAR(agree.chi2, 0.8, 1e-12);
    EXPECT_NEAR(agree.sigma, 1 / std::sqrt(125.0), 1e-12);
    // Two equal weights, 1 and 2: <R> = 1.5, and the scatter (0.5 each way) outweighs the
    // sigmas of 0.01: sigma = 0.5.
    EXPECT_EQ(scatter.hkl, (Miller{0, 0, 2}));
    EXPECT_EQ(scatter.first_line, 2);
    EXPECT_DOUBLE_EQ(scatter.ratio, 1.5);
    EXPECT_NEAR(scatter.sigma, 0.5, 1e-12);
    EXPECT_NEAR(f.chi2_per_degree, (5000 + 0.8) / 2, 1e-6);
    EXPECT_NEAR(f.weighted_r, std::sqrt((5000 + 0.8) / (10000 + 40000 + 100 + 36)), 1e-12);
    ASSERT_EQ(f.worst.size(), 2u);
    EXPECT_EQ(f.worst[0], 1u);
}

// The whole run on flipping ratios: the transformation applies first, NAME.int holds
// h k l <R> sigma n and the listing the agreement, with the worst repeat's measurements.
TEST(FlippingRatios, TheRunWritesTheAveragesAfterTheTransformation) {
    const RunResult r =
        run_job("TITLE flipping\nINPFIL d.hkl\nOUTFIL result\nHKL_T 8\n"
                "TRANSF   -1.000000    0.000000    0.000000    0.000000   -1.000000    0.000000"
                "    0.000000    0.000000    1.000000\n",
                "1 1 0 1.0 0.1\n0 0 2 1.0 0.01\n1 1 0 1.2 0.2\n0 0 2 2.0 0.01\n2 0 1 0.8 0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.intensities, "   -1   -1    0        1.0400        0.0894    2\n"
                             "    0    0    2        1.5000        0.5000    2\n");
    EXPECT_NE(r.rejections.find("line 5: sigma is not positive"), std::string::npos);
    EXPECT_NE(r.listing.find("Measured more than once: 2 h k l, 4 measurements"), std::string::npos)
        << r.listing;
    EXPECT_NE(r.listing.find("          1.0000    0.0100  2\n          2.0000    0.0100  4\n"),
              std::string::npos)
        << r.listing;
    EXPECT_EQ(r.listing.find("Not yet used"), std::string::npos);
}

// Flipping ratios are never indexed as satellites, so a propagation vector in the job must not
// let indices that the transformation leaves fractional through to be rounded and averaged
// with a neighbour's.
TEST(FlippingRatios, FractionalIndicesAreRejectedEvenWithAPropagationVector) {
    const RunResult r =
        run_job("TITLE flipping\nINPFIL d.hkl\nOUTFIL result\nHKL_T 8\n"
                "TRANSF    0.500000    0.000000    0.000000    0.000000    1.000000    0.000000"
                "    0.000000    0.000000    1.000000\n"
                "KVEC    0.500000    0.000000    0.000000\n",
                "1 0 0 1.0 0.1\n2 0 0 3.0 0.1\n3 0 0 5.0 0.1\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.intensities, "    1    0    0        3.0000        0.1000    1\n");
    EXPECT_NE(r.rejections.find("line 1: indices not whole after the transformation"),
              std::string::npos)
        << r.rejections;
    EXPECT_NE(r.rejections.find("line 3: indices not whole"), std::string::npos) << r.rejections;
}

// A twin law pairs reflections that flipping ratios never merge: the listing says it is left
// unused rather than show it among the job as understood and say nothing more.
TEST(FlippingRatios, ATwinLawIsNamedAsNotUsed) {
    const RunResult r =
        run_job("TITLE flipping\nINPFIL d.hkl\nOUTFIL result\nHKL_T 8\nTWIN \nTWIN_nam law\n"
                "TWIN_typ    1\n"
                "TWIN_mat       1.0000      0.0000      0.0000      0.0000      1.0000      0.0000"
                "      0.0000      0.0000      1.0000\n"
                "TWIN_mat      -1.0000      0.0000      0.0000      0.0000     -1.0000      0.0000"
                "      0.0000      0.0000      1.0000\n"
                "TWIN_end \n",
                "1 1 0 1.0 0.1\n-1 -1 0 1.2 0.1\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.listing.find("Not yet used by this version\n  the twin law with flipping ratios"),
              std::string::npos)
        << r.listing;
    EXPECT_EQ(r.intensities, "   -1   -1    0        1.2000        0.1000    1\n"
                             "    1    1    0        1.0000        0.1000    1\n");
}
