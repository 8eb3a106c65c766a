/*
 * Builds the reflection sets the symmetry analysis works on. Observations are merged under -1
 * either through a slot table (merge_under_inversion) or by sorting (merge_sorted). The result can
 * then be reindexed, cut into resolution shells, normalised to E^2, limited to the resolution that
 * holds signal, screened for Wilson outliers, or merged under a point group. Any step that changes
 * or drops items rebuilds the sorted keys with index(), which find and index_of search.
 * fit_error_model compares raw observations with these means, and whole_observations supplies
 * observations from reflections with near-integer indices.
 */
#include "reduction/symmetry_check/reflections.h"

#include "reduction/symmetry/equivalence.h"
#include "reduction/symmetry_check/weighted_mean.h"
#include "reduction/transform.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace komavil::reduction::symmetry_check {

bool usable(const IndexedObservation& o) {
    return o.sigma > 0 && within_mergeable_range(o.intensity, o.sigma) && o.hkl != Miller{0, 0, 0};
}

gemmi::GroupOps centring_only(char centring) {
    gemmi::GroupOps g;
    // With the identity as the only rotation, the group's absences come from the centring vectors
    // alone.
    g.sym_ops = {gemmi::Op::identity()};
    g.cen_ops = gemmi::centring_vectors(centring);
    return g;
}

namespace {

// The observations merged under -1 as they come, each group's sums in the order added.
class InversionSums {
public:
    explicit InversionSums(const gemmi::UnitCell& cell) : cell_(cell) {}

    void add(const IndexedObservation& o) {
        if (!usable(o))
            return;
        const Miller h = friedel_representative(o.hkl);
        std::uint32_t& slot = where_.at(pack(h));
        // A slot of 0 means unseen, which is why places are stored plus one. The resolution is
        // computed once, on an index's first sighting.
        if (slot == 0) {
            Unique u;
            u.hkl = h;
            u.inv_d2 = static_cast<float>(cell_.calculate_1_d2({h[0], h[1], h[2]}));
            r_.items.push_back(u);
            slot = static_cast<std::uint32_t>(r_.items.size());
        }
        // While merging, `intensity` holds the mean so far and `sigma` its weight.
        Unique& u = r_.items[slot - 1];
        // add_weighted accumulates into intensity, sigma and exponent. finish turns sigma into the
        // merged sigma through weighted_sigma.
        add_weighted(o.intensity, o.sigma, u.intensity, u.sigma, u.exponent);
        // first and second keep the first two raw intensities read; later observations change only
        // the mean.
        if (u.count == 0)
            u.first = to_float(o.intensity);
        else if (u.count == 1)
            u.second = to_float(o.intensity);
        ++u.count;
    }

    Reflections finish() {
        // The slot table serves only while adding. r_ is moved out below, so finish is meant to be
        // called once.
        where_ = {};
        for (Unique& u : r_.items)
            u.sigma = weighted_sigma(u.sigma, u.exponent);
        r_.items.shrink_to_fit();
        r_.index();
        return std::move(r_);
    }

private:
    gemmi::UnitCell cell_;
    Reflections r_;
    // Each index's place + 1 while adding: far cheaper than a map.
    MeasuredIndices where_;
};

} // namespace

Reflections merge_under_inversion(const ObservationSource& each, const gemmi::UnitCell& cell) {
    InversionSums sums(cell);
    each([&](const IndexedObservation& o) { sums.add(o); });
    return sums.finish();
}

