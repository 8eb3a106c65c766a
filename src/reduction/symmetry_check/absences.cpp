/*
 * Judges a space group's systematic-absence conditions and lattice centrings against measured
 * unique reflections. condition_of takes one operation and sorts the reflections its rotation
 * leaves fixed into those its translation extinguishes (absent) and the rest (present). It also
 * writes the zone and rule text. judge then scales the shell mean intensities to the present set
 * and asks absence_probability whether the absent set looks like near-zero intensity or like
 * ordinary reflections, using an ex-Gaussian mixture likelihood. Extinction bitsets let unimplied
 * drop conditions that others contain, and absences_log_score sums the verdicts for a candidate
 * group; test_centrings and choose_centring do the same for the lattice.
 */
#include "reduction/symmetry_check/absences.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace komavil::reduction::symmetry_check {

namespace {

// Log of the standard normal CDF. Far in the lower tail erfc underflows, so below -30 the
// asymptotic form -z^2/2 - log(-z sqrt(2 pi)) replaces it.
double log_normal_cdf(double z) {
    if (z < -30)
        return -0.5 * z * z - std::log(-z * std::sqrt(2 * M_PI));
    return std::log(0.5 * std::erfc(-z / std::sqrt(2.0)));
}

} // namespace

namespace {

// log(e^a + e^b) without overflow: factoring out the larger term leaves log1p(e^-|a-b|). When the
// larger is -inf, -inf is returned; other non-finite values take the unfactored path.
double log_sum_exp(double a, double b) {
    const double m = std::max(a, b);
    if (!std::isfinite(m))
        return m == -INFINITY ? m : std::log(std::exp(a - m) + std::exp(b - m)) + m;
    return m + std::log1p(std::exp(-std::abs(a - b)));
}

} // namespace

