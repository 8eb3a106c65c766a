// What the instrument layouts (HKL_T 2 to 7) carry beyond the intensities: the measured 2theta
// checked against the one the cell and wavelength give, and for the layout with a wavelength
// per reflection (code 7) the figures by wavelength.
#pragma once

#include "reduction/layouts/reflection_layouts.h"
#include "reduction/merging/merging.h"
#include "reduction/symmetry/symmetry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace komavil::reduction {

// 1/d^2 in 1/Angstrom^2 of real indices, from the cell alone: the check runs on the indices as
// transformed, whole or not.
class ReciprocalMetric {
public:
    explicit ReciprocalMetric(const CellParameters& cell);
    double inv_d2(const std::array<double, 3>& hkl) const;

private:
    std::array<std::array<double, 3>, 3> g_{}; // the reciprocal metric tensor
};

// A measured 2theta this far (degrees) from the computed one is counted.
inline constexpr double two_theta_limit = 0.5;
inline constexpr std::size_t two_theta_listed = 5;

struct TwoThetaDifference {
    int line = 0;
    std::int64_t numor = 0;
    std::array<double, 3> hkl{}; // after the transformation
    double lambda = 0;
    double measured = 0; // degrees
    double computed = 0;
};

struct TwoThetaCheck {
    bool made = false; // false: no wavelength (codes 2 to 6 without WAVE)
    long checked = 0;
    long no_wavelength = 0; // code 7: a wavelength column not positive
    // sin(theta) > 1 for the wavelength: the cell (or the wavelength) cannot be right.
    long beyond_sphere = 0;
    int first_beyond_line = 0;
    double mean_difference = 0; // measured - computed, degrees
    double mean_absolute = 0;
    double largest = 0; // the largest |measured - computed|
    long above_limit = 0;
    std::vector<TwoThetaDifference> worst; // largest difference first
};

// Compares every reflection's measured 2theta with the one its indices, the cell and the
// wavelength give: its own for code 7, `wavelength` (the job's, 0 when not given) otherwise.
// `instrument` is in step with `reflections`.
TwoThetaCheck check_two_theta(const std::vector<Reflection>& reflections,
                              const std::vector<InstrumentColumns>& instrument, int code,
                              const CellParameters& cell, double wavelength);

struct ColumnRange {
    double min = 0;
    double max = 0;
};

struct WavelengthRange {
    double lambda_min = 0;
    double lambda_max = 0;
    long observations = 0;
    long in_groups = 0; // of those, in groups of more than one
    double r_int = 0;   // NaN when no observation is in a group of more than one
};

// Code 7. Ranges of about equal counts of the observations merged, at least
// `observations_per_range` each and at most `max_ranges`; observations of one wavelength
// never fall into two ranges.
inline constexpr long observations_per_range = 50;
inline constexpr int max_ranges = 10;

struct WavelengthFigures {
    ColumnRange lambda;     // over the reflections kept after the transformation
    ColumnRange absorption; // reported only: not applied to the intensities
    ColumnRange tbar;
    // Over the observations merged, each at its own wavelength; NaN when none is reachable.
    double theta_min = 0;
    double theta_max = 0;
    double stol_max = 0; // sin(theta)/lambda at d-min, 1/(2 d-min), in 1/Angstrom
    std::vector<WavelengthRange> ranges;
};

// `merged` must have its resolution assigned; its observations' sources index `instrument`.
WavelengthFigures wavelength_figures(const Merged& merged,
                                     const std::vector<InstrumentColumns>& instrument);

} // namespace komavil::reduction