Reflections merge_sorted(const ObservationSource& each, std::size_t expected,
                         const gemmi::UnitCell& cell) {
    Reflections r;
    r.items.reserve(expected);
    each([&](const IndexedObservation& o) {
        if (!usable(o))
            return;
        Unique u;
        u.hkl = friedel_representative(o.hkl);
        // Each usable observation becomes its own Unique of count 1; equal indices are combined
        // after the sort.
        add_weighted(o.intensity, o.sigma, u.intensity, u.sigma, u.exponent);
        u.first = to_float(o.intensity);
        u.count = 1;
        r.items.push_back(u);
    });
    // Sorting by packed key makes equal Friedel representatives adjacent. The order among equals
    // is unspecified, so second is some repeat, not necessarily the second one read.
    std::sort(r.items.begin(), r.items.end(),
              [](const Unique& a, const Unique& b) { return pack(a.hkl) < pack(b.hkl); });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < r.items.size(); ++i) {
        // items[kept - 1] is the last merged entry. For keys A, A, B this gives A with count 2,
        // then B.
        if (kept > 0 && r.items[kept - 1].hkl == r.items[i].hkl) {
            Unique& u = r.items[kept - 1];
            const Unique& v = r.items[i];
            if (u.count == 1)
                u.second = v.first;
            // combine_weighted merges two partial weighted sums, each with its own exponent.
            combine_weighted(v.intensity, v.sigma, v.exponent, u.intensity, u.sigma, u.exponent);
            ++u.count;
        } else {
            r.items[kept++] = r.items[i];
        }
    }
    r.items.resize(kept);
    for (Unique& u : r.items) {
        u.sigma = weighted_sigma(u.sigma, u.exponent);
        // Resolution is computed after compaction, once per unique index.
        u.inv_d2 = static_cast<float>(cell.calculate_1_d2({u.hkl[0], u.hkl[1], u.hkl[2]}));
    }
    r.index();
    return r;
}

ObservationSource source_of(const std::vector<IndexedObservation>& observations) {
    // The observations are captured by reference, so the vector must outlive the returned source.
    return [&observations](const std::function<void(const IndexedObservation&)>& visit) {
        for (const IndexedObservation& o : observations)
            visit(o);
    };
}

Reflections reindexed(const Reflections& from, const Rot& m) {
    Reflections r;
    r.signal_limit = from.signal_limit;
    r.items.reserve(from.items.size());
    for (const Unique& u : from.items) {
        Miller h{};
        bool whole = true;
        for (int i = 0; i < 3; ++i) {
            // m holds entries in units of DEN. A row of (1/2, 1/2, 0) sends (1,0,0) to 1/2, which
            // is not whole, so that reflection is dropped as absent under the new centring.
            const int x = m[i][0] * u.hkl[0] + m[i][1] * u.hkl[1] + m[i][2] * u.hkl[2];
            whole = whole && x % DEN == 0;
            h[i] = x / DEN;
        }
        if (!whole)
            continue;
        // The copy keeps intensity, sigma, inv_d2 and the flags; only the index changes.
        Unique v = u;
        v.hkl = friedel_representative(h);
        r.items.push_back(v);
    }
    // The keys must be rebuilt because every index changed.
    r.index();
    return r;
}

std::vector<std::size_t> resolution_shells(const Reflections& r, std::vector<std::uint32_t>& order,
                                           std::size_t fewest, std::size_t parts) {
    order.clear();
    order.reserve(r.items.size());
    for (std::size_t i = 0; i < r.items.size(); ++i)
        if (!r.items[i].absent)
            order.push_back(static_cast<std::uint32_t>(i));
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return r.items[a].inv_d2 < r.items[b].inv_d2;
    });
    const std::size_t n = order.size();
    // Shells hold at least `fewest`. With n = 1040 and the defaults, per_shell = max(100, 52) =
    // 100. Starts run 0, 100, …, 900, and the last shell takes 900–1040 because the 40 left over
    // are under half a shell.
    const std::size_t per_shell = std::max<std::size_t>(fewest, n / parts);
    std::vector<std::size_t> starts;
    for (std::size_t start = 0; start < n;) {
        starts.push_back(start);
        std::size_t end = std::min(n, start + per_shell);
        if (n - end < per_shell / 2)
            end = n;
        start = end;
    }
    // The final entry n closes the last shell. With n = 0 the result is {0}, which holds no shell.
    starts.push_back(n);
    return starts;
}

