#include "reduction/symmetry/shelx_symmetry.h"

#include <algorithm>
#include <gemmi/symmetry.hpp>
#include <numeric>

namespace komavil::reduction {

namespace {

using gemmi::Op;

int shelx_lattice(char centring) {
    switch (centring) {
    case 'P':
        return 1;
    case 'I':
        return 2;
    case 'R':
        return 3; // gemmi's R is the obverse setting, as SHELX's
    case 'F':
        return 4;
    case 'A':
        return 5;
    case 'B':
        return 6;
    case 'C':
        return 7;
    default:
        return 0;
    }
}

// An operation taken modulo the lattice translations and the centring vectors: the least of
// its translations over them, so that two operations compare equal when they differ by one.
Op modulo_centring(const Op& op, const std::vector<Op::Tran>& centring) {
    Op best = op;
    best.wrap();
    for (const Op::Tran& c : centring) {
        const Op t = op.add_centering(c);
        if (t.tran < best.tran)
            best = t;
    }
    return best;
}

bool same(const Op& a, const Op& b) {
    return a.rot == b.rot && a.tran == b.tran;
}

Op negated(const Op& op) {
    Op n;
    n.rot = op.negated_rot();
    for (int i = 0; i < 3; ++i)
        n.tran[static_cast<std::size_t>(i)] = -op.tran[static_cast<std::size_t>(i)];
    return n;
}

// The SHELX form of one row: the translation first, then the axes ("1/2-X", "X-Y").
std::string shelx_row(const Op& op, std::size_t row) {
    std::string s;
    if (const int t = op.tran[row] % Op::DEN; t != 0) {
        const int g = std::gcd(t, Op::DEN);
        s += std::to_string(t / g) + '/' + std::to_string(Op::DEN / g);
    }
    static const char axes[] = {'X', 'Y', 'Z'};
    for (std::size_t j = 0; j < 3; ++j) {
        const int v = op.rot[row][j] / Op::DEN;
        if (v == 0)
            continue;
        if (v < 0)
            s += '-';
        else if (!s.empty())
            s += '+';
        if (v != 1 && v != -1)
            s += std::to_string(v < 0 ? -v : v) + '*';
        s += axes[j];
    }
    return s.empty() ? "0" : s;
}

} // namespace

ShelxSymmetry shelx_symmetry(const std::string& hall) {
    const gemmi::GroupOps ops = gemmi::symops_from_hall(hall.c_str());
    const int lattice = shelx_lattice(ops.find_centering());
    // Under LATT 1 a centring SHELX has no name for goes into SYMM with the operations.
    std::vector<Op::Tran> centring = {{0, 0, 0}};
    std::vector<Op> operations;
    if (lattice > 0) {
        centring = ops.cen_ops;
        operations = ops.sym_ops;
    } else {
        for (const Op& op : ops.sym_ops)
            for (const Op::Tran& c : ops.cen_ops)
                operations.push_back(op.add_centering(c));
    }
    for (Op& op : operations)
        op = modulo_centring(op, centring);
    const Op identity = modulo_centring(Op::identity(), centring);
    const Op inversion = modulo_centring(negated(Op::identity()), centring);
    // SHELX's centrosymmetric LATT adds -x,-y,-z: only an inversion at the origin will do.
    const bool inversion_at_origin = std::any_of(operations.begin(), operations.end(),
                                                 [&](const Op& op) { return same(op, inversion); });

    ShelxSymmetry out;
    out.latt = (lattice > 0 ? lattice : 1) * (inversion_at_origin ? 1 : -1);
    std::vector<Op> kept = {identity};
    for (const Op& op : operations) {
        const auto known = [&](const Op& x) {
            return std::any_of(kept.begin(), kept.end(), [&](const Op& k) { return same(k, x); });
        };
        if (known(op) || (inversion_at_origin && known(modulo_centring(negated(op), centring))))
            continue;
        kept.push_back(op);
        out.symm.push_back(shelx_row(op, 0) + ", " + shelx_row(op, 1) + ", " + shelx_row(op, 2));
    }
    return out;
}

std::vector<std::string> symmetry_operations_xyz(const std::string& hall) {
    const gemmi::GroupOps ops = gemmi::symops_from_hall(hall.c_str());
    std::vector<std::string> out;
    for (const Op::Tran& c : ops.cen_ops)
        for (const Op& op : ops.sym_ops)
            out.push_back(op.add_centering(c).triplet());
    return out;
}

} // namespace komavil::reduction
