/*
 * Decides which rotations of a lattice the intensity data bear out, and which Laue classes those
 * rotations allow. Pairs of E^2 related by each rotation give a correlation, which is turned into
 * a likelihood against the correlation that true repeats would show at the data's noise. The
 * rotation subgroups of the lattice group are scored from those likelihoods. Each subgroup is
 * named by looking up its centring and sorted rotations in a table built from gemmi's space
 * groups, trying other bases where the given axes fail. laue_classes reads `element_of` in the
 * operation order that score_rotations filled it, so both must get the same lattice operations.
 */
#include "reduction/symmetry_check/rotations.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
// gemmi's cell reduction defines a function out of line: its header is included in this file
// alone.
#include <gemmi/cellred.hpp>
#include <gemmi/twin.hpp>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace komavil::reduction::symmetry_check {

// Pearson correlation, in two passes (means first) so that large E^2 do not cancel away the
// deviations. Fewer than three pairs, a constant column or a non-finite result all give 0.
double correlation(const std::vector<std::pair<double, double>>& xy) {
    const double n = static_cast<double>(xy.size());
    if (xy.size() < 3)
        return 0;
    double sx = 0, sy = 0;
    for (const auto& [x, y] : xy) {
        sx += x;
        sy += y;
    }
    const double mx = sx / n, my = sy / n;
    double sxx = 0, syy = 0, sxy = 0;
    for (const auto& [x, y] : xy) {
        sxx += (x - mx) * (x - mx);
        syy += (y - my) * (y - my);
        sxy += (x - mx) * (y - my);
    }
    const double cc = sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0;
    return std::isfinite(cc) ? cc : 0;
}

// Needs at least 4 pairs per block (64 pairs), else 0. Pair i goes to block i % 16, so each block
// takes every sixteenth pair.
double correlation_error(const std::vector<std::pair<double, double>>& xy) {
    constexpr std::size_t blocks = 16;
    if (xy.size() < 4 * blocks)
        return 0;
    struct Sums {
        double n = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
    };
    std::array<Sums, blocks> part{};
    Sums all;
    for (std::size_t i = 0; i < xy.size(); ++i) {
        const auto [x, y] = xy[i];
        // One pass fills both the block's raw sums and the totals, so each leave-one-out set is
        // the totals minus one block.
        for (Sums* s : {&part[i % blocks], &all}) {
            s->n += 1;
            s->x += x;
            s->y += y;
            s->xx += x * x;
            s->yy += y * y;
            s->xy += x * y;
        }
    }
    auto cc = [](const Sums& s) {
        // Centred sums from raw ones: Sxx - Sx^2/n. A zero spread yields a correlation of 0.
        const double vx = s.xx - s.x * s.x / s.n, vy = s.yy - s.y * s.y / s.n;
        const double c = s.xy - s.x * s.y / s.n;
        return vx > 0 && vy > 0 ? c / std::sqrt(vx * vy) : 0;
    };
    std::array<double, blocks> without{};
    double mean = 0;
    for (std::size_t k = 0; k < blocks; ++k) {
        const Sums& b = part[k];
        without[k] = cc(
            {all.n - b.n, all.x - b.x, all.y - b.y, all.xx - b.xx, all.yy - b.yy, all.xy - b.xy});
        mean += without[k] / blocks;
    }
    double sum = 0;
    for (double w : without)
        sum += (w - mean) * (w - mean);
    // Jackknife variance: (k-1)/k times the spread of the k leave-one-out values about their mean.
    const double error = std::sqrt(sum * (blocks - 1) / blocks);
    return std::isfinite(error) ? error : 0;
}

namespace {

// Cauchy density: it integrates to 1 over x, so a present and an absent density compare on the
// same scale.
double lorentzian(double x, double centre, double width) {
    const double u = (x - centre) / width;
    return 1 / (M_PI * width * (1 + u * u));
}

} // namespace

