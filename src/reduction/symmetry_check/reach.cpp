/*
 * Drops each reflection whose d-spacing is below half the wavelength. reject_beyond_reach walks
 * the reflections once and asks Reach::beyond of each. It compacts the kept reflections and their
 * instrument rows in place. beyond files each rejection through reject into data.rejected, which
 * is then re-sorted by input line.
 */
#include "reduction/symmetry_check/reach.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gemmi/unitcell.hpp>

namespace komavil::reduction {

Reach::Reach(const CellParameters& c) : cell_(c.a, c.b, c.c, c.alpha, c.beta, c.gamma) {}

void Reach::reject(const Reflection& r, double inv_d2, double lambda, bool integer_indices,
                   std::vector<RejectedLine>& rejected) const {
    char why[160];
    std::snprintf(why, sizeof why,
                  "beyond the reach of the wavelength: d = %.4f < lambda / 2 = %.4f",
                  1 / std::sqrt(inv_d2), lambda / 2);
    rejected.push_back({r.line, why, reflection_text(r, integer_indices)});
}

int reject_beyond_reach(ReflectionData& data, const CellParameters& c, double wavelength,
                        bool own_wavelength, bool integer_indices) {
    const Reach reach(c);
    const bool instrument = !data.instrument.empty();
    int rejected = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < data.reflections.size(); ++i) {
        const Reflection& r = data.reflections[i];
        double lambda = wavelength;
        // The reflection's own wavelength replaces the job's only when that is asked for,
        // instrument columns exist, and the value is positive.
        if (own_wavelength && instrument && data.instrument[i].lambda > 0)
            lambda = data.instrument[i].lambda;
        if (reach.beyond(r, lambda, integer_indices, data.rejected)) {
            ++rejected;
            continue;
        }
        // Instrument rows move with the same kept index, so row i still belongs to reflection i
        // after compaction.
        if (instrument)
            data.instrument[kept] = data.instrument[i];
        data.reflections[kept++] = r;
    }
    data.reflections.resize(kept);
    if (instrument)
        data.instrument.resize(kept);
    // A stable sort by line merges the new rejections with any already present and keeps equal
    // lines in their order. It is skipped when nothing was added.
    if (rejected)
        std::stable_sort(
            data.rejected.begin(), data.rejected.end(),
            [](const RejectedLine& a, const RejectedLine& b) { return a.line < b.line; });
    return rejected;
}

} // namespace komavil::reduction
