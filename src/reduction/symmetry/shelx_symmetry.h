// A space group as the SHELX programs are told it (LATT and SYMM) and as a CIF lists it (every
// operation as x,y,z), from its Hall symbol, through gemmi.
#pragma once

#include <string>
#include <vector>

namespace komavil::reduction {

struct ShelxSymmetry {
    // The lattice type, 1 P, 2 I, 3 R (obverse), 4 F, 5 A, 6 B, 7 C: positive when the group
    // holds the inversion at the origin, which SHELX then adds itself.
    int latt = 1;
    // The operations SHELX does not generate from LATT: neither the identity, nor a centring
    // translation, nor one that is another times the inversion. Uppercase, translation first
    // ("1/2-X, 1/2+Y, -Z").
    std::vector<std::string> symm;
};

// A centring that no LATT names (the reverse setting of R, say) is written out as translations
// in SYMM under LATT +-1. Throws std::runtime_error for a Hall symbol gemmi does not read.
ShelxSymmetry shelx_symmetry(const std::string& hall);

// Every operation of the group, centring included, the identity first, as a CIF writes them
// ("-x,y+1/2,-z+1/2").
std::vector<std::string> symmetry_operations_xyz(const std::string& hall);

} // namespace komavil::reduction
