#include "reduction/symmetry_check/analysis.h"

#include "reduction/symmetry/equivalence.h"
#include "reduction/symmetry_check/weighted_mean.h"
#include "reduction/transform.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <gemmi/cellred.hpp>
#include <gemmi/it92.hpp>
#include <gemmi/symmetry.hpp>
#include <gemmi/twin.hpp>
#include <gemmi/unitcell.hpp>
#include <map>
#include <numeric>
#include <set>
#include <unordered_map>

namespace komavil::reduction {

namespace {

constexpr int DEN = gemmi::Op::DEN;

// The spread of <|E^2-1|> of real crystals about their reference, which no count of
// reflections lessens.
constexpr double centrosymmetry_spread = 0.04;
using Rot = gemmi::Op::Rot;

// ---------------------------------------------------------------------------------------------
// Reflections merged under -1, the common ground of every question asked of the data.

std::uint64_t pack(const Miller& h) {
    constexpr std::int64_t offset = 1 << 20;
    return (static_cast<std::uint64_t>(h[0] + offset) << 42) |
           (static_cast<std::uint64_t>(h[1] + offset) << 21) |
           static_cast<std::uint64_t>(h[2] + offset);
}

Miller negate(const Miller& h) {
    return {-h[0], -h[1], -h[2]};
}

// h or -h, whichever is larger, stands for both.
Miller friedel_representative(const Miller& h) {
    return std::max(h, negate(h));
}

// Kept small: a normal run checks its symmetry with all its data still in memory.
struct Unique {
    Miller hkl{};
    int count = 0;
    double intensity = 0;
    double sigma = 0;
    float inv_d2 = 0;
    float e2 = 0;                // normalised intensity
    float e2_sigma = 0;          // its sigma
    float first = 0, second = 0; // two observations, for the agreement of repeats
    std::uint8_t epsilon = 1;
    bool absent = false;       // taken to be a systematic absence: left out of the figures
    bool centric = false;      // in the group the statistics are taken in
    std::int16_t exponent = 0; // of the weights, while merging (see weighted_mean.h)
};

// What a run refuses (a sigma not positive, values beyond what merging holds) and the direct
// beam are no observations here either.
bool usable(const IndexedObservation& o) {
    return o.sigma > 0 && within_mergeable_range(o.intensity, o.sigma) && o.hkl != Miller{0, 0, 0};
}

std::string fixed(double x, int decimals) {
    if (!std::isfinite(x))
        return "-";
    char s[64];
    std::snprintf(s, sizeof s, "%.*f", decimals, x);
    return s;
}

float to_float(double x) {
    return static_cast<float>(
        std::clamp(x, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

// A lattice centring alone, as a group of the identity and the centring vectors.
gemmi::GroupOps centring_only(char centring) {
    gemmi::GroupOps g;
    g.sym_ops = {gemmi::Op::identity()};
    g.cen_ops = gemmi::centring_vectors(centring);
    return g;
}

struct Reflections {
    std::vector<Unique> items;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keys; // sorted, for the look-up
    // Reflections merged already under a group hold one index of each set of equivalents: an
    // index is looked up through the group's rotations (on indices, as gemmi applies them).
    std::vector<gemmi::Op> merged_under;
    // Beyond this 1/d^2 the data hold no signal to speak of: left out of the rotations and the
    // intensity statistics.
    float signal_limit = FLT_MAX;
    bool has_signal(const Unique& u) const { return u.inv_d2 <= signal_limit; }
    // The reflections a group extinguishes (its centring, or all its absences) flagged absent.
    void flag_absent(const gemmi::GroupOps& g) {
        for (Unique& u : items)
            u.absent = g.is_systematically_absent({u.hkl[0], u.hkl[1], u.hkl[2]});
    }

    long find(const Miller& h) const {
        const std::uint64_t key = pack(friedel_representative(h));
        const auto it = std::lower_bound(keys.begin(), keys.end(),
                                         std::pair<std::uint64_t, std::uint32_t>{key, 0});
        return it != keys.end() && it->first == key ? static_cast<long>(it->second) : -1;
    }
    long index_of(const Miller& h) const {
        long i = find(h);
        for (std::size_t k = 0; i < 0 && k < merged_under.size(); ++k)
            i = find(merged_under[k].apply_to_hkl({h[0], h[1], h[2]}));
        return i;
    }
    void index() {
        keys.clear();
        keys.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            keys.push_back(
                {pack(friedel_representative(items[i].hkl)), static_cast<std::uint32_t>(i)});
        std::sort(keys.begin(), keys.end());
    }
};

// The observations merged under -1 as they come, each group's sums in the order added.
class InversionSums {
public:
    explicit InversionSums(const gemmi::UnitCell& cell) : cell_(cell) {}

    void add(const IndexedObservation& o) {
        if (!usable(o))
            return;
        const Miller h = friedel_representative(o.hkl);
        std::uint32_t& slot = where_.at(pack(h));
        if (slot == 0) {
            Unique u;
            u.hkl = h;
            u.inv_d2 = static_cast<float>(cell_.calculate_1_d2({h[0], h[1], h[2]}));
            r_.items.push_back(u);
            slot = static_cast<std::uint32_t>(r_.items.size());
        }
        // While merging, `intensity` holds the mean so far and `sigma` its weight.
        Unique& u = r_.items[slot - 1];
        add_weighted(o.intensity, o.sigma, u.intensity, u.sigma, u.exponent);
        if (u.count == 0)
            u.first = to_float(o.intensity);
        else if (u.count == 1)
            u.second = to_float(o.intensity);
        ++u.count;
    }

    Reflections finish() {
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

Reflections merge_under_inversion(const ObservationSource& each, const gemmi::UnitCell& cell) {
    InversionSums sums(cell);
    each([&](const IndexedObservation& o) { sums.add(o); });
    return sums.finish();
}

// The same for observations nearly all of different reflections, about `expected` of them (a
// run's merged reflections): gathered and sorted rather than hashed, which needs no more
// memory than the reflections themselves.
Reflections merge_sorted(const ObservationSource& each, std::size_t expected,
                         const gemmi::UnitCell& cell) {
    Reflections r;
    r.items.reserve(expected);
    each([&](const IndexedObservation& o) {
        if (!usable(o))
            return;
        Unique u;
        u.hkl = friedel_representative(o.hkl);
        add_weighted(o.intensity, o.sigma, u.intensity, u.sigma, u.exponent);
        u.first = to_float(o.intensity);
        u.count = 1;
        r.items.push_back(u);
    });
    std::sort(r.items.begin(), r.items.end(),
              [](const Unique& a, const Unique& b) { return pack(a.hkl) < pack(b.hkl); });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < r.items.size(); ++i) {
        if (kept > 0 && r.items[kept - 1].hkl == r.items[i].hkl) {
            Unique& u = r.items[kept - 1];
            const Unique& v = r.items[i];
            if (u.count == 1)
                u.second = v.first;
            combine_weighted(v.intensity, v.sigma, v.exponent, u.intensity, u.sigma, u.exponent);
            ++u.count;
        } else {
            r.items[kept++] = r.items[i];
        }
    }
    r.items.resize(kept);
    for (Unique& u : r.items) {
        u.sigma = weighted_sigma(u.sigma, u.exponent);
        u.inv_d2 = static_cast<float>(cell.calculate_1_d2({u.hkl[0], u.hkl[1], u.hkl[2]}));
    }
    r.index();
    return r;
}

// Friedel mates measured apart: <|I(h) - I(-h)| / sigma> over the pairs, each side merged
// first, with the sigmas the error model corrects. Without an anomalous difference it is sqrt(2 /
// pi) = 0.798 for normal errors; a centrosymmetric crystal has none, whatever it scatters. The
// reflections left out as Wilson outliers (`left_out`, sorted keys of their Friedel
// representatives) are left out here too, and a pair counts at most `anomalous_cap`: a true
// anomalous difference shows in many pairs, a misread line in one, which alone would otherwise make
// any crystal acentric.
constexpr double anomalous_cap = 10;

struct AnomalousSignal {
    long pairs = 0;
    double mean = 0;
};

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

ObservationSource source_of(const std::vector<IndexedObservation>& observations) {
    return [&observations](const std::function<void(const IndexedObservation&)>& visit) {
        for (const IndexedObservation& o : observations)
            visit(o);
    };
}

// Reflections in other axes: h_new = M h, where M (in units of DEN) may hold fractions when the
// new cell is centred; indices that do not come out whole are absent by that centring.
Reflections reindexed(const Reflections& from, const Rot& m) {
    Reflections r;
    r.signal_limit = from.signal_limit;
    r.items.reserve(from.items.size());
    for (const Unique& u : from.items) {
        Miller h{};
        bool whole = true;
        for (int i = 0; i < 3; ++i) {
            const int x = m[i][0] * u.hkl[0] + m[i][1] * u.hkl[1] + m[i][2] * u.hkl[2];
            whole = whole && x % DEN == 0;
            h[i] = x / DEN;
        }
        if (!whole)
            continue;
        Unique v = u;
        v.hkl = friedel_representative(h);
        r.items.push_back(v);
    }
    r.index();
    return r;
}

// The reflections not taken as absent, by resolution, cut into shells of about equal count:
// the first index of each shell and, last, the number of reflections.
std::vector<std::size_t> resolution_shells(const Reflections& r, std::vector<std::uint32_t>& order,
                                           std::size_t fewest = 100, std::size_t parts = 20) {
    order.clear();
    order.reserve(r.items.size());
    for (std::size_t i = 0; i < r.items.size(); ++i)
        if (!r.items[i].absent)
            order.push_back(static_cast<std::uint32_t>(i));
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return r.items[a].inv_d2 < r.items[b].inv_d2;
    });
    const std::size_t n = order.size();
    const std::size_t per_shell = std::max<std::size_t>(fewest, n / parts);
    std::vector<std::size_t> starts;
    for (std::size_t start = 0; start < n;) {
        starts.push_back(start);
        std::size_t end = std::min(n, start + per_shell);
        if (n - end < per_shell / 2)
            end = n;
        start = end;
    }
    starts.push_back(n);
    return starts;
}

// E^2 = I / (epsilon <I / epsilon>) in shells of about equal count; `epsilon` may be empty (1).
// The reflections that `absent` names (may be empty) are left out of the means: the lattice
// centring alone would halve them.
void normalise(Reflections& r, const std::function<int(const Miller&)>& epsilon) {
    for (Unique& u : r.items) {
        u.e2 = 0;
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

// The resolution up to which the data hold a signal: shells of about equal count from the
// lowest resolution on, up to the first whose mean I/sigma is below `least_shell_signal`. Weak
// data that are pure noise beyond some resolution would otherwise drown every correlation and
// statistic in it; data weak from the start keep all.
constexpr double least_shell_signal = 2;

void limit_to_signal(Reflections& r) {
    r.signal_limit = FLT_MAX;
    std::vector<std::uint32_t> order;
    const std::vector<std::size_t> shells = resolution_shells(r, order);
    for (std::size_t k = 0; k + 1 < shells.size(); ++k) {
        double sum = 0;
        for (std::size_t i = shells[k]; i < shells[k + 1]; ++i) {
            const Unique& u = r.items[order[i]];
            sum += std::clamp(u.intensity / u.sigma, -1e3, 1e3);
        }
        if (sum / static_cast<double>(shells[k + 1] - shells[k]) < least_shell_signal) {
            if (k > 0)
                r.signal_limit = r.items[order[shells[k] - 1]].inv_d2;
            return;
        }
    }
}

// Wilson outliers: reflections far stronger (or more negative) than any Wilson distribution of
// their shell gives, from a misread line, a zinger or an overload. One of them outweighs
// every correlation of E^2 and the mean of its shell (one line of 9.7e12 turned P 21/c into
// P -1). A reflection is one when |I| / epsilon exceeds `limit` times the mean |I| / epsilon
// of the weaker reflections of its shell: against the weaker ones only, a few such values do
// not hide each other. At most a tenth of a shell goes; beyond that it is the shell's nature.
//
// A hundred times the mean is an E^2 that Wilson's distributions give with a probability
// below 1e-21 (centric, erfc(sqrt(50))); real data have longer tails (heavy atoms, pseudo-
// symmetry: a public data set reaches 28), and a true reflection lost costs the analysis
// little where an outlier kept costs it the verdict.
struct OutlierScreen {
    double limit;
    std::size_t fewest; // reflections in a shell
    std::size_t parts;  // shells at most
};
// Among the reflections that the lattice centring leaves.
constexpr OutlierScreen screen_present{100, 100, 20};
// Among all, before the centring is known: it may extinguish three quarters of a shell, and
// it extinguishes whole sets of equivalents, which crowd a narrow shell; wide shells and four
// times the limit.
constexpr OutlierScreen screen_all{400, 1000, 10};

// Drops the outliers of `r` under `screen`; those taken as absent are neither judged nor
// counted. `epsilon` (may be empty) is asked only of the few that go. The keys of their
// Friedel representatives are added to `left_out`, which stays sorted.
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
            below[i] = i ? sum * static_cast<double>(n) / static_cast<double>(i) : 0;
            sum += shell[i].first / static_cast<double>(n);
        }
        // The weakest place from which on all are outliers.
        const std::size_t most = std::max<std::size_t>(1, n / 10);
        std::size_t from = n;
        for (std::size_t i = n; i-- > n - std::min(most, n - 1);)
            if (below[i] > 0 && shell[i].first > limit * below[i])
                from = i;
        for (std::size_t i = from; i < n; ++i) {
            const Unique& u = r.items[shell[i].second];
            const int e = epsilon ? std::max(epsilon(u.hkl), 1) : 1;
            if (shell[i].first / e > limit * below[from]) {
                outlier[shell[i].second] = true;
                left_out.push_back(pack(friedel_representative(u.hkl)));
                ++count;
            }
        }
    }
    if (count > 0) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < r.items.size(); ++i)
            if (!outlier[i])
                r.items[kept++] = r.items[i];
        r.items.resize(kept);
        r.index();
        std::sort(left_out.begin(), left_out.end());
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Small statistics.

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

// The standard error of the correlation of these pairs from the pairs themselves: a jackknife
// over 16 blocks. E^2 have long tails, and the CC of a few hundred noisy pairs scatters far
// more than 1 / sqrt(pairs), the error of normal values.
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
    const double error = std::sqrt(sum * (blocks - 1) / blocks);
    return std::isfinite(error) ? error : 0;
}

double lorentzian(double x, double centre, double width) {
    const double u = (x - centre) / width;
    return 1 / (M_PI * width * (1 + u * u));
}

// The likelihood that a rotation is present from the correlation of the pairs it relates, after
// Evans (2006): with the rotation the CC scatters about the CC of true repeats; without it
// about some value from 0 up to that, low values likelier (pseudo-symmetry can lift it). Both
// spreads are Lorentzian, as CCs of intensities have long tails, of a width shrinking with the
// number of pairs, or of the CC's own error where that is larger.
double element_likelihood(double cc, long pairs, double expected, double error) {
    if (pairs < 3 || !std::isfinite(cc) || !std::isfinite(expected) || !(expected > 0))
        return 0.5;
    const double width = std::max(
        {0.05, 1 / std::sqrt(static_cast<double>(pairs)), std::isfinite(error) ? error : 0});
    const double present = lorentzian(cc, expected, width);
    double absent = 0, norm = 0;
    constexpr int steps = 60;
    for (int i = 0; i < steps; ++i) {
        const double mu = expected * (i + 0.5) / steps;
        const double prior = std::pow(1 - mu * mu, 2);
        absent += prior * lorentzian(cc, mu, width);
        norm += prior;
    }
    absent /= norm;
    return present / (present + absent);
}

double log_normal_cdf(double z) {
    if (z < -30)
        return -0.5 * z * z - std::log(-z * std::sqrt(2 * M_PI));
    return std::log(0.5 * std::erfc(-z / std::sqrt(2.0)));
}

double log_sum_exp(double a, double b) {
    const double m = std::max(a, b);
    if (!std::isfinite(m))
        return m == -INFINITY ? m : std::log(std::exp(a - m) + std::exp(b - m)) + m;
    return m + std::log1p(std::exp(-std::abs(a - b)));
}

// The expected intensity of a present reflection at each resolution: the mean intensity of the
// reflections not taken as absent in shells of about equal count, interpolated in 1/d^2.
class ShellMeans {
public:
    explicit ShellMeans(const Reflections& r) {
        std::vector<std::uint32_t> order;
        const std::vector<std::size_t> shells = resolution_shells(r, order, 50, 20);
        for (std::size_t k = 0; k + 1 < shells.size(); ++k) {
            double s = 0, i = 0;
            const double n = static_cast<double>(shells[k + 1] - shells[k]);
            for (std::size_t j = shells[k]; j < shells[k + 1]; ++j) {
                s += r.items[order[j]].inv_d2 / n;
                i += r.items[order[j]].intensity / n;
            }
            points_.push_back({s, i});
        }
        // A shell of noise has no mean to speak of: at least a hundredth of the strongest.
        double top = 0;
        for (const auto& p : points_)
            top = std::max(top, p.second);
        for (auto& p : points_)
            p.second = std::max(p.second, 0.01 * top);
    }
    double at(double inv_d2) const {
        if (points_.empty())
            return 0;
        if (inv_d2 <= points_.front().first)
            return points_.front().second;
        for (std::size_t k = 1; k < points_.size(); ++k)
            if (inv_d2 <= points_[k].first) {
                const auto& [s0, i0] = points_[k - 1];
                const auto& [s1, i1] = points_[k];
                return i0 + (i1 - i0) * (inv_d2 - s0) / (s1 - s0);
            }
        return points_.back().second;
    }

private:
    std::vector<std::pair<double, double>> points_; // mean 1/d^2, mean I
};

// The evidence of reflections expected absent, against the present reflections of the same
// row, zone or lattice: their mean intensity relative to the shell means sets the row's scale
// (axial rows hold twice the mean, zones of a glide their own), drawn towards 1 when they are
// few.
std::vector<AbsenceEvidence> absence_evidence(const Reflections& r,
                                              const std::vector<std::uint32_t>& absent,
                                              const std::vector<std::uint32_t>& present,
                                              const ShellMeans& means, double& relative) {
    constexpr double prior_reflections = 3;
    double sum = 0;
    for (std::uint32_t i : present) {
        const double e = means.at(r.items[i].inv_d2);
        sum += e > 0 ? r.items[i].intensity / e : 0;
    }
    const double scale = std::clamp((sum + prior_reflections) /
                                        (static_cast<double>(present.size()) + prior_reflections),
                                    0.05, 50.0);
    std::vector<AbsenceEvidence> out;
    out.reserve(absent.size());
    relative = 0;
    for (std::uint32_t i : absent) {
        const Unique& u = r.items[i];
        const double e = scale * means.at(u.inv_d2);
        out.push_back({u.intensity, u.sigma, e});
        relative += e > 0 ? u.intensity / e / static_cast<double>(absent.size()) : 0;
    }
    if (!std::isfinite(relative))
        relative = 0;
    return out;
}

// The error model from observations of reflections measured more than once (`r` their means
// under -1, Wilson outliers gone): the squared deviation of each from its mean, n / (n - 1)
// times, fitted as SdFac^2 sigma^2 + SdB I + SdAdd^2 I^2 by least squares weighted by the model
// itself, each term kept at 0 or above. A deviation counts at most 6 sigma': one misread line
// shall not make every sigma larger. Repeats of the same index come first, as an anomalous
// difference between Friedel mates is no error; mates stand in, for SdFac alone, when those are
// too few.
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
            if (!(std::abs(u.intensity) < 2 * o.sigma))
                continue;
            const double n = u.count;
            const double d = o.intensity - u.intensity;
            points.push_back({o.sigma * o.sigma, std::max(u.intensity, 0.0), d * d * n / (n - 1)});
        }
    }
    ErrorModel m;
    if (points.size() < fewest)
        return m;
    std::array<double, 3> c{1, 0, 0};
    std::array<bool, 3> free{true, !mates, !mates};
    for (int pass = 0; pass < 6; ++pass) {
        double a[3][3] = {}, b[3] = {};
        for (const Point& p : points) {
            const double model = std::max(c[0] * p.s2 + c[1] * p.i + c[2] * p.i * p.i, 1e-300);
            const double y = std::min(p.y, 36 * model);
            const double w = 1 / (model * model);
            const double x[3] = {p.s2, p.i, p.i * p.i};
            for (int i = 0; i < 3; ++i) {
                b[i] += w * x[i] * y * free[i];
                for (int j = 0; j < 3; ++j)
                    a[i][j] += w * x[i] * x[j] * free[i] * free[j];
            }
        }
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
    m.sd_fac = std::sqrt(std::clamp(c[0], 0.25, 1e4));
    m.sd_b = std::max(c[1], 0.0);
    m.sd_add = std::sqrt(std::max(c[2], 0.0));
    m.observations = static_cast<long>(points.size());
    return m;
}

