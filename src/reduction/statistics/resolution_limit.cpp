#include "reduction/statistics/resolution_limit.h"

#include <algorithm>
#include <cmath>

namespace komavil::reduction {

namespace {

struct Point {
    double s;      // 1/d^2 of the shell's middle
    double value;  // its figure
    double weight; // for the fit
};

// The middle of a shell in reciprocal volume: half its d*^3 between the ends.
double middle(const Figures& f) {
    const double low = 1 / (f.d_max * f.d_max), high = 1 / (f.d_min * f.d_min);
    const double cube = (std::pow(low, 1.5) + std::pow(high, 1.5)) / 2;
    return std::pow(cube, 2.0 / 3.0);
}

bool usable(const Figures& f) {
    return f.unique > 0 && f.d_min > 0 && f.d_max > 0 && std::isfinite(f.d_min) &&
           std::isfinite(f.d_max);
}

// The d-min of the shells that hold merged reflections.
double data_d_min(const std::vector<Figures>& shells) {
    double d = INFINITY;
    for (const Figures& f : shells)
        if (usable(f))
            d = std::min(d, f.d_min);
    return d;
}

double residual(const std::vector<Point>& points, double s0, double width) {
    double sum = 0;
    for (const Point& p : points) {
        const double e = p.value - (1 - std::tanh((p.s - s0) / width)) / 2;
        sum += p.weight * e * e;
    }
    return sum;
}

} // namespace

double cc_half_curve(const ResolutionLimit& fit, double s) {
    return fit.width > 0 ? (1 - std::tanh((s - fit.s0) / fit.width)) / 2 : NAN;
}

ResolutionLimit cc_half_limit(const std::vector<Figures>& shells, double threshold) {
    ResolutionLimit out;
    std::vector<Point> points;
    for (const Figures& f : shells)
        if (usable(f) && f.cc_half_groups >= 2 && std::isfinite(f.cc_half))
            points.push_back({middle(f), f.cc_half, static_cast<double>(f.cc_half_groups)});
    if (points.size() < 3) {
        out.why = "fewer than three shells have CC1/2";
        return out;
    }
    const double s_max = points.back().s;
    // A coarse grid, then finer ones around the best: the sum of squares has one broad valley,
    // and a grid cannot be thrown off by a poor start as Gauss-Newton can.
    double best_s0 = 0, best_w = 0, best = INFINITY;
    double s0_low = 0, s0_high = 3 * s_max, w_low = std::log(1e-3 * s_max),
           w_high = std::log(3 * s_max);
    for (int round = 0; round < 6; ++round) {
        constexpr int steps = 60;
        for (int i = 0; i <= steps; ++i)
            for (int j = 0; j <= steps; ++j) {
                const double s0 = s0_low + (s0_high - s0_low) * i / steps;
                const double w = std::exp(w_low + (w_high - w_low) * j / steps);
                const double r = residual(points, s0, w);
                if (r < best) {
                    best = r;
                    best_s0 = s0;
                    best_w = w;
                }
            }
        const double ds = (s0_high - s0_low) / steps * 2, dw = (w_high - w_low) / steps * 2;
        s0_low = std::max(0.0, best_s0 - ds);
        s0_high = best_s0 + ds;
        w_low = std::log(best_w) - dw;
        w_high = std::log(best_w) + dw;
    }
    out.s0 = best_s0;
    out.width = best_w;
    // (1 - tanh(x)) / 2 = t where x = atanh(1 - 2t).
    const double s = best_s0 + best_w * std::atanh(1 - 2 * threshold);
    // A crossing before the first shell's middle is no limit the data show.
    if (!(s > points.front().s)) {
        out.why = "CC1/2 is below the threshold from the first shell on";
        return out;
    }
    const double d_min = data_d_min(shells);
    if (s >= 1 / (d_min * d_min)) {
        out.beyond_data = true;
        out.d = d_min;
        return out;
    }
    out.d = 1 / std::sqrt(s);
    return out;
}

ResolutionLimit i_over_sigma_limit(const std::vector<Figures>& shells, double threshold) {
    ResolutionLimit out;
    std::vector<Point> points;
    for (const Figures& f : shells)
        if (usable(f) && std::isfinite(f.mean_i_over_sigma))
            points.push_back({middle(f), f.mean_i_over_sigma, 1});
    if (points.empty()) {
        out.why = "no shell has merged reflections";
        return out;
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].value >= threshold)
            continue;
        if (i == 0) {
            out.why = "<I/sigma> is below the threshold from the first shell on";
            return out;
        }
        const Point& a = points[i - 1];
        const Point& b = points[i];
        const double s = a.s + (b.s - a.s) * (a.value - threshold) / (a.value - b.value);
        out.d = 1 / std::sqrt(s);
        return out;
    }
    out.beyond_data = true;
    out.d = data_d_min(shells);
    return out;
}

} // namespace komavil::reduction
