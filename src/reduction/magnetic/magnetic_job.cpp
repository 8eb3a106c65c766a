#include "reduction/magnetic/magnetic_job.h"

#include "reduction/reduction.h"
#include "reduction/symmetry/index_operations.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <set>
#include <utility>

namespace komavil::reduction {

namespace {

// The job file holds the vector with four decimals, read into single precision: the decimal
// the user wrote is the shortest that reads back as the same float (0.1, not 0.10000000149).
double as_written(float x) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, x);
    double d = x;
    std::from_chars(buf, res.ptr, d);
    return d;
}

// 1/d^2 is the quadratic form h G* h of the reciprocal metric; its elements from the group's
// own 1/d^2 of six whole indices, so that nuclear reflections and satellites share one cell.
using Metric = std::array<std::array<double, 3>, 3>;
Metric reciprocal_metric(const Symmetry& symmetry) {
    const auto q = [&](int h, int k2, int l) { return symmetry.inv_d2(Miller{h, k2, l}); };
    Metric g{};
    g[0][0] = q(1, 0, 0);
    g[1][1] = q(0, 1, 0);
    g[2][2] = q(0, 0, 1);
    g[0][1] = g[1][0] = (q(1, 1, 0) - g[0][0] - g[1][1]) / 2;
    g[0][2] = g[2][0] = (q(1, 0, 1) - g[0][0] - g[2][2]) / 2;
    g[1][2] = g[2][1] = (q(0, 1, 1) - g[1][1] - g[2][2]) / 2;
    return g;
}

// Positions beyond which the satellites' possible ones are not counted: each costs a pass over
// the group, and only a large cell measured far out comes near.
constexpr double max_satellite_positions = 4e6;

// The distinct representatives of the satellite positions H + m k_arm within `max_inv_d2`, for
// m = -1, +1 and the arms the merge indexes: k alone, or every arm with DOMAIN.
long possible_satellites(const MagneticJob& job, const Metric& g, double max_inv_d2) {
    const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                       g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                       g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
    if (!(det > 0) || !(max_inv_d2 > 0))
        return -1;
    const std::size_t arms = job.average_domains ? job.satellites.star().size() : 1;
    // The sphere holds about 4/3 pi r^3 / V* lattice points, V* = sqrt(det G*).
    const double points = 4.0 / 3.0 * M_PI * std::pow(max_inv_d2, 1.5) / std::sqrt(det);
    if (points * 2 * static_cast<double>(arms) > max_satellite_positions)
        return -1;
    // |h_i| <= |a_i| / d-min, |a_i|^2 being the diagonal of the inverse of G*.
    const double inv_d = std::sqrt(max_inv_d2);
    const double cof[3] = {g[1][1] * g[2][2] - g[1][2] * g[2][1],
                           g[0][0] * g[2][2] - g[0][2] * g[2][0],
                           g[0][0] * g[1][1] - g[0][1] * g[1][0]};
    int reach[3];
    for (std::size_t i = 0; i < 3; ++i)
        reach[i] = static_cast<int>(std::sqrt(cof[i] / det) * inv_d) + 2;
    const double limit = max_inv_d2 * (1 + 1e-9);
    std::set<std::pair<Miller, int>> seen;
    for (std::size_t a = 0; a < arms; ++a) {
        const Vector3& arm = job.satellites.star()[a];
        for (int h = -reach[0]; h <= reach[0]; ++h)
            for (int k = -reach[1]; k <= reach[1]; ++k)
                for (int l = -reach[2]; l <= reach[2]; ++l)
                    for (int m : {-1, 1}) {
                        const Vector3 v{h + m * arm[0], k + m * arm[1], l + m * arm[2]};
                        double s = 0;
                        for (std::size_t i = 0; i < 3; ++i)
                            for (std::size_t j = 0; j < 3; ++j)
                                s += v[i] * g[i][j] * v[j];
                        if (s > limit)
                            continue;
                        const SatelliteIndex rep = job.satellites.representative(
                            SatelliteIndex{Miller{h, k, l}, m, static_cast<int>(a)});
                        seen.emplace(rep.H, rep.m);
                    }
    }
    return static_cast<long>(seen.size());
}

