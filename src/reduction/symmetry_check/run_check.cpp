/*
 * Collects measured absences under Friedel symmetry and merges them lazily into an index-ordered
 * map. Both the merged reflections and these absences are streamed as observations into the
 * Hall-symbol symmetry check.
 */
#include "reduction/symmetry_check/run_check.h"

#include <cmath>

namespace komavil::reduction {

void AbsenceSums::add(const Reflection& x) {
    Miller h{};
    // An observation counts only if its sigma is positive and every index lies within 1e-4 of an
    // integer.
    bool whole = x.sigma > 0;
    for (int k = 0; k < 3; ++k) {
        whole = whole && std::abs(x.hkl[k] - std::round(x.hkl[k])) < 1e-4;
        h[k] = whole ? static_cast<int>(std::lround(x.hkl[k])) : 0;
    }
    if (!whole)
        return;
    // The larger of h and -h is the key, so a reflection and its Friedel mate add to one mean.
    const Miller key = std::max(h, Miller{-h[0], -h[1], -h[2]});
    by_index_[key].add(x.intensity, x.sigma);
    ordered_now_ = false;
}

const std::map<Miller, WeightedMean>& AbsenceSums::sums() const {
    // The ordered copy is rebuilt only after an add has made it stale.
    if (!ordered_now_) {
        ordered_.clear();
        ordered_.insert(by_index_.begin(), by_index_.end());
        ordered_now_ = true;
    }
    return ordered_;
}

JobSymmetryCheck check_run_symmetry(const std::vector<MergedReflection>& merged,
                                    const AbsenceSums& absent, const CellParameters& cell,
                                    const std::string& job_group) {
    const ObservationSource each =
        [&](const std::function<void(const IndexedObservation&)>& visit) {
            for (const MergedReflection& m : merged)
                visit({m.hkl, m.intensity, m.sigma});
            for (const auto& [h, mean] : absent.sums())
                visit({h, mean.mean(), mean.sigma()});
        };
    return check_job_symmetry_hall(each, cell, job_group, merged.size() + absent.sums().size());
}

JobSymmetryCheck check_run_symmetry(const Reduction& r, const CellParameters& cell) {
    AbsenceSums absent;
    for (std::uint32_t i : r.absences)
        absent.add(r.data.reflections[i]);
    return check_run_symmetry(r.merged.reflections, absent, cell, r.group.hall);
}

} // namespace komavil::reduction
