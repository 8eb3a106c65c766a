// The symmetry check of a normal run, on what the run has at hand: the merged reflections and
// the absences as measured, so that it costs little beside the run.
#pragma once

#include "reduction/reduction.h"

namespace komavil::reduction {

JobSymmetryCheck check_run_symmetry(const Reduction& r, const CellParameters& cell);

} // namespace komavil::reduction
