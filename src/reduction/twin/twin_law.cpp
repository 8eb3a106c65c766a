/*
 * Holds the matrix arithmetic and twin-law routines of the reduction. These check each domain
 * matrix against the crystal's Laue group, estimate the twin fraction from merged intensities, and
 * find one reflection's overlap pattern over the domains. From those patterns they produce HKLF 5
 * lines and overlap counts. Real matrices are compared with integer rotations within
 * matrix_tolerance. Reflections are matched across the law through a representative index: the
 * largest of the index and its images under the Laue group.
 */
#include "reduction/twin/twin_law.h"

#include "reduction/merging/observation.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace komavil::reduction {

namespace {

bool equal(const Matrix3& a, const IndexMatrix& r) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (std::abs(a[i][j] - r[i][j]) > matrix_tolerance)
                return false;
    return true;
}

Matrix3 to_real(const IndexMatrix& r) {
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = r[i][j];
    return m;
}

bool in_group(const Matrix3& m, const std::vector<IndexMatrix>& group) {
    return std::any_of(group.begin(), group.end(),
                       [&](const IndexMatrix& r) { return equal(m, r); });
}

// Both matrices are integral, so the comparison is exact.
bool in_group(const IndexMatrix& m, const std::vector<IndexMatrix>& group) {
    return std::find(group.begin(), group.end(), m) != group.end();
}

// Domains i and j are equal modulo the group when M_j = R M_i for one of its rotations R.
bool equal_modulo(const Matrix3& mi, const Matrix3& mj, const std::vector<IndexMatrix>& group) {
    for (const IndexMatrix& r : group) {
        const Matrix3 rm = product(to_real(r), mi);
        bool same = true;
        for (int a = 0; a < 3 && same; ++a)
            for (int b = 0; b < 3 && same; ++b)
                same = std::abs(rm[a][b] - mj[a][b]) <= matrix_tolerance;
        if (same)
            return true;
    }
    return false;
}

Miller rounded(const Vector3& v) {
    return {static_cast<int>(std::lround(v[0])), static_cast<int>(std::lround(v[1])),
            static_cast<int>(std::lround(v[2]))};
}

Vector3 to_real(const Miller& h) {
    return {double(h[0]), double(h[1]), double(h[2])};
}

// Spreads h, k and l over one key; indices that share a key only slow the lookup, since the map
// still compares the full index.
struct MillerHash {
    std::size_t operator()(const Miller& h) const {
        return std::hash<long long>()((static_cast<long long>(h[0]) * 4099 + h[1]) * 4099 + h[2]);
    }
};

} // namespace