// ---------------------------------------------------------------------------------------------
// Matrices.

Rot identity_rot() {
    return {{{DEN, 0, 0}, {0, DEN, 0}, {0, 0, DEN}}};
}

Rot multiply(const Rot& a, const Rot& b) {
    Rot c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c[i][j] = (a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j]) / DEN;
    return c;
}

bool integral(const Rot& r) {
    for (const auto& row : r)
        for (int x : row)
            if (x % DEN != 0)
                return false;
    return true;
}

// The matrix on indices (h' = M h) of a rotation on coordinates: its transpose.
IndexMatrix on_indices(const Rot& r) {
    IndexMatrix m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = r[j][i] / DEN;
    return m;
}

int rotation_order(const Rot& r) {
    Rot p = r;
    for (int n = 1; n <= 6; ++n) {
        if (p == identity_rot())
            return n;
        p = multiply(p, r);
    }
    return 0;
}

// The direct-space axis of a rotation: the smallest whole vector it keeps.
std::string axis_text(const Rot& r) {
    const int order = rotation_order(r);
    Rot sum{};
    Rot p = identity_rot();
    for (int n = 0; n < std::max(order, 1); ++n) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                sum[i][j] += p[i][j];
        p = multiply(p, r);
    }
    for (int j = 0; j < 3; ++j) {
        std::array<int, 3> v{sum[0][j], sum[1][j], sum[2][j]};
        if (v == std::array<int, 3>{0, 0, 0})
            continue;
        int g = 0;
        for (int x : v)
            g = std::gcd(g, std::abs(x));
        for (int& x : v)
            x /= g;
        // Point it the positive way.
        for (int x : v) {
            if (x < 0)
                for (int& y : v)
                    y = -y;
            if (x != 0)
                break;
        }
        return "[" + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " +
               std::to_string(v[2]) + "]";
    }
    return "[0 0 0]";
}

