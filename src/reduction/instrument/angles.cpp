/*
 * Checks each reflection's measured 2theta against the Bragg angle given by its indices, the cell
 * and a wavelength, and summarises merged observations by wavelength when each reflection has its
 * own. ReciprocalMetric turns the cell into the reciprocal metric tensor once, and check_two_theta
 * takes sin(theta) = lambda * sqrt(1/d^2) / 2 from it for every row. wavelength_figures takes
 * 1/d^2 from the merged reflections instead. It sorts the observations by wavelength and cuts them
 * into ranges for R_int.
 */
#include "reduction/instrument/angles.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace komavil::reduction {

namespace {

// Factor from radians to degrees: angles given in degrees are divided by it before cos or after
// asin is multiplied.
constexpr double degrees = 180 / M_PI;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Smallest and largest value of one member, chosen by a pointer to member, over all rows; the
// first row seeds both ends, and an empty table gives NaN at both rather than a range of zeros.
ColumnRange range_of(const std::vector<InstrumentColumns>& instrument,
                     double InstrumentColumns::*column) {
    if (instrument.empty())
        return {nan, nan};
    ColumnRange r{instrument.front().*column, instrument.front().*column};
    for (const InstrumentColumns& x : instrument) {
        r.min = std::min(r.min, x.*column);
        r.max = std::max(r.max, x.*column);
    }
    return r;
}

} // namespace

// Builds the direct metric tensor G from a, b, c and the angles in degrees, then stores its
// inverse. Example: a cubic cell with a = 10 gives G = diag(100, 100, 100) and det = 1e6. Then
// g_[0][0] = 100 * 100 / 1e6 = 0.01, so (1 0 0) has 1/d^2 = 0.01 and d = 10.
ReciprocalMetric::ReciprocalMetric(const CellParameters& cell) {
    const double ca = std::cos(cell.alpha / degrees), cb = std::cos(cell.beta / degrees),
                 cg = std::cos(cell.gamma / degrees);
    const double g[3][3] = {{cell.a * cell.a, cell.a * cell.b * cg, cell.a * cell.c * cb},
                            {cell.a * cell.b * cg, cell.b * cell.b, cell.b * cell.c * ca},
                            {cell.a * cell.c * cb, cell.b * cell.c * ca, cell.c * cell.c}};
    // The inverse of the direct metric, by cofactors: it is symmetric.
    const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                       g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                       g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Cyclic indices give each cofactor its sign with no (-1)^(i+j) factor; rows taken
            // from j and columns from i transpose the cofactor matrix, as the inverse needs.
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            g_[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
                (g[i1][j1] * g[i2][j2] - g[i1][j2] * g[i2][j1]) / det;
        }
}

// The quadratic form hkl^T G* hkl over all nine terms, so fractional indices work as they are.
double ReciprocalMetric::inv_d2(const std::array<double, 3>& hkl) const {
    double s = 0;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            s += hkl[i] * g_[i][j] * hkl[j];
    return s;
}

TwoThetaCheck check_two_theta(const std::vector<Reflection>& reflections,
                              const std::vector<InstrumentColumns>& instrument, int code,
                              const CellParameters& cell, double wavelength) {
    TwoThetaCheck check;
    // Code 7 takes each row's own wavelength and ignores the argument; any other code needs a
    // positive job wavelength, and without one (0, negative or NaN, which all fail the > test) the
    // result returns with made still false.
    const bool own_wavelength = code == 7;
    if (!own_wavelength && !(wavelength > 0))
        return check;
    check.made = true;
    const ReciprocalMetric metric(cell);
    auto larger = [](const TwoThetaDifference& a, const TwoThetaDifference& b) {
        return std::fabs(a.measured - a.computed) > std::fabs(b.measured - b.computed);
    };
    double sum = 0, sum_absolute = 0;
    // Only rows present in both tables are compared, pairing them by position.
    const std::size_t n = std::min(reflections.size(), instrument.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Reflection& r = reflections[i];
        const InstrumentColumns& x = instrument[i];
        const double lambda = own_wavelength ? x.lambda : wavelength;
        // A code-7 row whose wavelength is not positive is counted and skipped.
        if (!(lambda > 0)) {
            ++check.no_wavelength;
            continue;
        }
        // Bragg's law, sin(theta) = lambda / (2 d); the clamp at 0 keeps a slightly negative sum
        // from rounding out of sqrt. Example: lambda = 1.0 and d = 10 give s = 0.05, theta = 2.866
        // and a computed 2theta of 5.732 degrees.
        const double s = lambda * std::sqrt(std::max(0.0, metric.inv_d2(r.hkl))) / 2;
        // No angle reaches this d at this wavelength; the count goes on, but only the first such
        // line is remembered.
        if (s > 1) {
            if (check.beyond_sphere++ == 0)
                check.first_beyond_line = r.line;
            continue;
        }
        const double computed = 2 * std::asin(s) * degrees;
        const double difference = x.two_theta - computed;
        ++check.checked;
        sum += difference;
        sum_absolute += std::fabs(difference);
        check.largest = std::max(check.largest, std::fabs(difference));
        if (std::fabs(difference) > two_theta_limit)
            ++check.above_limit;
        // The few largest, kept sorted as they come: a million reflections are checked.
        if (check.worst.size() < two_theta_listed ||
            std::fabs(difference) >
                std::fabs(check.worst.back().measured - check.worst.back().computed)) {
            // A full list drops its smallest before the new one goes in, so it never exceeds
            // two_theta_listed; upper_bound with the descending comparator places a tie after
            // those already listed.
            if (check.worst.size() == two_theta_listed)
                check.worst.pop_back();
            const TwoThetaDifference d{r.line, x.numor, r.hkl, lambda, x.two_theta, computed};
            check.worst.insert(std::upper_bound(check.worst.begin(), check.worst.end(), d, larger),
                               d);
        }
    }
    // With no row checked, both means stay 0.
    if (check.checked > 0) {
        check.mean_difference = sum / static_cast<double>(check.checked);
        check.mean_absolute = sum_absolute / static_cast<double>(check.checked);
    }
    return check;
}

