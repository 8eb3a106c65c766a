// The figures of a merged data set, overall and in resolution shells, and the checks on
// systematic absences and on equivalents that disagree.
#pragma once

#include "reduction/layouts/reflection_layouts.h"
#include "reduction/merging/merging.h"
#include "reduction/statistics/absences.h"
#include "reduction/symmetry/symmetry.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace komavil::reduction {

inline constexpr int shell_count = 10;
// A group whose spread exceeds its sigmas by this factor holds inconsistent equivalents.
inline constexpr double inconsistency_factor = 5;
inline constexpr std::size_t inconsistent_listed = 20;

// A ratio whose denominator is empty is NaN: the writers show it as not defined.
struct Figures {
    double d_max = 0; // Angstrom
    double d_min = 0;
    long observations = 0;
    long unique = 0;      // merged reflections; Friedel mates apart without the Friedel law
    long unique_laue = 0; // the same counted in the Laue class
    // Each index once with each Friedel sign: the merged reflections less the further
    // groups of an index whose equivalents a twin's domains overlap differently.
    long unique_apart = 0;
    long possible = 0;               // in the Laue asymmetric unit, absences left out
    long possible_friedel = 0;       // the same with acentric Friedel mates counted apart
    double multiplicity = 0;         // observations / unique
    double completeness = 0;         // unique_laue / possible
    double completeness_friedel = 0; // unique_apart / possible_friedel
    double mean_i_over_sigma = 0;    // of the merged reflections
    double r_int = 0;   // sum |I - <I>| / sum I, groups of more than one, weighted means
    double r_sigma = 0; // sum sigma(<I>) / sum <I>, every merged reflection
    double r_merge = 0; // as R_int about the group's 1/sigma^2 weighted mean
    double r_meas = 0;  // each group's term times sqrt(n / (n - 1))
    double r_pim = 0;   // each group's term times sqrt(1 / (n - 1))
    double cc_half = 0; // correlation of the means of random half groups
    long cc_half_groups = 0;
};

struct Statistics {
    Figures overall;
    std::vector<Figures> shells; // from low to high resolution
    long inconsistent = 0;
    std::vector<std::size_t> worst_inconsistent; // into Merged::reflections, worst first
    long above_2_sigma = 0;                      // merged reflections with <I> > 2 sigma
};

// `possible` holds the reflections of the asymmetric unit to the data's d-min and
// `shell_limits` the upper 1/d^2 of each shell (the last one the data's largest). From the
// merged reflections and their terms.
Statistics compute_statistics(const Merged& merged, const PossibleReflections& possible,
                              const std::vector<double>& shell_limits);

// The same for some of them (`reflections`, in key order), whose groups' observations lie in
// `observations` from each one's `first`: a subset is not copied with its observations. Their
// terms are summed again, the random halves chosen over these groups alone.
Statistics compute_statistics(const std::vector<Observation>& observations,
                              const std::vector<MergedReflection>& reflections,
                              const PossibleReflections& possible,
                              const std::vector<double>& shell_limits);

// The same figures from each group's terms (`terms[r]` for merged reflection r; unused for a
// single observation), without the observations themselves.
Statistics statistics_from_terms(const std::vector<MergedReflection>& reflections,
                                 const std::vector<GroupTerms>& terms,
                                 const PossibleReflections& possible,
                                 const std::vector<double>& shell_limits);

// The groups whose spread exceeds their sigmas by inconsistency_factor: how many, and the
// worst of them (indices into `reflections`, the largest sigma_ext / sigma_int first, the
// earlier first among equals), at most inconsistent_listed.
struct Inconsistency {
    long count = 0;
    std::vector<std::size_t> worst;
};
Inconsistency find_inconsistent(const std::vector<MergedReflection>& reflections);

// The correlation of x and y over pairs; NaN for fewer than two pairs or no spread.
double correlation(const std::vector<double>& x, const std::vector<double>& y);

// The Bragg angle in degrees of a reflection with the given 1/d^2.
double theta_degrees(double inv_d2, double wavelength);

} // namespace komavil::reduction
