// Twins whose domains overlap only in part (type 2) or not by merohedry at all (type 3): which
// observations may merge, and the lines of each merged reflection in the HKLF 5 convention.
//
// An observation measured at h (domain-1 indices) holds domain 1's h and, for each domain k
// that overlaps it, domain k's M_k h. Its overlap signature is that pattern together with the
// representative of each M_k h under the crystal's symmetry. Two equivalent observations
// merge only when their signatures agree: then they hold the same reflections of every domain
// up to symmetry, and one set of lines describes them both. Equivalents h and R h may overlap
// differently (a half-index law, or a law that does not commute with the crystal's group), and
// those stay apart.
#pragma once

#include "reduction/layouts/reflection_layouts.h"
#include "reduction/merging/merging.h"
#include "reduction/symmetry/symmetry.h"
#include "reduction/twin/twin_job.h"

#include <cstdint>
#include <vector>

namespace komavil::reduction {

// Whether the run writes the law's overlaps: type 2, or type 3 with a UB matrix, with at least
// two domains. Otherwise a type 2 or 3 law is reduced as an untwinned crystal.
bool uses_overlaps(const TwinJob& t);

// The overlap signature of a measured index: its pattern, then the packed key of each
// overlapping domain's index (bit order of the pattern), as the equivalence would key it.
using OverlapSignature = std::vector<std::uint64_t>;
OverlapSignature overlap_signature(const Miller& hkl, const TwinJob& t, const Symmetry& symmetry,
                                   bool friedel_law);

// Before merging: puts in each key's class the rank of its observation's signature among the
// signatures met for that key (in the signatures' own order, so the file order does not
// matter). A key's observations are the orbit of one index, at most 48 indices, so the class
// never exceeds 47 and always fits.
void assign_overlap_classes(Observations& observations, const std::vector<Reflection>& reflections,
                            const Symmetry& symmetry, bool friedel_law, const TwinJob& t);

struct TwinOverlaps {
    // Per merged reflection: its pattern and its lines, lines[first_line[i]] up to
    // lines[first_line[i + 1]].
    std::vector<OverlapPattern> patterns;
    std::vector<std::uint32_t> first_line;
    std::vector<Hklf5Line> lines;
    OverlapCounts counts;
    // Each distinct pattern with the merged reflections that have it, in the order of the
    // patterns' bits.
    std::vector<std::pair<OverlapPattern, long>> distinct;
    // Indices written on more than one merged reflection because their equivalents overlap
    // differently.
    long split_indices = 0;
    // Merged reflections whose lines carry another index than the representative, because
    // the representative itself overlaps otherwise than the observations.
    long moved = 0;
};

// After merging: the lines of each merged reflection. They are those of the representative
// when it overlaps as its observations do; otherwise of the largest equivalent that does.
TwinOverlaps overlap_lines(const Merged& merged, const std::vector<Reflection>& reflections,
                           const Symmetry& symmetry, bool friedel_law, const TwinJob& t);

} // namespace komavil::reduction
