// The parts of NAME.out for the instrument layouts (HKL_T 2 to 7) and the flipping ratios
// (HKL_T 8), each as text that the listing writer puts in its place.
#pragma once

#include "reduction/instrument/angles.h"
#include "reduction/instrument/flipping_ratios.h"
#include "reduction/layouts/reflection_layouts.h"

#include <string>
#include <vector>

namespace komavil::reduction {

// The measured 2theta against the one the cell and wavelength give.
std::string two_theta_section(const TwoThetaCheck& check, const Layout& layout);

// Code 7: the wavelength, absorption and path-length columns, theta and the resolution, and
// R_int in wavelength ranges.
std::string wavelength_section(const WavelengthFigures& w);

// How the flipping ratios were averaged, their agreement and the worst repeats with their
// measurements (from `reflections`, the ones averaged).
std::string flipping_ratio_section(const FlippingRatios& f,
                                   const std::vector<Reflection>& reflections);

} // namespace komavil::reduction
