// The parts of NAME.out and NAME.cif that describe a twin law, each
// as text that the listing and CIF writers put in their place.
#pragma once

#include "reduction/symmetry/symmetry.h"
#include "reduction/twin/twin_job.h"

#include <string>

namespace komavil::reduction {

// NAME.out: the law's convention and type, each domain as the checks found it, the twin space
// group, the twin fraction (type 1 with two domains; null when not estimated) and the overlap
// counts (types 2 and 3; null otherwise).
std::string twin_law_section(const TwinJob& t, const SpaceGroupInfo& crystal,
                             const TwinFraction* fraction, const OverlapCounts* counts);

// NAME.cif: one row per domain with its matrix; the mass fractions of a two-domain
// merohedral twin from the H test (which cannot tell the domains apart: the smaller fraction
// goes to domain 2), otherwise "?".
std::string twin_cif_loop(const TwinJob& t, const TwinFraction* fraction);

} // namespace komavil::reduction
