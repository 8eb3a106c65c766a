#include "reduction/symmetry_check/intensity_statistics.h"

#include "reduction/symmetry/equivalence.h"
#include "reduction/symmetry_check/rotations.h"
#include "reduction/symmetry_check/weighted_mean.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <gemmi/it92.hpp>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace komavil::reduction::symmetry_check {

namespace {

// The spread of <|E^2-1|> of real crystals about their reference, which no count of
// reflections lessens.
constexpr double centrosymmetry_spread = 0.04;

} // namespace

namespace {

// Friedel mates measured apart: <|I(h) - I(-h)| / sigma> over the pairs, each side merged
// first, with the sigmas the error model corrects. Without an anomalous difference it is sqrt(2 /
// pi) = 0.798 for normal errors; a centrosymmetric crystal has none, whatever it scatters. The
// reflections left out as Wilson outliers (`left_out`, sorted keys of their Friedel
// representatives) are left out here too, and a pair counts at most `anomalous_cap`: a true
// anomalous difference shows in many pairs, a misread line in one, which alone would otherwise make
// any crystal acentric.
constexpr double anomalous_cap = 10;

} // namespace

AnomalousSignal anomalous_signal(const std::vector<IndexedObservation>& observations,
                                 const std::vector<std::uint64_t>& left_out,
                                 const ErrorModel& error_model) {
    std::unordered_map<std::uint64_t, WeightedMean> sides;
    for (const IndexedObservation& o : observations)
        if (usable(o))
            sides[pack(o.hkl)].add(o.intensity, error_model.corrected(o.intensity, o.sigma, 1));
    AnomalousSignal a;
    double total = 0;
    for (const auto& [key, plus] : sides) {
        constexpr std::int64_t offset = 1 << 20;
        constexpr std::uint64_t mask = (1u << 21) - 1;
        const Miller h{static_cast<int>(static_cast<std::int64_t>((key >> 42) & mask) - offset),
                       static_cast<int>(static_cast<std::int64_t>((key >> 21) & mask) - offset),
                       static_cast<int>(static_cast<std::int64_t>(key & mask) - offset)};
        if (h != friedel_representative(h) ||
            std::binary_search(left_out.begin(), left_out.end(), key))
            continue;
        const auto it = sides.find(pack(negate(h)));
        if (it == sides.end())
            continue;
        const WeightedMean& minus = it->second;
        const double d = plus.mean() - minus.mean();
        total += std::min(std::abs(d) / std::hypot(plus.sigma(), minus.sigma()), anomalous_cap);
        ++a.pairs;
    }
    a.mean = a.pairs ? total / static_cast<double>(a.pairs) : 0;
    return a;
}

LReading l_reading(const IntensityStatistics& s) {
    if (!s.l_test_applies || s.l_pairs <= 100)
        return LReading::silent;
    if (s.mean_abs_L >= l_twinned_below)
        return LReading::untwinned;
    return s.mean_abs_L >= l_no_twin_below ? LReading::twinned : LReading::not_wilson;
}