void normalise(Reflections& r, const std::function<int(const Miller&)>& epsilon) {
    for (Unique& u : r.items) {
        u.e2 = 0;
        // e2 is reset so that reflections left out of the shells (the absent ones) keep 0. Epsilon
        // is clamped to 1..255 to fit the byte.
        u.epsilon = static_cast<std::uint8_t>(epsilon ? std::clamp(epsilon(u.hkl), 1, 255) : 1);
    }
    std::vector<std::uint32_t> order;
    const std::vector<std::size_t> shells = resolution_shells(r, order);
    for (std::size_t k = 0; k + 1 < shells.size(); ++k) {
        const std::size_t start = shells[k], end = shells[k + 1];
        const double count = static_cast<double>(end - start);
        // Means summed as such: a sum of values near the largest double would overflow.
        double mean = 0, mean_abs = 0;
        for (std::size_t i = start; i < end; ++i) {
            const Unique& u = r.items[order[i]];
            // Each term is divided by count as it is added, so the sum is already the mean.
            mean += u.intensity / u.epsilon / count;
            mean_abs += std::abs(u.intensity) / u.epsilon / count;
        }
        // A shell of pure noise has no mean intensity to speak of.
        if (!(mean > 0.01 * mean_abs))
            mean = std::max(0.01 * mean_abs, 1e-30);
        for (std::size_t i = start; i < end; ++i) {
            Unique& u = r.items[order[i]];
            u.e2 = to_float(u.intensity / (u.epsilon * mean));
            u.e2_sigma = to_float(u.sigma / (u.epsilon * mean));
        }
    }
}

void limit_to_signal(Reflections& r) {
    // The limit is reset, so a limit from an earlier call does not linger. If the first shell
    // already fails, all data are kept.
    r.signal_limit = FLT_MAX;
    std::vector<std::uint32_t> order;
    const std::vector<std::size_t> shells = resolution_shells(r, order);
    for (std::size_t k = 0; k + 1 < shells.size(); ++k) {
        double sum = 0;
        for (std::size_t i = shells[k]; i < shells[k + 1]; ++i) {
            const Unique& u = r.items[order[i]];
            // I/sigma is clamped to ±1000, so one huge ratio cannot lift a shell of noise above
            // the threshold. Sigma is positive for every usable observation.
            sum += std::clamp(u.intensity / u.sigma, -1e3, 1e3);
        }
        if (sum / static_cast<double>(shells[k + 1] - shells[k]) < least_shell_signal) {
            if (k > 0)
                r.signal_limit = r.items[order[shells[k] - 1]].inv_d2;
            return;
        }
    }
}

