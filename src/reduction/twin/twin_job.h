// The twin law of a job as the reduction uses it: its domain matrices, the tolerance of
// overlap, the UB matrix after its transformation, the Laue groups of the crystal and of the
// twin space group, and what the checks found.
#pragma once

#include "job/data_param.h"
#include "reduction/symmetry/symmetry.h"
#include "reduction/twin/twin_law.h"

#include <string>
#include <vector>

namespace komavil::reduction {

// Overlap tolerance when the job gives no EPSIL: in indices for type 2, 1/Angstrom for type 3.
inline constexpr double default_overlap_tolerance = 0.02;

struct TwinJob {
    int type = 0;                 // 1 merohedral, 2 partial overlap, 3 non-merohedral
    std::vector<Matrix3> domains; // domain k is domains[k - 1]
    double tolerance = default_overlap_tolerance;
    bool tolerance_given = false; // by EPSIL
    bool has_ub = false;
    bool ub_transformed = false;    // TWIN_trf was given
    Matrix3 ub{};                   // TWIN_ubm after TWIN_trf: indices to reciprocal space
    std::vector<IndexMatrix> laue;  // the crystal's Laue group
    std::string twin_group;         // TWIN_spg as given, empty when none
    std::string twin_group_name;    // the group it names, empty when it names none
    std::string twin_group_problem; // why the twin space group could not be used
    TwinLawChecks checks;
    bool beside_vector = false; // a type 2 or 3 law in a job with a propagation vector
    bool friedel_law = true;    // else equivalents are those of the point group (NFRDL)
    // What the run cannot do with this law, for NAME.out: type 3 without a UB matrix, fewer
    // than two domains, a propagation vector beside overlaps.
    std::vector<std::string> notes;
};

// Reads the twin law of the job (which must have `twinned` set) against the crystal's group.
TwinJob prepare_twin(const JobParams& p, const Symmetry& crystal);

} // namespace komavil::reduction
