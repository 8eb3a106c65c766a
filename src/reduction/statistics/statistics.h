// The figures of a merged data set, overall and in resolution shells, and the checks on
// systematic absences and on equivalents that disagree.
#pragma once

#include "reduction/layouts/reflection_layouts.h"
#include "reduction/merging/merging.h"
#include "reduction/symmetry/symmetry.h"

#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace komavil::reduction {

inline constexpr int shell_count = 10;
// A group whose spread exceeds its sigmas by this factor holds inconsistent equivalents.
inline constexpr double inconsistency_factor = 5;
inline constexpr std::size_t inconsistent_listed = 20;
inline constexpr std::size_t absences_listed = 10;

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
// `shell_limits` the upper 1/d^2 of each shell (the last one the data's largest).
Statistics compute_statistics(const Merged& merged, const PossibleReflections& possible,
                              const std::vector<double>& shell_limits);

// The same for some of them (`reflections`, in key order), whose groups' observations lie in
// `observations` from each one's `first`: a subset is not copied with its observations.
Statistics compute_statistics(const std::vector<Observation>& observations,
                              const std::vector<MergedReflection>& reflections,
                              const PossibleReflections& possible,
                              const std::vector<double>& shell_limits);

// What a group of more than one observation adds to the agreement figures, each sum over its
// observations in the order read.
// The sums of a group's 1/sigma^2 weighted mean, in the order read, each weight relative to
// the first observation's (q = sigma_first / sigma, so the first weighs 1): one pass gives the
// mean. Where the sigmas lie so far apart that the sums leave the range of a double, `hold()` is
// false and the mean is taken relative to the smallest sigma instead.
struct RelativeWeightSums {
    double sigma_first = 0, sum_w = 0, sum_wi = 0;
    void add(double intensity, double sigma) {
        if (sum_w == 0)
            sigma_first = sigma;
        const double q = sigma_first / sigma;
        sum_w += q * q;
        sum_wi += q * q * intensity;
    }
    bool hold() const { return std::isfinite(sum_w) && std::isfinite(sum_wi); }
    double mean() const { return sum_wi / sum_w; }
};

struct GroupTerms {
    double deviation = 0;        // sum |I - <I>|
    double intensity = 0;        // sum I
    double merge_deviation = 0;  // sum |I - the 1/sigma^2 weighted mean|
    double half1 = 0, half2 = 0; // the means of the two random halves
};

// The random halves of CC1/2, the same for every run of the same data: for each group of n >= 2
// in key order (the merged reflections' order), whether each of its observations, in the order
// read, falls in the first half. Calls `halves(group, first)` for the groups from `begin` to
// `end`, `first[i]` telling for its observation i; the random numbers are those a run over
// every group would draw for them (the generator jumps ahead), so that parts may be chosen
// on threads of their own.
void choose_halves(
    const std::vector<MergedReflection>& reflections, std::size_t begin, std::size_t end,
    const std::function<void(std::size_t group, const std::vector<char>& first)>& halves);

// The same figures from each group's terms (`terms[r]` for merged reflection r; unused for a
// single observation), without the observations themselves.
Statistics statistics_from_terms(const std::vector<MergedReflection>& reflections,
                                 const std::vector<GroupTerms>& terms,
                                 const PossibleReflections& possible,
                                 const std::vector<double>& shell_limits);

// The correlation of x and y over pairs; NaN for fewer than two pairs or no spread.
double correlation(const std::vector<double>& x, const std::vector<double>& y);

struct AbsenceSummary {
    long count = 0;
    long above_3_sigma = 0;
    double mean_i_over_sigma = 0;
    std::vector<Reflection> strongest; // by I / sigma, at most absences_listed
};

// `absences` are indices into `reflections`.
AbsenceSummary summarize_absences(const std::vector<std::uint32_t>& absences,
                                  const std::vector<Reflection>& reflections);

// The Bragg angle in degrees of a reflection with the given 1/d^2.
double theta_degrees(double inv_d2, double wavelength);

} // namespace komavil::reduction