double element_likelihood(double cc, long pairs, double expected, double error) {
    // A value of 0.5 says nothing either way. It covers fewer than 3 pairs, a non-finite CC and an
    // expected CC that is not positive.
    if (pairs < 3 || !std::isfinite(cc) || !std::isfinite(expected) || !(expected > 0))
        return 0.5;
    // Width is the largest of a floor of 0.05, 1/sqrt(pairs) and the jackknife error. For example,
    // 100 pairs with error 0.03 give a width of 0.1.
    const double width = std::max(
        {0.05, 1 / std::sqrt(static_cast<double>(pairs)), std::isfinite(error) ? error : 0});
    const double present = lorentzian(cc, expected, width);
    double absent = 0, norm = 0;
    constexpr int steps = 60;
    // The absent case averages 60 Lorentzians centred at midpoints from 0 up to `expected`. For
    // expected 0.6 these are 0.005, 0.015, ... 0.595, weighted by (1 - mu^2)^2 so that low means
    // count more.
    for (int i = 0; i < steps; ++i) {
        const double mu = expected * (i + 0.5) / steps;
        const double prior = std::pow(1 - mu * mu, 2);
        absent += prior * lorentzian(cc, mu, width);
        norm += prior;
    }
    absent /= norm;
    // With equal prior odds, the share of the present density is the probability that the rotation
    // is there.
    return present / (present + absent);
}

std::map<std::pair<char, RotSet>, const gemmi::SpaceGroup*>& laue_table() {
    // Built on first call and kept. Keys are a centring letter with the sorted rotation matrices.
    // Only centrosymmetric groups with every translation zero and a recognised centring enter.
    // emplace keeps the first group met for a key, so gemmi's table order decides duplicates.
    static std::map<std::pair<char, RotSet>, const gemmi::SpaceGroup*> table = [] {
        std::map<std::pair<char, RotSet>, const gemmi::SpaceGroup*> t;
        for (const gemmi::SpaceGroup& sg : gemmi::spacegroup_tables::main) {
            if (!sg.is_centrosymmetric())
                continue;
            const gemmi::GroupOps ops = sg.operations();
            RotSet rots;
            bool symmorphic = true;
            for (const gemmi::Op& op : ops.sym_ops) {
                rots.push_back(op.rot);
                symmorphic = symmorphic && op.tran == gemmi::Op::Tran{0, 0, 0};
            }
            const char c = ops.find_centering();
            if (symmorphic && c)
                t.emplace(std::make_pair(c, sorted(rots)), &sg);
        }
        return t;
    }();
    return table;
}

LatticeVectors lattice_vectors(const gemmi::UnitCell& cell, char centring) {
    // The third argument keeps the change of basis, which is needed below to map the reduced axes
    // back.
    gemmi::GruberVector gv(cell, centring, true);
    gv.niggli_reduce();
    const Rot& reduced = gv.change_of_basis->rot; // columns: the reduced axes in those given
    LatticeVectors l;
    // Coefficients from -2 to 2 on each reduced axis give 124 non-zero vectors. They are integers
    // in units of DEN because the change-of-basis matrix is.
    for (int a = -2; a <= 2; ++a)
        for (int b = -2; b <= 2; ++b)
            for (int c = -2; c <= 2; ++c) {
                std::array<int, 3> v{};
                for (int i = 0; i < 3; ++i)
                    v[i] = reduced[i][0] * a + reduced[i][1] * b + reduced[i][2] * c;
                if (v != std::array<int, 3>{0, 0, 0})
                    l.vectors.push_back(v);
            }
    auto length = [&](const std::array<int, 3>& v) {
        // Divides by DEN to get fractional coordinates, then uses the cell's orthogonalisation to
        // get a length in Cartesian units.
        return cell.orth.mat.multiply(gemmi::Vec3(v[0], v[1], v[2]) / static_cast<double>(DEN))
            .length();
    };
    // The stable sort keeps the enumeration order among vectors of equal length, so the result
    // does not vary between runs.
    std::stable_sort(l.vectors.begin(), l.vectors.end(),
                     [&](const auto& x, const auto& y) { return length(x) < length(y); });
    for (const auto& v : l.vectors)
        l.lengths.push_back(length(v));
    // One over the number of centring vectors. A C lattice has two, so a primitive cell is half a
    // given cell.
    l.primitive = 1.0 / static_cast<double>(gemmi::centring_vectors(centring).size());
    return l;
}

