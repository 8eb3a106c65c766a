#include "reduction/symmetry/symmetry.h"

#include <algorithm>
#include <cmath>
#include <gemmi/binner.hpp>
#include <gemmi/symmetry.hpp>
#include <gemmi/unitcell.hpp>

namespace komavil::reduction {

const char* const accepted_space_group_forms =
    "a Hermann-Mauguin symbol with or without blanks (\"P 21/c\", \"P21/c\", \"P 1 21/c 1\", "
    "\"P2(1)/c\", \"R -3\"), optionally with its setting (\"R 3:R\"), or the number (\"14\")";

struct Symmetry::Impl {
    const gemmi::SpaceGroup* group = nullptr;
    gemmi::GroupOps ops;
    gemmi::ReciprocalAsu asu;
    gemmi::UnitCell cell;

    Impl(const gemmi::SpaceGroup* sg, const CellParameters& c)
        : group(sg), ops(sg->operations()), asu(sg), cell(c.a, c.b, c.c, c.alpha, c.beta, c.gamma) {
    }
};

namespace {

// The old style "P2(1)/c" writes screw axes with their translation in parentheses.
std::string without_parentheses(std::string_view text) {
    std::string s;
    for (char c : text)
        if (c != '(' && c != ')')
            s += c;
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool is_cell(const CellParameters& c) {
    for (double x : {c.a, c.b, c.c})
        if (!(x > 0) || !std::isfinite(x))
            return false;
    for (double x : {c.alpha, c.beta, c.gamma})
        if (!(x > 0 && x < 180))
            return false;
    // The three angles must close a cell: the volume factor is positive.
    const double ca = std::cos(c.alpha * M_PI / 180), cb = std::cos(c.beta * M_PI / 180),
                 cg = std::cos(c.gamma * M_PI / 180);
    return 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg > 1e-9;
}

gemmi::Op::Miller to_gemmi(const Miller& hkl) {
    return {hkl[0], hkl[1], hkl[2]};
}

} // namespace

std::optional<Symmetry> Symmetry::find(std::string_view text, const CellParameters& cell,
                                       std::string& why) {
    const std::string name = without_parentheses(text);
    const gemmi::SpaceGroup* sg =
        name.empty() ? nullptr : gemmi::find_spacegroup_by_name(name, cell.alpha, cell.gamma);
    if (!sg) {
        why = "the space group \"" + std::string(text) + "\" is not known; write " +
              accepted_space_group_forms;
        return std::nullopt;
    }
    if (!is_cell(cell)) {
        why = "the cell is not a cell: lengths must be positive and the angles between 0 and "
              "180 degrees must close a cell";
        return std::nullopt;
    }
    Symmetry s(std::make_unique<Impl>(sg, cell));
    SpaceGroupInfo& info = s.info_;
    info.name = sg->xhm();
    info.hall = sg->hall;
    info.number = sg->number;
    info.crystal_system = sg->crystal_system_str();
    info.point_group = sg->point_group_hm();
    info.laue_class = sg->laue_str();
    info.centring = sg->centring_type();
    info.centrosymmetric = sg->is_centrosymmetric();
    info.operations = s.impl_->ops.order();
    return s;
}

Symmetry::Symmetry(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Symmetry::Symmetry(Symmetry&&) noexcept = default;
Symmetry& Symmetry::operator=(Symmetry&&) noexcept = default;
Symmetry::~Symmetry() = default;

bool Symmetry::is_absent(const Miller& hkl) const {
    return impl_->ops.is_systematically_absent(to_gemmi(hkl));
}

bool Symmetry::is_centric(const Miller& hkl) const {
    return impl_->ops.is_reflection_centric(to_gemmi(hkl));
}

Miller Symmetry::to_asu(const Miller& hkl, bool& friedel_mate) const {
    const auto [m, isym] = impl_->asu.to_asu(to_gemmi(hkl), impl_->ops);
    const Miller asu{m[0], m[1], m[2]};
    // An even operation number is reached through the inversion. In a centrosymmetric group
    // the inversion is itself symmetry, and a centric reflection is its own Friedel mate.
    friedel_mate = isym % 2 == 0 && !info_.centrosymmetric && !is_centric(asu);
    return asu;
}

double Symmetry::inv_d2(const Miller& hkl) const {
    return impl_->cell.calculate_1_d2(to_gemmi(hkl));
}

void PossibleReflections::for_each(
    const std::function<void(double inv_d2, bool centric)>& visit) const {
    const double max_inv_d2 = max_inv_d2_;
    if (!symmetry_ || !(max_inv_d2 > 0))
        return;
    const Symmetry::Impl& impl = *symmetry_->impl_;
    const gemmi::UnitCell& cell = impl.cell;
    // The sphere of radius 1/d-min holds about 4/3 pi V / d-min^3 reciprocal lattice points.
    if (4.0 / 3.0 * M_PI * cell.volume * std::pow(max_inv_d2, 1.5) > Symmetry::max_counted)
        return;
    // |h| <= a / d-min, as h is the scalar product of the scattering vector with a.
    const double inv_d = std::sqrt(max_inv_d2);
    const int hmax = static_cast<int>(cell.a * inv_d) + 1;
    const int kmax = static_cast<int>(cell.b * inv_d) + 1;
    const int lmax = static_cast<int>(cell.c * inv_d) + 1;
    const double limit = max_inv_d2 * (1 + 1e-9);
    // 1/d^2 is a quadratic form, so along a row of fixed h, k it is a l^2 + b l + c: only the l
    // between its roots for the limit can lie in the sphere. The roots are widened by one
    // against rounding, and each reflection is still tested as before, so the set is exact;
    // a far index no longer costs the whole box around the sphere.
    const double a = cell.calculate_1_d2({0, 0, 1});
    for (int h = -hmax; h <= hmax; ++h)
        for (int k = -kmax; k <= kmax; ++k) {
            const double c = cell.calculate_1_d2({h, k, 0});
            const double b = cell.calculate_1_d2({h, k, 1}) - c - a;
            const double discriminant = std::max(0.0, b * b - 4 * a * (c - limit));
            const double root = std::sqrt(discriminant);
            const double low = std::floor((-b - root) / (2 * a)) - 1;
            const double high = std::ceil((-b + root) / (2 * a)) + 1;
            // Kept to the box (a failed root gives the whole row of it).
            const int l_low = !(low > -lmax) ? -lmax
                              : low > lmax   ? lmax + 1
                                             : static_cast<int>(low);
            const int l_high = !(high < lmax) ? lmax
                               : high < -lmax ? -lmax - 1
                                              : static_cast<int>(high);
            for (int l = l_low; l <= l_high; ++l) {
                const gemmi::Op::Miller m{h, k, l};
                if ((h == 0 && k == 0 && l == 0) || !impl.asu.is_in(m))
                    continue;
                const double s = cell.calculate_1_d2(m);
                if (s > limit || impl.ops.is_systematically_absent(m))
                    continue;
                visit(s, impl.ops.is_reflection_centric(m));
            }
        }
}

std::size_t PossibleReflections::size() const {
    std::size_t n = 0;
    for_each([&n](double, bool) { ++n; });
    return n;
}

std::vector<double> Symmetry::shell_limits(const std::vector<double>& inv_d2, int shells) const {
    if (inv_d2.empty() || shells < 1)
        return {};
    gemmi::Binner binner;
    binner.setup_from_1_d2(shells, gemmi::Binner::Method::Dstar3, std::vector<double>(inv_d2),
                           &impl_->cell);
    std::vector<double> limits = binner.limits;
    // The binner leaves the last shell open; the data end at their largest 1/d^2.
    limits.back() = *std::max_element(inv_d2.begin(), inv_d2.end());
    return limits;
}

} // namespace komavil::reduction