Miller apply(const Rot& r, const Miller& h, bool& whole) {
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

CellParameters cell_of(const gemmi::UnitCell& c) {
    return {c.a, c.b, c.c, c.alpha, c.beta, c.gamma};
}

// The cell spanned by the columns of `p` (units of DEN) over the cell given.
gemmi::UnitCell transformed_cell(const gemmi::UnitCell& cell, const Rot& p) {
    gemmi::Vec3 v[3];
    for (int j = 0; j < 3; ++j)
        v[j] = cell.orth.mat.multiply(gemmi::Vec3(p[0][j], p[1][j], p[2][j]) / DEN);
    auto angle = [](const gemmi::Vec3& x, const gemmi::Vec3& y) {
        return gemmi::deg(std::acos(std::clamp(x.cos_angle(y), -1.0, 1.0)));
    };
    return gemmi::UnitCell(v[0].length(), v[1].length(), v[2].length(), angle(v[1], v[2]),
                           angle(v[0], v[2]), angle(v[0], v[1]));
}

// The matrix on indices of the basis change whose columns are `p`: h_new = P^T h.
Rot index_transform(const Rot& p) {
    Rot t{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            t[i][j] = p[j][i];
    return t;
}

IndexMatrix whole_index_matrix(const Rot& t, bool& whole) {
    IndexMatrix m{};
    whole = true;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            whole = whole && t[i][j] % DEN == 0;
            m[i][j] = t[i][j] / DEN;
        }
    return m;
}

// ---------------------------------------------------------------------------------------------
// Groups of rotations and their names in gemmi's table.

using RotSet = std::vector<Rot>; // sorted

RotSet sorted(RotSet s) {
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    return s;
}

RotSet with_inversion(const RotSet& s) {
    RotSet out = s;
    for (const Rot& r : s) {
        Rot n = r;
        for (auto& row : n)
            for (int& x : row)
                x = -x;
        out.push_back(n);
    }
    return sorted(out);
}

// The symmorphic centrosymmetric groups of the table (one per Laue class, centring and
// setting), by their rotations: the names of the Laue classes in any axes.
struct LaueEntry {
    const gemmi::SpaceGroup* group;
};

std::map<std::pair<char, RotSet>, const gemmi::SpaceGroup*>& laue_table() {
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

// Lattice vectors to build other axes from: combinations of the Niggli-reduced cell's axes
// (gemmi's GruberVector) with coefficients up to 2, shortest first. The reduced cell's short
// vectors span every conventional cell in a few steps, however oblique the cell given.
struct LatticeVectors {
    std::vector<std::array<int, 3>> vectors; // in the axes given, units of DEN
    std::vector<double> lengths;
    double primitive = 1; // the volume of a primitive cell in cells given
};

LatticeVectors lattice_vectors(const gemmi::UnitCell& cell, char centring) {
    gemmi::GruberVector gv(cell, centring, true);
    gv.niggli_reduce();
    const Rot& reduced = gv.change_of_basis->rot; // columns: the reduced axes in those given
    LatticeVectors l;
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
        return cell.orth.mat.multiply(gemmi::Vec3(v[0], v[1], v[2]) / static_cast<double>(DEN))
            .length();
    };
    std::stable_sort(l.vectors.begin(), l.vectors.end(),
                     [&](const auto& x, const auto& y) { return length(x) < length(y); });
    for (const auto& v : l.vectors)
        l.lengths.push_back(length(v));
    l.primitive = 1.0 / static_cast<double>(gemmi::centring_vectors(centring).size());
    return l;
}

// Basis changes to try for a group of rotations: triples of lattice vectors spanning one to
// four primitive cells, shortest first. Conventional axes lie along the rotations' axes or
// across them (a and c of a monoclinic cell, a and b of a trigonal one): only such vectors are
// taken, the 36 shortest, so that a long conventional axis is among them. A group with no
// rotation but the identity takes any.
struct Basis {
    Rot p{}; // columns: the new axes in the old ones, units of DEN
    double length = 0;
};

std::vector<Basis> candidate_bases(const LatticeVectors& lattice, const RotSet& rotations) {
    auto apply_to = [](const Rot& r, const std::array<int, 3>& v) {
        std::array<int, 3> out{};
        for (int i = 0; i < 3; ++i)
            out[i] = (r[i][0] * v[0] + r[i][1] * v[1] + r[i][2] * v[2]) / DEN;
        return out;
    };
    std::vector<Rot> proper;
    for (const Rot& r : rotations) {
        const gemmi::Op op{r, {0, 0, 0}};
        if (r != identity_rot() && op.det_rot() > 0)
            proper.push_back(r);
    }
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < lattice.vectors.size() && chosen.size() < 36; ++i) {
        const std::array<int, 3>& v = lattice.vectors[i];
        bool special = proper.empty();
        for (const Rot& r : proper) {
            // Along the axis: kept; across it: the images of v sum to nothing.
            std::array<int, 3> sum = v, image = v;
            int order = 1;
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
                const double cells = det / lattice.primitive;
                if (cells < 0.5 || cells > 4.5)
                    continue;
                out.push_back({p, lattice.lengths[x] + lattice.lengths[y] + lattice.lengths[z]});
            }
    std::stable_sort(out.begin(), out.end(),
                     [](const Basis& a, const Basis& b) { return a.length < b.length - 1e-6; });
    return out;
}

struct Named {
    const gemmi::SpaceGroup* group = nullptr;
    Rot p = identity_rot(); // the basis it is named in
    gemmi::GroupOps ops;    // in that basis
};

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

// A Laue group named in another setting than the table's reference, taken there by gemmi's
// change of basis from the reference to that setting (a cell choice, a unique axis): C 1 2/m 1
// rather than I 1 2/m 1 or A 1 1 2/m. A monoclinic cell then gets its obtuse angle, by the
// half turn about c that reverses a and b.
Named in_reference_setting(const Named& named, const gemmi::UnitCell& cell) {
    const auto& table = laue_table();
    Named out = named;
    if (!named.group->is_reference_setting()) {
        const gemmi::Op basisop = named.group->basisop();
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

// Names a Laue group (rotations with the inversion, in the axes given, with the lattice's
// centring): first in the axes given, else in the shortest basis where the table has it, in
// the table's reference setting.
std::optional<Named> name_laue_group(const RotSet& laue, const std::vector<gemmi::Op::Tran>& cen,
                                     const LatticeVectors& vectors, const gemmi::UnitCell& cell) {
    const auto& table = laue_table();
    const gemmi::GroupOps given = group_ops(laue, cen);
    {
        const char c = given.find_centering();
        const auto it = table.find({c, laue});
        if (c && it != table.end())
            return Named{it->second, identity_rot(), given};
    }
    // Of the shortest bases that name it, the one of the table's reference setting.
    std::optional<Named> found;
    double found_length = 0;
    for (const Basis& b : candidate_bases(vectors, laue)) {
        if (found && (b.length > found_length + 1e-6 || found->group->is_reference_setting()))
            break;
        // Quick test: the rotations must stay whole in the new axes.
        const gemmi::Op cob{b.p, {0, 0, 0}};
        const gemmi::Op inv = cob.inverse();
        bool ok = true;
        RotSet rots;
        for (const Rot& r : laue) {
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
        if (!c)
            continue;
        const auto it = table.find({c, sorted(rots)});
        if (it != table.end() && (!found || it->second->is_reference_setting())) {
            found = Named{it->second, b.p, g};
            found_length = b.length;
        }
    }
    if (found)
        found = in_reference_setting(*found, cell);
    return found;
}

// ---------------------------------------------------------------------------------------------
// Absence conditions.

// Integral whole vectors spanning the reflections a rotation keeps (h R = h).
std::vector<std::array<int, 3>> invariant_basis(const Rot& r) {
    const int order = std::max(rotation_order(r), 1);
    // The average of the powers of R, acting on row vectors, projects onto what R keeps.
    Rot sum{};
    Rot p = identity_rot();
    for (int n = 0; n < order; ++n) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                sum[i][j] += p[i][j];
        p = multiply(p, r);
    }
    std::vector<std::array<int, 3>> out;
    for (int i = 0; i < 3; ++i) {
        std::array<int, 3> v{sum[i][0], sum[i][1], sum[i][2]}; // row i: image of e_i
        if (v == std::array<int, 3>{0, 0, 0})
            continue;
        int g = 0;
        for (int x : v)
            g = std::gcd(g, std::abs(x));
        for (int& x : v)
            x /= g;
        // Independent of those kept?
        bool independent = true;
        if (out.size() == 1) {
            const auto& u = out[0];
            independent = !(u[0] * v[1] == u[1] * v[0] && u[0] * v[2] == u[2] * v[0] &&
                            u[1] * v[2] == u[2] * v[1]);
        } else if (out.size() == 2) {
            independent = false;
        }
        if (independent)
            out.push_back(v);
    }
    return out;
}

std::string zone_text(const std::vector<std::array<int, 3>>& basis) {
    const char letters[] = {'h', 'k', 'l'};
    std::string text;
    for (int i = 0; i < 3; ++i) {
        std::string part;
        for (std::size_t j = 0; j < basis.size(); ++j) {
            int first = 0;
            while (basis[j][first] == 0)
                ++first;
            const int c = basis[j][i];
            if (c == 0)
                continue;
            std::string term = std::abs(c) == 1 ? std::string(1, letters[first])
                                                : std::to_string(std::abs(c)) + letters[first];
            if (part.empty())
                part = (c < 0 ? "-" : "") + term;
            else
                part += (c < 0 ? "-" : "+") + term;
        }
        text += part.empty() ? "0" : part;
    }
    return text;
}

// h.t for h = sum p_j basis_j: which combinations of the p_j must be whole.
std::string rule_text(const std::vector<std::array<int, 3>>& basis, const gemmi::Op::Tran& t) {
    const char letters[] = {'h', 'k', 'l'};
    std::vector<int> coefficient; // in units of 1/DEN
    for (const auto& b : basis)
        coefficient.push_back(((b[0] * t[0] + b[1] * t[1] + b[2] * t[2]) % DEN + DEN) % DEN);
    // The smallest m with m * coefficient whole for all: the rule reads sum c_j p_j = m n.
    int m = 1;
    while (m < DEN) {
        bool whole = true;
        for (int c : coefficient)
            whole = whole && (c * m) % DEN == 0;
        if (whole)
            break;
        ++m;
    }
    std::string text;
    for (std::size_t j = 0; j < basis.size(); ++j) {
        const int c = (coefficient[j] * m / DEN) % m;
        if (c == 0)
            continue;
        int first = 0;
        while (basis[j][first] == 0)
            ++first;
        if (!text.empty())
            text += " + ";
        text += (c == 1 ? "" : std::to_string(c)) + letters[first];
    }
    return text + " = " + (m == 1 ? "" : std::to_string(m)) + "n";
}

struct ConditionData {
    AbsenceCondition condition;
    std::vector<std::uint32_t> absent;  // reflections it extinguishes
    std::vector<std::uint32_t> present; // the rest of its row or zone
    gemmi::Op op;                       // that sets it
};

// The small indices (each within +-8) that a condition extinguishes beyond the lattice
// centring, as bits: what one condition implies of another does not hang on what was measured
// (00l: l = 4n implies 00l: l = 2n; moduli go up to 6).
using Extinctions = std::vector<std::uint64_t>;

Extinctions extinctions_of(const gemmi::Op& op, const gemmi::GroupOps& lattice) {
    constexpr int reach = 8, side = 2 * reach + 1;
    Extinctions bits((side * side * side + 63) / 64, 0);
    int n = 0;
    for (int h = -reach; h <= reach; ++h)
        for (int k = -reach; k <= reach; ++k)
            for (int l = -reach; l <= reach; ++l, ++n) {
                const Miller m{h, k, l};
                if (op.apply_to_hkl_without_division(m) == Miller{DEN * h, DEN * k, DEN * l} &&
                    (h * op.tran[0] + k * op.tran[1] + l * op.tran[2]) % DEN != 0 &&
                    !lattice.is_systematically_absent(m))
                    bits[n / 64] |= std::uint64_t{1} << (n % 64);
            }
    return bits;
}

// The conditions of a list that no other of the list implies: "00l: l = 4n" without
// "00l: l = 2n". Of two with the same extinctions the first stays.
std::vector<int> unimplied(const std::vector<int>& list, const std::vector<Extinctions>& grid) {
    auto within = [](const Extinctions& a, const Extinctions& b) { // a's all in b
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] & ~b[i])
                return false;
        return true;
    };
    std::vector<int> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        bool implied = false;
        for (std::size_t j = 0; j < list.size() && !implied; ++j)
            implied = j != i && within(grid[list[i]], grid[list[j]]) &&
                      (!within(grid[list[j]], grid[list[i]]) || j < i);
        if (!implied)
            out.push_back(list[i]);
    }
    return out;
}

// The condition that an operation (R, t) sets: reflections with h R = h are absent unless
// h.t is whole. Empty when it sets none on the reflections measured.
std::optional<ConditionData> condition_of(const gemmi::Op& op, const Reflections& r,
                                          const gemmi::GroupOps& lattice) {
    if (op.rot == identity_rot())
        return std::nullopt;
    ConditionData d;
    d.op = op;
    std::vector<double> absent_ratio;
    double present_sum = 0;
    long present = 0;
    bool sets_any = false;
    for (std::size_t i = 0; i < r.items.size(); ++i) {
        const Unique& u = r.items[i];
        const Miller denh{DEN * u.hkl[0], DEN * u.hkl[1], DEN * u.hkl[2]};
        if (op.apply_to_hkl_without_division(u.hkl) != denh)
            continue;
        if (lattice.is_systematically_absent(u.hkl))
            continue;
        const bool absent =
            (u.hkl[0] * op.tran[0] + u.hkl[1] * op.tran[1] + u.hkl[2] * op.tran[2]) % DEN != 0;
        const double ratio = u.intensity / u.sigma;
        if (absent) {
            sets_any = true;
            d.absent.push_back(static_cast<std::uint32_t>(i));
            absent_ratio.push_back(ratio);
            if (ratio > 3)
                ++d.condition.violations;
        } else {
            present_sum += ratio;
            ++present;
            d.present.push_back(static_cast<std::uint32_t>(i));
        }
    }
    // Whether the operation sets a condition at all does not depend on what was measured.
    const auto basis = invariant_basis(op.rot);
    bool intrinsic = false;
    for (const auto& b : basis)
        intrinsic = intrinsic || (b[0] * op.tran[0] + b[1] * op.tran[1] + b[2] * op.tran[2]) % DEN;
    if (!intrinsic && !sets_any)
        return std::nullopt;
    // A condition that the lattice centring implies says nothing of its own.
    bool beyond_centring = false;
    for (int p = -4; p <= 4 && !beyond_centring; ++p)
        for (int q = -4; q <= 4 && !beyond_centring; ++q) {
            Miller h{};
            for (int i = 0; i < 3; ++i)
                h[i] = p * basis[0][i] + (basis.size() > 1 ? q * basis[1][i] : 0);
            beyond_centring =
                (h[0] * op.tran[0] + h[1] * op.tran[1] + h[2] * op.tran[2]) % DEN != 0 &&
                !lattice.is_systematically_absent(h);
        }
    if (!beyond_centring)
        return std::nullopt;
    AbsenceCondition& c = d.condition;
    c.reflections = zone_text(basis);
    c.rule = rule_text(basis, op.tran);
    c.tested = static_cast<long>(absent_ratio.size());
    c.mean_i_over_sigma = absent_ratio.empty()
                              ? 0
                              : std::accumulate(absent_ratio.begin(), absent_ratio.end(), 0.0) /
                                    static_cast<double>(absent_ratio.size());
    c.present_mean_i_over_sigma = present ? present_sum / static_cast<double>(present) : 0;
    return d;
}