// Each absent reflection gets its intensity, sigma and an expectation equal to the shell mean
// times a scale fitted to the present set. The scale is the mean I/mean, pulled toward 1 by three
// pseudo-reflections and clamped to 0.05..50. For example, 7 present reflections whose I/mean sums
// to 1 give (1+3)/(7+3) = 0.4, and no present reflections give exactly 1. `relative` receives the
// mean I/expected of the absent set, and stays 0 when that set is empty.
std::vector<AbsenceEvidence> absence_evidence(const Reflections& r,
                                              const std::vector<std::uint32_t>& absent,
                                              const std::vector<std::uint32_t>& present,
                                              const ShellMeans& means, double& relative) {
    constexpr double prior_reflections = 3;
    double sum = 0;
    for (std::uint32_t i : present) {
        const double e = means.at(r.items[i].inv_d2);
        // A shell with no positive mean adds nothing to the sum but still counts in the
        // denominator.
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
    // A huge or non-finite intensity can poison the sum; the mean is then reported as 0.
    if (!std::isfinite(relative))
        relative = 0;
    return out;
}

namespace {

// Integral whole vectors spanning the reflections a rotation keeps (h R = h).
std::vector<std::array<int, 3>> invariant_basis(const Rot& r) {
    // If rotation_order gives less than 1, a single power, the identity, is summed.
    const int order = std::max(rotation_order(r), 1);
    // The average of the powers of R, acting on row vectors, projects onto what R keeps.
    Rot sum{};
    Rot p = identity_rot();
    // With R^order = I, multiplying the sum R^0 + ... + R^(order-1) by R only permutes its terms,
    // so each row of the sum is a vector that R keeps.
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
        // Dividing by the gcd makes the vector primitive, so (2,0,-2) becomes (1,0,-1). g is
        // nonzero because v is not zero.
        int g = 0;
        for (int x : v)
            g = std::gcd(g, std::abs(x));
        for (int& x : v)
            x /= g;
        // Independent of those kept?
        bool independent = true;
        // With one vector kept, v depends on it exactly when all 2x2 minors vanish. Once two are
        // kept, later rows are never added, so at most two vectors come back.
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

} // namespace

namespace {

// Writes the zone of invariant indices as three components, each basis vector named by the letter
// of its first nonzero entry. For example, basis {(1,0,0),(0,0,1)} gives "h0l" and basis {(1,1,0)}
// gives "hh0".
std::string zone_text(const std::vector<std::array<int, 3>>& basis) {
    const char letters[] = {'h', 'k', 'l'};
    std::string text;
    for (int i = 0; i < 3; ++i) {
        std::string part;
        for (std::size_t j = 0; j < basis.size(); ++j) {
            int first = 0;
            // Basis vectors are never zero, so this scan ends within the three entries.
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

} // namespace

namespace {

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

} // namespace

// Sets a bit for each hkl in the cube -8..8 that the rotation fixes, whose phase h.t is not whole
// and that the lattice does not already remove. n runs through 17^3 = 4913 points in h, k, l
// order, packed 64 to a word in 77 words, so unimplied can compare conditions by set inclusion.
Extinctions extinctions_of(const gemmi::Op& op, const gemmi::GroupOps& lattice) {
    constexpr int reach = 8, side = 2 * reach + 1;
    Extinctions bits((side * side * side + 63) / 64, 0);
    int n = 0;
    for (int h = -reach; h <= reach; ++h)
        for (int k = -reach; k <= reach; ++k)
            for (int l = -reach; l <= reach; ++l, ++n) {
                const Miller m{h, k, l};
                // The product stays scaled by DEN, so it is compared with DEN times hkl and no
                // division is needed.
                if (op.apply_to_hkl_without_division(m) == Miller{DEN * h, DEN * k, DEN * l} &&
                    (h * op.tran[0] + k * op.tran[1] + l * op.tran[2]) % DEN != 0 &&
                    !lattice.is_systematically_absent(m))
                    bits[n / 64] |= std::uint64_t{1} << (n % 64);
            }
    return bits;
}

// Keeps the entries of `list` whose extinction set, looked up in `grid`, lies in no other entry's
// set. Among equal sets the earliest entry survives and later ones count as implied. Every pair is
// compared, so the cost is quadratic.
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

// Returns nothing for the identity, for an operation that extinguishes nothing, and for one whose
// extinctions the centring fully explains. Otherwise it returns the indices of the absent and
// present reflections, I/sigma above 3 in the absent class counted as violations, with the
// probability left for judge.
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
        // Reflections the centring removes are left out of both classes, so they cannot confirm or
        // break this condition.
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
    // Searches p b0 + q b1 with p and q in -4..4 for an index that this condition extinguishes and
    // the lattice does not.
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

// Each symmetry operation is tried with every centring translation added, so a glide that appears
// only with a centring vector is tested too. Results come grouped by symmetry operation.
std::vector<ConditionData> conditions_of_group(const gemmi::GroupOps& g, const Reflections& r,
                                               const gemmi::GroupOps& lattice) {
    std::vector<ConditionData> out;
    for (const gemmi::Op& so : g.sym_ops)
        for (const gemmi::Op::Tran& c : g.cen_ops)
            if (std::optional<ConditionData> d = condition_of(so.add_centering(c), r, lattice))
                out.push_back(std::move(*d));
    return out;
}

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

// Sets the condition's probability and its relative_intensity, through absence_evidence, from the
// classes condition_of filled.
void judge(ConditionData& d, const Reflections& r, const ShellMeans& means) {
    d.condition.probability = absence_probability(
        absence_evidence(r, d.absent, d.present, means, d.condition.relative_intensity));
}

// Summarises a centring's extinguished reflections as a condition on all hkl. With no present set,
// the evidence scale is (0+3)/(0+3) = 1, and integral_absence_residual replaces the default
// residual.
AbsenceCondition integral_absences(const Reflections& r, const std::vector<std::uint32_t>& absent,
                                   const ShellMeans& means) {
    AbsenceCondition c;
    c.reflections = "hkl";
    c.tested = static_cast<long>(absent.size());
    double sum = 0;
    for (std::uint32_t i : absent) {
        const double x = r.items[i].intensity / r.items[i].sigma;
        // The comparison adds 1 for each reflection with I/sigma above 3.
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
    // The R rules are tried only on hexagonal axes: a and b within 1%, gamma within half a degree
    // of 120, and alpha and beta within half a degree of 90.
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
        // Every flag is rewritten on each pass, so each rule sees only its own absent set and the
        // caller's data stay untouched.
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

// F wins whenever it holds, since F also satisfies the A, B and C conditions. Otherwise the
// holding rule with the most tested reflections wins, ties going to the earlier rule, and P is
// chosen when none holds. A rule with nothing tested holds only once the data reach
// untestable_centring_reflections.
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

namespace {

// The log density of x = (exponential of mean mu) + (normal of sd 1), all in units of the sigma:
// the ex-Gaussian. A mean far below the sigma leaves the normal.
double log_ex_gaussian(double x, double mu) {
    // lambda is the exponential's rate in sigma units; the 1e-3 floor on the mean caps it at 1000.
    const double lambda = 1 / std::max(mu, 1e-3);
    return std::log(lambda) + lambda * lambda / 2 - lambda * x + log_normal_cdf(x - lambda);
}

} // namespace

} // namespace komavil::reduction::symmetry_check

namespace komavil::reduction {

using namespace symmetry_check;

// Returns 1/(1+e^d), where d is the log ratio of the likelihoods that the condition fails and that
// it holds. The result is 0.5 when no reflection is usable or d is not finite.
double absence_probability(const std::vector<AbsenceEvidence>& reflections, double residual) {
    // The present kind at a share of the expected intensity: all of it, or a weak sublattice
    // (a heavy atom on a special position adds nothing to some classes of reflections, which
    // keep a Wilson distribution of their own, weaker mean), down to 5 times the residual.
    std::vector<double> present_scale;
    // For example, residual 0.02 keeps the scales 1, 0.5, 0.25 and 0.1, since 0.05 falls below 5 *
    // 0.02.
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
    // For example, 10000 reflections give stride 2, so 5000 of them are used.
    const std::size_t stride = std::max<std::size_t>(1, reflections.size() / most);
    logs.reserve(std::min(reflections.size(), most + 1));
    for (std::size_t i = 0; i < reflections.size(); i += stride) {
        const AbsenceEvidence& e = reflections[i];
        // Reflections with a sigma that is not positive or an I/sigma that is not finite are
        // skipped. The clamp on x keeps the densities finite.
        if (!(e.sigma > 0) || !std::isfinite(e.intensity / e.sigma))
            continue;
        const double x = std::clamp(e.intensity / e.sigma, -50.0, 1e6);
        // A negative or non-finite expectation becomes 0, which log_ex_gaussian floors to a mean
        // of 1e-3.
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
                // Midpoints never reach 0 or 1, so both logs are finite.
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
    // Failure spreads f over 0.1..1, weighted toward 1, across every strength kept. Holding takes
    // f uniform in 0..0.1 at the first strength only.
    const double d = likelihood(stray_share, 1, 10, true, present_scale.size()) -
                     likelihood(0, stray_share, 4, false, 1);
    if (!std::isfinite(d))
        return 0.5;
    // Clamping d keeps exp in range: d = 2 gives about 0.12 and d = -2 about 0.88.
    return 1 / (1 + std::exp(std::clamp(d, -700.0, 700.0)));
}

} // namespace komavil::reduction
