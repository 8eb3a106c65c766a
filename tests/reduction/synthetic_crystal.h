// Synthetic diffraction data of a small random structure in a space group: structure factors
// from gemmi's symmetry operations and IT92 form factors, each unique reflection measured a
// few times at random equivalents, with a measurement error, and with the faults of real data
// on request (residual intensity in absences, half-wavelength contamination, sigmas too small,
// a twin, a heavy atom on a special position, zones not measured). Fixed seeds: a case that
// fails is rerun as it was.
#pragma once

#include "reduction/symmetry_check/analysis.h"

#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <gemmi/it92.hpp>
#include <gemmi/symmetry.hpp>
#include <gemmi/unitcell.hpp>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace komavil::testing_crystal {

using reduction::CellParameters;
using reduction::IndexedObservation;
using reduction::Miller;

struct Atom {
    gemmi::El element = gemmi::El::C;
    double x = 0, y = 0, z = 0;
};

struct Crystal {
    Crystal(std::string g, const CellParameters& c, double d = 0.9, unsigned s = 1)
        : group(std::move(g)), cell(c), d_min(d), seed(s) {}
    std::string group; // a name gemmi knows, "P 1 21 1"
    CellParameters cell;
    double d_min = 0.9;
    unsigned seed = 1;
    int light_atoms = 10;      // C, N, O at random places in the asymmetric unit
    std::vector<Atom> special; // added as given, e.g. a heavy atom on an inversion centre
    double multiplicity = 3;   // mean observations of each unique reflection
    double i_over_sigma = 0;   // <I> / sigma of the counting error; 0: 300
    double relative_error = 0.03;
    double sigma_scale = 1; // sigmas reported as this share of the true error
    // Residual intensity in the absences of screw axes and glide planes: this share of the mean
    // intensity at their resolution, times an exponential draw (multiple diffraction, which
    // concentrates in axial rows and zones, and the tails of neighbours). The integral
    // absences of a centring keep none.
    double residual = 0;
    double half_wavelength = 0;                   // I(h) gains this share of I(2h)
    std::array<std::array<int, 3>, 3> twin_law{}; // h_2 = M h
    double twin_fraction = 0;
    std::function<bool(const Miller&)> measured; // empty: every reflection
};

// Structure factors of the atoms and all their images under the group; an atom on a special
// position counts once per distinct image.
class StructureFactors {
public:
    StructureFactors(const gemmi::SpaceGroup& sg, const gemmi::UnitCell& cell,
                     const std::vector<Atom>& atoms, double b_iso)
        : cell_(cell), b_(b_iso) {
        const gemmi::GroupOps ops = sg.operations();
        for (const Atom& a : atoms) {
            std::vector<gemmi::Fractional> images;
            for (const gemmi::Op& op : ops.all_ops_sorted()) {
                const std::array<double, 3> image = op.apply_to_xyz({a.x, a.y, a.z});
                const gemmi::Fractional f =
                    gemmi::Fractional(image[0], image[1], image[2]).wrap_to_unit();
                bool seen = false;
                for (const gemmi::Fractional& g : images) {
                    gemmi::Fractional d = f - g;
                    d = {d.x - std::round(d.x), d.y - std::round(d.y), d.z - std::round(d.z)};
                    seen = seen || d.length_sq() < 1e-8;
                }
                if (!seen)
                    images.push_back(f);
            }
            sites_.push_back({a.element, images});
        }
    }

    double intensity(const Miller& h) const {
        const double stol2 = cell_.calculate_1_d2({h[0], h[1], h[2]}) / 4;
        std::complex<double> f = 0;
        for (const auto& [element, images] : sites_) {
            const double fa =
                gemmi::IT92<double>::get(element).calculate_sf(stol2) * std::exp(-b_ * stol2);
            for (const gemmi::Fractional& x : images)
                f += fa * std::polar(1.0, 2 * M_PI * (h[0] * x.x + h[1] * x.y + h[2] * x.z));
        }
        return std::norm(f);
    }

private:
    gemmi::UnitCell cell_;
    double b_;
    std::vector<std::pair<gemmi::El, std::vector<gemmi::Fractional>>> sites_;
};