long drop_wilson_outliers(Reflections& r, const OutlierScreen& screen,
                          const std::function<int(const Miller&)>& epsilon,
                          std::vector<std::uint64_t>& left_out) {
    const double limit = screen.limit;
    std::vector<std::uint32_t> order;
    const std::vector<std::size_t> shells =
        resolution_shells(r, order, screen.fewest, screen.parts);
    std::vector<bool> outlier(r.items.size(), false);
    long count = 0;
    std::vector<std::pair<double, std::uint32_t>> shell; // |I|, index, weakest first
    std::vector<double> below;                           // mean |I| of those before each
    for (std::size_t k = 0; k + 1 < shells.size(); ++k) {
        shell.clear();
        for (std::size_t i = shells[k]; i < shells[k + 1]; ++i)
            shell.push_back({std::abs(r.items[order[i]].intensity), order[i]});
        std::sort(shell.begin(), shell.end());
        const std::size_t n = shell.size();
        below.assign(n, 0);
        double sum = 0; // over n, that it cannot overflow
        for (std::size_t i = 0; i < n; ++i) {
            // below[i] is the mean |I| of the i weaker entries: sum holds the total over n, times
            // n / i. For |I| = 1, 2, 3, 600 this gives 0, 1, 1.5, 2.
            below[i] = i ? sum * static_cast<double>(n) / static_cast<double>(i) : 0;
            sum += shell[i].first / static_cast<double>(n);
        }
        // The weakest place from which on all are outliers.
        const std::size_t most = std::max<std::size_t>(1, n / 10);
        std::size_t from = n;
        // Only the strongest min(most, n - 1) places are tested, from the top down. from ends at
        // the weakest place that passes. For 1, 2, 3, 600 with limit 100, only place 3 is tested,
        // and 600 > 200 sets from = 3.
        for (std::size_t i = n; i-- > n - std::min(most, n - 1);)
            if (below[i] > 0 && shell[i].first > limit * below[i])
                from = i;
        for (std::size_t i = from; i < n; ++i) {
            const Unique& u = r.items[shell[i].second];
            const int e = epsilon ? std::max(epsilon(u.hkl), 1) : 1;
            // This final test divides by epsilon, and every candidate is judged against the same
            // below[from]. A candidate whose strength its epsilon explains is kept.
            if (shell[i].first / e > limit * below[from]) {
                outlier[shell[i].second] = true;
                // left_out may already hold keys; it is re-sorted only when something was added.
                left_out.push_back(pack(friedel_representative(u.hkl)));
                ++count;
            }
        }
    }
    if (count > 0) {
        std::size_t kept = 0;
        // Compaction keeps the survivors in order, then the keys are rebuilt.
        for (std::size_t i = 0; i < r.items.size(); ++i)
            if (!outlier[i])
                r.items[kept++] = r.items[i];
        r.items.resize(kept);
        r.index();
        std::sort(left_out.begin(), left_out.end());
    }
    return count;
}