bool is_whole(const Vector3& v, double tolerance) {
    return std::all_of(v.begin(), v.end(),
                       [&](double x) { return std::abs(x - std::round(x)) <= tolerance; });
}

// The merged reflections that pass `keep`; their observations stay where they are, in
// `merged.observations`.
std::vector<MergedReflection> select(const Merged& merged, const std::function<bool(int m)>& keep) {
    std::vector<MergedReflection> out;
    for (const MergedReflection& m : merged.reflections)
        if (keep(satellite_order(m.key)))
            out.push_back(m);
    return out;
}

double largest_inv_d2(const std::vector<MergedReflection>& merged) {
    double largest = 0;
    for (const MergedReflection& m : merged)
        largest = std::max(largest, m.inv_d2);
    return largest;
}

} // namespace

MagneticJob prepare_magnetic(const JobParams& p, const SpaceGroupInfo& group,
                             bool integer_indices) {
    const Vector3 k{as_written(p.kv[0]), as_written(p.kv[1]), as_written(p.kv[2])};
    const bool from_epsil = p.eps_given && p.epsg > 0;
    const double tolerance = from_epsil ? as_written(p.epsg) : default_satellite_tolerance;
    const Vector3 twice{2 * k[0], 2 * k[1], 2 * k[2]};
    // The vector is read with four decimals.
    constexpr double vector_tolerance = 1e-3;
    const bool whole = is_whole(k, vector_tolerance);
    return MagneticJob{
        .k = k,
        .tolerance = tolerance,
        .tolerance_from_epsil = from_epsil,
        .epsil_not_positive = p.eps_given && !from_epsil,
        .average_domains = p.domain,
        .friedel_law = p.Friedel,
        .integer_indices = integer_indices,
        .index_transformation = p.transf_ind,
        .k_whole = whole,
        .k_half = !whole && is_whole(twice, vector_tolerance),
        .satellites = Satellites(k, index_operations(group, p.Friedel), p.domain, tolerance),
    };
}

Equivalents index_satellites(const std::vector<Reflection>& reflections, const Symmetry& symmetry,
                             bool friedel_law, MagneticJob& job) {
    Equivalents out;
    out.observations.reserve(reflections.size());
    std::string why;
    for (std::size_t index = 0; index < reflections.size(); ++index) {
        const Reflection& r = reflections[index];
        const bool whole = is_whole(r.hkl, 0);
        const auto reject = [&](const std::string& reason) {
            out.unusable.push_back(
                {r.line, reason, reflection_text(r, job.integer_indices && whole)});
        };
        // One short of the key's limit: H may lie one beyond h.
        if (std::any_of(r.hkl.begin(), r.hkl.end(),
                        [](double x) { return !(std::abs(x) < max_packed_index - 1); })) {
            reject("an index beyond " + std::to_string(max_packed_index - 1) + " is not merged");
            continue;
        }
        const std::optional<SatelliteIndex> s = job.satellites.index(r.hkl, why);
        if (!s) {
            reject(why);
            ++job.unindexed;
            continue;
        }
        if (s->m == 0 && s->H == Miller{0, 0, 0}) {
            reject("h = k = l = 0 is the direct beam, not a reflection");
            continue;
        }
        const auto source = static_cast<std::uint32_t>(index);
        std::uint64_t key = 0;
        if (s->m == 0) {
            if (symmetry.is_absent(s->H))
                out.absences.push_back(source); // reported, and merged all the same
            bool mate = false;
            const Miller asu = symmetry.to_asu(s->H, mate);
            key = pack_key(asu, mate && !friedel_law, satellite_class(0));
        } else {
            const SatelliteIndex rep = job.satellites.representative(*s);
            key = pack_key(rep.H, false, satellite_class(rep.m));
        }
        ++job.observations[key_class(key)]; // by the order of the representative
        out.observations.add(key, r.intensity, r.sigma, source);
        if (out.observations.size() == 1)
            out.index_min = out.index_max = s->H;
        for (std::size_t i = 0; i < 3; ++i) {
            out.index_min[i] = std::min(out.index_min[i], s->H[i]);
            out.index_max[i] = std::max(out.index_max[i], s->H[i]);
        }
    }
    return out;
}