IntensityStatistics intensity_statistics(const Reflections& r) {
    IntensityStatistics s;
    double sum_e2m1 = 0, sum_e4 = 0;
    std::array<long, 10> below{};
    std::unordered_map<std::uint64_t, std::uint32_t> acentric;
    for (std::size_t i = 0; i < r.items.size(); ++i) {
        const Unique& u = r.items[i];
        if (u.absent || !r.has_signal(u))
            continue;
        ++s.reflections;
        sum_e2m1 += std::abs(u.e2 - 1);
        sum_e4 += u.e2 * u.e2;
        for (int z = 0; z < 10; ++z)
            if (u.e2 <= 0.1 * (z + 1))
                ++below[z];
        if (!u.centric)
            acentric.emplace(pack(u.hkl), static_cast<std::uint32_t>(i));
    }
    if (s.reflections == 0)
        return s;
    const double n = static_cast<double>(s.reflections);
    s.mean_abs_E2_minus_1 = sum_e2m1 / n;
    s.mean_E4 = sum_e4 / n;
    for (int z = 0; z < 10; ++z)
        s.n_z[z] = static_cast<double>(below[z]) / n;

    // The L-test of Padilla and Yeates on normalised intensities, L = (E1^2 - E2^2) / (E1^2 +
    // E2^2), as mmtbx takes it: local pairs h, h + d with d of even components, so that
    // translational pseudo-symmetry does not bias it, acentric reflections only; pairs whose sum
    // is noise are left out (for acentric pairs the share of each is independent of the sum).
    // Each pair is counted once, whatever the order of the axes or which index of its set of
    // equivalents stands for a reflection.
    s.l_test_applies = !acentric.empty();
    double sum_abs_l = 0, sum_l2 = 0;
    std::array<long, 10> l_below{};
    static const Miller offsets[] = {{2, 0, 0}, {0, 2, 0},  {0, 0, 2},  {2, 2, 0}, {2, 0, 2},
                                     {0, 2, 2}, {2, -2, 0}, {2, 0, -2}, {0, 2, -2}};
    // Whether the reflection at `from` meets that at `to` among its neighbours.
    auto reaches = [&](long from, long to) {
        const Miller& b = r.items[from].hkl;
        for (const Miller& d : offsets)
            for (int sign : {1, -1})
                if (r.index_of({b[0] + sign * d[0], b[1] + sign * d[1], b[2] + sign * d[2]}) == to)
                    return true;
        return false;
    };
    std::vector<long> met;
    for (const auto& [key, i] : acentric) {
        const Unique& a = r.items[i];
        met.clear();
        for (const Miller& d : offsets)
            for (int sign : {1, -1}) {
                const Miller h{a.hkl[0] + sign * d[0], a.hkl[1] + sign * d[1],
                               a.hkl[2] + sign * d[2]};
                // A neighbour stored under another index of its set of equivalents is found
                // through a rotation, and may not find this one back: a pair is counted at its
                // first reflection, or at the second when the first does not meet it.
                long j = r.find(h);
                const bool direct = j >= 0;
                if (!direct)
                    j = r.index_of(h);
                if (j < 0 || j == static_cast<long>(i) || r.items[j].centric || r.items[j].absent ||
                    !r.has_signal(r.items[j]) || std::find(met.begin(), met.end(), j) != met.end())
                    continue;
                met.push_back(j);
                if (j < static_cast<long>(i) && (direct || reaches(j, i)))
                    continue;
                const Unique& b = r.items[j];
                const double sum = a.intensity + b.intensity;
                const double e2_sum = static_cast<double>(a.e2) + b.e2;
                if (!(sum > pair_sum_sigmas * std::hypot(a.sigma, b.sigma)) || !(e2_sum > 0))
                    continue;
                const double l = (static_cast<double>(a.e2) - b.e2) / e2_sum;
                sum_abs_l += std::abs(l);
                sum_l2 += l * l;
                for (int z = 0; z < 10; ++z)
                    if (std::abs(l) <= 0.1 * (z + 1))
                        ++l_below[z];
                ++s.l_pairs;
            }
    }
    if (s.l_pairs > 0) {
        const double m = static_cast<double>(s.l_pairs);
        s.mean_abs_L = sum_abs_l / m;
        s.mean_L2 = sum_l2 / m;
        for (int z = 0; z < 10; ++z)
            s.n_l[z] = static_cast<double>(l_below[z]) / m;
    }

    // Wilson plot: ln(<I / epsilon> / f^2) against (sin theta / lambda)^2 in shells, with
    // carbon's scattering factor standing for the unknown atoms; the slope is -2B.
    std::vector<std::uint32_t> order;
    for (std::size_t i = 0; i < r.items.size(); ++i)
        if (!r.items[i].absent)
            order.push_back(static_cast<std::uint32_t>(i));
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return r.items[a].inv_d2 < r.items[b].inv_d2;
    });
    const auto& carbon = gemmi::IT92<double>::get(gemmi::El::C);
    const std::size_t shells = std::clamp<std::size_t>(order.size() / 200, 3, 20);
    std::vector<std::pair<double, double>> points;
    for (std::size_t k = 0; k < shells && order.size() >= shells * 10; ++k) {
        const std::size_t from = order.size() * k / shells, to = order.size() * (k + 1) / shells;
        double sum_i = 0, sum_s2 = 0;
        for (std::size_t i = from; i < to; ++i) {
            const Unique& u = r.items[order[i]];
            sum_i += u.intensity / u.epsilon;
            sum_s2 += u.inv_d2 / 4;
        }
        const double count = static_cast<double>(to - from);
        const double s2 = sum_s2 / count;
        const double f = carbon.calculate_sf(s2);
        // Only beyond 4 Angstrom, where the atoms rather than the molecule shape the fall-off.
        if (sum_i > 0 && s2 * 4 > 1.0 / 16)
            points.push_back({s2, std::log(sum_i / count / (f * f))});
    }
    if (points.size() >= 3) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const auto& [x, y] : points) {
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        const double m = static_cast<double>(points.size());
        const double den = m * sxx - sx * sx;
        if (den > 0) {
            s.wilson_B = -(m * sxy - sx * sy) / den / 2;
            s.wilson_fitted = true;
        }
    }

    // Centric or acentric, from the spread of E^2 about 1: the likelihood of each mean
    // <|E^2 - 1|> with the spread that it has for so many reflections and the spread of real
    // crystals about their reference (anisotropy, atoms unlike each other, errors that grow
    // with resolution), which no count of reflections lessens.
    const double x = s.mean_abs_E2_minus_1;
    if (!std::isfinite(x))
        return s;
    const double centric_share =
        static_cast<double>(s.reflections - static_cast<long>(acentric.size())) / n;
    const double sc = std::hypot(0.9 / std::sqrt(n), centrosymmetry_spread);
    const double sa = std::hypot(0.6 / std::sqrt(n), centrosymmetry_spread);
    // In a group without a centre of symmetry its centric zones still add their 0.968: the
    // acentric reference is that of the mixture, and so is that of a perfect twin (acentric
    // reflections 4 / e^2 = 0.541, centric ones averaged in pairs 0.736), the lowest value
    // that Wilson's distributions give.
    s.acentric_reference = 0.736 + (0.968 - 0.736) * centric_share;
    const double twin_floor = 4 / std::exp(2.0) * (1 - centric_share) + 0.736 * centric_share;
    const std::string references = "0.968 centric, " + fixed(s.acentric_reference, 3) + " acentric";
    if (x < twin_floor - 2 * sa) {
        s.centrosymmetry_open = "<|E^2-1|> = " + fixed(x, 3) + " lies far below both references, " +
                                references + ", and a perfect twin's " + fixed(twin_floor, 3) +
                                ": the intensities do not follow Wilson's statistics, as with a "
                                "heavy atom on a special position";
        return s;
    }
    if (x > s.acentric_reference + 2 * sa && x < 0.968 - 2 * sc) {
        s.centrosymmetry_open =
            "<|E^2-1|> = " + fixed(x, 3) + " lies between the references, " + references;
        return s;
    }
    // Twinning lowers the figure of an acentric crystal, but only where the L-test shows it.
    const bool l_untwinned = s.l_pairs > 100 && s.mean_abs_L >= l_twinned_below;
    if (x < s.acentric_reference - 2 * sa && l_untwinned) {
        s.centrosymmetry_open = "<|E^2-1|> = " + fixed(x, 3) +
                                " lies far below the acentric reference, " + references +
                                ", and the L-test shows no twin to lower it";
        return s;
    }
    const double lc = -0.5 * std::pow((x - 0.968) / sc, 2) - std::log(sc);
    const double la = -0.5 * std::pow((x - s.acentric_reference) / sa, 2) - std::log(sa);
    // Twinning and noise can only lower the figure of an acentric crystal.
    const double la_twin = x < s.acentric_reference && !l_untwinned ? -std::log(sa) : la;
    s.centrosymmetric_probability = 1 / (1 + std::exp(std::max(la, la_twin) - lc));
    s.centrosymmetry_open.clear();
    return s;
}

