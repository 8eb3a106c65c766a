// The integer matrices of the symmetry analysis: rotations on coordinates and on indices, bases
// of other cells over the cell given (units of gemmi's Op::DEN), and the text of numbers and
// matrices.
#pragma once

#include "reduction/symmetry_check/analysis.h"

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

constexpr int DEN = gemmi::Op::DEN;

using Rot = gemmi::Op::Rot;

std::string fixed(double x, int decimals);

inline Rot identity_rot() {
    return {{{DEN, 0, 0}, {0, DEN, 0}, {0, 0, DEN}}};
}

Rot multiply(const Rot& a, const Rot& b);

bool integral(const Rot& r);

// The matrix on indices (h' = M h) of a rotation on coordinates: its transpose.
IndexMatrix on_indices(const Rot& r);

int rotation_order(const Rot& r);

// The direct-space axis of a rotation: the smallest whole vector it keeps.
std::string axis_text(const Rot& r);

inline Miller apply(const Rot& r, const Miller& h, bool& whole) {
    // As gemmi does: h' = h R, a row vector.
    Miller out{};
    whole = true;
    for (int i = 0; i < 3; ++i) {
        const int x = h[0] * r[0][i] + h[1] * r[1][i] + h[2] * r[2][i];
        whole = whole && x % DEN == 0;
        out[i] = x / DEN;
    }
    return out;
}

CellParameters cell_of(const gemmi::UnitCell& c);

// The cell spanned by the columns of `p` (units of DEN) over the cell given.
gemmi::UnitCell transformed_cell(const gemmi::UnitCell& cell, const Rot& p);

// The matrix on indices of the basis change whose columns are `p`: h_new = P^T h.
Rot index_transform(const Rot& p);

IndexMatrix whole_index_matrix(const Rot& t, bool& whole);

using RotSet = std::vector<Rot>; // sorted

RotSet sorted(RotSet s);

RotSet with_inversion(const RotSet& s);

std::string matrix_text(const IndexMatrix& m);

IndexMatrix identity_matrix();

} // namespace komavil::reduction::symmetry_check