WavelengthFigures wavelength_figures(const Merged& merged,
                                     const std::vector<InstrumentColumns>& instrument) {
    WavelengthFigures w;
    w.lambda = range_of(instrument, &InstrumentColumns::lambda);
    w.absorption = range_of(instrument, &InstrumentColumns::absorption);
    w.tbar = range_of(instrument, &InstrumentColumns::tbar);
    // NaN marks that no observation has given a theta yet; the first one sets both ends.
    w.theta_min = w.theta_max = nan;
    double max_inv_d2 = 0;
    for (const Observation& o : merged.observations) {
        // 1/d^2 comes from the merged reflection, not from a cell.
        const double inv_d2 = merged.reflections[o.group].inv_d2;
        max_inv_d2 = std::max(max_inv_d2, inv_d2);
        // A Lambda that is not positive gives no theta (its reflection is merged all the same).
        const double lambda = instrument[o.source].lambda;
        const double s = lambda * std::sqrt(inv_d2) / 2;
        // Writing !(s <= 1) also drops a NaN s.
        if (!(lambda > 0) || !(s <= 1))
            continue;
        const double theta = std::asin(s) * degrees;
        w.theta_min = std::isnan(w.theta_min) ? theta : std::min(w.theta_min, theta);
        w.theta_max = std::isnan(w.theta_max) ? theta : std::max(w.theta_max, theta);
    }
    // With no observations NaN, not the 0 that max_inv_d2 started at.
    w.stol_max = merged.observations.empty() ? nan : std::sqrt(max_inv_d2) / 2;

    // The observations by wavelength, cut into ranges of about equal counts.
    std::vector<std::uint32_t> order(merged.observations.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto lambda_of = [&](std::uint32_t i) {
        return instrument[merged.observations[i].source].lambda;
    };
    // Stable, so observations of equal wavelength keep their merged order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return lambda_of(a) < lambda_of(b); });
    const std::size_t total = order.size();
    // One range per observations_per_range observations, between 1 and max_ranges. Example: 230
    // observations give 4 ranges aiming at cuts 57, 115 and 172; 30 give 1; 5000 give 10.
    const auto count = static_cast<std::size_t>(
        std::clamp(static_cast<long>(total) / observations_per_range, 1L, long{max_ranges}));
    const auto least = static_cast<std::size_t>(observations_per_range);
    std::vector<std::size_t> cuts{0};
    for (std::size_t k = 1; k < count; ++k) {
        std::size_t cut = k * total / count;
        if (cut <= cuts.back())
            continue; // inside the previous range, which one wavelength made longer
        // Nor is the range after such a one left with a handful of observations.
        cut = std::max(cut, cuts.back() + least);
        // The cut moves past every observation sharing the wavelength just before it, so one
        // wavelength never spans two ranges; a cut pushed to the end is dropped and the last range
        // runs on.
        while (cut < total && lambda_of(order[cut]) == lambda_of(order[cut - 1]))
            ++cut;
        if (cut < total)
            cuts.push_back(cut);
    }
    // A short tail joins the range before it.
    if (cuts.size() > 1 && total - cuts.back() < least)
        cuts.pop_back();
    // The end closes the last range; with no observations the cuts are {0, 0} and the loop below
    // makes no range.
    cuts.push_back(total);
    for (std::size_t k = 0; k + 1 < cuts.size() && total > 0; ++k) {
        WavelengthRange range;
        // In sorted order the first and last observations of a range carry its lowest and highest
        // wavelength.
        range.lambda_min = lambda_of(order[cuts[k]]);
        range.lambda_max = lambda_of(order[cuts[k + 1] - 1]);
        double deviation = 0, intensity = 0;
        for (std::size_t i = cuts[k]; i < cuts[k + 1]; ++i) {
            const Observation& o = merged.observations[order[i]];
            const MergedReflection& m = merged.reflections[o.group];
            ++range.observations;
            // Only observations of a merged reflection with two or more members enter R_int.
            if (m.count < 2)
                continue;
            ++range.in_groups;
            deviation += std::fabs(o.intensity - m.intensity);
            intensity += o.intensity;
        }
        range.r_int = range.in_groups > 0 && intensity != 0 ? deviation / intensity : nan;
        w.ranges.push_back(range);
    }
    return w;
}

} // namespace komavil::reduction