ErrorModel fit_error_model(const std::vector<IndexedObservation>& observations,
                           const Reflections& r) {
    struct Point {
        double s2, i, y;
    };
    // Squares beyond a double (a sigma of 1e300) are no point of the fit. Of many
    // observations, the reflections of a fixed share (by a hash of the index, so that each
    // keeps all its observations) fit the model as well and far faster.
    const std::uint64_t share = std::max<std::uint64_t>(1, observations.size() / 200000);
    auto fits = [share](const IndexedObservation& o) {
        // The key is that of the Friedel representative, so h and -h are in or out together.
        const std::uint64_t key = pack(friedel_representative(o.hkl)) * 0x9E3779B97F4A7C15u;
        return usable(o) && std::isfinite(o.sigma * o.sigma) &&
               std::isfinite(o.intensity * o.intensity) && (key >> 32) % share == 0;
    };
    constexpr std::size_t fewest = 200;
    std::vector<Point> points;
    {
        struct Side {
            WeightedMean mean;
            int count = 0;
        };
        std::unordered_map<std::uint64_t, Side> sides;
        for (const IndexedObservation& o : observations)
            if (fits(o) && r.find(o.hkl) >= 0) {
                // Groups are keyed by the index itself, not its representative, so Friedel mates
                // are never pooled here. Only indices still in r count, which leaves Wilson
                // outliers out.
                Side& side = sides[pack(o.hkl)];
                side.mean.add(o.intensity, o.sigma);
                ++side.count;
            }
        for (const IndexedObservation& o : observations) {
            if (!fits(o))
                continue;
            const auto it = sides.find(pack(o.hkl));
            if (it == sides.end() || it->second.count < 2)
                continue;
            const double n = it->second.count, m = it->second.mean.mean();
            const double d = o.intensity - m;
            // y is the squared deviation scaled by n / (n - 1). For two observations 10 and 14
            // with mean 12, each gives 4 · 2 = 8. i is the mean clipped at 0.
            points.push_back({o.sigma * o.sigma, std::max(m, 0.0), d * d * n / (n - 1)});
        }
    }
    // Mates alone: SdFac from the weak reflections only, where an anomalous difference (a
    // share of I) is small beside the sigma; the terms in I stay 0.
    const bool mates = points.size() < fewest;
    if (mates) {
        points.clear();
        for (const IndexedObservation& o : observations) {
            if (!fits(o))
                continue;
            const long j = r.find(o.hkl);
            if (j < 0 || r.items[j].count < 2)
                continue;
            const Unique& u = r.items[j];
            // Only reflections whose merged |I| is below 2 sigma serve, and r's count there
            // includes both mates.
            if (!(std::abs(u.intensity) < 2 * o.sigma))
                continue;
            const double n = u.count;
            const double d = o.intensity - u.intensity;
            points.push_back({o.sigma * o.sigma, std::max(u.intensity, 0.0), d * d * n / (n - 1)});
        }
    }
    ErrorModel m;
    // With too few points, the ErrorModel is returned as default-constructed.
    if (points.size() < fewest)
        return m;
    std::array<double, 3> c{1, 0, 0};
    std::array<bool, 3> free{true, !mates, !mates};
    // Iteratively reweighted least squares: each of six passes weights by 1 / model² from the
    // previous coefficients. Each pass caps y at 36 model, that is 6 sigma'.
    for (int pass = 0; pass < 6; ++pass) {
        double a[3][3] = {}, b[3] = {};
        for (const Point& p : points) {
            const double model = std::max(c[0] * p.s2 + c[1] * p.i + c[2] * p.i * p.i, 1e-300);
            const double y = std::min(p.y, 36 * model);
            const double w = 1 / (model * model);
            const double x[3] = {p.s2, p.i, p.i * p.i};
            for (int i = 0; i < 3; ++i) {
                // The free flags zero the rows and columns of fixed terms.
                b[i] += w * x[i] * y * free[i];
                for (int j = 0; j < 3; ++j)
                    a[i][j] += w * x[i] * x[j] * free[i] * free[j];
            }
        }
        // A unit diagonal keeps the matrix non-singular, and with b = 0 the fixed terms solve to
        // 0.
        for (int i = 0; i < 3; ++i)
            if (!free[i])
                a[i][i] = 1;
        // Cramer's rule on the 3 x 3 normal equations.
        auto det = [](const double m[3][3]) {
            return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                   m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        };
        const double d = det(a);
        // A singular or non-finite system stops the passes and keeps the last coefficients.
        if (!(std::abs(d) > 0) || !std::isfinite(d))
            break;
        std::array<double, 3> next{};
        for (int k = 0; k < 3; ++k) {
            double t[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    t[i][j] = j == k ? b[i] : a[i][j];
            next[k] = free[k] ? det(t) / d : 0;
        }
        bool refit = false;
        // A negative SdB or SdAdd term is fixed at 0 and this pass's solution discarded; the next
        // pass refits without it. c[0] is only bounded by the clamp below.
        for (int k = 1; k < 3; ++k)
            if (next[k] < 0 && free[k]) {
                free[k] = false;
                refit = true;
            }
        if (!refit)
            c = next;
    }
    if (!std::all_of(c.begin(), c.end(), [](double x) { return std::isfinite(x); }))
        return m;
    // Clamping SdFac² to [0.25, 1e4] bounds SdFac to [0.5, 100].
    m.sd_fac = std::sqrt(std::clamp(c[0], 0.25, 1e4));
    m.sd_b = std::max(c[1], 0.0);
    m.sd_add = std::sqrt(std::max(c[2], 0.0));
    m.observations = static_cast<long>(points.size());
    return m;
}

Reflections merged_in_class(const Reflections& r, const gemmi::GroupOps& point) {
    std::vector<IndexMatrix> laue;
    // Each rotation and its negation are converted to index matrices and deduplicated, giving the
    // Laue group's operations.
    for (const gemmi::Op& op : point.sym_ops)
        for (const Rot& rot : {op.rot, op.negated_rot()}) {
            const IndexMatrix m = on_indices(rot);
            if (std::find(laue.begin(), laue.end(), m) == laue.end())
                laue.push_back(m);
        }
    Reflections out;
    std::unordered_map<std::uint64_t, std::uint32_t> where;
    for (const Unique& u : r.items) {
        const Miller h = representative(u.hkl, laue);
        const auto [it, fresh] =
            where.emplace(pack(h), static_cast<std::uint32_t>(out.items.size()));
        // The first member supplies fields such as inv_d2, epsilon and first; the sums are
        // restarted.
        if (fresh) {
            Unique v = u;
            v.hkl = h;
            v.intensity = v.sigma = 0;
            v.exponent = 0;
            v.count = 0;
            v.absent = false;
            out.items.push_back(v);
        }
        Unique& v = out.items[it->second];
        // Each member enters with its own merged intensity and sigma as one observation. Counts
        // add up, and one absent member marks the whole set absent.
        add_weighted(u.intensity, u.sigma, v.intensity, v.sigma, v.exponent);
        v.count += u.count;
        v.absent = v.absent || u.absent;
    }
    for (Unique& v : out.items)
        v.sigma = weighted_sigma(v.sigma, v.exponent);
    // Non-identity rotations with zero translation let index_of map any equivalent back to the
    // stored one; find itself covers the Friedel mate.
    for (const gemmi::Op& op : point.sym_ops)
        if (op.rot != identity_rot())
            out.merged_under.push_back({op.rot, {0, 0, 0}});
    out.signal_limit = r.signal_limit;
    out.index();
    return out;
}

std::string why_nothing_shows(const Reflections& r) {
    const std::size_t n = r.items.size();
    if (n == 0)
        return "no observation can be used";
    if (n < fewest_reflections)
        return "too few reflections (" + std::to_string(n) + " merged under -1, fewer than " +
               std::to_string(fewest_reflections) + ")";
    const auto strong = std::count_if(r.items.begin(), r.items.end(),
                                      [](const Unique& u) { return u.intensity > 3 * u.sigma; });
    // For example, n = 1000 with 9 reflections above 3 sigma falls under 1 % and is reported.
    if (static_cast<double>(strong) < 0.01 * static_cast<double>(n))
        return "no intensity above the noise (" + std::to_string(strong) + " of " +
               std::to_string(n) + " reflections above 3 sigma)";
    return {};
}

} // namespace komavil::reduction::symmetry_check

