/*
 * Counts the merged main reflections within two resolution limits against the symmetry-allowed
 * reflections to the same limits. The highest 1/d² sets the limit for theta(max), and theta(full)
 * is the lower of that and the sin(theta)/lambda limit. One pass over the key-sorted merged list
 * counts distinct indices and distinct index and Friedel-mate pairs. A walk over
 * Symmetry::possible counts the possible and acentric reflections.
 */
#include "reduction/coverage.h"

#include "reduction/magnetic/magnetic_job.h"
#include "reduction/reduction.h"

#include <algorithm>

namespace komavil::reduction {

namespace {

struct Counts {
    long laue = 0, point = 0; // measured: distinct indices, and with Friedel mates apart
    long possible = 0, acentric = 0;
};

// Capped at 1 and empty when nothing is possible: 120 measured of 100 possible gives 1.0.
std::optional<double> fraction(long measured, long possible) {
    if (possible <= 0)
        return std::nullopt;
    return std::min(1.0, static_cast<double>(measured) / static_cast<double>(possible));
}

} // namespace

Coverage measure_coverage(const Reduction& r, const Symmetry& symmetry) {
    Coverage c;
    for (const MergedReflection& m : r.merged.reflections)
        if (!r.magnetic || satellite_order(m.key) == 0)
            c.inv_d2_max = std::max(c.inv_d2_max, m.inv_d2);
    if (c.inv_d2_max <= 0)
        return c;
    // 1/d² equals 4 (sin theta / lambda)², so the 0.6 limit is 1.44.
    const double full = 4 * full_sin_theta_over_lambda * full_sin_theta_over_lambda;
    c.inv_d2_full = std::min(c.inv_d2_max, full);

    Counts to_full, to_max;
    // The merged reflections are in the order of their keys: one index's classes and mates
    // are neighbours.
    std::optional<Miller> last_index;
    std::optional<std::pair<Miller, bool>> last_mate;
    for (const MergedReflection& m : r.merged.reflections) {
        if (r.magnetic && satellite_order(m.key) != 0)
            continue;
        const Miller hkl = key_index(m.key);
        // With a propagation vector the absences are merged; they were never possible.
        if (r.magnetic && symmetry.is_absent(hkl))
            continue;
        const bool new_index = hkl != last_index;
        const bool new_mate = std::pair(hkl, key_friedel_mate(m.key)) != last_mate;
        last_index = hkl;
        last_mate = std::pair(hkl, key_friedel_mate(m.key));
        // to_max counts every reflection; to_full skips those beyond the full limit.
        for (Counts* counts : {&to_max, &to_full}) {
            if (counts == &to_full && m.inv_d2 > c.inv_d2_full)
                continue;
            // laue grows only on a new index, and point grows on a new index or a new mate flag.
            // So a reflection and its measured Friedel mate add 1 to laue and 2 to point.
            counts->laue += new_index ? 1 : 0;
            counts->point += new_mate ? 1 : 0;
        }
    }
    symmetry.possible(c.inv_d2_max).for_each([&](double inv_d2, bool centric) {
        for (Counts* counts : {&to_max, &to_full}) {
            if (counts == &to_full && inv_d2 > c.inv_d2_full)
                continue;
            ++counts->possible;
            counts->acentric += centric ? 0 : 1;
        }
    });
    c.laue_full = fraction(to_full.laue, to_full.possible);
    c.laue_max = fraction(to_max.laue, to_max.possible);
    if (r.group.centrosymmetric) {
        c.point_full = c.laue_full;
        c.point_max = c.laue_max;
    } else if (!r.friedel_law) {
        // Without Friedel's law an acentric reflection and its mate are counted apart, so the
        // point-group total is possible plus acentric. point minus laue is the number of mates
        // measured beside the first of each pair.
        c.point_full = fraction(to_full.point, to_full.possible + to_full.acentric);
        c.point_max = fraction(to_max.point, to_max.possible + to_max.acentric);
        c.friedel_full = fraction(to_full.point - to_full.laue, to_full.acentric);
        c.friedel_max = fraction(to_max.point - to_max.laue, to_max.acentric);
    }
    return c;
}

} // namespace komavil::reduction
