// Intensity statistics: <|E^2-1|> and the probability of a centre of symmetry, the L-test,
// the anomalous signal of Friedel mates measured apart, and the twin laws with their fractions.
#pragma once

#include "reduction/symmetry_check/analysis.h"
#include "reduction/symmetry_check/matrices.h"
#include "reduction/symmetry_check/reflections.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <gemmi/symmetry.hpp>
#include <gemmi/unitcell.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace komavil::reduction::symmetry_check {

struct AnomalousSignal {
    long pairs = 0;
    double mean = 0;
};

AnomalousSignal anomalous_signal(const std::vector<IndexedObservation>& observations,
                                 const std::vector<std::uint64_t>& left_out,
                                 const ErrorModel& error_model);

// What the L-test says: near 0.5 untwinned, down to 0.375 for a perfect twin. Well below that
// no twin explains it: the intensities do not follow Wilson's statistics (a heavy atom on a
// special position narrows the spread of neighbours' E^2), which is no sign of twinning.
enum class LReading { silent, untwinned, twinned, not_wilson };

constexpr double l_twinned_below = 0.44;

constexpr double l_no_twin_below = 0.375 - 0.04;

LReading l_reading(const IntensityStatistics& s);

IntensityStatistics intensity_statistics(const Reflections& r);

// The intensity statistics of reflections in the axes of a point group (its rotations, the
// absent reflections flagged): merged in its Laue class unless they are so already (a
// reflection measured at several equivalents counts once, with the noise of its mean, which in
// weak data would otherwise inflate <|E^2-1|>), normalised with its epsilons, centric where
// the group `centric_in` makes them so (none when it is null). With the noise of E^2, the root
// mean square of the sigmas in E^2 units.
struct ClassStatistics {
    IntensityStatistics statistics;
    double e2_noise = 0;
};

ClassStatistics statistics_in_class(Reflections& r, const gemmi::GroupOps& point,
                                    const gemmi::GroupOps* centric_in, bool merged);

// The twin laws the metric allows for a group, in its class's axes, with the fraction from
// each: gemmi's `find_twin_laws`, one operation of each coset.
std::vector<TwinLawCandidate> twin_laws_of(const gemmi::SpaceGroup& sg, const Reflections& data,
                                           const gemmi::UnitCell& cell, double e2_noise);

} // namespace komavil::reduction::symmetry_check
