/*
 * Computes the figures of merged data per resolution shell and overall. Both compute_statistics
 * forms end in statistics_from_terms: one passes the group terms already held by Merged, and the
 * other sums the terms again from the observations with new random halves. statistics_from_terms
 * bins each merged reflection by 1/d^2 and adds it to raw totals in Sums, both for its shell and
 * for the overall set. It then counts the possible reflections the same way and turns each Sums
 * into Figures, where a ratio with a zero denominator becomes NaN. find_inconsistent and
 * theta_degrees stand apart from these sums.
 */
#include "reduction/statistics/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace komavil::reduction {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A zero denominator, such as a shell with no merged reflections, gives NaN instead of infinity or
// a division of zero by zero.
double ratio(double a, double b) {
    return b != 0 ? a / b : nan;
}

// These are raw totals only. figures() divides them, so the shell totals and the overall totals
// are summed the same way.
struct Sums {
    double d_max = 0, d_min = 0;
    long observations = 0, unique = 0, unique_laue = 0, unique_apart = 0, possible = 0,
         possible_friedel = 0;
    double i_over_sigma = 0, sigma = 0, mean = 0;
    double deviation = 0, intensity = 0; // groups of more than one
    double merge = 0, meas = 0, pim = 0;
    std::vector<double> half1, half2;

    Figures figures() const {
        Figures f;
        f.d_max = d_max;
        f.d_min = d_min;
        f.observations = observations;
        f.unique = unique;
        f.unique_laue = unique_laue;
        f.unique_apart = unique_apart;
        f.possible = possible;
        f.possible_friedel = possible_friedel;
        f.multiplicity = ratio(observations, unique);
        f.completeness = ratio(unique_laue, possible);
        f.completeness_friedel = ratio(unique_apart, possible_friedel);
        f.mean_i_over_sigma = ratio(i_over_sigma, unique);
        f.r_int = ratio(deviation, intensity);
        f.r_sigma = ratio(sigma, mean);
        f.r_merge = ratio(merge, intensity);
        f.r_meas = ratio(meas, intensity);
        f.r_pim = ratio(pim, intensity);
        // Each group of two or more adds one pair of half means, so cc_half_groups is the number
        // of pairs that were correlated.
        f.cc_half = correlation(half1, half2);
        f.cc_half_groups = static_cast<long>(half1.size());
        return f;
    }
};

// `limits` holds ascending upper bounds of 1/d^2. lower_bound picks the first bound at or above
// the value, so a value on a bound falls in that shell and a value past the last bound clamps into
// the last shell. With limits [0.1, 0.2, 0.3], 0.2 goes to shell 1 and 0.35 to shell 2. The limits
// must not be empty.
std::size_t shell_of(double inv_d2, const std::vector<double>& limits) {
    const auto it = std::lower_bound(limits.begin(), limits.end(), inv_d2);
    return std::min(static_cast<std::size_t>(it - limits.begin()), limits.size() - 1);
}

} // namespace

// This is Pearson's correlation over the first n pairs. The means are taken first, and then the
// centred sums of products and squares.
double correlation(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = std::min(x.size(), y.size());
    if (n < 2)
        return nan;
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= static_cast<double>(n);
    my /= static_cast<double>(n);
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : nan;
}

Statistics compute_statistics(const Merged& merged, const PossibleReflections& possible,
                              const std::vector<double>& shell_limits) {
    return statistics_from_terms(merged.reflections, merged.terms, possible, shell_limits);
}

Statistics compute_statistics(const std::vector<Observation>& obs,
                              const std::vector<MergedReflection>& reflections,
                              const PossibleReflections& possible,
                              const std::vector<double>& shell_limits) {
    // Groups of one observation keep default terms, which statistics_from_terms never reads.
    std::vector<GroupTerms> terms(reflections.size());
    RandomHalves halves;
    std::vector<char> in_first;
    for (std::size_t r = 0; r < reflections.size(); ++r) {
        const MergedReflection& m = reflections[r];
        if (m.count < 2)
            continue;
        // The halves are drawn afresh for each group of this subset, so CC1/2 here does not reuse
        // the split that was made for the full data.
        halves.choose(m.count, in_first);
        GroupSums sums;
        // A group's observations sit together from m.first, m.count of them.
        sums.add_all(obs.data() + m.first, m.count, in_first.data());
        terms[r] = sums.terms();
    }
    return statistics_from_terms(reflections, terms, possible, shell_limits);
}

