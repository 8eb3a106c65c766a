// Whether the cell given fits the crystal system of the space group in its setting: the
// lengths the system makes equal, the angles it fixes. A cell that misses by more than a
// measurement can is a different crystal (or a typing slip), and merging under the group
// would give nonsense; one that misses slightly is told as a doubt.
#pragma once

#include "reduction/symmetry/symmetry.h"

#include <string>
#include <vector>

namespace komavil::reduction {

// Lengths within 1 % and angles within 0.5 degrees fit; beyond 0.1 % or 0.05 degrees the
// listing warns.
inline constexpr double length_tolerance = 0.01;
inline constexpr double angle_tolerance = 0.5;
inline constexpr double length_warning = 0.001;
inline constexpr double angle_warning = 0.05;

// A lattice's crystal system in one setting: "monoclinic (unique axis b)", ...
enum class CellSystem {
    triclinic,
    monoclinic_a,
    monoclinic_b,
    monoclinic_c,
    orthorhombic,
    tetragonal,
    hexagonal, // trigonal and hexagonal groups on hexagonal axes
    rhombohedral,
    cubic,
};

std::string system_name(CellSystem s);

// The system and setting a space group asks of its cell.
CellSystem cell_system_of(const SpaceGroupInfo& group);

struct CellFit {
    std::vector<std::string> failures; // conditions missed beyond the tolerances
    std::vector<std::string> warnings; // conditions met, but not closely
    bool fits() const { return failures.empty(); }
};

CellFit check_cell(CellSystem system, const CellParameters& cell);

// Every system the cell fits within the tolerances, triclinic first.
std::vector<CellSystem> systems_fitting(const CellParameters& cell);

// The message of a job whose cell does not fit its group.
std::string cell_misfit_message(const SpaceGroupInfo& group, const CellParameters& cell,
                                const CellFit& fit);

} // namespace komavil::reduction
