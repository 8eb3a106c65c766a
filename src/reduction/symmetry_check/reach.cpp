#include "reduction/symmetry_check/reach.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gemmi/unitcell.hpp>

namespace komavil::reduction {

Reach::Reach(const CellParameters& c) : cell_(c.a, c.b, c.c, c.alpha, c.beta, c.gamma) {}

bool Reach::beyond(const Reflection& r, double lambda, bool integer_indices,
                   RejectedLine& rejection) const {
    if (!(lambda > 0 && std::isfinite(lambda)))
        return false;
    const gemmi::Vec3 h(r.hkl[0], r.hkl[1], r.hkl[2]);
    const double inv_d2 = cell_.frac.mat.left_multiply(h).length_sq();
    // sin(theta) = lambda / (2 d) > 1, with room for rounding at theta = 90 degrees.
    if (inv_d2 * lambda * lambda <= 4 * (1 + 1e-9))
        return false;
    char why[160];
    std::snprintf(why, sizeof why,
                  "beyond the reach of the wavelength: d = %.4f < lambda / 2 = %.4f",
                  1 / std::sqrt(inv_d2), lambda / 2);
    rejection = {r.line, why, reflection_text(r, integer_indices)};
    return true;
}

int reject_beyond_reach(ReflectionData& data, const CellParameters& c, double wavelength,
                        bool own_wavelength, bool integer_indices) {
    const Reach reach(c);
    const bool instrument = !data.instrument.empty();
    int rejected = 0;
    std::size_t kept = 0;
    RejectedLine rejection;
    for (std::size_t i = 0; i < data.reflections.size(); ++i) {
        const Reflection& r = data.reflections[i];
        double lambda = wavelength;
        if (own_wavelength && instrument && data.instrument[i].lambda > 0)
            lambda = data.instrument[i].lambda;
        if (reach.beyond(r, lambda, integer_indices, rejection)) {
            data.rejected.push_back(std::move(rejection));
            ++rejected;
            continue;
        }
        if (instrument)
            data.instrument[kept] = data.instrument[i];
        data.reflections[kept++] = r;
    }
    data.reflections.resize(kept);
    if (instrument)
        data.instrument.resize(kept);
    if (rejected)
        std::stable_sort(
            data.rejected.begin(), data.rejected.end(),
            [](const RejectedLine& a, const RejectedLine& b) { return a.line < b.line; });
    return rejected;
}

} // namespace komavil::reduction