std::vector<Basis> candidate_bases(const LatticeVectors& lattice, const RotSet& rotations) {
    // Both r and v carry a factor DEN, so dividing once leaves the image in units of DEN.
    auto apply_to = [](const Rot& r, const std::array<int, 3>& v) {
        std::array<int, 3> out{};
        for (int i = 0; i < 3; ++i)
            out[i] = (r[i][0] * v[0] + r[i][1] * v[1] + r[i][2] * v[2]) / DEN;
        return out;
    };
    std::vector<Rot> proper;
    for (const Rot& r : rotations) {
        const gemmi::Op op{r, {0, 0, 0}};
        // Only proper rotations other than the identity define axes. The inversion and improper
        // parts add no direction.
        if (r != identity_rot() && op.det_rot() > 0)
            proper.push_back(r);
    }
    std::vector<std::size_t> chosen;
    // At most 36 vectors are chosen, taken in length order, so the bases built from them are the
    // short ones.
    for (std::size_t i = 0; i < lattice.vectors.size() && chosen.size() < 36; ++i) {
        const std::array<int, 3>& v = lattice.vectors[i];
        bool special = proper.empty();
        for (const Rot& r : proper) {
            // Along the axis: kept; across it: the images of v sum to nothing.
            std::array<int, 3> sum = v, image = v;
            int order = 1;
            // Applies r until v comes back, at most 6 times. A 2-fold about b maps a to -a, and
            // the sum a + (-a) is zero, so a counts as across the axis. A vector on the axis
            // returns at once and order stays 1.
            for (image = apply_to(r, image); image != v && order < 6; image = apply_to(r, image)) {
                for (int k = 0; k < 3; ++k)
                    sum[k] += image[k];
                ++order;
            }
            special = special || order == 1 || sum == std::array<int, 3>{0, 0, 0};
        }
        if (special)
            chosen.push_back(i);
    }
    std::vector<Basis> out;
    // Every ordered triple is tried, repeats included. Repeated or coplanar vectors give
    // determinant 0 and fall to the volume test below.
    for (std::size_t x : chosen)
        for (std::size_t y : chosen)
            for (std::size_t z : chosen) {
                const auto& u = lattice.vectors[x];
                const auto& v = lattice.vectors[y];
                const auto& w = lattice.vectors[z];
                Rot p{{{u[0], v[0], w[0]}, {u[1], v[1], w[1]}, {u[2], v[2], w[2]}}};
                const double det =
                    (static_cast<double>(p[0][0]) * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                     static_cast<double>(p[0][1]) * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                     static_cast<double>(p[0][2]) * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
                    (static_cast<double>(DEN) * DEN * DEN);
                // The volume in primitive cells. Keeping 0.5 to 4.5 admits 1 to 4 cells of a
                // right-handed basis only. For example, the given axes of a C lattice have det 1
                // and primitive 0.5, so 2 cells.
                const double cells = det / lattice.primitive;
                if (cells < 0.5 || cells > 4.5)
                    continue;
                out.push_back({p, lattice.lengths[x] + lattice.lengths[y] + lattice.lengths[z]});
            }
    std::stable_sort(out.begin(), out.end(),
                     [](const Basis& a, const Basis& b) { return a.length < b.length - 1e-6; });
    return out;
}

gemmi::GroupOps group_ops(const RotSet& rotations, const std::vector<gemmi::Op::Tran>& centring) {
    gemmi::GroupOps g;
    for (const Rot& r : rotations)
        g.sym_ops.push_back({r, {0, 0, 0}});
    // Identity first, as gemmi expects.
    auto id = std::find_if(g.sym_ops.begin(), g.sym_ops.end(),
                           [](const gemmi::Op& op) { return op.rot == identity_rot(); });
    if (id != g.sym_ops.end())
        std::iter_swap(g.sym_ops.begin(), id);
    g.cen_ops = centring;
    return g;
}

Named in_reference_setting(const Named& named, const gemmi::UnitCell& cell) {
    const auto& table = laue_table();
    Named out = named;
    if (!named.group->is_reference_setting()) {
        const gemmi::Op basisop = named.group->basisop();
        // Tries both the group's basis operation and its inverse. It takes the first one whose
        // rotations and centring match a table entry in reference setting, and composes that
        // change into p.
        for (const gemmi::Op& q : {basisop, basisop.inverse()}) {
            gemmi::GroupOps g = named.ops;
            g.change_basis_backward(q);
            const char c = g.find_centering();
            RotSet rots;
            for (const gemmi::Op& op : g.sym_ops)
                rots.push_back(op.rot);
            const auto it = table.find({c, sorted(rots)});
            if (c && it != table.end() && it->second->is_reference_setting()) {
                out = Named{it->second, multiply(named.p, q.rot), g};
                break;
            }
        }
    }
    if (out.group->is_reference_setting() &&
        out.group->crystal_system() == gemmi::CrystalSystem::Monoclinic &&
        transformed_cell(cell, out.p).beta < 90 - 1e-6) {
        const gemmi::Op turn{{{{-DEN, 0, 0}, {0, -DEN, 0}, {0, 0, DEN}}}, {0, 0, 0}};
        out.p = multiply(out.p, turn.rot);
        out.ops.change_basis_backward(turn);
    }
    return out;
}

std::optional<Named> name_laue_group(const RotSet& laue, const std::vector<gemmi::Op::Tran>& cen,
                                     const LatticeVectors& vectors, const gemmi::UnitCell& cell) {
    const auto& table = laue_table();
    const gemmi::GroupOps given = group_ops(laue, cen);
    {
        const char c = given.find_centering();
        // This direct lookup uses `laue` as given, with no sorting, since the table keys are
        // sorted.
        const auto it = table.find({c, laue});
        if (c && it != table.end())
            return Named{it->second, identity_rot(), given};
    }
    // Of the shortest bases that name it, the one of the table's reference setting.
    std::optional<Named> found;
    double found_length = 0;
    for (const Basis& b : candidate_bases(vectors, laue)) {
        // Bases come shortest first. The search stops once a match exists and either the next
        // basis is longer or the match is already in reference setting.
        if (found && (b.length > found_length + 1e-6 || found->group->is_reference_setting()))
            break;
        // Quick test: the rotations must stay whole in the new axes.
        const gemmi::Op cob{b.p, {0, 0, 0}};
        const gemmi::Op inv = cob.inverse();
        bool ok = true;
        RotSet rots;
        for (const Rot& r : laue) {
            // The rotation in the new axes is P^-1 R P. A fraction there means the basis is no
            // lattice basis for this group.
            const Rot n = multiply(multiply(inv.rot, r), b.p);
            if (!integral(n)) {
                ok = false;
                break;
            }
            rots.push_back(n);
        }
        if (!ok)
            continue;
        gemmi::GroupOps g = given;
        g.change_basis_backward(cob);
        const char c = g.find_centering();
        // A centring gemmi cannot name has no table key, so the basis is skipped.
        if (!c)
            continue;
        const auto it = table.find({c, sorted(rots)});
        // A later basis of the same length replaces an earlier match only if it reaches the
        // reference setting.
        if (it != table.end() && (!found || it->second->is_reference_setting())) {
            found = Named{it->second, b.p, g};
            found_length = b.length;
        }
    }
    if (found)
        found = in_reference_setting(*found, cell);
    return found;
}

Lattice lattice_of(const gemmi::UnitCell& cell, char centring) {
    gemmi::GruberVector gv(cell, centring, true);
    gv.niggli_reduce();
    const gemmi::UnitCell reduced = gv.get_cell();
    Lattice l;
    // The metric symmetry is found on the reduced cell, where gemmi's search works, then carried
    // back to the given axes. The centring is set afterwards to that of the given lattice.
    l.ops = gemmi::find_lattice_symmetry_r(reduced, lattice_obliquity_tolerance);
    l.ops.change_basis_forward(*gv.change_of_basis);
    l.ops.cen_ops = gemmi::centring_vectors(centring);
    for (const auto& [op, obliquity] :
         gemmi::find_lattice_2fold_ops(reduced, lattice_obliquity_tolerance)) {
        // Each 2-fold is carried back through a two-element group, because the change of basis
        // acts on whole groups.
        gemmi::GroupOps g;
        g.sym_ops = {gemmi::Op::identity(), op};
        g.cen_ops = {{0, 0, 0}};
        g.change_basis_forward(*gv.change_of_basis);
        l.two_folds.push_back({g.sym_ops[1].rot, obliquity});
    }
    return l;
}

std::function<int(const Miller&)> lattice_epsilon(const gemmi::UnitCell& cell) {
    // Uses the primitive lattice's holohedry with only the zero centring vector, so epsilon counts
    // rotations alone.
    gemmi::GroupOps point = lattice_of(cell, 'P').ops;
    point.cen_ops = {{0, 0, 0}};
    return [point](const Miller& h) {
        return point.epsilon_factor_without_centering({h[0], h[1], h[2]});
    };
}

double expected_pair_cc(const std::vector<std::pair<double, double>>& values, double noise) {
    const double n = static_cast<double>(values.size());
    if (values.size() < 3)
        return 0;
    double mean = 0;
    for (const auto& [x, y] : values)
        mean += (x + y) / (2 * n);
    double variance = 0;
    for (const auto& [x, y] : values)
        variance += ((x - mean) * (x - mean) + (y - mean) * (y - mean)) / (2 * n);
    // The true spread divided by the total. For example, variance 1 with noise 0.5 gives 0.5, and
    // noise above the variance clamps to 0.
    const double cc = variance > 0 ? (variance - noise) / variance : 0;
    return std::isfinite(cc) ? std::clamp(cc, 0.0, 0.98) : 0;
}

std::vector<RotationScore> score_rotations(const Reflections& r, const gemmi::GroupOps& lattice,
                                           std::vector<int>* element_of) {
    std::vector<RotationScore> out;
    std::vector<Rot> seen;
    // Each non-identity operation pushes one index into `element_of`. That index points into
    // `out`, and an operation shares its index with its inverse.
    for (const gemmi::Op& op : lattice.sym_ops) {
        if (op.rot == identity_rot())
            continue;
        // A rotation and its inverse relate the same pairs: one element.
        const Rot inverse = op.inverse().rot;
        const auto known = std::find(seen.begin(), seen.end(), inverse);
        if (known != seen.end()) {
            if (element_of)
                element_of->push_back(static_cast<int>(known - seen.begin()));
            continue;
        }
        seen.push_back(op.rot);
        if (element_of)
            element_of->push_back(static_cast<int>(seen.size()) - 1);
        RotationScore s;
        s.matrix = on_indices(op.rot);
        s.order = rotation_order(op.rot);
        s.axis = axis_text(op.rot);
        std::vector<std::pair<double, double>> pairs;
        double sum_diff = 0, sum_mean = 0, noise = 0;
        for (std::size_t i = 0; i < r.items.size(); ++i) {
            if (!r.has_signal(r.items[i]))
                continue;
            bool whole = false;
            const Miller h = apply(op.rot, r.items[i].hkl, whole);
            if (!whole)
                continue;
            const long j = r.index_of(h);
            // Requiring j > i counts each pair once and drops reflections the rotation maps onto
            // themselves. Missing partners and reflections without signal also drop out.
            if (j < 0 || static_cast<std::size_t>(j) <= i || !r.has_signal(r.items[j]))
                continue;
            const double a = r.items[i].e2, b = r.items[j].e2;
            pairs.push_back({a, b});
            // A value whose noise is ten times the spread of E^2 says nothing either way; one
            // sigma of 1e300 shall not make every rotation untestable.
            const double sa = std::min<double>(r.items[i].e2_sigma, 10);
            const double sb = std::min<double>(r.items[j].e2_sigma, 10);
            noise += (sa * sa + sb * sb) / 2;
            sum_diff += std::abs(a - b);
            sum_mean += (a + b) / 2;
        }
        s.pairs = static_cast<long>(pairs.size());
        s.cc = correlation(pairs);
        // An R-factor of the pairs: the sum of |a - b| over the sum of their means, 0 when
        // undefined.
        s.r = sum_mean > 0 && std::isfinite(sum_diff / sum_mean) ? sum_diff / sum_mean : 0;
        s.expected_cc =
            expected_pair_cc(pairs, pairs.empty() ? 0 : noise / static_cast<double>(pairs.size()));
        s.likelihood = element_likelihood(s.cc, s.pairs, s.expected_cc, correlation_error(pairs));
        out.push_back(s);
    }
    return out;
}

double identity_cc(const Reflections& r, long& pairs) {
    // The repeats' E^2 on the scale of their reflection's E^2; a repeat beyond the limit of
    // Wilson outliers (hidden in its mean by a huge sigma) is no more a repeat than they are.
    std::vector<std::pair<double, double>> xy;
    for (const Unique& u : r.items)
        if (u.count >= 2 && std::abs(u.intensity) > 0 && u.e2 != 0 && r.has_signal(u)) {
            // The factor e2/intensity moves the repeats' intensities onto the E^2 scale of their
            // reflection.
            const double scale = u.e2 / u.intensity;
            const double x = static_cast<double>(u.first) * scale;
            const double y = static_cast<double>(u.second) * scale;
            if (std::abs(x) <= screen_present.limit && std::abs(y) <= screen_present.limit)
                xy.push_back({x, y});
        }
    // The number of pairs used is reported through `pairs`, even when the CC is 0.
    pairs = static_cast<long>(xy.size());
    return correlation(xy);
}

std::vector<std::uint32_t> subgroups(const std::vector<gemmi::Op>& ops) {
    const std::size_t n = ops.size();
    // Finds an operation by rotation matrix, or returns -1 when no operation has it.
    auto index_of = [&](const Rot& r) {
        for (std::size_t i = 0; i < n; ++i)
            if (ops[i].rot == r)
                return static_cast<int>(i);
        return -1;
    };
    std::set<std::uint32_t> found;
    // Each subgroup is one bit per operation, so at most 32 operations fit. Bit 0 is always set
    // for the identity, which group_ops and gemmi keep first. a == b gives a cyclic group.
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a; b < n; ++b) {
            std::uint32_t mask = 1u | (1u << a) | (1u << b);
            bool grew = true;
            // Closes the mask under products until no new operation enters. Products not among the
            // operations are passed over.
            while (grew) {
                grew = false;
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t j = 0; j < n; ++j)
                        if ((mask >> i & 1u) && (mask >> j & 1u)) {
                            const int k = index_of(multiply(ops[i].rot, ops[j].rot));
                            if (k >= 0 && !(mask >> k & 1u)) {
                                mask |= 1u << k;
                                grew = true;
                            }
                        }
            }
            // The set drops subgroups that several generator pairs reach and orders the masks by
            // value.
            found.insert(mask);
        }
    return {found.begin(), found.end()};
}

