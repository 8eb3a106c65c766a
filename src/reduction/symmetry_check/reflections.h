// The reflections every question of the symmetry analysis is asked of: the observations merged
// under -1 (or under a group), in other axes, normalised by resolution, their Wilson outliers
// screened, their sigmas corrected by an error model, the shells that hold a signal.
#pragma once

#include "reduction/symmetry_check/analysis.h"
#include "reduction/symmetry_check/matrices.h"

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

inline std::uint64_t pack(const Miller& h) {
    constexpr std::int64_t offset = 1 << 20;
    return (static_cast<std::uint64_t>(h[0] + offset) << 42) |
           (static_cast<std::uint64_t>(h[1] + offset) << 21) |
           static_cast<std::uint64_t>(h[2] + offset);
}

inline Miller negate(const Miller& h) {
    return {-h[0], -h[1], -h[2]};
}

// h or -h, whichever is larger, stands for both.
inline Miller friedel_representative(const Miller& h) {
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
bool usable(const IndexedObservation& o);

inline float to_float(double x) {
    return static_cast<float>(
        std::clamp(x, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

// A lattice centring alone, as a group of the identity and the centring vectors.
gemmi::GroupOps centring_only(char centring);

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

Reflections merge_under_inversion(const ObservationSource& each, const gemmi::UnitCell& cell);

// The same for observations nearly all of different reflections, about `expected` of them (a
// run's merged reflections): gathered and sorted rather than hashed, which needs no more
// memory than the reflections themselves.
Reflections merge_sorted(const ObservationSource& each, std::size_t expected,
                         const gemmi::UnitCell& cell);

ObservationSource source_of(const std::vector<IndexedObservation>& observations);

// Reflections in other axes: h_new = M h, where M (in units of DEN) may hold fractions when the
// new cell is centred; indices that do not come out whole are absent by that centring.
Reflections reindexed(const Reflections& from, const Rot& m);

// The reflections not taken as absent, by resolution, cut into shells of about equal count:
// the first index of each shell and, last, the number of reflections.
std::vector<std::size_t> resolution_shells(const Reflections& r, std::vector<std::uint32_t>& order,
                                           std::size_t fewest = 100, std::size_t parts = 20);

// E^2 = I / (epsilon <I / epsilon>) in shells of about equal count; `epsilon` may be empty (1).
// The reflections that `absent` names (may be empty) are left out of the means: the lattice
// centring alone would halve them.
void normalise(Reflections& r, const std::function<int(const Miller&)>& epsilon);

// The resolution up to which the data hold a signal: shells of about equal count from the
// lowest resolution on, up to the first whose mean I/sigma is below `least_shell_signal`. Weak
// data that are pure noise beyond some resolution would otherwise drown every correlation and
// statistic in it; data weak from the start keep all.
constexpr double least_shell_signal = 2;

void limit_to_signal(Reflections& r);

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
                          std::vector<std::uint64_t>& left_out);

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

// The error model from observations of reflections measured more than once (`r` their means
// under -1, Wilson outliers gone): the squared deviation of each from its mean, n / (n - 1)
// times, fitted as SdFac^2 sigma^2 + SdB I + SdAdd^2 I^2 by least squares weighted by the model
// itself, each term kept at 0 or above. A deviation counts at most 6 sigma': one misread line
// shall not make every sigma larger. Repeats of the same index come first, as an anomalous
// difference between Friedel mates is no error; mates stand in, for SdFac alone, when those are
// too few.
ErrorModel fit_error_model(const std::vector<IndexedObservation>& observations,
                           const Reflections& r);

// The reflections merged under a point group (its rotations with the inversion), for the
// intensity statistics: a reflection measured at several equivalents counts once, with the
// noise of its mean rather than of each, which in weak data inflates <|E^2-1|>. Absent when
// any of its equivalents was taken as absent; the equivalents are found through the rotations.
Reflections merged_in_class(const Reflections& r, const gemmi::GroupOps& point);

// The fewest reflections (merged under -1) from which a symmetry is told at all.
constexpr std::size_t fewest_reflections = 100;

// Why reflections can show no symmetry (empty when they can): none, too few, or too few that
// stand above their noise (pure noise has 0.13 % above 3 sigma).
std::string why_nothing_shows(const Reflections& r);

} // namespace komavil::reduction::symmetry_check
