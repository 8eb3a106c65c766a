/*
 * Integer matrix helpers for the symmetry analysis, working on gemmi rotations whose entries are
 * scaled by DEN. multiply keeps products in DEN units, and rotation_order and axis_text are built
 * on it. on_indices and index_transform both transpose a matrix to act on Miller indices;
 * on_indices also divides out DEN. sorted removes duplicates so two rotation sets can be compared
 * with ==, and with_inversion relies on it after adding each rotation's negative.
 */
#include "reduction/symmetry_check/matrices.h"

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

std::string fixed(double x, int decimals) {
    // Non-finite values, such as NaN or infinity, print as "-" instead of a number.
    if (!std::isfinite(x))
        return "-";
    char s[64];
    std::snprintf(s, sizeof s, "%.*f", decimals, x);
    return s;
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

IndexMatrix on_indices(const Rot& r) {
    IndexMatrix m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = r[j][i] / DEN;
    return m;
}

// Returns the smallest n from 1 to 6 with r^n = identity, or 0 if there is none; for a twofold,
// n=1 fails and n=2 matches, giving 2.
int rotation_order(const Rot& r) {
    Rot p = r;
    for (int n = 1; n <= 6; ++n) {
        if (p == identity_rot())
            return n;
        p = multiply(p, r);
    }
    return 0;
}

std::string axis_text(const Rot& r) {
    const int order = rotation_order(r);
    // The sum I + R + ... + R^(order-1) is unchanged by R, so each of its nonzero columns lies
    // along the axis; for diag(-1,-1,1)·DEN the sum is diag(0,0,2·DEN), which reduces to [0 0 1].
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

CellParameters cell_of(const gemmi::UnitCell& c) {
    return {c.a, c.b, c.c, c.alpha, c.beta, c.gamma};
}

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
            // Entries that are not multiples of DEN are truncated, and `whole` comes back false.
            whole = whole && t[i][j] % DEN == 0;
            m[i][j] = t[i][j] / DEN;
        }
    return m;
}

RotSet sorted(RotSet s) {
    std::sort(s.begin(), s.end());
    // Sorting before unique is needed so that every duplicate is adjacent and gets removed.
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

} // namespace komavil::reduction::symmetry_check
