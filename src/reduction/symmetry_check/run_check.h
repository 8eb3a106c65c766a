// The symmetry check of a normal run, on what the run has at hand: the merged reflections and
// the absences as measured, so that it costs little beside the run.
#pragma once

#include "reduction/reduction.h"

#include <map>
#include <utility>

namespace komavil::reduction {

// The absences as measured, merged under -1 as they come, in the order read: they are many
// observations of few reflections.
class AbsenceSums {
public:
    void add(const Reflection& x);
    const std::map<Miller, std::pair<double, double>>& sums() const { return sums_; }

private:
    std::map<Miller, std::pair<double, double>> sums_; // sum w I, sum w
};

JobSymmetryCheck check_run_symmetry(const std::vector<MergedReflection>& merged,
                                    const AbsenceSums& absent, const CellParameters& cell,
                                    const std::string& job_group);

JobSymmetryCheck check_run_symmetry(const Reduction& r, const CellParameters& cell);

} // namespace komavil::reduction
