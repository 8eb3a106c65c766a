#include "reduction/symmetry_check/run_check.h"

#include <cmath>

namespace komavil::reduction {

JobSymmetryCheck check_run_symmetry(const Reduction& r, const CellParameters& cell) {
    // The merged reflections, and the absences as measured.
    const ObservationSource each =
        [&r](const std::function<void(const IndexedObservation&)>& visit) {
            for (const MergedReflection& m : r.merged.reflections)
                visit({m.hkl, m.intensity, m.sigma});
            for (std::uint32_t i : r.absences) {
                const Reflection& x = r.data.reflections[i];
                Miller h{};
                bool whole = true;
                for (int k = 0; k < 3; ++k) {
                    whole = whole && std::abs(x.hkl[k] - std::round(x.hkl[k])) < 1e-4;
                    h[k] = whole ? static_cast<int>(std::lround(x.hkl[k])) : 0;
                }
                if (whole)
                    visit({h, x.intensity, x.sigma});
            }
        };
    return check_job_symmetry(each, cell, r.group.hall);
}

} // namespace komavil::reduction