// The conditions that a group's operations set on the reflections, one for each operation
// (with its centring vectors) that sets one, in the group's order.
std::vector<ConditionData> conditions_of_group(const gemmi::GroupOps& g, const Reflections& r,
                                               const gemmi::GroupOps& lattice) {
    std::vector<ConditionData> out;
    for (const gemmi::Op& so : g.sym_ops)
        for (const gemmi::Op::Tran& c : g.cen_ops)
            if (std::optional<ConditionData> d = condition_of(so.add_centering(c), r, lattice))
                out.push_back(std::move(*d));
    return out;
}

// The log-likelihood of a group's absences, added to `start`: the probability of each
// condition that it holds (`own`) and one minus it of each other.
double absences_log_score(double start, const std::vector<ConditionData>& conditions,
                          const std::vector<int>& own) {
    double s = start;
    for (std::size_t c = 0; c < conditions.size(); ++c) {
        const double p = std::clamp(conditions[c].condition.probability, 1e-12, 1 - 1e-12);
        const bool holds = std::find(own.begin(), own.end(), static_cast<int>(c)) != own.end();
        s += std::log(holds ? p : 1 - p);
    }
    return s;
}

// The probability that a condition holds and the relative intensity of its absences.
void judge(ConditionData& d, const Reflections& r, const ShellMeans& means) {
    d.condition.probability = absence_probability(
        absence_evidence(r, d.absent, d.present, means, d.condition.relative_intensity));
}

// ---------------------------------------------------------------------------------------------
// Intensity statistics.

// What the L-test says: near 0.5 untwinned, down to 0.375 for a perfect twin. Well below that
// no twin explains it: the intensities do not follow Wilson's statistics (a heavy atom on a
// special position narrows the spread of neighbours' E^2), which is no sign of twinning.
enum class LReading { silent, untwinned, twinned, not_wilson };
constexpr double l_twinned_below = 0.44;
constexpr double l_no_twin_below = 0.375 - 0.04;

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

// ---------------------------------------------------------------------------------------------
// The lattice: its rotations in the axes given, and the two-fold axes with their obliquity.

struct Lattice {
    gemmi::GroupOps ops; // rotations of the metric, in the axes given, with the centring
    std::vector<std::pair<Rot, double>> two_folds; // with their obliquity
};

Lattice lattice_of(const gemmi::UnitCell& cell, char centring) {
    gemmi::GruberVector gv(cell, centring, true);
    gv.niggli_reduce();
    const gemmi::UnitCell reduced = gv.get_cell();
    Lattice l;
    l.ops = gemmi::find_lattice_symmetry_r(reduced, lattice_obliquity_tolerance);
    l.ops.change_basis_forward(*gv.change_of_basis);
    l.ops.cen_ops = gemmi::centring_vectors(centring);
    for (const auto& [op, obliquity] :
         gemmi::find_lattice_2fold_ops(reduced, lattice_obliquity_tolerance)) {
        gemmi::GroupOps g;
        g.sym_ops = {gemmi::Op::identity(), op};
        g.cen_ops = {{0, 0, 0}};
        g.change_basis_forward(*gv.change_of_basis);
        l.two_folds.push_back({g.sym_ops[1].rot, obliquity});
    }
    return l;
}

// The epsilon of the holohedry of the lattice of the axes given: no group of the lattice gives
// more.
std::function<int(const Miller&)> lattice_epsilon(const gemmi::UnitCell& cell) {
    gemmi::GroupOps point = lattice_of(cell, 'P').ops;
    point.cen_ops = {{0, 0, 0}};
    return [point](const Miller& h) {
        return point.epsilon_factor_without_centering({h[0], h[1], h[2]});
    };
}

// The correlation that true symmetry gives pairs of these values, from their noise alone: the
// E^2 of a Wilson distribution vary by about 1 about their mean, the noise adds its variance
// to both sides and none to their covariance. No floor: weak data correlate weakly even under
// true symmetry (0.3 at <I/sigma> of 2), and a rotation must be judged against that. At most
// 0.98, for the errors that no sigma carries.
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
    const double cc = variance > 0 ? (variance - noise) / variance : 0;
    return std::isfinite(cc) ? std::clamp(cc, 0.0, 0.98) : 0;
}

std::vector<RotationScore> score_rotations(const Reflections& r, const gemmi::GroupOps& lattice,
                                           std::vector<int>* element_of) {
    std::vector<RotationScore> out;
    std::vector<Rot> seen;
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
            const double scale = u.e2 / u.intensity;
            const double x = static_cast<double>(u.first) * scale;
            const double y = static_cast<double>(u.second) * scale;
            if (std::abs(x) <= screen_present.limit && std::abs(y) <= screen_present.limit)
                xy.push_back({x, y});
        }
    pairs = static_cast<long>(xy.size());
    return correlation(xy);
}

// The rotation subgroups of a group, each as a bit set over its operations: every subgroup of
// a crystallographic point group is generated by two of its elements.
std::vector<std::uint32_t> subgroups(const std::vector<gemmi::Op>& ops) {
    const std::size_t n = ops.size();
    auto index_of = [&](const Rot& r) {
        for (std::size_t i = 0; i < n; ++i)
            if (ops[i].rot == r)
                return static_cast<int>(i);
        return -1;
    };
    std::set<std::uint32_t> found;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a; b < n; ++b) {
            std::uint32_t mask = 1u | (1u << a) | (1u << b);
            bool grew = true;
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
            found.insert(mask);
        }
    return {found.begin(), found.end()};
}

std::string matrix_text(const IndexMatrix& m) {
    std::string s;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s += (i || j ? " " : "") + std::to_string(m[i][j]);
    return s;
}

IndexMatrix identity_matrix() {
    return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

// Centring tests in the axes given.
struct CentringRule {
    const char* name;
    char letter;
    bool (*absent)(const Miller&);
};

const CentringRule centring_rules[] = {
    {"A", 'A', [](const Miller& h) { return (h[1] + h[2]) % 2 != 0; }},
    {"B", 'B', [](const Miller& h) { return (h[0] + h[2]) % 2 != 0; }},
    {"C", 'C', [](const Miller& h) { return (h[0] + h[1]) % 2 != 0; }},
    {"I", 'I', [](const Miller& h) { return (h[0] + h[1] + h[2]) % 2 != 0; }},
    {"F", 'F',
     [](const Miller& h) {
         return (h[0] + h[1]) % 2 != 0 || (h[0] + h[2]) % 2 != 0 || (h[1] + h[2]) % 2 != 0;
     }},
    {"R obverse", 'R', [](const Miller& h) { return (-h[0] + h[1] + h[2]) % 3 != 0; }},
    {"R reverse", 'r', [](const Miller& h) { return (h[0] - h[1] + h[2]) % 3 != 0; }},
};

// The integral absences of a centring (`absent`, the reflections it extinguishes, flagged so):
// how many, how strong, and the probability that they are absent. The lattice's reflections as
// a whole are the "row": its scale is 1 by construction, so the present ones are not passed.
AbsenceCondition integral_absences(const Reflections& r, const std::vector<std::uint32_t>& absent,
                                   const ShellMeans& means) {
    AbsenceCondition c;
    c.reflections = "hkl";
    c.tested = static_cast<long>(absent.size());
    double sum = 0;
    for (std::uint32_t i : absent) {
        const double x = r.items[i].intensity / r.items[i].sigma;
        c.violations += x > 3;
        sum += x;
    }
    c.mean_i_over_sigma = absent.empty() ? 0 : sum / static_cast<double>(absent.size());
    if (!std::isfinite(c.mean_i_over_sigma))
        c.mean_i_over_sigma = 0;
    c.probability = absence_probability(
        absence_evidence(r, absent, {}, means, c.relative_intensity), integral_absence_residual);
    return c;
}

std::vector<CentringTest> test_centrings(const Reflections& r, const gemmi::UnitCell& cell) {
    const bool hexagonal = std::abs(cell.a - cell.b) < 0.01 * cell.a &&
                           std::abs(cell.gamma - 120) < 0.5 && std::abs(cell.alpha - 90) < 0.5 &&
                           std::abs(cell.beta - 90) < 0.5;
    std::vector<CentringTest> out;
    Reflections flagged = r;
    for (const CentringRule& rule : centring_rules) {
        if ((rule.letter == 'R' || rule.letter == 'r') && !hexagonal)
            continue;
        CentringTest t;
        t.centring = rule.name;
        // The present reflections set the expected intensity at each resolution.
        std::vector<std::uint32_t> absent;
        for (std::size_t i = 0; i < flagged.items.size(); ++i) {
            Unique& u = flagged.items[i];
            u.absent = rule.absent(u.hkl);
            if (u.absent)
                absent.push_back(static_cast<std::uint32_t>(i));
        }
        const AbsenceCondition c = integral_absences(flagged, absent, ShellMeans(flagged));
        t.tested = c.tested;
        t.mean_i_over_sigma = c.mean_i_over_sigma;
        t.relative_intensity = c.relative_intensity;
        t.probability = c.probability;
        out.push_back(t);
    }
    return out;
}

// The fewest reflections from which a centring that no measured reflection can test is taken
// as the data's: a file that holds none of the reflections a centring extinguishes was
// measured or written in that centring.
constexpr long untestable_centring_reflections = 50;

char choose_centring(const std::vector<CentringTest>& tests, long reflections) {
    auto holds = [&](const CentringTest& t) {
        return (t.tested > 0 && t.probability > 0.5) ||
               (t.tested == 0 && reflections >= untestable_centring_reflections);
    };
    for (const CentringTest& t : tests)
        if (t.centring == std::string("F") && holds(t))
            return 'F';
    char best = 'P';
    long best_count = -1;
    for (const CentringRule& rule : centring_rules)
        for (const CentringTest& t : tests)
            if (t.centring == rule.name && rule.letter != 'F' && holds(t) &&
                t.tested > best_count) {
                best = rule.letter;
                best_count = t.tested;
            }
    return best;
}

// gemmi names both trigonal classes with mirrors "-3m"; on hexagonal axes the symbol says
// which way the mirrors lie.
std::string laue_symbol(const gemmi::SpaceGroup& sg) {
    const std::string laue = sg.laue_str();
    const std::string hm = sg.hm;
    if (laue == "-3m" && hm.rfind("P -3 1 m", 0) == 0)
        return "-31m";
    if (laue == "-3m" && hm.rfind("P -3 m 1", 0) == 0)
        return "-3m1";
    return laue;
}

} // namespace

std::vector<IndexedObservation> whole_observations(const std::vector<Reflection>& reflections) {
    std::vector<IndexedObservation> out;
    out.reserve(reflections.size());
    for (const Reflection& r : reflections) {
        bool whole = true;
        Miller h{};
        for (int i = 0; i < 3; ++i) {
            whole = whole && std::abs(r.hkl[i] - std::round(r.hkl[i])) < 1e-4 &&
                    std::abs(r.hkl[i]) < (1 << 19);
            h[i] = whole ? static_cast<int>(std::lround(r.hkl[i])) : 0;
        }
        if (whole)
            out.push_back({h, r.intensity, r.sigma});
    }
    return out;
}

namespace {

// The log density of x = (exponential of mean mu) + (normal of sd 1), all in units of the sigma:
// the ex-Gaussian. A mean far below the sigma leaves the normal.
double log_ex_gaussian(double x, double mu) {
    const double lambda = 1 / std::max(mu, 1e-3);
    return std::log(lambda) + lambda * lambda / 2 - lambda * x + log_normal_cdf(x - lambda);
}

} // namespace

