// The symmetry analysis and a run's check on synthetic crystals with the faults of real data:
// residual intensity in absences, half-wavelength contamination, sigmas too small, weak data,
// a heavy atom on a special position, centring that was never measured. Each case names the
// answer a careful crystallographer gives.
#include "reduction/symmetry_check/analysis.h"
#include "reduction/symmetry_check/symmetry_report.h"
#include "synthetic_crystal.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <set>

using namespace komavil;
using namespace komavil::reduction;
using namespace komavil::testing_crystal;

namespace {

const CellParameters monoclinic{6.2, 9.1, 7.4, 90, 103, 90};
const CellParameters orthorhombic{5.9, 8.7, 11.3, 90, 90, 90};
const CellParameters tetragonal{9.3, 9.3, 11.7, 90, 90, 90};
const CellParameters hexagonal{7.7, 7.7, 12.1, 90, 90, 120};

[[maybe_unused]] bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string conditions_text(const SymmetryAnalysis& a) {
    std::string s;
    for (const AbsenceCondition& c : a.conditions)
        s += "\n  " + c.reflections + ": " + c.rule + " tested " + std::to_string(c.tested) +
             " >3s " + std::to_string(c.violations) + " I/s " +
             std::to_string(c.mean_i_over_sigma) + " rel " + std::to_string(c.relative_intensity) +
             " P " + std::to_string(c.probability);
    for (const CentringTest& t : a.centrings)
        s += "\n  " + t.centring + " tested " + std::to_string(t.tested) + " P " +
             std::to_string(t.probability);
    return s;
}

bool only_nonzero(const Miller& h, int axis) {
    for (int i = 0; i < 3; ++i)
        if ((i == axis) != (h[i] != 0))
            return false;
    return true;
}

} // namespace

// The first group of the ranking, on crystals whose absences carry what real ones carry.
TEST(SymmetryCases, TheRankingGivesThePublishedGroup) {
    struct Case {
        const char* name;
        Crystal crystal;
        std::set<int> numbers; // any of them first (groups that absences and statistics tie)
    };
    // The real pattern: 0k0, k odd, at 1-3 % of the row's mean and half of them above 3 sigma.
    Crystal p21_residual{"P 1 21 1", monoclinic, 0.8, 11};
    p21_residual.residual = 0.015;
    p21_residual.i_over_sigma = 60;
    Crystal p21212_residual{"P 21 21 2", orthorhombic, 0.8, 12};
    p21212_residual.residual = 0.02;
    p21212_residual.i_over_sigma = 50;
    Crystal p212121_half{"P 21 21 21", orthorhombic, 0.8, 13};
    p212121_half.half_wavelength = 0.002;
    p212121_half.i_over_sigma = 80;
    Crystal p21c_small_sigmas{"P 1 21/c 1", monoclinic, 0.8, 14};
    p21c_small_sigmas.residual = 0.01;
    p21c_small_sigmas.sigma_scale = 0.5;
    p21c_small_sigmas.i_over_sigma = 40;
    Crystal p2_strong{"P 1 2 1", monoclinic, 0.8, 15};
    p2_strong.i_over_sigma = 60;
    Crystal p2c_residual{"P 1 2/c 1", monoclinic, 0.8, 16};
    p2c_residual.residual = 0.02;
    p2c_residual.i_over_sigma = 50;
    Crystal i41a_unmeasured{"I 41/a", tetragonal, 0.9, 17};
    i41a_unmeasured.measured = [](const Miller& h) { return (h[0] + h[1] + h[2]) % 2 == 0; };
    Crystal p61_residual{"P 61", hexagonal, 0.9, 18};
    p61_residual.residual = 0.02;
    p61_residual.i_over_sigma = 60;
    Crystal p21_no_axis{"P 1 21 1", monoclinic, 0.8, 19};
    p21_no_axis.measured = [](const Miller& h) { return !only_nonzero(h, 1); };

    const Case cases[] = {
        {"P 21 clean", {"P 1 21 1", monoclinic, 0.8, 1}, {4}},
        {"P 21 residual 1.5 %", p21_residual, {4}},
        {"P 21 21 2 residual 2 %", p21212_residual, {18}},
        {"P 21 21 21 lambda/2 0.2 %", p212121_half, {19}},
        {"P 21/c sigmas half the error", p21c_small_sigmas, {14}},
        {"P 2 strong", p2_strong, {3, 6}},
        {"P 2/c residual 2 %", p2c_residual, {13}},
        {"I 41/a without h+k+l odd", i41a_unmeasured, {88}},
        {"P 61 residual 2 %", p61_residual, {169, 170}},
        {"P 21 with 0k0 unmeasured", p21_no_axis, {3, 4, 6}},
        {"C 2/c", {"C 1 2/c 1", {12.1, 7.3, 9.8, 90, 108, 90}, 0.9, 2}, {15}},
        {"P b c a", {"P b c a", {9.9, 8.7, 11.3, 90, 90, 90}, 0.9, 3}, {61}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = analyse_symmetry(synthesize(c.crystal), c.crystal.cell, "");
        ASSERT_TRUE(a && !a->space_groups.empty());
        // KOMAVIL_CASE_REPORT=1 prints each case's full report, to see why one fails.
        if (std::getenv("KOMAVIL_CASE_REPORT"))
            std::cerr << symmetry_text(c.name, *a);
        EXPECT_TRUE(c.numbers.count(a->space_groups[0].number))
            << a->space_groups[0].name << "; " << a->verdict << conditions_text(*a);
    }
}
