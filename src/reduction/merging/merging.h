// Merging of equivalent observations with the weights and sigma rule of the widely used
// small-molecule refinement program, so that the figures compare with the ones it prints.
#pragma once

#include "reduction/merging/group_sums.h"
#include "reduction/merging/observation.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    // A run in passes holds only the observations of the worst inconsistent groups.
    std::vector<Observation> observations;
    std::vector<MergedReflection> reflections;
    // What each merged reflection adds to the agreement figures, its random halves those of a
    // choice over every group in key order (see choose_halves); both reductions fill it.
    std::vector<GroupTerms> terms;
};

// Merges one group: `m.count` observations from `obs` into m's <I> and sigmas. Any finite
// intensities with finite positive sigmas give finite figures.
void merge_group(const Observation* obs, MergedReflection& m);

// Groups the observations by key (in the order read within a group) and merges each group,
// with its agreement terms.
Merged merge(Observations observations);

// The random halves of CC1/2, the same for every run of the same data: for each group of n >= 2
// in key order (the merged reflections' order), whether each of its observations, in the order
// read, falls in the first half. Calls `halves(group, first)` for the groups from `begin` to
// `end`, `first[i]` telling for its observation i; the random numbers are those a run over
// every group would draw for them (the generator jumps ahead), so that parts may be chosen
// on threads of their own.
void choose_halves(
    const std::vector<MergedReflection>& reflections, std::size_t begin, std::size_t end,
    const std::function<void(std::size_t group, const std::vector<char>& first)>& halves);

} // namespace komavil::reduction