double ErrorModel::corrected(double intensity, double sigma, int count) const {
    const double i = std::max(intensity, 0.0);
    const double n = std::max(count, 1);
    const double v = sd_fac * sd_fac * sigma * sigma + (sd_b * i + sd_add * sd_add * i * i) / n;
    return std::isfinite(v) && v > 0 ? std::sqrt(v) : sigma;
}

double absence_probability(const std::vector<AbsenceEvidence>& reflections, double residual) {
    // The present kind at a share of the expected intensity: all of it, or a weak sublattice
    // (a heavy atom on a special position adds nothing to some classes of reflections, which
    // keep a Wilson distribution of their own, weaker mean), down to 5 times the residual.
    std::vector<double> present_scale;
    for (double scale : {1.0, 0.5, 0.25, 0.1, 0.05})
        if (scale >= 5 * residual)
            present_scale.push_back(scale);
    struct Logs {
        double absent;
        std::array<double, 5> present;
    };
    std::vector<Logs> logs;
    // Beyond this many, a regular subset decides as surely (the log-likelihoods part by
    // hundreds) and far faster: a run checks seven centrings on all its reflections.
    constexpr std::size_t most = 4000;
    const std::size_t stride = std::max<std::size_t>(1, reflections.size() / most);
    logs.reserve(std::min(reflections.size(), most + 1));
    for (std::size_t i = 0; i < reflections.size(); i += stride) {
        const AbsenceEvidence& e = reflections[i];
        if (!(e.sigma > 0) || !std::isfinite(e.intensity / e.sigma))
            continue;
        const double x = std::clamp(e.intensity / e.sigma, -50.0, 1e6);
        const double expected =
            std::isfinite(e.expected / e.sigma) ? std::max(e.expected / e.sigma, 0.0) : 0;
        // The residual's share itself is known to a factor of two either way.
        const double log_absent =
            log_sum_exp(log_sum_exp(log_ex_gaussian(x, residual / 2 * expected),
                                    log_ex_gaussian(x, residual * expected)),
                        log_ex_gaussian(x, 2 * residual * expected)) -
            std::log(3.0);
        Logs l{log_absent, {}};
        for (std::size_t k = 0; k < present_scale.size(); ++k)
            l.present[k] = log_ex_gaussian(x, present_scale[k] * expected);
        logs.push_back(l);
    }
    if (logs.empty())
        return 0.5;
    // The share f of present reflections among them: below a tenth when the condition holds
    // (strays of full strength: multiple diffraction, a misread line), uniform there; above
    // when it fails, the more likely the larger (a failed condition leaves all present, or the
    // half that another condition still extinguishes), at any of the strengths above. Each
    // hypothesis is its mean likelihood over f (and the strength).
    auto likelihood = [&](double from, double to, int steps, bool rising, std::size_t scales) {
        double total = -INFINITY, norm = 0;
        for (std::size_t k = 0; k < scales; ++k)
            for (int step = 0; step < steps; ++step) {
                const double f = from + (to - from) * (step + 0.5) / steps;
                const double weight = rising ? f : 1;
                const double log_absent_share = std::log(1 - f), log_present_share = std::log(f);
                double sum = std::log(weight);
                for (const Logs& l : logs)
                    sum +=
                        log_sum_exp(log_absent_share + l.absent, log_present_share + l.present[k]);
                total = log_sum_exp(total, sum);
                norm += weight;
            }
        return total - std::log(norm);
    };
    constexpr double stray_share = 0.1;
    const double d = likelihood(stray_share, 1, 10, true, present_scale.size()) -
                     likelihood(0, stray_share, 4, false, 1);
    if (!std::isfinite(d))
        return 0.5;
    return 1 / (1 + std::exp(std::clamp(d, -700.0, 700.0)));
}

namespace {

// The space groups of a Laue class (rotations with the inversion, in its own axes) and
// centring, from gemmi's table.
std::vector<const gemmi::SpaceGroup*> groups_of_class(const RotSet& laue, char centring) {
    std::vector<const gemmi::SpaceGroup*> out;
    std::set<std::string> names;
    for (const gemmi::SpaceGroup& sg : gemmi::spacegroup_tables::main) {
        const gemmi::GroupOps ops = sg.operations();
        if (ops.find_centering() != centring)
            continue;
        RotSet rots;
        for (const gemmi::Op& op : ops.sym_ops)
            rots.push_back(op.rot);
        if (with_inversion(sorted(rots)) != laue)
            continue;
        // gemmi's extra origin choices ("P 21212(a)") have the absences of their group.
        if (std::string(sg.hm).find('(') == std::string::npos && names.insert(sg.hm).second)
            out.push_back(&sg);
    }
    return out;
}

std::string enantiomorph_of(const gemmi::SpaceGroup& sg) {
    gemmi::GroupOps ops = sg.operations();
    for (gemmi::Op& op : ops.sym_ops) {
        for (int& t : op.tran)
            t = -t;
        op.wrap();
    }
    const gemmi::SpaceGroup* other = gemmi::find_spacegroup_by_ops(ops);
    if (other && std::string(other->hm) != sg.hm)
        return other->xhm();
    return {};
}

// The reflections merged under a point group (its rotations with the inversion), for the
// intensity statistics: a reflection measured at several equivalents counts once, with the
// noise of its mean rather than of each, which in weak data inflates <|E^2-1|>. Absent when
// any of its equivalents was taken as absent; the equivalents are found through the rotations.
Reflections merged_in_class(const Reflections& r, const gemmi::GroupOps& point) {
    std::vector<IndexMatrix> laue;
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
        add_weighted(u.intensity, u.sigma, v.intensity, v.sigma, v.exponent);
        v.count += u.count;
        v.absent = v.absent || u.absent;
    }
    for (Unique& v : out.items)
        v.sigma = weighted_sigma(v.sigma, v.exponent);
    for (const gemmi::Op& op : point.sym_ops)
        if (op.rot != identity_rot())
            out.merged_under.push_back({op.rot, {0, 0, 0}});
    out.signal_limit = r.signal_limit;
    out.index();
    return out;
}

// The intensity statistics of reflections in the axes of a point group (its rotations, the
// absent reflections flagged): merged in its Laue class unless they are so already (a
// reflection measured at several equivalents counts once, with the noise of its mean, which in
// weak data would otherwise inflate <|E^2-1|>), normalised with its epsilons, centric where
// the group `centric_in` makes them so (none when it is null). With the noise of E^2, the root
// mean square of the sigmas in E^2 units.
struct ClassStatistics {
    IntensityStatistics statistics;
    double e2_noise = 0;
};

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

// A Laue class as the rotations of the lattice score it, named where gemmi's table has it.
struct Class {
    RotSet rotations;
    double log_score = 0;
    std::optional<Named> named;
};

// Every Laue class the lattice allows: the rotation subgroups of its group, each scored by the
// elements (`rotations`, each operation's element in `element_of`) it has and those it lacks,
// and named from gemmi's table in its reference setting; best first, with their scores.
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
            const double p = std::clamp(rotations[e].likelihood, 1e-9, 1 - 1e-9);
            c.log_score += std::log(has[e] ? p : 1 - p);
        }
        c.named = name_laue_group(with_inversion(sorted(c.rotations)),
                                  gemmi::centring_vectors(centring), vectors, cell);
        classes.push_back(std::move(c));
    }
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
        scores.push_back(s);
    }
    return classes;
}

// ---------------------------------------------------------------------------------------------
// The space groups of a Laue class.

// The least score of a Laue class besides the best whose groups are ranked too.
constexpr double likely_class = 0.05;

// The space groups of a class in its axes, with the absence conditions they set judged on the
// reflections in those axes.
struct ClassGroups {
    std::size_t laue = 0;    // its place among the Laue classes
    double weight = 0;       // its share of the groups' scores
    bool twinned = false;    // offered as a twin that makes it look like a higher class
    Rot p = identity_rot();  // its axes over those given (after `pre`)
    gemmi::GroupOps lattice; // the centring alone, in its axes
    Reflections data;
    gemmi::UnitCell cell;
    std::vector<const gemmi::SpaceGroup*> groups;
    std::vector<ConditionData> conditions;
    std::vector<std::vector<int>> group_conditions; // of each group
    std::vector<Extinctions> grids;                 // of each condition
};

ClassGroups class_groups(const Class& c, std::size_t laue, const Reflections& data,
                         const gemmi::UnitCell& cell, const Rot& pre,
                         const gemmi::GroupOps& lattice) {
    ClassGroups g;
    g.laue = laue;
    g.lattice = lattice;
    if (c.named) {
        g.p = c.named->p;
        g.lattice = c.named->ops;
    }
    // The whole lattice in the class's axes, for the centring absences.
    g.lattice.sym_ops = {gemmi::Op::identity()};
    g.data = g.p == identity_rot() ? data : reindexed(data, index_transform(g.p));
    g.cell = transformed_cell(cell, multiply(pre, g.p));
    for (Unique& u : g.data.items)
        u.inv_d2 = static_cast<float>(g.cell.calculate_1_d2({u.hkl[0], u.hkl[1], u.hkl[2]}));
    if (c.named) {
        RotSet s;
        for (const gemmi::Op& op : c.named->ops.sym_ops)
            s.push_back(op.rot);
        g.groups = groups_of_class(sorted(s), g.lattice.find_centering());
    }

    // Conditions of all candidates, one per distinct set of reflections extinguished.
    // The same extinctions from two operations are one condition; one that extinguishes
    // nothing measured is known by its text.
    std::map<std::vector<std::uint32_t>, int> by_extinctions;
    std::map<std::string, int> by_text;
    for (const gemmi::SpaceGroup* sg : g.groups) {
        std::set<int> own;
        for (ConditionData& d : conditions_of_group(sg->operations(), g.data, g.lattice)) {
            auto insert = [&](auto& index, const auto& key) {
                auto it = index.find(key);
                if (it == index.end()) {
                    it = index.emplace(key, static_cast<int>(g.conditions.size())).first;
                    g.conditions.push_back(std::move(d));
                }
                return it->second;
            };
            own.insert(d.absent.empty()
                           ? insert(by_text, d.condition.reflections + ": " + d.condition.rule)
                           : insert(by_extinctions, std::vector<std::uint32_t>(d.absent)));
        }
        g.group_conditions.push_back({own.begin(), own.end()});
    }
    // A group also holds every condition whose extinctions its own include (h00: h = 2n
    // follows from h0l: h = 2n).
    {
        std::vector<std::uint32_t> marks(g.data.items.size(), 0);
        for (std::size_t k = 0; k < g.groups.size(); ++k) {
            const auto stamp = static_cast<std::uint32_t>(k + 1);
            std::vector<int>& own = g.group_conditions[k];
            for (int c : own)
                for (std::uint32_t i : g.conditions[c].absent)
                    marks[i] = stamp;
            for (std::size_t c = 0; c < g.conditions.size(); ++c) {
                const auto& absent = g.conditions[c].absent;
                if (!absent.empty() &&
                    std::all_of(absent.begin(), absent.end(),
                                [&](std::uint32_t i) { return marks[i] == stamp; }) &&
                    std::find(own.begin(), own.end(), static_cast<int>(c)) == own.end())
                    own.push_back(static_cast<int>(c));
            }
            std::sort(own.begin(), own.end());
        }
    }
    // The same group under two symbols with the same conditions ("C 1 2/c 1", "C 1 2/n 1") is
    // one candidate.
    for (std::size_t k = g.groups.size(); k-- > 1;)
        for (std::size_t j = 0; j < k; ++j)
            if (g.groups[j]->number == g.groups[k]->number &&
                g.group_conditions[j] == g.group_conditions[k]) {
                g.groups.erase(g.groups.begin() + static_cast<long>(k));
                g.group_conditions.erase(g.group_conditions.begin() + static_cast<long>(k));
                break;
            }
    g.data.flag_absent(g.lattice);
    const ShellMeans means(g.data);
    for (ConditionData& d : g.conditions) {
        judge(d, g.data, means);
        g.grids.push_back(extinctions_of(d.op, g.lattice));
    }
    return g;
}

// A space group of a class, scored.
struct RankedGroup {
    SpaceGroupScore score;
    const gemmi::SpaceGroup* group = nullptr;
    std::size_t cls = 0; // its class among those ranked
};