void assign_satellite_resolution(std::vector<MergedReflection>& merged, const Symmetry& symmetry,
                                 const Vector3& k) {
    const Metric g = reciprocal_metric(symmetry);
    for (MergedReflection& m : merged) {
        const int order = satellite_order(m.key);
        if (order == 0) {
            m.inv_d2 = symmetry.inv_d2(m.hkl);
            continue;
        }
        Vector3 h{};
        for (std::size_t i = 0; i < 3; ++i)
            h[i] = m.hkl[i] + order * k[i];
        double s = 0;
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j)
                s += h[i] * g[i][j] * h[j];
        m.inv_d2 = s;
    }
}

void magnetic_statistics(Reduction& r, const Symmetry& symmetry) {
    MagneticJob& job = *r.magnetic;
    job.unique = {};
    for (const MergedReflection& m : r.merged.reflections)
        ++job.unique[static_cast<std::size_t>(satellite_order(m.key) + 1)];

    // The nuclear reflections as in a job without a vector: shells and completeness.
    const std::vector<MergedReflection> nuclear = select(r.merged, [](int m) { return m == 0; });
    r.centric_unique = 0;
    if (!nuclear.empty()) {
        std::vector<double> inv_d2;
        inv_d2.reserve(nuclear.size());
        for (const MergedReflection& m : nuclear) {
            inv_d2.push_back(m.inv_d2);
            if (!key_friedel_mate(m.key) && symmetry.is_centric(key_index(m.key)))
                ++r.centric_unique;
        }
        const double max_inv_d2 = *std::max_element(inv_d2.begin(), inv_d2.end());
        r.statistics =
            compute_statistics(r.merged.observations, nuclear, symmetry.possible(max_inv_d2),
                               symmetry.shell_limits(inv_d2, shell_count));
    } else {
        r.statistics = compute_statistics(r.merged.observations, nuclear, {}, {});
    }

    // Inconsistent equivalents among all merged reflections, so that the listing's indices
    // refer to them.
    r.statistics.inconsistent = 0;
    r.statistics.worst_inconsistent.clear();
    if (!r.merged.reflections.empty()) {
        const Statistics all =
            compute_statistics(r.merged, {}, {largest_inv_d2(r.merged.reflections)});
        r.statistics.inconsistent = all.inconsistent;
        r.statistics.worst_inconsistent = all.worst_inconsistent;
    }

    // The satellites in one shell each, without completeness: which satellites a crystal
    // could show depends on its magnetic structure, not on the cell alone.
    const std::function<bool(int)> orders[3] = {
        [](int m) { return m == -1; }, [](int m) { return m == 1; }, [](int m) { return m != 0; }};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::vector<MergedReflection> s = select(r.merged, orders[i]);
        const auto& obs = r.merged.observations;
        const Statistics st = s.empty() ? compute_statistics(obs, s, {}, {})
                                        : compute_statistics(obs, s, {}, {largest_inv_d2(s)});
        job.satellite_figures[i] = st.overall;
        if (i == 2)
            job.satellites_above_2_sigma = st.above_2_sigma;
    }
    // Which satellites a crystal shows depends on its magnetic structure, so the shells above
    // have no completeness; the share of the positions measured is still the measurement's.
    job.satellites_possible = -1;
    const std::vector<MergedReflection> satellites = select(r.merged, orders[2]);
    if (!satellites.empty() && !job.k_whole)
        job.satellites_possible =
            possible_satellites(job, reciprocal_metric(symmetry), largest_inv_d2(satellites));
}

std::vector<MergedReflection> nuclear_reflections(const std::vector<MergedReflection>& merged) {
    std::vector<MergedReflection> out;
    std::copy_if(merged.begin(), merged.end(), std::back_inserter(out),
                 [](const MergedReflection& m) { return satellite_order(m.key) == 0; });
    return out;
}

} // namespace komavil::reduction
