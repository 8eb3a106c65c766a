#include "reduction/symmetry_check/run_check.h"

namespace komavil::reduction {

JobSymmetryCheck check_run_symmetry(const Reduction& r, const CellParameters& cell) {
    std::vector<IndexedObservation> reflections;
    reflections.reserve(r.merged.reflections.size() + r.absences.size());
    for (const MergedReflection& m : r.merged.reflections)
        reflections.push_back({m.hkl, m.intensity, m.sigma});
    for (const IndexedObservation& o : whole_observations([&] {
             std::vector<Reflection> absent;
             absent.reserve(r.absences.size());
             for (std::uint32_t i : r.absences)
                 absent.push_back(r.data.reflections[i]);
             return absent;
         }()))
        reflections.push_back(o);
    return check_job_symmetry(reflections, cell, r.group.hall);
}

} // namespace komavil::reduction
