// Where the data stop carrying signal, as a crystallographer judges it from the shell table:
// where CC1/2 falls to 0.3 on a curve fitted to the shells, and where <I/sigma> of the merged
// reflections falls to 2. A suggestion only: nothing is cut.
#pragma once

#include "reduction/statistics/statistics.h"

#include <optional>
#include <string>
#include <vector>

namespace komavil::reduction {

inline constexpr double cc_half_threshold = 0.3;
inline constexpr double i_over_sigma_threshold = 2;

struct ResolutionLimit {
    // The d (Angstrom) at which the criterion is met; empty when the data do not tell (`why`).
    std::optional<double> d;
    // The figure stays above its threshold to the data's last shell: the data's d-min is the
    // limit the criterion allows, and the crystal may diffract further.
    bool beyond_data = false;
    std::string why; // when there is no d
    // CC1/2 only: the fitted curve CC1/2(s) = (1 - tanh((s - s0) / width)) / 2, s = 1/d^2.
    double s0 = 0, width = 0;
};

// CC1/2 against 1/d^2 of each shell's middle (in reciprocal volume), the curve fitted by least
// squares with each shell weighted by its groups, as DIALS and xia2 fit it (Karplus and
// Diederichs, Science 336 (2012) 1030; the tanh form of Aimless's resolution estimate); its
// crossing of 0.3. Needs three shells with groups of two or more observations.
ResolutionLimit cc_half_limit(const std::vector<Figures>& shells,
                              double threshold = cc_half_threshold);

// The first fall of the shells' <I/sigma> below 2, taken between the middles of the shells on
// either side, linear in 1/d^2.
ResolutionLimit i_over_sigma_limit(const std::vector<Figures>& shells,
                                   double threshold = i_over_sigma_threshold);

// The fitted curve at s = 1/d^2.
double cc_half_curve(const ResolutionLimit& fit, double s);

} // namespace komavil::reduction