// Cofactor expansion along the first row.
double determinant(const Matrix3& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

bool is_integral(const Matrix3& m) {
    for (const auto& row : m)
        for (double x : row)
            if (std::abs(x - std::round(x)) > matrix_tolerance)
                return false;
    return true;
}

Matrix3 product(const Matrix3& a, const Matrix3& b) {
    Matrix3 c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return c;
}

Vector3 product(const Matrix3& m, const Vector3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

TwinLawChecks check_twin_law(const std::vector<Matrix3>& domains,
                             const std::vector<IndexMatrix>& laue,
                             const std::vector<IndexMatrix>* twin_laue) {
    TwinLawChecks out;
    // crystal_operations_missing counts the crystal's Laue operations absent from the twin
    // group's, and only when that group is given.
    out.twin_group_given = twin_laue != nullptr;
    if (twin_laue)
        for (const IndexMatrix& r : laue)
            if (!in_group(r, *twin_laue))
                ++out.crystal_operations_missing;
    for (std::size_t k = 0; k < domains.size(); ++k) {
        const Matrix3& m = domains[k];
        DomainCheck c;
        c.domain = static_cast<int>(k) + 1;
        c.determinant = determinant(m);
        c.integral = is_integral(m);
        c.crystal_operation = in_group(m, laue);
        // same_as names the first earlier domain that differs from this one only by a Laue
        // rotation; it stays 0 when none does.
        for (std::size_t i = 0; i < k && c.same_as == 0; ++i)
            if (equal_modulo(domains[i], m, laue))
                c.same_as = static_cast<int>(i) + 1;
        if (twin_laue)
            c.in_twin_group = in_group(m, *twin_laue);
        out.domains.push_back(c);
    }
    return out;
}

// The largest of hkl and its images under the group, by Miller's ordering, so all equivalents of
// one index share it.
Miller representative(const Miller& hkl, const std::vector<IndexMatrix>& group) {
    Miller best = hkl;
    for (const IndexMatrix& r : group)
        best = std::max(best, rotate(r, hkl));
    return best;
}

TwinFraction estimate_twin_fraction(const std::vector<PairReflection>& merged, const Matrix3& law,
                                    const std::vector<IndexMatrix>& laue) {
    TwinFraction out;
    // A law with non-integral elements maps no index onto another, so no fraction is estimated.
    if (!is_integral(law))
        return out;
    std::unordered_map<Miller, std::size_t, MillerHash> where;
    where.reserve(merged.size());
    // emplace keeps the first position for each representative, which the skip of Friedel mates
    // below relies on.
    for (std::size_t i = 0; i < merged.size(); ++i)
        where.emplace(representative(merged[i].hkl, laue), i);

    std::vector<double> britton;
    double sum_h = 0;
    for (std::size_t i = 0; i < merged.size(); ++i) {
        const PairReflection& a = merged[i];
        if (a.centric)
            continue;
        const Miller own = representative(a.hkl, laue);
        // Friedel mates merged apart share a representative: the first stands for both.
        if (where.at(own) != i)
            continue;
        const Miller twin = representative(rounded(product(law, to_real(a.hkl))), laue);
        if (twin == own) {
            ++out.invariant;
            continue;
        }
        const auto it = where.find(twin);
        // Each pair once: from the reflection with the smaller representative.
        if (it == where.end() || !(own < twin))
            continue;
        const PairReflection& b = merged[it->second];
        const double sum = a.intensity + b.intensity;
        const double sum_sigma = std::sqrt(a.sigma * a.sigma + b.sigma * b.sigma);
        // A pair counts only when neither reflection is centric and the sum exceeds
        // pair_sum_sigmas times its sigma. Ia = 3 and Ib = 1 give H = 0.5 and a Britton ratio of
        // 0.25.
        if (b.centric || !(sum > 0) || !(sum > pair_sum_sigmas * sum_sigma))
            continue;
        sum_h += std::abs(a.intensity - b.intensity) / sum;
        britton.push_back(std::min(a.intensity, b.intensity) / sum);
        ++out.pairs;
    }
    if (out.pairs == 0)
        return out;
    out.mean_h = sum_h / static_cast<double>(out.pairs);
    // alpha = 1/2 - <H>, clamped to [0, 1/2]; a mean H of 0.3 gives 0.2.
    out.alpha_h = std::clamp(0.5 - out.mean_h, 0.0, 0.5);

    // Least-squares line through (q, quantile q) over the central quantiles; its value at 0.
    std::sort(britton.begin(), britton.end());
    const auto n = static_cast<double>(britton.size());
    double sq = 0, sa = 0, sqq = 0, sqa = 0, m = 0;
    // The first pass fits only the quantiles between 0.1 and 0.9. If fewer than two fall there,
    // the second pass fits all of them.
    for (int pass = 0; pass < 2 && m < 2; ++pass) {
        sq = sa = sqq = sqa = m = 0;
        for (std::size_t i = 0; i < britton.size(); ++i) {
            const double q = (static_cast<double>(i) + 0.5) / n;
            if (pass == 0 && (q < 0.1 || q > 0.9))
                continue;
            sq += q;
            sa += britton[i];
            sqq += q * q;
            sqa += q * britton[i];
            ++m;
        }
    }
    const double denominator = m * sqq - sq * sq;
    // This is the fitted line's intercept at q = 0. A single pair gives m = 1 and a zero
    // denominator (0.25 - 0.25), so its own ratio is taken instead.
    const double alpha = denominator > 0 ? (sa * sqq - sq * sqa) / denominator : britton.front();
    out.alpha_britton = std::clamp(alpha, 0.0, 0.5);
    return out;
}

OverlapPattern overlap_pattern(const Miller& hkl, const std::vector<Matrix3>& domains, int type,
                               double tolerance, const Matrix3* ub) {
    // Bit 0, the reflection's own domain, is always set. Bit k stands for domain k + 1, and
    // domains past the 32nd are not looked at.
    OverlapPattern pattern = 1;
    const Vector3 h = to_real(hkl);
    for (std::size_t k = 1; k < domains.size() && k < 32; ++k) {
        // Type 1 overlaps every domain; any type other than 1, 2 or 3 overlaps none.
        bool overlaps = type == 1;
        if (type == 2 || type == 3) {
            const Vector3 v = product(domains[k], h);
            // A hand-typed matrix can send an index where no reflection is (or to no number at
            // all): that domain shares nothing, and its index is never rounded to an int.
            if (!(std::abs(v[0]) <= max_packed_index && std::abs(v[1]) <= max_packed_index &&
                  std::abs(v[2]) <= max_packed_index))
                continue;
            const Vector3 off{v[0] - std::round(v[0]), v[1] - std::round(v[1]),
                              v[2] - std::round(v[2])};
            // Type 2 measures the offset from the nearest index in index units: with tolerance
            // 0.02, v = (1.01, 2, -0.99) overlaps. Type 3 turns the offset into reciprocal space
            // through the UB matrix and compares its length; without a UB matrix it never
            // overlaps.
            if (type == 2) {
                overlaps = std::abs(off[0]) <= tolerance && std::abs(off[1]) <= tolerance &&
                           std::abs(off[2]) <= tolerance;
            } else if (ub) {
                const Vector3 q = product(*ub, off);
                overlaps = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]) <= tolerance;
            }
        }
        if (overlaps)
            pattern |= OverlapPattern{1} << k;
    }
    return pattern;
}