inline std::vector<IndexedObservation> synthesize(const Crystal& c) {
    const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_name(c.group);
    if (!sg)
        throw std::runtime_error("no group " + c.group);
    const gemmi::GroupOps ops = sg->operations();
    const gemmi::UnitCell cell(c.cell.a, c.cell.b, c.cell.c, c.cell.alpha, c.cell.beta,
                               c.cell.gamma);
    std::mt19937 random(c.seed);
    std::uniform_real_distribution<double> uniform;
    std::normal_distribution<double> unit;
    std::exponential_distribution<double> exponential(1);

    std::vector<Atom> atoms = c.special;
    const gemmi::El light[] = {gemmi::El::C, gemmi::El::N, gemmi::El::O};
    for (int i = 0; i < c.light_atoms; ++i)
        atoms.push_back({light[i % 3], uniform(random), uniform(random), uniform(random)});
    const StructureFactors sf(*sg, cell, atoms, 2.5);

    // The unique reflections of the Laue class within the sphere, absences included.
    const gemmi::ReciprocalAsu asu(sg);
    const double max_inv_d2 = 1 / (c.d_min * c.d_min);
    std::vector<Miller> unique;
    const int hmax = static_cast<int>(c.cell.a / c.d_min) + 2;
    const int kmax = static_cast<int>(c.cell.b / c.d_min) + 2;
    const int lmax = static_cast<int>(c.cell.c / c.d_min) + 2;
    for (int h = -hmax; h <= hmax; ++h)
        for (int k = -kmax; k <= kmax; ++k)
            for (int l = -lmax; l <= lmax; ++l)
                if ((h || k || l) && asu.is_in({h, k, l}) &&
                    cell.calculate_1_d2({h, k, l}) <= max_inv_d2)
                    unique.push_back({h, k, l});

    // Mean intensity by resolution, for the scale of errors and residuals: 20 shells.
    std::vector<double> true_i(unique.size());
    double mean = 0;
    for (std::size_t i = 0; i < unique.size(); ++i) {
        true_i[i] = ops.is_systematically_absent({unique[i][0], unique[i][1], unique[i][2]})
                        ? 0
                        : sf.intensity(unique[i]);
        mean += true_i[i] / static_cast<double>(unique.size());
    }
    const double scale = 1000 / mean; // <I> = 1000
    constexpr int shells = 20;
    std::array<double, shells> shell_sum{}, shell_count{};
    auto shell_of = [&](const Miller& h) {
        const double s = cell.calculate_1_d2({h[0], h[1], h[2]}) / max_inv_d2;
        return std::min(shells - 1, static_cast<int>(std::pow(s, 1.5) * shells));
    };
    for (std::size_t i = 0; i < unique.size(); ++i)
        if (true_i[i] > 0) {
            shell_sum[shell_of(unique[i])] += true_i[i] * scale;
            shell_count[shell_of(unique[i])] += 1;
        }
    auto shell_mean = [&](const Miller& h) {
        const int s = shell_of(h);
        return shell_count[s] > 0 ? shell_sum[s] / shell_count[s] : 1000.0;
    };
    auto intensity_of = [&](const Miller& h) {
        if (ops.is_systematically_absent({h[0], h[1], h[2]}))
            return 0.0;
        return sf.intensity(h) * scale;
    };

    const double counting = 1000 / (c.i_over_sigma > 0 ? c.i_over_sigma : 300);
    std::poisson_distribution<int> extra(std::max(c.multiplicity - 1, 0.0));
    std::vector<IndexedObservation> out;
    const std::vector<gemmi::Op>& rotations = ops.sym_ops;
    for (std::size_t u = 0; u < unique.size(); ++u) {
        const Miller& base = unique[u];
        gemmi::GroupOps lattice = ops;
        lattice.sym_ops = {gemmi::Op::identity()};
        const bool absent = ops.is_systematically_absent({base[0], base[1], base[2]}) &&
                            !lattice.is_systematically_absent({base[0], base[1], base[2]});
        double truth = true_i[u] * scale;
        if (absent && c.residual > 0)
            truth = c.residual * shell_mean(base) * exponential(random);
        const int count = 1 + extra(random);
        for (int n = 0; n < count; ++n) {
            const gemmi::Op& op = rotations[random() % rotations.size()];
            const auto m = op.apply_to_hkl({base[0], base[1], base[2]});
            Miller h{m[0], m[1], m[2]};
            if (random() % 2)
                h = {-h[0], -h[1], -h[2]};
            if (c.measured && !c.measured(h))
                continue;
            double i = truth;
            if (c.twin_fraction > 0) {
                const auto& t = c.twin_law;
                const Miller h2{t[0][0] * h[0] + t[0][1] * h[1] + t[0][2] * h[2],
                                t[1][0] * h[0] + t[1][1] * h[1] + t[1][2] * h[2],
                                t[2][0] * h[0] + t[2][1] * h[1] + t[2][2] * h[2]};
                i = (1 - c.twin_fraction) * i + c.twin_fraction * intensity_of(h2);
            }
            if (c.half_wavelength > 0)
                i += c.half_wavelength * intensity_of({2 * h[0], 2 * h[1], 2 * h[2]});
            const double sigma = std::hypot(counting, c.relative_error * i);
            out.push_back({h, i + sigma * unit(random), sigma * c.sigma_scale});
        }
    }
    return out;
}

} // namespace komavil::testing_crystal
