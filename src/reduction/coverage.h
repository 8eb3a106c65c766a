// How much of the sphere the merged reflections cover, for the CIF's fractions: to theta(max)
// and to theta(full), in the Laue class and, where the run kept Friedel mates apart, in the
// point group. Absences are neither measured nor possible, satellites not counted.
#pragma once

#include <optional>

namespace komavil::reduction {

struct Reduction;
class Symmetry;

// Acta Crystallographica asks for data to sin(theta)/lambda = 0.6: theta(full) is that angle,
// or theta(max) when the data end before it.
inline constexpr double full_sin_theta_over_lambda = 0.6;

struct Coverage {
    double inv_d2_full = 0, inv_d2_max = 0;
    // Fractions of the possible unique reflections measured, each at most 1; empty where the
    // possible reflections were too many to count.
    std::optional<double> laue_full, laue_max;
    // Known when the point group's reflections were kept apart: always for a centrosymmetric
    // group (the same as the Laue class), otherwise only with NFRDL.
    std::optional<double> point_full, point_max;
    // Friedel pairs measured among those possible (non-centrosymmetric groups with NFRDL).
    std::optional<double> friedel_full, friedel_max;
};

Coverage measure_coverage(const Reduction& r, const Symmetry& symmetry);

} // namespace komavil::reduction
