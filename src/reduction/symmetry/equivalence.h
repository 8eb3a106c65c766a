// Which observations are equivalent: each one gets the representative of its index in the
// asymmetric unit, and systematic absences are set aside.
#pragma once

#include "reduction/layouts/reflection_layouts.h"
#include "reduction/merging/merging.h"
#include "reduction/merging/observation.h"
#include "reduction/symmetry/symmetry.h"

#include <vector>

namespace komavil::reduction {

struct Equivalents {
    std::vector<Observation> observations; // to be merged
    std::vector<std::uint32_t> absences;   // the reflections systematically absent
    std::vector<RejectedLine> unusable;    // indices that no symmetry operation takes
    Miller index_min{};                    // over the observations, as measured
    Miller index_max{};
};

// Observations and absences refer to the reflections by their index, which must fit 32 bits.
// With the Friedel law, equivalents are those of the Laue class; without it those of the
// point group, so that Friedel mates stay apart (a centric reflection is its own mate).
Equivalents assign_equivalents(const std::vector<Reflection>& reflections, const Symmetry& symmetry,
                               bool friedel_law, bool integer_indices);

// Sets 1/d^2 of each merged reflection: once per unique reflection rather than per observation.
void assign_resolution(std::vector<MergedReflection>& merged, const Symmetry& symmetry);

} // namespace komavil::reduction