// The groups of the classes, each scored by its conditions held or not and by a centre of
// symmetry or not, normalised within its class and times the class's weight (no group is
// surer than its Laue class); best first.
std::vector<RankedGroup> rank_groups(const std::vector<ClassGroups>& classes,
                                     const std::vector<LaueClassScore>& laue, double p_centro,
                                     const Rot& pre) {
    std::vector<RankedGroup> out;
    for (std::size_t m = 0; m < classes.size(); ++m) {
        const ClassGroups& g = classes[m];
        std::vector<double> log_scores;
        for (std::size_t k = 0; k < g.groups.size(); ++k) {
            log_scores.push_back(absences_log_score(
                std::log(std::clamp(g.groups[k]->is_centrosymmetric() ? p_centro : 1 - p_centro,
                                    1e-12, 1.0)),
                g.conditions, g.group_conditions[k]));
        }
        const double top =
            log_scores.empty() ? 0 : *std::max_element(log_scores.begin(), log_scores.end());
        double total = 0;
        for (double s : log_scores)
            total += std::exp(s - top);
        std::vector<std::uint32_t> marks(g.data.items.size(), 0);
        for (std::size_t k = 0; k < g.groups.size(); ++k) {
            RankedGroup r;
            r.group = g.groups[k];
            r.cls = m;
            SpaceGroupScore& s = r.score;
            const gemmi::SpaceGroup& sg = *g.groups[k];
            s.name = sg.xhm();
            s.number = sg.number;
            s.score = std::exp(log_scores[k] - top) / total * g.weight;
            s.centrosymmetric = sg.is_centrosymmetric();
            s.enantiomorph = enantiomorph_of(sg);
            s.laue_class = g.laue < laue.size() ? laue[g.laue].symbol : "?";
            s.cell = cell_of(g.cell);
            s.twinned = g.twinned;
            for (int c : unimplied(g.group_conditions[k], g.grids))
                s.conditions.push_back(g.conditions[c].condition.reflections + ": " +
                                       g.conditions[c].condition.rule);
            double sum = 0;
            for (int c : g.group_conditions[k]) {
                const ConditionData& d = g.conditions[c];
                for (std::uint32_t i : d.absent)
                    if (marks[i] != k + 1) {
                        marks[i] = static_cast<std::uint32_t>(k + 1);
                        const double ratio = g.data.items[i].intensity / g.data.items[i].sigma;
                        ++s.tested;
                        sum += ratio;
                        if (ratio > 3)
                            ++s.violations;
                    }
            }
            s.mean_i_over_sigma = s.tested ? sum / static_cast<double>(s.tested) : 0;
            bool whole = false;
            s.reindex =
                whole_index_matrix(multiply(index_transform(g.p), index_transform(pre)), whole);
            s.reindexed = g.p != identity_rot() || pre != identity_rot();
            out.push_back(std::move(r));
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const RankedGroup& x, const RankedGroup& y) {
        return x.score.score > y.score.score + 1e-9;
    });
    return out;
}

