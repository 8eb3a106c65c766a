// The rotations of a space group as they act on reflection indices, h' = R h, for the stages
// that compare matrices with the crystal's symmetry (twin laws, propagation vectors, powder
// multiplicities) without talking to gemmi themselves.
#pragma once

#include "reduction/symmetry/symmetry.h"

#include <array>
#include <vector>

namespace komavil::reduction {

using IndexMatrix = std::array<std::array<int, 3>, 3>;

// Each distinct rotation of the point group once (centring and translations do not act on
// indices); with `laue` the inversion is added, giving the Laue group. The identity is first.
std::vector<IndexMatrix> index_operations(const SpaceGroupInfo& group, bool laue);

Miller rotate(const IndexMatrix& r, const Miller& hkl);
std::array<double, 3> rotate(const IndexMatrix& r, const std::array<double, 3>& v);

} // namespace komavil::reduction
