// Reflections that no diffraction at the wavelength can give: d < lambda / 2 means
// sin(theta) > 1. They are misindexed or misread, and would only spoil merging, the figures and
// theta-max.
#pragma once

#include "reduction/layouts/reflection_layouts.h"
#include "reduction/symmetry/symmetry.h"

#include <cmath>
#include <gemmi/unitcell.hpp>
#include <vector>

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
    // its rejection goes to `rejected`. Inline: it is asked of every reflection of a file.
    bool beyond(const Reflection& r, double lambda, bool integer_indices,
                std::vector<RejectedLine>& rejected) const {
        if (!(lambda > 0 && std::isfinite(lambda)))
            return false;
        const gemmi::Vec3 h(r.hkl[0], r.hkl[1], r.hkl[2]);
        const double inv_d2 = cell_.frac.mat.left_multiply(h).length_sq();
        // sin(theta) = lambda / (2 d) > 1, with room for rounding at theta = 90 degrees.
        if (inv_d2 * lambda * lambda <= 4 * (1 + 1e-9))
            return false;
        reject(r, inv_d2, lambda, integer_indices, rejected);
        return true;
    }

private:
    void reject(const Reflection& r, double inv_d2, double lambda, bool integer_indices,
                std::vector<RejectedLine>& rejected) const;

    gemmi::UnitCell cell_;
};

} // namespace komavil::reduction