std::vector<gemmi::Op> twin_law_operations(const gemmi::UnitCell& cell,
                                           const gemmi::SpaceGroup& sg) {
    // Any exception from gemmi gives an empty list rather than stopping the check.
    try {
        return gemmi::find_twin_laws(cell, &sg, lattice_obliquity_tolerance, false);
    } catch (const std::exception&) {
        return {};
    }
}

std::string laue_symbol(const gemmi::SpaceGroup& sg) {
    const std::string laue = sg.laue_str();
    const std::string hm = sg.hm;
    // rfind with position 0 is a prefix test on the Hermann-Mauguin symbol.
    if (laue == "-3m" && hm.rfind("P -3 1 m", 0) == 0)
        return "-31m";
    if (laue == "-3m" && hm.rfind("P -3 m 1", 0) == 0)
        return "-3m1";
    return laue;
}

std::vector<Class> laue_classes(const std::vector<RotationScore>& rotations,
                                const std::vector<int>& element_of, const gemmi::GroupOps& lattice,
                                char centring, const LatticeVectors& vectors,
                                const gemmi::UnitCell& cell, const Rot& pre,
                                std::vector<LaueClassScore>& scores) {
    const std::vector<gemmi::Op>& ops = lattice.sym_ops;
    std::vector<Class> classes;
    for (std::uint32_t mask : subgroups(ops)) {
        Class c;
        std::vector<bool> has(rotations.size(), false);
        // Walks the non-identity operations in the order score_rotations saw them. The running
        // count e picks each one's element, marking the elements that this subgroup contains.
        for (std::size_t i = 0, e = 0; i < ops.size(); ++i) {
            if (ops[i].rot == identity_rot())
                continue;
            if (mask >> i & 1u)
                has[element_of[e]] = true;
            ++e;
        }
        for (std::size_t i = 0; i < ops.size(); ++i)
            if (mask >> i & 1u)
                c.rotations.push_back(ops[i].rot);
        for (std::size_t e = 0; e < rotations.size(); ++e) {
            // Clamping away from 0 and 1 keeps the logarithm finite when a likelihood is exact.
            const double p = std::clamp(rotations[e].likelihood, 1e-9, 1 - 1e-9);
            // Independent elements: log p for each element the class has, and log(1 - p) for each
            // it lacks.
            c.log_score += std::log(has[e] ? p : 1 - p);
        }
        c.named = name_laue_group(with_inversion(sorted(c.rotations)),
                                  gemmi::centring_vectors(centring), vectors, cell);
        classes.push_back(std::move(c));
    }
    // The top log score is subtracted before exponentiating so that nothing underflows. For
    // example, -1 and -3 become 1 and 0.135, which give scores 0.88 and 0.12.
    double top = -1e300;
    for (const Class& c : classes)
        top = std::max(top, c.log_score);
    double total = 0;
    for (const Class& c : classes)
        total += std::exp(c.log_score - top);
    std::stable_sort(classes.begin(), classes.end(),
                     [](const Class& x, const Class& y) { return x.log_score > y.log_score; });
    for (const Class& c : classes) {
        LaueClassScore s;
        s.score = std::exp(c.log_score - top) / total;
        if (c.named) {
            s.symbol = laue_symbol(*c.named->group);
            s.group = c.named->group->xhm();
            // Index transforms compose in the order named basis after `pre`, giving one matrix
            // from the original indices.
            const Rot t = multiply(index_transform(c.named->p), index_transform(pre));
            bool whole = false;
            s.reindex = whole_index_matrix(t, whole);
            s.reindexed = c.named->p != identity_rot() || pre != identity_rot();
            s.cell = cell_of(transformed_cell(cell, multiply(pre, c.named->p)));
        } else {
            s.symbol = "?";
            s.group = "(" + std::to_string(c.rotations.size()) + " rotations)";
            s.reindex = identity_matrix();
            s.cell = cell_of(cell);
        }
        // Scores are appended to `scores` in the sorted order, and anything already there is kept.
        scores.push_back(s);
    }
    return classes;
}

} // namespace komavil::reduction::symmetry_check
