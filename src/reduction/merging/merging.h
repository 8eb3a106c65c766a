// Merging of equivalent observations with the weights and sigma rule of the widely used
// small-molecule refinement program, so that the figures compare with the ones it prints.
#pragma once

#include "reduction/merging/observation.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace komavil::reduction {

struct MergedReflection {
    std::uint64_t key = 0;
    Miller hkl{};            // as written: the representative, or its negative for the Friedel mate
    std::uint32_t first = 0; // the group's observations in Merged::observations
    std::uint32_t count = 0;
    double intensity = 0;      // <I> = sum w I / sum w
    double sigma = 0;          // max(sigma_int, sigma_ext)
    double sigma_internal = 0; // (sum 1/sigma^2)^-1/2
    double sigma_external = 0; // sum |I - <I>| / (n sqrt(n - 1)); 0 for a single observation
    double inv_d2 = 0;         // set by assign_resolution
};

struct Merged {
    // Sorted by key, each group's observations together, `group` the merged reflection's index.
    std::vector<Observation> observations;
    std::vector<MergedReflection> reflections;
};

// The weight of an observation in the mean: I / sigma^2 for I > 3 sigma, else 3 / sigma.
inline double merging_weight(double intensity, double sigma) {
    return intensity > 3 * sigma ? intensity / (sigma * sigma) : 3 / sigma;
}

// Within these bounds the direct sums of a group cannot underflow to nothing; whether they
// overflowed shows in their being finite. Beyond them, or when they overflowed, a group is
// merged with its weights and intensities relative to its largest.
inline bool direct_sums_hold(double intensity, double sigma) {
    return sigma >= 1e-150 && sigma <= 1e150 && std::fabs(intensity) <= 1e150;
}
// The logarithm of merging_weight, for those groups.
double log_merging_weight(double intensity, double sigma);

// Merges one group: `m.count` observations from `obs` into m's <I> and sigmas. Any finite
// intensities with finite positive sigmas give finite figures.
void merge_group(const Observation* obs, MergedReflection& m);

// Groups the observations by key (in the order read within a group) and merges each group.
Merged merge(Observations observations);

} // namespace komavil::reduction