// The twin laws the metric allows for a group, in its class's axes, with the fraction from
// each: gemmi's `find_twin_laws`, one operation of each coset.
std::vector<TwinLawCandidate> twin_laws_of(const gemmi::SpaceGroup& sg, const ClassGroups& c,
                                           double e2_noise) {
    std::vector<TwinLawCandidate> out;
    std::vector<gemmi::Op> laws;
    try {
        laws = gemmi::find_twin_laws(c.cell, &sg, lattice_obliquity_tolerance, false);
    } catch (const std::exception&) {
        laws.clear();
    }
    if (laws.empty())
        return out;
    const gemmi::GroupOps g = sg.operations();
    const Lattice class_lattice = lattice_of(c.cell, sg.centring_type());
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
    for (const Unique& u : c.data.items) {
        if (g.is_systematically_absent({u.hkl[0], u.hkl[1], u.hkl[2]}) || !c.data.has_signal(u))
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

// Groups the data leave close to an unsure first one (within a factor of two; not those that
// tie with it, which no data tell apart), as the verdict says it; empty when none are.
std::string close_groups(const std::vector<SpaceGroupScore>& groups) {
    if (groups.empty() || groups[0].score >= 0.5)
        return {};
    const SpaceGroupScore& first = groups[0];
    std::string close;
    for (std::size_t i = 1; i < groups.size(); ++i) {
        const SpaceGroupScore& g = groups[i];
        if (g.score < 0.5 * first.score)
            break;
        // Of the same class and kind: another class is the Laue class's doubt, a twin the
        // L-test's.
        if (g.score <= first.score * (1 - 1e-6) && g.name != first.enantiomorph &&
            g.laue_class == first.laue_class && g.reindex == first.reindex &&
            g.twinned == first.twinned)
            close += (close.empty() ? "" : ", ") + g.name + " (" + fixed(g.score, 2) + ")";
    }
    if (close.empty())
        return {};
    return "the absences leave " + close + " close to " + first.name + " (" +
           fixed(first.score, 2) + ")";
}

// The place of the job's own group (a name as users write it) among the groups ranked, in the
// axes given: 1 for the first, 0 when it is not among them.
int job_rank(const std::vector<SpaceGroupScore>& groups, const std::string& job_group,
             const CellParameters& given) {
    std::string why;
    const auto job = Symmetry::find(job_group, given, why);
    for (std::size_t i = 0; job && i < groups.size(); ++i) {
        const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_name(groups[i].name);
        if (sg && sg->number == job->info().number && !groups[i].reindexed) {
            const gemmi::GroupOps mine = gemmi::symops_from_hall(job->info().hall.c_str());
            if (mine.is_same_as(sg->operations()))
                return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

// The classes of half the rotations of a class (its subgroups of index two): a twin of
// fraction near 1/2 by any of the rotations they lack makes them look like it.
std::vector<std::size_t> halving_subclasses(const std::vector<Class>& classes, std::size_t of) {
    std::vector<std::size_t> out;
    const RotSet whole = sorted(classes[of].rotations);
    for (std::size_t k = 0; k < classes.size(); ++k) {
        const RotSet part = sorted(classes[k].rotations);
        if (2 * part.size() == whole.size() && classes[k].named &&
            std::includes(whole.begin(), whole.end(), part.begin(), part.end()))
            out.push_back(k);
    }
    return out;
}

// The fewest reflections (merged under -1) from which a symmetry is told at all.
constexpr std::size_t fewest_reflections = 100;

// Why reflections can show no symmetry (empty when they can): none, too few, or too few that
// stand above their noise (pure noise has 0.13 % above 3 sigma).
std::string why_nothing_shows(const Reflections& r) {
    const std::size_t n = r.items.size();
    if (n == 0)
        return "no observation can be used";
    if (n < fewest_reflections)
        return "too few reflections (" + std::to_string(n) + " merged under -1, fewer than " +
               std::to_string(fewest_reflections) + ")";
    const auto strong = std::count_if(r.items.begin(), r.items.end(),
                                      [](const Unique& u) { return u.intensity > 3 * u.sigma; });
    if (static_cast<double>(strong) < 0.01 * static_cast<double>(n))
        return "no intensity above the noise (" + std::to_string(strong) + " of " +
               std::to_string(n) + " reflections above 3 sigma)";
    return {};
}

// The verdict in one sentence: the first group with its score and class, the reindexing, the
// enantiomorph, the groups that tie, where the job's group stands, twinning (of the L-test, a
// twin that makes lower classes look like the first's, each twin law named), an untestable
// centring kept, what the data cannot decide, and merged data.
std::string verdict_of(const SymmetryAnalysis& a, std::size_t first_class,
                       const std::vector<std::size_t>& mimicked, double e2_noise) {
    std::string v;
    if (a.space_groups.empty()) {
        v = "The data do not single out a space group";
        if (!a.laue_classes.empty())
            v += "; the likeliest Laue class is " + a.laue_classes[0].symbol + " (" +
                 fixed(a.laue_classes[0].score, 2) + ")";
    } else {
        const SpaceGroupScore& g = a.space_groups[0];
        v = "The likeliest space group is " + g.name + " (No. " + std::to_string(g.number) +
            ", score " + fixed(g.score, 2) + ") in Laue class " +
            a.laue_classes[first_class].symbol + " (" +
            fixed(a.laue_classes[first_class].score, 2) + ")" + (g.twinned ? ", twinned" : "");
        if (g.reindexed)
            v += " after reindexing by " + matrix_text(g.reindex);
        if (!g.enantiomorph.empty())
            v += ", or its enantiomorph " + g.enantiomorph;
        // Groups with the same absences and statistics (P 3 2 1 and P 3 m 1) tie.
        // Groups with and without a centre of symmetry tie when the statistics leave it open.
        std::string ties;
        bool open_centre = false;
        for (std::size_t i = 1; i < a.space_groups.size(); ++i)
            if (a.space_groups[i].score > g.score * (1 - 1e-6) &&
                a.space_groups[i].name != g.enantiomorph) {
                ties += (ties.empty() ? "" : ", ") + a.space_groups[i].name;
                open_centre = open_centre || a.space_groups[i].centrosymmetric != g.centrosymmetric;
            }
        if (!ties.empty())
            v += ", with " + ties +
                 (open_centre ? " as likely (the same absences; a centre of symmetry left open)"
                              : " as likely (the same absences and statistics)");
        if (!a.job_group.empty())
            v += a.job_rank == 1 ? "; the job's group " + a.job_group + " agrees"
                 : a.job_rank > 1
                     ? "; the job's group " + a.job_group + " ranks " + std::to_string(a.job_rank)
                     : "; the job's group " + a.job_group + " is not among them";
        // Noise lowers |L| and |H| as twinning does: too weak data show no twin.
        const LReading l = e2_noise <= 0.5 ? l_reading(a.statistics) : LReading::silent;
        if (l == LReading::twinned)
            v += ", and the L-test suggests twinning";
        if (!mimicked.empty()) {
            std::string lower;
            for (std::size_t i = 0; i < mimicked.size(); ++i)
                lower += std::string(i == 0                    ? ""
                                     : i + 1 < mimicked.size() ? ", "
                                                               : " and ") +
                         a.laue_classes[mimicked[i]].symbol + " (" +
                         a.laue_classes[mimicked[i]].group + ")";
            v += "; a twin of fraction near 1/2 would make " + lower + " look like " +
                 a.laue_classes[0].symbol + ": their groups are offered, twinned";
        } else if (l == LReading::not_wilson)
            v += "; <|L|> = " + fixed(a.statistics.mean_abs_L, 3) +
                 ", below even a perfect twin's 0.375, is no sign of twinning but of "
                 "intensities that do not follow Wilson's statistics";
        for (const TwinLawCandidate& t : a.twin_laws)
            if (t.significant) {
                std::string m;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j)
                        m += (i || j ? " " : "") + fixed(t.matrix[i][j], 0);
                v += "; twinned by h_k = M h, M = " + m + ", fraction " + fixed(t.H_alpha, 2) +
                     " (H-test; Britton " + fixed(t.Britton_alpha, 2) + ")";
            }
    }
    for (const CentringTest& t : a.centrings)
        if (t.tested == 0 && t.centring.size() == 1 && t.centring[0] == a.centring)
            v += "; the " + t.centring +
                 " centring could not be tested (no reflection it extinguishes was "
                 "measured), and its groups are kept";
    if (!a.undecided.empty())
        v += "; but the data cannot decide: " + a.undecided;
    // Merged data keep one index of each set of equivalents: the rotations that merged
    // them relate no pairs, and the Laue class cannot show. Unmerged data of a high
    // symmetry spread a few observations over many equivalents and relate pairs by every
    // rotation.
    long fewest_pairs = a.unique;
    for (const RotationScore& r : a.rotations)
        fewest_pairs = std::min(fewest_pairs, r.pairs);
    if (a.observations > 0 && !a.rotations.empty() &&
        static_cast<double>(a.observations) < 1.1 * static_cast<double>(a.unique) &&
        static_cast<double>(fewest_pairs) < 0.02 * static_cast<double>(a.unique))
        v += "; but the file holds about one observation per reflection (merged data?), "
             "which cannot show the rotations it was merged under";
    return v + ".";
}

struct Stage {
    const std::function<bool(double)>& progress;
    bool operator()(double done) const { return !progress || progress(done); }
};

} // namespace

std::optional<SymmetryAnalysis>
analyse_symmetry(const std::vector<IndexedObservation>& observations, const CellParameters& given,
                 const std::string& job_group, const std::function<bool(double)>& progress) {
    const ObservationSource each = source_of(observations);
    const Stage stage{progress};
    SymmetryAnalysis a;
    a.cell = given;
    a.job_group = job_group;
    a.observations = static_cast<long>(observations.size());
    const gemmi::UnitCell cell(given.a, given.b, given.c, given.alpha, given.beta, given.gamma);
    Reflections data = merge_under_inversion(each, cell);
    a.unique = static_cast<long>(data.items.size());
    if (!stage(0.2))
        return std::nullopt;

    // Wilson outliers go before any question is asked. First against all reflections, of
    // which a centring may extinguish three quarters; then, that known, against the present
    // ones alone.
    const auto epsilon = lattice_epsilon(cell);
    std::vector<std::uint64_t> left_out;
    a.outliers = drop_wilson_outliers(data, screen_all, epsilon, left_out);

    // The sigmas as the repeats bear them out, for every judgement that follows.
    a.error_model = fit_error_model(observations, data);
    for (Unique& u : data.items)
        u.sigma = a.error_model.corrected(u.intensity, u.sigma, u.count);

    // Data that can show no symmetry at all get no group: none to use, too few, or nothing
    // above the noise (zeros, pure noise), where every centring would look absent.
    {
        const std::string why = why_nothing_shows(data);
        if (!why.empty()) {
            a.undecided = why;
            a.verdict = "The data cannot decide the space group: " + why + ".";
            if (!stage(1.0))
                return std::nullopt;
            return a;
        }
    }

    // The lattice centring from the integral absences; a reverse rhombohedral lattice is taken
    // to the obverse setting gemmi knows, by the two-fold about c.
    a.centrings = test_centrings(data, cell);
    char centring = choose_centring(a.centrings, static_cast<long>(data.items.size()));
    for (const CentringRule& rule : centring_rules)
        if (rule.letter == centring)
            for (Unique& u : data.items)
                u.absent = rule.absent(u.hkl);
    a.outliers += drop_wilson_outliers(data, screen_present, epsilon, left_out);
    for (Unique& u : data.items)
        u.absent = false;
    Rot pre = identity_rot();
    if (centring == 'r') {
        pre = {{{-DEN, 0, 0}, {0, -DEN, 0}, {0, 0, DEN}}};
        data = reindexed(data, index_transform(pre));
        centring = 'R';
    }
    a.centring = centring;
    data.flag_absent(centring_only(centring));
    normalise(data, {});
    limit_to_signal(data);
    if (data.signal_limit < FLT_MAX)
        a.signal_d_min = 1 / std::sqrt(static_cast<double>(data.signal_limit));

    // The metric symmetry and how the data bear out each of its rotations.
    const Lattice lattice = lattice_of(cell, centring);
    a.identity_cc = identity_cc(data, a.identity_pairs);
    std::vector<int> element_of;
    a.rotations = score_rotations(data, lattice.ops, &element_of);
    {
        double sum = 0, pairs = 0;
        for (const RotationScore& s : a.rotations) {
            sum += s.expected_cc * static_cast<double>(s.pairs);
            pairs += static_cast<double>(s.pairs);
        }
        a.expected_cc = pairs > 0 ? sum / pairs : 0;
    }
    if (!stage(0.4))
        return std::nullopt;

    // Every Laue class the lattice allows, best first.
    const std::vector<gemmi::Op>& ops = lattice.ops.sym_ops;
    const LatticeVectors vectors = lattice_vectors(cell, centring);
    const std::vector<Class> classes = laue_classes(a.rotations, element_of, lattice.ops, centring,
                                                    vectors, cell, pre, a.laue_classes);
    // The metric's own class: the whole lattice group.
    {
        const auto named = name_laue_group(with_inversion(sorted([&] {
                                               RotSet s;
                                               for (const gemmi::Op& op : ops)
                                                   s.push_back(op.rot);
                                               return s;
                                           }())),
                                           gemmi::centring_vectors(centring), vectors, cell);
        a.lattice_symmetry = named ? laue_symbol(*named->group) : "?";
        a.lattice_group = named ? named->group->xhm() : "?";
    }
    if (!stage(0.6))
        return std::nullopt;

    // The space groups of the best class, in its axes, with their absence conditions.
    std::vector<ClassGroups> ranked;
    ranked.reserve(classes.size());
    ranked.push_back(class_groups(classes.front(), 0, data, cell, pre, lattice.ops));
    if (!stage(0.75))
        return std::nullopt;

    // Intensity statistics in the class's axes, with the epsilon of its point group, from the
    // reflections merged in the class.
    const Class& best = classes.front();
    ClassGroups& in_best = ranked.front();
    gemmi::GroupOps laue_ops = best.named ? best.named->ops : gemmi::GroupOps();
    if (!best.named)
        laue_ops.sym_ops = {gemmi::Op::identity()};
    gemmi::GroupOps point = laue_ops;
    point.cen_ops = {{0, 0, 0}};
    // The reflections the centring or a condition likely to hold extinguishes are no data.
    for (const ConditionData& d : in_best.conditions)
        if (d.condition.probability > 0.5)
            for (std::uint32_t i : d.absent)
                in_best.data.items[i].absent = true;
    // Centric in a non-centrosymmetric group of the class: the zones its rotations make
    // centric. Taken from the first acentric candidate, or none.
    const gemmi::SpaceGroup* acentric_group = nullptr;
    for (const gemmi::SpaceGroup* sg : in_best.groups)
        if (!sg->is_centrosymmetric()) {
            acentric_group = sg;
            break;
        }
    const gemmi::GroupOps acentric_ops =
        acentric_group ? acentric_group->operations() : gemmi::GroupOps();
    const ClassStatistics class_statistics =
        statistics_in_class(in_best.data, point, acentric_group ? &acentric_ops : nullptr, false);
    a.statistics = class_statistics.statistics;
    // Noise beyond half the spread of E^2 hides the difference between centric and acentric
    // (<|E^2-1|> of pure noise is neither).
    const double e2_noise = class_statistics.e2_noise;
    {
        // A significant anomalous difference rules out a centre of symmetry: beyond five
        // standard errors of its mean (0.603 / sqrt(pairs) for one pair) and beyond 1.2, which
        // leaves room for sigmas a little too small.
        const AnomalousSignal anomalous = anomalous_signal(observations, left_out, a.error_model);
        IntensityStatistics& st = a.statistics;
        st.anomalous_pairs = anomalous.pairs;
        st.anomalous_signal = anomalous.mean;
        st.anomalous_significant =
            anomalous.pairs >= 50 &&
            anomalous.mean >
                std::max(1.2, std::sqrt(2 / M_PI) + 5 * 0.603 / std::sqrt(double(anomalous.pairs)));
        if (st.anomalous_significant) {
            st.centrosymmetric_probability = std::min(st.centrosymmetric_probability, 1e-6);
            st.centrosymmetry_open.clear();
        }
    }
    std::vector<std::string> undecided;
    if (a.statistics.reflections < 100) {
        undecided.push_back("too few reflections (" + std::to_string(a.statistics.reflections) +
                            ")");
        if (!a.statistics.anomalous_significant)
            a.statistics.centrosymmetric_probability = 0.5;
        a.statistics.centrosymmetry_open.clear();
    } else if (e2_noise > 0.5 && !a.statistics.anomalous_significant) {
        undecided.push_back("too weak for the intensity statistics (the noise of E^2 is " +
                            fixed(e2_noise, 2) + " against a spread of 1)");
        a.statistics.centrosymmetric_probability = 0.5;
        a.statistics.centrosymmetry_open.clear();
    } else if (!a.statistics.centrosymmetry_open.empty()) {
        undecided.push_back("whether the crystal has a centre of symmetry: " +
                            a.statistics.centrosymmetry_open + ", and no anomalous signal tells");
    }
    if (!a.rotations.empty() && !a.laue_classes.empty() && a.laue_classes[0].score < 0.8) {
        long pairs = 0;
        for (const RotationScore& r : a.rotations)
            pairs += r.pairs;
        if (pairs < 30 * static_cast<long>(a.rotations.size()))
            undecided.push_back("too few pairs of reflections related by the lattice's rotations");
        else if (a.expected_cc < 0.5)
            undecided.push_back("too weak to tell the rotations (true symmetry would correlate "
                                "at only " +
                                fixed(a.expected_cc, 2) + ")");
        else
            undecided.push_back("the Laue class is uncertain");
    }
    const double p_centro = a.statistics.centrosymmetric_probability;

    // The groups of every class the rotations leave likely, each in its own axes, scored
    // together: a group of the second class may be likelier than the best class's many.
    ranked.front().weight = a.laue_classes.empty() ? 1 : a.laue_classes.front().score;
    for (std::size_t k = 1; k < classes.size(); ++k)
        if (classes[k].named && a.laue_classes[k].score >= likely_class) {
            ranked.push_back(class_groups(classes[k], k, data, cell, pre, lattice.ops));
            ranked.back().weight = a.laue_classes[k].score;
        }
    std::vector<RankedGroup> groups = rank_groups(ranked, a.laue_classes, p_centro, pre);
    if (!stage(0.85))
        return std::nullopt;

    // Twin laws the metric allows for the best group, with the fraction from each.
    if (!groups.empty())
        a.twin_laws = twin_laws_of(*groups.front().group, ranked[groups.front().cls], e2_noise);

    // A twin of fraction near 1/2 makes a class look like one of twice its rotations, which
    // the L-test alone tells (no twin law of the class it looks like is left to show it). Its
    // classes of half the rotations are offered, twinned, at an even chance against the class
    // the data show: the L-test cannot tell such a twin from intensities that do not follow
    // Wilson's statistics either.
    const bool acentric_reflections = a.statistics.l_test_applies;
    a.statistics.l_test_applies =
        acentric_reflections && !groups.empty() && !groups.front().score.centrosymmetric;
    std::vector<std::size_t> mimicked;
    if (!groups.empty() && groups.front().cls == 0 && e2_noise <= 0.5 &&
        l_reading(a.statistics) == LReading::twinned &&
        std::none_of(a.twin_laws.begin(), a.twin_laws.end(),
                     [](const TwinLawCandidate& t) { return t.significant; })) {
        mimicked = halving_subclasses(classes, 0);
        const double share = ranked.front().weight / 2;
        for (std::size_t k : mimicked) {
            const auto plain = std::find_if(ranked.begin(), ranked.end(),
                                            [&](const ClassGroups& g) { return g.laue == k; });
            if (plain != ranked.end()) {
                plain->weight += share / static_cast<double>(mimicked.size());
                plain->twinned = true;
                continue;
            }
            ranked.push_back(class_groups(classes[k], k, data, cell, pre, lattice.ops));
            ranked.back().weight = share / static_cast<double>(mimicked.size());
            ranked.back().twinned = true;
        }
        if (!mimicked.empty()) {
            ranked.front().weight -= share;
            const gemmi::SpaceGroup* first = groups.front().group;
            groups = rank_groups(ranked, a.laue_classes, p_centro, pre);
            if (groups.front().group != first)
                a.twin_laws =
                    twin_laws_of(*groups.front().group, ranked[groups.front().cls], e2_noise);
        }
    }
    for (const RankedGroup& g : groups)
        a.space_groups.push_back(g.score);
    for (const ConditionData& d : ranked.front().conditions)
        a.conditions.push_back(d.condition);
    if (!a.space_groups.empty() && a.space_groups[0].centrosymmetric)
        a.statistics.l_test_applies = false;
    const std::size_t first_class = groups.empty() ? 0 : ranked[groups.front().cls].laue;
    if (const std::string close = close_groups(a.space_groups); !close.empty())
        undecided.push_back(close);
    for (const std::string& u : undecided)
        a.undecided += (a.undecided.empty() ? "" : "; ") + u;

    // Where the job's own group stands.
    if (!job_group.empty())
        a.job_rank = job_rank(a.space_groups, job_group, given);

    a.verdict = verdict_of(a, first_class, mimicked, e2_noise);
    if (!stage(1.0))
        return std::nullopt;
    return a;
}

namespace {

// `merge` gives the reflections merged under -1; `in_group` says that they are merged in the
// group already (one index of each set of equivalents).
JobSymmetryCheck check_merged(const CellParameters& given, const std::string& job_hall,
                              const std::function<Reflections(const gemmi::UnitCell&)>& merge,
                              bool in_group);

} // namespace

JobSymmetryCheck check_job_symmetry(const std::vector<IndexedObservation>& observations,
                                    const CellParameters& given, const std::string& job_group) {
    std::string why;
    const auto job = Symmetry::find(job_group, given, why);
    if (!job)
        return {};
    return check_merged(
        given, job->info().hall,
        [&](const gemmi::UnitCell& cell) {
            return merge_under_inversion(source_of(observations), cell);
        },
        false);
}

JobSymmetryCheck check_job_symmetry_hall(const ObservationSource& observations,
                                         const CellParameters& given, const std::string& job_hall,
                                         std::size_t expected_reflections) {
    return check_merged(
        given, job_hall,
        [&](const gemmi::UnitCell& cell) {
            return expected_reflections > 0 ? merge_sorted(observations, expected_reflections, cell)
                                            : merge_under_inversion(observations, cell);
        },
        expected_reflections > 0);
}

namespace {

// Text for what a condition extinguishes: "0k0 absent unless k = 2n".
std::string absent_unless(const AbsenceCondition& c) {
    return c.reflections == "hkl" ? c.rule + " (" + c.reflections + " absent unless it holds)"
                                  : c.reflections + " absent unless " + c.rule;
}

// The groups of the job's point group in its axes, on its lattice and on a centred one that the
// data show: which of them the absences favour, and what of it the job's group lacks. Only the
// absences speak here (the point group is the job's), each condition held or not, and the
// centring held or not.
void absences_the_group_lacks(JobSymmetryCheck& out, Reflections& data, const gemmi::UnitCell& cell,
                              const gemmi::GroupOps& group, char centring) {
    RotSet job_rotations;
    for (const gemmi::Op& op : group.sym_ops)
        job_rotations.push_back(op.rot);
    job_rotations = sorted(job_rotations);
    struct Lattice {
        char letter;
        double log_p; // that the data have this centring
        std::vector<ConditionData> conditions;
    };
    std::vector<Lattice> lattices{{centring, 0, {}}};
    AbsenceCondition centring_condition;
    if (centring == 'P') {
        for (Unique& u : data.items)
            u.absent = false;
        const std::vector<CentringTest> tests = test_centrings(data, cell);
        const char c = choose_centring(tests, static_cast<long>(data.items.size()));
        for (const CentringTest& t : tests)
            if (c != 'P' && c != 'r' && t.centring.size() && t.centring[0] == c && t.tested > 0) {
                const double p = std::clamp(t.probability, 1e-12, 1 - 1e-12);
                lattices[0].log_p = std::log(1 - p);
                lattices.push_back({c, std::log(p), {}});
                centring_condition.reflections = "hkl";
                centring_condition.rule = std::string("lattice ") + c;
                centring_condition.tested = t.tested;
                centring_condition.mean_i_over_sigma = t.mean_i_over_sigma;
                centring_condition.relative_intensity = t.relative_intensity;
                centring_condition.probability = t.probability;
            }
    }
    struct Candidate {
        const gemmi::SpaceGroup* group;
        std::size_t lattice;
        std::vector<int> conditions;
        double log_score = 0;
    };
    std::vector<Candidate> candidates;
    for (std::size_t l = 0; l < lattices.size(); ++l) {
        Lattice& lat = lattices[l];
        const gemmi::GroupOps lattice_only = centring_only(lat.letter);
        data.flag_absent(lattice_only);
        const ShellMeans means(data);
        std::map<std::vector<std::uint32_t>, int> by_extinctions;
        for (const gemmi::SpaceGroup* sg :
             groups_of_class(with_inversion(job_rotations), lat.letter)) {
            const gemmi::GroupOps g = sg->operations();
            RotSet rots;
            for (const gemmi::Op& op : g.sym_ops)
                rots.push_back(op.rot);
            if (sorted(rots) != job_rotations)
                continue;
            Candidate cand{sg, l, {}, lat.log_p};
            std::set<int> own;
            for (ConditionData& d : conditions_of_group(g, data, lattice_only)) {
                if (d.absent.empty())
                    continue;
                auto it = by_extinctions.find(d.absent);
                if (it == by_extinctions.end()) {
                    judge(d, data, means);
                    it = by_extinctions.emplace(d.absent, static_cast<int>(lat.conditions.size()))
                             .first;
                    lat.conditions.push_back(std::move(d));
                }
                own.insert(it->second);
            }
            cand.conditions.assign(own.begin(), own.end());
            candidates.push_back(cand);
        }
    }
    for (Unique& u : data.items)
        u.absent = false;
    if (candidates.empty())
        return;
    for (Candidate& c : candidates)
        c.log_score = absences_log_score(c.log_score, lattices[c.lattice].conditions, c.conditions);
    const Candidate& best = *std::max_element(
        candidates.begin(), candidates.end(),
        [](const Candidate& x, const Candidate& y) { return x.log_score < y.log_score - 1e-9; });
    if (best.group->operations().is_same_as(group))
        return;
    // What the best group has and the job's lacks, where the data show it (P(holds) > 0.9).
    const Lattice& own_lattice = lattices[0];
    std::vector<std::vector<std::uint32_t>> job_absent;
    for (const ConditionData& d :
         conditions_of_group(group, data, centring_only(own_lattice.letter)))
        job_absent.push_back(d.absent);
    constexpr double shown = 0.9;
    if (best.lattice != 0 && centring_condition.probability > shown)
        out.lacking.push_back(centring_condition);
    // Of them, those that no other implies.
    std::vector<Extinctions> grids;
    for (const ConditionData& d : lattices[best.lattice].conditions)
        grids.push_back(extinctions_of(d.op, centring_only(lattices[best.lattice].letter)));
    for (int k : unimplied(best.conditions, grids)) {
        const ConditionData& d = lattices[best.lattice].conditions[k];
        const bool has = best.lattice == 0 && std::find(job_absent.begin(), job_absent.end(),
                                                        d.absent) != job_absent.end();
        if (!has && d.condition.probability > shown)
            out.lacking.push_back(d.condition);
    }
    if (!out.lacking.empty())
        out.lacking_group = best.group->xhm();
}

// What a run's check warns of, for the job's group `name`: a condition broken, absences it
// lacks, rotations it lacks or has and the data do not show, statistics against its centre of
// symmetry or lack of one, and twinning.
std::vector<std::string> check_warnings(const JobSymmetryCheck& check, const std::string& name,
                                        bool centrosymmetric) {
    std::vector<std::string> warnings;
    if (!check.absences_hold)
        warnings.push_back("the data break an absence condition of " + name +
                           ": its reflections are not absent");
    if (!check.lacking.empty()) {
        std::string list;
        for (const AbsenceCondition& c : check.lacking)
            list += (list.empty() ? "" : "; ") + absent_unless(c) + " (P " +
                    fixed(c.probability, 2) + ")";
        warnings.push_back("the data show absences that " + name + " lacks: " + list + "; " +
                           check.lacking_group + " has them");
    }
    for (const RotationScore& s : check.missing)
        warnings.push_back("the data have a " + std::to_string(s.order) + "-fold axis along " +
                           s.axis + " that " + name + " lacks (CC " + fixed(s.cc, 2) + " over " +
                           std::to_string(s.pairs) + " pairs)");
    for (const RotationScore& s : check.unsupported)
        warnings.push_back("the data do not show the " + std::to_string(s.order) +
                           "-fold axis along " + s.axis + " of " + name + " (CC " + fixed(s.cc, 2) +
                           " over " + std::to_string(s.pairs) + " pairs, " +
                           fixed(s.expected_cc, 2) + " expected of true symmetry)");
    const double pc = check.statistics.centrosymmetric_probability;
    if (check.statistics.reflections >= 200) {
        if (centrosymmetric && pc < 0.05)
            warnings.push_back("the intensity statistics look acentric (<|E^2-1|> = " +
                               fixed(check.statistics.mean_abs_E2_minus_1, 3) + ") but " + name +
                               " is centrosymmetric");
        if (!centrosymmetric && pc > 0.95)
            warnings.push_back("the intensity statistics look centric (<|E^2-1|> = " +
                               fixed(check.statistics.mean_abs_E2_minus_1, 3) + ") but " + name +
                               " is not centrosymmetric");
    }
    if (l_reading(check.statistics) == LReading::twinned)
        warnings.push_back("the L-test suggests twinning (<|L|> = " +
                           fixed(check.statistics.mean_abs_L, 3) + ", 0.5 untwinned)");
    return warnings;
}

JobSymmetryCheck check_merged(const CellParameters& given, const std::string& job_hall,
                              const std::function<Reflections(const gemmi::UnitCell&)>& merge,
                              bool in_group) {
    JobSymmetryCheck out;
    // The group of the Hall symbol, named from the table by its operations (and so its number).
    gemmi::GroupOps group;
    try {
        group = gemmi::symops_from_hall(job_hall.c_str());
    } catch (const std::exception&) {
        return out;
    }
    const gemmi::SpaceGroup* table = gemmi::find_spacegroup_by_ops(group);
    const std::string name = table ? table->xhm() : job_hall;
    const bool centrosymmetric = group.is_centrosymmetric();
    char centring = group.find_centering();
    if (!centring)
        return out;
    const gemmi::UnitCell cell(given.a, given.b, given.c, given.alpha, given.beta, given.gamma);
    Reflections data = merge(cell);
    // Wilson outliers go first, as in the full analysis.
    const auto epsilon = lattice_epsilon(cell);
    std::vector<std::uint64_t> left_out;
    out.outliers = drop_wilson_outliers(data, screen_all, epsilon, left_out);
    out.reflections = static_cast<long>(data.items.size());
    if (!why_nothing_shows(data).empty()) {
        out.reflections = 0;
        return out;
    }
    for (const gemmi::Op& op : group.sym_ops)
        if (op.rot != identity_rot())
            data.merged_under.push_back({op.rot, {0, 0, 0}});
    const gemmi::GroupOps lattice_only = centring_only(centring);

    // The group's own conditions.
    data.flag_absent(lattice_only);
    const ShellMeans means(data);
    std::vector<ConditionData> own;
    std::vector<Extinctions> grids;
    for (ConditionData& d : conditions_of_group(group, data, lattice_only)) {
        if (std::any_of(own.begin(), own.end(),
                        [&](const ConditionData& e) { return e.absent == d.absent; }))
            continue;
        grids.push_back(extinctions_of(d.op, lattice_only));
        own.push_back(std::move(d));
    }
    std::vector<int> all(own.size());
    std::iota(all.begin(), all.end(), 0);
    std::vector<std::uint32_t> marks(data.items.size(), 0);
    for (int k : unimplied(all, grids)) {
        ConditionData& d = own[k];
        for (std::uint32_t i : d.absent)
            if (!marks[i]) {
                marks[i] = 1;
                ++out.absences_tested;
                if (data.items[i].intensity > 3 * data.items[i].sigma)
                    ++out.absence_violations;
            }
        judge(d, data, means);
        if (d.condition.tested > 0 && d.condition.probability < 0.5)
            out.absences_hold = false;
        out.conditions.push_back(d.condition);
    }
    // The lattice centring too.
    {
        std::vector<std::uint32_t> absent;
        for (std::size_t i = 0; i < data.items.size(); ++i)
            if (data.items[i].absent)
                absent.push_back(static_cast<std::uint32_t>(i));
        if (!absent.empty()) {
            AbsenceCondition c = integral_absences(data, absent, means);
            c.rule = std::string("lattice ") + centring;
            if (c.probability < 0.5)
                out.absences_hold = false;
            out.absences_tested += c.tested;
            out.absence_violations += c.violations;
            out.conditions.insert(out.conditions.begin(), c);
        }
    }

    absences_the_group_lacks(out, data, cell, group, centring);

    // The lattice's rotations against the group's.
    data.flag_absent(lattice_only);
    out.outliers += drop_wilson_outliers(data, screen_present, epsilon, left_out);
    normalise(data, {});
    limit_to_signal(data);
    const Lattice lattice = lattice_of(cell, centring);
    for (const RotationScore& s : score_rotations(data, lattice.ops, nullptr)) {
        bool in_group = false;
        for (const gemmi::Op& op : group.sym_ops) {
            const IndexMatrix m = on_indices(op.rot);
            IndexMatrix n = m;
            for (auto& row : n)
                for (int& x : row)
                    x = -x;
            in_group = in_group || m == s.matrix || n == s.matrix;
        }
        if (!in_group && s.likelihood > 0.9 && s.pairs >= 10)
            out.missing.push_back(s);
        // Merged data hold no pairs of the group's own rotations; observations do.
        if (in_group && s.likelihood < 0.1 && s.pairs >= 10)
            out.unsupported.push_back(s);
    }

    gemmi::GroupOps point = group;
    point.cen_ops = {{0, 0, 0}};
    data.flag_absent(group);
    // Observations count once per reflection, merged in the group's class as in the full
    // analysis: the L-test then meets each pair once, whatever the order of the axes.
    out.statistics = statistics_in_class(data, point, &group, in_group).statistics;

    out.warnings = check_warnings(out, name, centrosymmetric);
    return out;
}

} // namespace

} // namespace komavil::reduction
