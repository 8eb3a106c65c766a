/*
 * Sorts reflections into groups of equivalent observations. Each reflection's indices are checked
 * first, and any that cannot be merged go to `unusable` with a reason. A `MeasuredIndices` table
 * records, per measured index, its group + 1 or that it is absent, so each distinct index meets
 * the symmetry operations only once and its repeats are a look-up. 1/d^2 is set later, on the
 * merged reflections.
 */
#include "reduction/symmetry/equivalence.h"

#include <algorithm>
#include <cmath>

namespace komavil::reduction {

// The first failing test decides: not whole, then out of range. The origin message is reached only
// when both pass, since `mergeable_index` asks for a reason only on failure.
std::string unmergeable_reason(bool whole, bool in_range) {
    return !whole      ? "indices not whole: not merged (the job has no propagation vector, KVEC)"
           : !in_range ? "an index beyond " + std::to_string(max_packed_index) + " is not merged"
                       : "h = k = l = 0 is the direct beam, not a reflection";
}

Equivalents assign_equivalents(const std::vector<Reflection>& reflections, const Symmetry& symmetry,
                               bool friedel_law, bool integer_indices) {
    Equivalents out;
    out.observations.reserve(reflections.size());
    MeasuredIndices measured;
    for (std::size_t index = 0; index < reflections.size(); ++index) {
        const Reflection& r = reflections[index];
        Miller hkl{};
        std::string why;
        if (!mergeable_index(r, hkl, why)) {
            out.unusable.push_back({r.line, why, reflection_text(r, integer_indices)});
            continue;
        }
        const auto source = static_cast<std::uint32_t>(index);
        // Keyed by the index as measured, not its representative, so a repeat skips `is_absent`
        // and `to_asu`.
        std::uint32_t& known = measured.at(pack_key(hkl, false));
        if (known == MeasuredIndices::unknown) {
            if (symmetry.is_absent(hkl)) {
                known = MeasuredIndices::absent;
            } else {
                bool mate = false;
                const Miller asu = symmetry.to_asu(hkl, mate);
                // The group is stored + 1 so that group 0 stays distinct from `unknown`: the first
                // group is kept as 1. Without the Friedel law the mate flag enters the key,
                // keeping mates in separate groups.
                known = out.observations.add(pack_key(asu, mate && !friedel_law), r.intensity,
                                             r.sigma, source) +
                        1;
                // The range over the observations is the range over their distinct indices.
                if (out.observations.size() == 1)
                    out.index_min = out.index_max = hkl;
                for (std::size_t i = 0; i < 3; ++i) {
                    out.index_min[i] = std::min(out.index_min[i], hkl[i]);
                    out.index_max[i] = std::max(out.index_max[i], hkl[i]);
                }
                // Skips the `add_to` below, which would count this first observation twice.
                continue;
            }
        }
        if (known == MeasuredIndices::absent)
            out.absences.push_back(source);
        else
            out.observations.add_to(known - 1, r.intensity, r.sigma, source);
    }
    return out;
}

void assign_resolution(std::vector<MergedReflection>& merged, const Symmetry& symmetry) {
    for (MergedReflection& m : merged)
        m.inv_d2 = symmetry.inv_d2(m.hkl);
}

} // namespace komavil::reduction
