#include "reduction/symmetry_check/run_check.h"

#include <cmath>
#include <map>

namespace komavil::reduction {

JobSymmetryCheck check_run_symmetry(const Reduction& r, const CellParameters& cell) {
    // The absences as measured, merged first: they are many observations of few reflections.
    std::map<Miller, std::pair<double, double>> absent; // sum w I, sum w
    for (std::uint32_t i : r.absences) {
        const Reflection& x = r.data.reflections[i];
        Miller h{};
        bool whole = x.sigma > 0;
        for (int k = 0; k < 3; ++k) {
            whole = whole && std::abs(x.hkl[k] - std::round(x.hkl[k])) < 1e-4;
            h[k] = whole ? static_cast<int>(std::lround(x.hkl[k])) : 0;
        }
        if (!whole)
            continue;
        auto& sum = absent[std::max(h, Miller{-h[0], -h[1], -h[2]})];
        const double w = 1 / (x.sigma * x.sigma);
        sum.first += w * x.intensity;
        sum.second += w;
    }
    const ObservationSource each =
        [&](const std::function<void(const IndexedObservation&)>& visit) {
            for (const MergedReflection& m : r.merged.reflections)
                visit({m.hkl, m.intensity, m.sigma});
            for (const auto& [h, sum] : absent)
                visit({h, sum.first / sum.second, 1 / std::sqrt(sum.second)});
        };
    return check_job_symmetry(each, cell, r.group.hall,
                              r.merged.reflections.size() + absent.size());
}

} // namespace komavil::reduction