namespace komavil::reduction {

using namespace symmetry_check;

std::vector<IndexedObservation> whole_observations(const std::vector<Reflection>& reflections) {
    std::vector<IndexedObservation> out;
    out.reserve(reflections.size());
    for (const Reflection& r : reflections) {
        bool whole = true;
        Miller h{};
        for (int i = 0; i < 3; ++i) {
            // Each index must lie within 1e-4 of an integer and below 2^19 in magnitude, within
            // the 21-bit fields that pack uses.
            whole = whole && std::abs(r.hkl[i] - std::round(r.hkl[i])) < 1e-4 &&
                    std::abs(r.hkl[i]) < (1 << 19);
            h[i] = whole ? static_cast<int>(std::lround(r.hkl[i])) : 0;
        }
        if (whole)
            out.push_back({h, r.intensity, r.sigma});
    }
    return out;
}

double ErrorModel::corrected(double intensity, double sigma, int count) const {
    const double i = std::max(intensity, 0.0);
    // The intensity terms are divided by the number of observations merged; the SdFac term is not.
    // With sd_fac 1.2, sigma 10, sd_add 0.05, I 1000, n 4: v = 144 + 2500 / 4 = 769, which gives
    // 27.7.
    const double n = std::max(count, 1);
    const double v = sd_fac * sd_fac * sigma * sigma + (sd_b * i + sd_add * sd_add * i * i) / n;
    // A non-finite or non-positive variance falls back to the given sigma.
    return std::isfinite(v) && v > 0 ? std::sqrt(v) : sigma;
}

} // namespace komavil::reduction