ClassStatistics statistics_in_class(Reflections& r, const gemmi::GroupOps& point,
                                    const gemmi::GroupOps* centric_in, bool merged) {
    Reflections in_class = merged ? Reflections() : merged_in_class(r, point);
    Reflections& data = merged ? r : in_class;
    normalise(data, [&](const Miller& h) {
        return point.epsilon_factor_without_centering({h[0], h[1], h[2]});
    });
    for (Unique& u : data.items)
        u.centric = centric_in && centric_in->is_reflection_centric({u.hkl[0], u.hkl[1], u.hkl[2]});
    ClassStatistics out;
    out.statistics = intensity_statistics(data);
    double sum = 0;
    long n = 0;
    for (const Unique& u : data.items)
        if (!u.absent && data.has_signal(u)) {
            sum += static_cast<double>(u.e2_sigma) * u.e2_sigma;
            ++n;
        }
    out.e2_noise = n ? std::sqrt(sum / static_cast<double>(n)) : 0;
    return out;
}

std::vector<TwinLawCandidate> twin_laws_of(const gemmi::SpaceGroup& sg, const Reflections& data,
                                           const gemmi::UnitCell& cell, double e2_noise) {
    std::vector<TwinLawCandidate> out;
    const std::vector<gemmi::Op> laws = twin_law_operations(cell, sg);
    if (laws.empty())
        return out;
    const gemmi::GroupOps g = sg.operations();
    const Lattice class_lattice = lattice_of(cell, sg.centring_type());
    std::vector<IndexMatrix> laue;
    {
        gemmi::GroupOps lg = g;
        lg.add_inversion();
        for (const gemmi::Op& op : lg.sym_ops) {
            const IndexMatrix m = on_indices(op.rot);
            if (std::find(laue.begin(), laue.end(), m) == laue.end())
                laue.push_back(m);
        }
    }
    // The reflections merged under the Laue class.
    std::map<Miller, WeightedMean> merged;
    for (const Unique& u : data.items) {
        if (g.is_systematically_absent({u.hkl[0], u.hkl[1], u.hkl[2]}) || !data.has_signal(u))
            continue;
        merged[representative(u.hkl, laue)].add(u.intensity, u.sigma);
    }
    std::vector<PairReflection> pairs;
    for (const auto& [h, m] : merged)
        pairs.push_back({h, m.mean(), g.is_reflection_centric({h[0], h[1], h[2]}), m.sigma()});
    for (const gemmi::Op& law : laws) {
        TwinLawCandidate t;
        const IndexMatrix m = on_indices(law.rot);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                t.matrix[i][j] = m[i][j];
        t.obliquity = std::nan("");
        for (const gemmi::Op& op : g.sym_ops)
            for (const Rot& r : {op.rot, op.negated_rot()}) {
                const Rot coset = multiply(law.rot, r);
                for (const auto& [two, obliquity] : class_lattice.two_folds)
                    if (two == coset && !(obliquity >= t.obliquity))
                        t.obliquity = obliquity;
            }
        const TwinFraction f = estimate_twin_fraction(pairs, t.matrix, laue);
        t.pairs = f.pairs;
        t.H_alpha = f.alpha_h;
        t.Britton_alpha = f.alpha_britton;
        // Untwinned, |H| is uniform on [0, 1] (sd 0.289): a fraction counts when it
        // stands 4 standard errors and 0.1 above 0 (noise lowers |H| a little), and
        // Britton's agrees.
        const double error = 0.289 / std::sqrt(std::max<double>(t.pairs, 1));
        // Noise lowers |H| as twinning does: too weak data show no twin.
        t.significant = t.pairs >= 50 && t.H_alpha > std::max(0.1, 4 * error) &&
                        t.Britton_alpha > 0.05 && e2_noise <= 0.5;
        out.push_back(t);
    }
    return out;
}

} // namespace komavil::reduction::symmetry_check