Statistics statistics_from_terms(const std::vector<MergedReflection>& reflections,
                                 const std::vector<GroupTerms>& terms,
                                 const PossibleReflections& possible,
                                 const std::vector<double>& shell_limits) {
    Statistics st;
    // With no reflections or no shells, `shells` stays empty and every overall ratio is NaN.
    if (reflections.empty() || shell_limits.empty()) {
        st.overall = Sums{}.figures(); // every ratio undefined
        return st;
    }
    const std::size_t shells = shell_limits.size();
    std::vector<Sums> sums(shells);
    Sums all;
    // The lowest 1/d^2 in the data gives the first shell its d_max, because shell 0 has no lower
    // limit.
    double min_inv_d2 = reflections.front().inv_d2;
    for (const auto& m : reflections)
        min_inv_d2 = std::min(min_inv_d2, m.inv_d2);
    for (std::size_t s = 0; s < shells; ++s) {
        // Each shell runs from the previous limit to its own, with d = 1/sqrt(1/d^2): limits
        // [0.04, 0.25] give shell 1 a d_max of 5 and a d_min of 2.
        sums[s].d_max = 1 / std::sqrt(s == 0 ? min_inv_d2 : shell_limits[s - 1]);
        sums[s].d_min = 1 / std::sqrt(shell_limits[s]);
    }
    all.d_max = sums.front().d_max;
    all.d_min = sums.back().d_min;

    unsigned signs_met = 0;
    for (std::size_t r = 0; r < reflections.size(); ++r) {
        const MergedReflection& m = reflections[r];
        Sums& shell = sums[shell_of(m.inv_d2, shell_limits)];
        // Friedel mates (and the classes of one index) are neighbours in key order: a new Laue
        // representative is a key whose index differs from the previous one.
        const bool new_laue = r == 0 || key_index(reflections[r - 1].key) != key_index(m.key);
        // The signs met so far for this index (bit 0 I+, bit 1 I-).
        if (new_laue)
            signs_met = 0;
        // For keys I+, I- and then a further I+ group of one index, unique counts 3, unique_laue
        // counts 1 and unique_apart counts 2.
        const unsigned sign = key_friedel_mate(m.key) ? 2u : 1u;
        const bool new_sign = (signs_met & sign) == 0;
        signs_met |= sign;
        const std::size_t n = m.count;
        for (Sums* s : {&shell, &all}) {
            s->observations += static_cast<long>(n);
            ++s->unique;
            s->unique_laue += new_laue ? 1 : 0;
            s->unique_apart += new_sign ? 1 : 0;
            s->i_over_sigma += m.intensity / m.sigma;
            s->sigma += m.sigma;
            s->mean += m.intensity;
        }
        // This is counted once for the whole data, not per shell.
        if (m.intensity > 2 * m.sigma)
            ++st.above_2_sigma;
        // A single observation has no spread and no halves, so it adds only to the counts and sums
        // above.
        if (n < 2)
            continue;
        const GroupTerms& t = terms[r];
        const double nd = static_cast<double>(n);
        for (Sums* s : {&shell, &all}) {
            s->deviation += t.deviation;
            s->intensity += t.intensity;
            s->merge += t.merge_deviation;
            // The factors grow as n falls: n = 2 gives sqrt 2 (about 1.41) for R_meas and 1 for
            // R_pim, and n = 5 gives about 1.12 and 0.5.
            s->meas += std::sqrt(nd / (nd - 1)) * t.merge_deviation;
            s->pim += std::sqrt(1 / (nd - 1)) * t.merge_deviation;
            s->half1.push_back(t.half1);
            s->half2.push_back(t.half2);
        }
    }
    // Counted per shell as they are enumerated: there may be far too many to hold.
    possible.for_each([&](double inv_d2, bool centric) {
        // Possible reflections use the same binning as the data, so completeness compares like
        // shells. A centric one counts once with Friedel mates apart and an acentric one counts
        // twice.
        Sums& shell = sums[shell_of(inv_d2, shell_limits)];
        for (Sums* s : {&shell, &all}) {
            ++s->possible;
            s->possible_friedel += centric ? 1 : 2;
        }
    });
    Inconsistency inconsistent = find_inconsistent(reflections);
    st.inconsistent = inconsistent.count;
    st.worst_inconsistent = std::move(inconsistent.worst);

    st.overall = all.figures();
    for (const Sums& s : sums)
        st.shells.push_back(s.figures());
    return st;
}

Inconsistency find_inconsistent(const std::vector<MergedReflection>& reflections) {
    Inconsistency out;
    std::vector<std::pair<double, std::size_t>> ratios;
    for (std::size_t r = 0; r < reflections.size(); ++r) {
        const MergedReflection& m = reflections[r];
        // A group needs two or more observations. With sigma_internal 1 and sigma_external 6, it
        // counts because 6 > 5 × 1.
        if (m.count > 1 && m.sigma_external > inconsistency_factor * m.sigma_internal) {
            ++out.count;
            ratios.push_back({m.sigma_external / m.sigma_internal, r});
        }
    }
    // The stable sort keeps the earlier reflection first when ratios tie.
    std::stable_sort(ratios.begin(), ratios.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < ratios.size() && i < inconsistent_listed; ++i)
        out.worst.push_back(ratios[i].second);
    return out;
}

double theta_degrees(double inv_d2, double wavelength) {
    // By Bragg's law sin θ = λ / (2d) with d = 1/sqrt(1/d^2): λ = 1 and d = 1 give sin θ = 0.5,
    // which is 30°. When sin θ exceeds 1 no angle exists, and the result is NaN.
    const double s = wavelength * std::sqrt(inv_d2) / 2;
    return s <= 1 ? std::asin(s) * 180 / M_PI : nan;
}

} // namespace komavil::reduction
