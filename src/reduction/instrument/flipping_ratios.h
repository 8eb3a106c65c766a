// Flipping ratios (HKL_T 8: h k l R sigma(R)) of a polarised-neutron experiment. The beam's
// polarisation and the field break the crystal's symmetry in general, so only repeated
// measurements of the same h k l are averaged; symmetry equivalents stay apart.
#pragma once

#include "reduction/layouts/reflection_layouts.h"
#include "reduction/symmetry/symmetry.h"

#include <cstddef>
#include <string>
#include <vector>

namespace komavil::reduction {

inline constexpr std::size_t flipping_ratios_listed = 10;

struct AveragedRatio {
    Miller hkl{};
    int count = 0;
    int first_line = 0;
    double ratio = 0;          // <R> = sum w R / sum w, w = 1/sigma^2
    double sigma = 0;          // sigma_int * max(1, sqrt(chi2 / (n - 1)))
    double sigma_internal = 0; // (sum w)^-1/2
    double chi2 = 0;           // sum w (R - <R>)^2; 0 for a single measurement
};

struct FlippingRatios {
    std::vector<AveragedRatio> ratios; // sorted by h, then k, then l
    long observations = 0;
    long repeated = 0;   // h k l measured more than once
    long in_repeats = 0; // measurements of those
    // Over the repeated ones: sqrt(sum w (R - <R>)^2 / sum w R^2), and chi2 per degree of
    // freedom, sum chi2 / sum (n - 1); NaN without repeats.
    double weighted_r = 0;
    double chi2_per_degree = 0;
    std::vector<std::size_t> worst; // into `ratios`: largest chi2 / (n - 1) first
};

// The reflections (whole indices, positive sigmas) grouped by h k l and averaged.
FlippingRatios average_flipping_ratios(const std::vector<Reflection>& reflections);

// NAME.int: h k l <R> sigma(<R>) n, one line per h k l.
std::string flipping_ratio_file(const FlippingRatios& f);

} // namespace komavil::reduction
