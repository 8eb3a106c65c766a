/*
 * Averages repeated flipping-ratio measurements of one rounded h k l with weights 1/sigma^2 and
 * totals how well the repeats agree. average_flipping_ratios sorts indices to the reflections by
 * their rounded indices and walks each run of equal indices once. Each run yields the weighted
 * mean, its chi^2 and a sigma widened by the scatter. It then picks the repeats with the largest
 * chi^2 per degree of freedom. flipping_ratio_file writes the averages in the order they were
 * built.
 */
#include "reduction/instrument/flipping_ratios.h"

#include "reduction/writers/writers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

namespace komavil::reduction {

FlippingRatios average_flipping_ratios(const std::vector<Reflection>& reflections) {
    FlippingRatios f;
    f.observations = static_cast<long>(reflections.size());
    // Indices are rounded to the nearest integer before grouping, so 1.0 and 0.9999 fall into one
    // group.
    auto index_of = [&](std::size_t i) {
        const auto& h = reflections[i].hkl;
        return Miller{static_cast<int>(std::lround(h[0])), static_cast<int>(std::lround(h[1])),
                      static_cast<int>(std::lround(h[2]))};
    };
    std::vector<std::size_t> order(reflections.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stable: a group keeps the order of reading.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return index_of(a) < index_of(b); });
    // Sums over repeated groups only: chi^2, its degrees of freedom, and sum w R^2 for the
    // weighted R.
    double total = 0, chi2 = 0;
    long degrees = 0;
    for (std::size_t first = 0; first < order.size();) {
        const Miller hkl = index_of(order[first]);
        std::size_t end = first + 1;
        while (end < order.size() && index_of(order[end]) == hkl)
            ++end;
        AveragedRatio a;
        a.hkl = hkl;
        a.count = static_cast<int>(end - first);
        a.first_line = reflections[order[first]].line;
        // sigma_min starts at the group's first sigma and ends as its smallest, the scale the
        // fallback below uses.
        double sum_w = 0, sum_wr = 0, sigma_min = reflections[order[first]].sigma;
        for (std::size_t i = first; i < end; ++i) {
            const Reflection& r = reflections[order[i]];
            // The weights need positive sigmas.
            const double w = 1 / (r.sigma * r.sigma);
            sum_w += w;
            sum_wr += w * r.intensity;
            a.first_line = std::min(a.first_line, r.line);
            sigma_min = std::min(sigma_min, r.sigma);
        }
        // Example: R = 1.10 and 1.14, each with sigma 0.01, give w = 10000 each and <R> = 1.12.
        // Then sigma_internal = 1/sqrt(20000) = 0.00707 and chi^2 = 4 + 4 = 8. With one degree of
        // freedom, sigma becomes 0.00707 * sqrt(8) = 0.02.
        a.ratio = sum_wr / sum_w;
        a.sigma_internal = 1 / std::sqrt(sum_w);
        double largest = 0; // the largest |R - <R>| / sigma, by which chi^2 is scaled below
        for (std::size_t i = first; i < end; ++i) {
            const Reflection& r = reflections[order[i]];
            const double d = r.intensity - a.ratio;
            a.chi2 += d * d / (r.sigma * r.sigma);
            largest = std::max(largest, std::fabs(d) / r.sigma);
        }
        // A sigma so small or large that its square leaves the range of a double: the same
        // figures with the weights relative to the largest.
        if (!std::isfinite(a.ratio) || !std::isfinite(a.sigma_internal) || a.sigma_internal == 0 ||
            !std::isfinite(a.chi2)) {
            double rel_w = 0, rel_wr = 0;
            for (std::size_t i = first; i < end; ++i) {
                const Reflection& r = reflections[order[i]];
                // q = sigma_min / sigma is at most 1 and equals 1 for the smallest sigma, so rel_w
                // lies between 1 and count; the mean is the same as with absolute weights, and
                // sigma_min / sqrt(rel_w) equals (sum w)^-1/2.
                const double q = sigma_min / r.sigma;
                rel_w += q * q;
                rel_wr += q * q * r.intensity;
            }
            a.ratio = rel_wr / rel_w;
            a.sigma_internal = sigma_min / std::sqrt(rel_w);
            largest = 0;
            for (std::size_t i = first; i < end; ++i) {
                const Reflection& r = reflections[order[i]];
                largest = std::max(largest, std::fabs(r.intensity - a.ratio) / r.sigma);
            }
            double scaled = 0; // chi^2 / largest^2
            // Each term is at most 1, so scaled stays between 0 and count.
            for (std::size_t i = first; i < end; ++i) {
                const Reflection& r = reflections[order[i]];
                const double q =
                    largest > 0 ? std::fabs(r.intensity - a.ratio) / r.sigma / largest : 0;
                scaled += q * q;
            }
            a.chi2 = scaled * largest * largest; // may be beyond a double: the listing says so
            a.sigma = a.sigma_internal;
            // largest * sqrt(scaled / (n - 1)) is sqrt(chi^2 / (n - 1)) without forming chi^2
            // itself.
            if (a.count > 1)
                a.sigma *= std::max(1.0, largest * std::sqrt(scaled / (a.count - 1)));
        } else {
            a.sigma = a.sigma_internal;
            if (a.count > 1)
                a.sigma *= std::max(1.0, std::sqrt(a.chi2 / (a.count - 1)));
        }
        if (a.count > 1) {
            ++f.repeated;
            f.in_repeats += a.count;
            chi2 += a.chi2;
            degrees += a.count - 1;
            for (std::size_t i = first; i < end; ++i) {
                const Reflection& r = reflections[order[i]];
                // sum w R^2 over the repeated measurements: the denominator of the weighted R.
                total += r.intensity * r.intensity / (r.sigma * r.sigma);
            }
        }
        f.ratios.push_back(a);
        first = end;
    }
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // With no repeats both totals are NaN, and an empty input gives an empty list.
    f.weighted_r = total > 0 ? std::sqrt(chi2 / total) : nan;
    f.chi2_per_degree = degrees > 0 ? chi2 / static_cast<double>(degrees) : nan;
    for (std::size_t i = 0; i < f.ratios.size(); ++i)
        if (f.ratios[i].count > 1)
            f.worst.push_back(i);
    // count - 1 is never 0 here: only repeated groups enter worst.
    auto per_degree = [&](std::size_t i) { return f.ratios[i].chi2 / (f.ratios[i].count - 1); };
    // Stable, so ties keep the h k l order of ratios.
    std::stable_sort(f.worst.begin(), f.worst.end(),
                     [&](std::size_t a, std::size_t b) { return per_degree(a) > per_degree(b); });
    if (f.worst.size() > flipping_ratios_listed)
        f.worst.resize(flipping_ratios_listed);
    return f;
}

std::string flipping_ratio_file(const FlippingRatios& f) {
    // The columns of the merged intensities.
    std::string out;
    // About 50 bytes per line, an estimate that only saves regrowth.
    out.reserve(f.ratios.size() * 50);
    for (const AveragedRatio& a : f.ratios) {
        out += index_columns(a.hkl);
        out += merged_value_columns(a.ratio, a.sigma, a.count);
        out += '\n';
    }
    return out;
}

} // namespace komavil::reduction
