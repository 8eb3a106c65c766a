// The first stage after reading: the job's index transformation and scale factor.
#pragma once

#include "job/data_param.h"
#include "reduction/layouts/reflection_layouts.h"

namespace komavil::reduction {

// Applies the job's index transformation (when given) and scale factor (when given) to the
// reflections. A reflection whose transformed indices are no longer whole numbers, in a layout
// of integer indices (unless the job has a propagation vector, which indexes them as
// satellites), and one whose sigma is not positive move to `rejected`, which ends sorted by line.
struct TransformRejections {
    int not_whole = 0;
    int no_sigma = 0;
};
TransformRejections apply_job(const JobParams& p, const Layout& layout, ReflectionData& data);

} // namespace komavil::reduction
