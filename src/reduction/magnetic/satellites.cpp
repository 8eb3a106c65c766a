/*
 * Indexes measured reflections at real indices h as H + m k, collects in the constructor the arms
 * of the star of k and the operations that keep or reverse k, and writes each satellite on k as
 * the largest (H, m) among its equivalents. index reads star_, and representative reads star_ and
 * group_, so both rely on the constructor having filled them. Vectors are compared with
 * vector_tolerance, while reflections are indexed with the job's own tolerance_.
 */
#include "reduction/magnetic/satellites.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace komavil::reduction {

namespace {

// The propagation vector is read with four decimals.
constexpr double vector_tolerance = 1e-3;

// The largest distance of any component from its nearest integer: (1.98, 0.5, 3) gives 0.5.
double off_whole(const Vector3& v) {
    double worst = 0;
    for (double x : v)
        worst = std::max(worst, std::abs(x - std::round(x)));
    return worst;
}

// a - scale b: with scale m it is h - m k, and with scale -m it is H + m k.
Vector3 minus(const Vector3& a, const Vector3& b, double scale = 1) {
    return {a[0] - scale * b[0], a[1] - scale * b[1], a[2] - scale * b[2]};
}

Miller rounded(const Vector3& v) {
    return {static_cast<int>(std::lround(v[0])), static_cast<int>(std::lround(v[1])),
            static_cast<int>(std::lround(v[2]))};
}

Vector3 real(const Miller& h) {
    return {double(h[0]), double(h[1]), double(h[2])};
}

bool same_arm(const Vector3& a, const Vector3& b) {
    return off_whole(minus(a, b)) <= vector_tolerance;
}

} // namespace

// Each component is printed with four decimals, then trailing zeros and a bare point are cut:
// -0.00001 becomes "-0.0000", then "-0", written "0".
std::string k_text(const Vector3& v) {
    std::string out = "(";
    for (std::size_t i = 0; i < 3; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.4f", v[i]);
        std::string x = buf;
        x.erase(x.find_last_not_of('0') + 1);
        if (x.back() == '.')
            x.pop_back();
        out += (i > 0 ? ", " : "") + (x == "-0" ? std::string("0") : x);
    }
    return out + ")";
}

Satellites::Satellites(const Vector3& k, std::vector<IndexMatrix> group, bool average_domains,
                       double tolerance)
    : k_(k), group_(std::move(group)), average_domains_(average_domains), tolerance_(tolerance) {
    // k goes in first so that arm 0 is k itself; an image R k is added only when no stored arm
    // matches it.
    star_.push_back(k_);
    const Vector3 minus_k{-k_[0], -k_[1], -k_[2]};
    for (std::size_t i = 0; i < group_.size(); ++i) {
        const Vector3 rk = rotate(group_[i], k_);
        // When k and -k are the same arm, the first test already holds, so such an operation goes
        // only to keeping_.
        if (same_arm(rk, k_))
            keeping_.push_back(static_cast<int>(i));
        else if (same_arm(rk, minus_k))
            reversing_.push_back(static_cast<int>(i));
        bool known = false;
        for (const Vector3& arm : star_)
            known = known || same_arm(rk, arm);
        if (!known) {
            // A half of a reciprocal vector is written positive: -1/2 and 1/2 are the same arm.
            Vector3 arm = rk;
            for (double& x : arm)
                if (std::abs(x + 0.5) <= vector_tolerance)
                    x += 1;
            star_.push_back(arm);
        }
    }
}

// m = 0 is tried first, so a reflection within tolerance of whole indices is nuclear even if it
// also fits a satellite. Example: k = (0, 0, 0.5), h = (1, 2, 3.5) is 0.5 off whole; m = +1 gives
// H = (1, 2, 3).
std::optional<SatelliteIndex> Satellites::index(const Vector3& h, std::string& why) const {
    double nearest = off_whole(h);
    int nearest_m = 0;
    if (nearest <= tolerance_)
        return SatelliteIndex{rounded(h), 0, 0};
    const std::size_t arms = average_domains_ ? star_.size() : 1;
    for (std::size_t a = 0; a < arms; ++a)
        for (int m : {1, -1}) {
            const Vector3 H = minus(h, star_[a], m);
            const double off = off_whole(H);
            if (off <= tolerance_)
                return SatelliteIndex{rounded(H), m, static_cast<int>(a)};
            if (off < nearest) {
                nearest = off;
                nearest_m = m;
            }
        }
    char text[200];
    // Without DOMAIN a satellite of another arm is measured but not wanted: say which arm.
    for (std::size_t a = arms; a < star_.size(); ++a)
        for (int m : {1, -1})
            if (off_whole(minus(h, star_[a], m)) <= tolerance_) {
                why = std::string(m > 0 ? "a satellite +" : "a satellite -") + "k" +
                      std::to_string(a + 1) + " with k" + std::to_string(a + 1) + " = " +
                      k_text(star_[a]) +
                      ", another arm of the star of k: indexed only when K-domains are averaged "
                      "(DOMAIN)";
                return std::nullopt;
            }
    // The reason quotes the smallest miss found over the arms tried, with its m.
    std::snprintf(text, sizeof text,
                  "not H + m k with H whole and m -1, 0 or +1 within %.4g; the nearest (m = %s) "
                  "is %.4f off",
                  tolerance_, nearest_m == 0 ? "0" : nearest_m > 0 ? "+1" : "-1", nearest);
    why = text;
    return std::nullopt;
}

SatelliteIndex Satellites::representative(const SatelliteIndex& s) const {
    SatelliteIndex best = s;
    bool found = false;
    const auto consider = [&](const Miller& H, int m) {
        const SatelliteIndex c{H, m, 0};
        if (!found || std::tie(c.H, c.m) > std::tie(best.H, best.m))
            best = c;
        found = true;
    };
    const Vector3& arm = star_[static_cast<std::size_t>(s.arm)];
    for (const IndexMatrix& r : group_) {
        // minus with scale -m adds, so v is R (H + m k_arm).
        const Vector3 v = rotate(r, minus(real(s.H), arm, -s.m)); // R (H + m k_arm)
        if (s.m == 0) {
            consider(rotate(r, s.H), 0);
            continue;
        }
        const Vector3 rk = rotate(r, arm);
        for (int sign : {1, -1}) {
            // Only operations that carry the arm onto k or -k count; subtracting m sign k from v
            // then leaves whole indices.
            if (!same_arm(rk, Vector3{sign * k_[0], sign * k_[1], sign * k_[2]}))
                continue;
            consider(rounded(minus(v, k_, s.m * sign)), s.m * sign);
        }
    }
    // When -k is k, H - k is (H - 2k) + k: such a satellite is written with m = +1.
    const Vector3 twice{2 * k_[0], 2 * k_[1], 2 * k_[2]};
    // Example: k = (0, 0, 0.5), best H = (1, 0, 2), m = -1 becomes H = (1, 0, 1), m = +1, both at
    // (1, 0, 1.5).
    if (best.m == -1 && off_whole(twice) <= vector_tolerance) {
        const Miller shift = rounded(twice);
        for (std::size_t i = 0; i < 3; ++i)
            best.H[i] -= shift[i];
        best.m = 1;
    }
    return best;
}

} // namespace komavil::reduction