Matrix3 effective_ub(const Matrix3& ub, const Matrix3* transformation) {
    // The transformation acts on indices before the UB matrix, giving UB T.
    return transformation ? product(ub, *transformation) : ub;
}

std::vector<Hklf5Line> hklf5_lines(const Miller& hkl, OverlapPattern pattern,
                                   const std::vector<Matrix3>& domains) {
    std::vector<Hklf5Line> out;
    // Each overlapped domain gives a line with its rounded index and batch -(k + 1). The
    // reflection itself comes last with batch 1, since HKLF 5 closes a group with its one positive
    // batch.
    for (std::size_t k = 1; k < domains.size() && k < 32; ++k)
        if (pattern & (OverlapPattern{1} << k))
            out.push_back({rounded(product(domains[k], to_real(hkl))), -static_cast<int>(k + 1)});
    out.push_back({hkl, 1});
    return out;
}

OverlapCounts count_overlaps(const std::vector<OverlapPattern>& patterns, int domains) {
    OverlapCounts out;
    // Indexed by domain number, so entries 0 and 1 stay zero.
    out.overlapped.assign(static_cast<std::size_t>(std::max(domains, 1)) + 1, 0);
    for (OverlapPattern p : patterns) {
        // A pattern with no bit but its own, or with none, counts as single.
        if (p <= 1)
            ++out.single;
        // A pattern adds one for each other domain it overlaps: 0b101 with three domains adds one
        // to overlapped[3].
        for (int k = 2; k <= domains && k <= 32; ++k)
            if (p & (OverlapPattern{1} << (k - 1)))
                ++out.overlapped[static_cast<std::size_t>(k)];
    }
    return out;
}

} // namespace komavil::reduction
