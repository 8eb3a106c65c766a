// Reflections that no diffraction at the wavelength can give: d < lambda / 2 means
// sin(theta) > 1. They are misindexed or misread, and would only spoil merging, the figures and
// theta-max.
#pragma once

#include "reduction/layouts/reflection_layouts.h"
#include "reduction/symmetry/symmetry.h"

#include <gemmi/unitcell.hpp>

namespace komavil::reduction {

// Moves each reflection with d < lambda / 2 to `data.rejected` (with the instrument columns in
// step), lambda being the job's `wavelength` or, with `own_wavelength`, the reflection's own
// when it has a positive one. Nothing is checked without a positive wavelength. Returns the
// number rejected.
int reject_beyond_reach(ReflectionData& data, const CellParameters& cell, double wavelength,
                        bool own_wavelength, bool integer_indices);

// The same test for one reflection at a time.
class Reach {
public:
    explicit Reach(const CellParameters& cell);
    // Whether `r` lies beyond the reach of `lambda` (never without a positive one); if so,
    // `rejection` says so.
    bool beyond(const Reflection& r, double lambda, bool integer_indices,
                RejectedLine& rejection) const;

private:
    gemmi::UnitCell cell_;
};

} // namespace komavil::reduction
