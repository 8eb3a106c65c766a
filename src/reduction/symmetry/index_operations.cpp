/*
 * Turns a space group's operations into integer matrices acting on Miller indices, with
 * translations dropped, duplicates removed and the identity first. Both rotate overloads compute R
 * h, for integer indices or real vectors.
 */
#include "reduction/symmetry/index_operations.h"

#include <algorithm>
#include <gemmi/symmetry.hpp>

namespace komavil::reduction {

std::vector<IndexMatrix> index_operations(const SpaceGroupInfo& group, bool laue) {
    gemmi::GroupOps ops = gemmi::symops_from_hall(group.hall.c_str());
    if (laue)
        ops.add_inversion(); // false when the group already holds it, which changes nothing
    std::vector<IndexMatrix> out;
    for (const gemmi::Op& op : ops.sym_ops) {
        // gemmi applies the rotation to indices as a row vector: h'_i = sum_j rot[j][i] h_j.
        IndexMatrix m{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m[i][j] = op.rot[j][i] / gemmi::Op::DEN;
        // Operations that differ only in translation give the same matrix, and the first one kept
        // stands for them.
        if (std::find(out.begin(), out.end(), m) == out.end())
            out.push_back(m);
    }
    const IndexMatrix identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    auto id = std::find(out.begin(), out.end(), identity);
    // The swap moves the displaced matrix into the identity's old slot, so the remaining order is
    // not preserved.
    if (id != out.end())
        std::iter_swap(out.begin(), id);
    return out;
}

Miller rotate(const IndexMatrix& r, const Miller& hkl) {
    Miller out{};
    for (int i = 0; i < 3; ++i)
        out[i] = r[i][0] * hkl[0] + r[i][1] * hkl[1] + r[i][2] * hkl[2];
    return out;
}

std::array<double, 3> rotate(const IndexMatrix& r, const std::array<double, 3>& v) {
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i)
        out[i] = r[i][0] * v[0] + r[i][1] * v[1] + r[i][2] * v[2];
    return out;
}

} // namespace komavil::reduction
