// The parts of NAME.out and NAME.cif that describe a twin law, each
// as text that the listing and CIF writers put in their place.
#pragma once

#include "reduction/reduction.h"
#include "reduction/symmetry/symmetry.h"
#include "reduction/twin/twin_job.h"
#include "reduction/twin/twin_overlap.h"

#include <string>

namespace komavil::reduction {

// NAME.out: the law's convention and type, each domain as the checks found it, the twin space
// group, the twin fraction (type 1 with two domains; null when not estimated) and the overlap
// counts (types 2 and 3; null otherwise).
std::string twin_law_section(const TwinJob& t, const SpaceGroupInfo& crystal,
                             const TwinFraction* fraction, const OverlapCounts* counts);

// NAME.out, after the law, for types 2 and 3: the tolerance, the overlap patterns, how
// equivalents were kept apart, the UB matrix used (type 3) and how NAME.int is written.
std::string overlap_section(const TwinJob& t, const TwinOverlaps& o, double divisor);

// The power of ten by which the intensities and sigmas of the HKLF 5 file are divided so that
// every one fits its F8.2 column (1 when they fit as they are).
double hklf5_divisor(const Merged& merged);

// NAME.int of a twin of type 2 or 3 in the HKLF 5 convention, in the fixed columns
// 3I4,2F8.2,I4 that refinement programs read (and komavil reads back as HKL_T 0): for each
// merged reflection a line per further domain that overlaps it, with the negative domain
// number, then the line of domain 1 with 1; the line 0 0 0 ends the data.
std::string hklf5_file(const Reduction& r);

// NAME.cif: one row per domain with its matrix, and before them, for a two-domain merohedral
// twin, the fraction of domain 2 as the H test estimates it (_komavil_twin_fraction_estimated;
// the test cannot tell the domains apart, so domain 2 has the smaller).
std::string twin_cif_loop(const TwinJob& t, const TwinFraction* fraction);

} // namespace komavil::reduction
