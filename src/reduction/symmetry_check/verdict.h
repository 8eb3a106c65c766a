// What the symmetry analysis and a run's check say, in words.
#pragma once

#include "reduction/symmetry_check/analysis.h"
#include "reduction/symmetry_check/matrices.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <gemmi/symmetry.hpp>
#include <gemmi/unitcell.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace komavil::reduction::symmetry_check {

// The verdict in one sentence: the first group with its score and class, the reindexing, the
// enantiomorph, the groups that tie, where the job's group stands, twinning (of the L-test, a
// twin that makes lower classes look like the first's, each twin law named), an untestable
// centring kept, what the data cannot decide, and merged data.
std::string verdict_of(const SymmetryAnalysis& a, std::size_t first_class,
                       const std::vector<std::size_t>& mimicked, double e2_noise);

// Text for what a condition extinguishes: "0k0 absent unless k = 2n".
std::string absent_unless(const AbsenceCondition& c);

// What a run's check warns of, for the job's group `name`: a condition broken, absences it
// lacks, rotations it lacks or has and the data do not show, statistics against its centre of
// symmetry or lack of one, and twinning.
std::vector<std::string> check_warnings(const JobSymmetryCheck& check, const std::string& name,
                                        bool centrosymmetric);

} // namespace komavil::reduction::symmetry_check
