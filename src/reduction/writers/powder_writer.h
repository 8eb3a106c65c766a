// NAME.pow: the merged reflections as a powder program wants them, one line per reflection
// of the Laue asymmetric unit with its multiplicity, d and 2theta, sorted by d.
#pragma once

#include "job/data_param.h"
#include "reduction/merging/merging.h"
#include "reduction/symmetry/index_operations.h"

#include <string>
#include <vector>

namespace komavil::reduction {

// The number of distinct reflections that the group makes of `hkl`.
int multiplicity(const Miller& hkl, const std::vector<IndexMatrix>& laue);

// Comment lines with the job, cell, space group and wavelength and the columns, then per
// unique reflection from the largest d: h k l, multiplicity under `laue`, d, 2theta for the
// job's wavelength ("?" when there is none or the reflection lies beyond 2theta = 180), <I>
// and sigma. Friedel mates merged apart (without the Friedel law) fall on one powder line:
// they are joined with 1/sigma^2 weights. `merged` must carry its 1/d^2.
std::string powder_file(const std::string& code, const JobParams& p,
                        const std::vector<MergedReflection>& merged,
                        const std::vector<IndexMatrix>& laue);

} // namespace komavil::reduction
