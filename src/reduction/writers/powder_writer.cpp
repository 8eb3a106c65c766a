/*
 * Builds the text of NAME.pow from merged reflections. Each reflection is keyed by its Laue orbit
 * representative, so members of one orbit (such as Friedel mates merged apart) fold into a single
 * PowderLine. Their intensities are combined with relative inverse-variance weights. The lines are
 * then sorted by ascending 1/d^2 (largest d first) and written after a header of job, cell, space
 * group and wavelength.
 */
#include "reduction/writers/powder_writer.h"

#include "reduction/twin/twin_law.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace komavil::reduction {

namespace {

// One output line per orbit; hkl, multiplicity, 1/d^2 and the starting intensity and sigma come
// from the orbit's first merged reflection.
struct PowderLine {
    Miller hkl{};
    int multiplicity = 0;
    double inv_d2 = 0;
    double reference_sigma = 0; // the weights are (reference_sigma / sigma)^2
    double weight = 0;          // sum of the weights
    double weighted_i = 0;      // sum of w I
    double intensity = 0, sigma = 0;
};

} // namespace

// Counts distinct images of hkl under the matrices, with a linear search for duplicates. With
// identity and inversion only, a general hkl gives 2 and 000 gives 1.
int multiplicity(const Miller& hkl, const std::vector<IndexMatrix>& laue) {
    std::vector<Miller> images;
    for (const IndexMatrix& r : laue) {
        const Miller m = rotate(r, hkl);
        if (std::find(images.begin(), images.end(), m) == images.end())
            images.push_back(m);
    }
    return static_cast<int>(images.size());
}

std::string powder_file(const std::string& code, const JobParams& p,
                        const std::vector<MergedReflection>& merged,
                        const std::vector<IndexMatrix>& laue) {
    std::vector<PowderLine> lines;
    std::map<Miller, std::size_t> where;
    for (const MergedReflection& m : merged) {
        const Miller orbit = representative(m.hkl, laue);
        // fresh is true only for the orbit's first member, whose index is lines.size() before the
        // push.
        auto [it, fresh] = where.emplace(orbit, lines.size());
        if (fresh) {
            PowderLine l;
            l.hkl = m.hkl;
            l.multiplicity = multiplicity(m.hkl, laue);
            l.inv_d2 = m.inv_d2;
            l.intensity = m.intensity;
            l.sigma = m.sigma;
            lines.push_back(l);
        }
        PowderLine& l = lines[it->second];
        // Weights relative to the line's first sigma, rescaled so that the largest stays 1:
        // 1/sigma^2 itself leaves the range of a double for a sigma of 1e-160.
        if (fresh)
            l.reference_sigma = m.sigma;
        // Example: reference sigma 2, new sigma 1 gives q=2, w=4. The old weight 1 drops to 0.25,
        // the reference becomes 1 and w becomes 1, for a total of 1.25 and sigma 1/sqrt(1.25).
        const double q = l.reference_sigma / m.sigma;
        double w = q * q;
        if (w > 1) {
            l.weight /= w;
            l.weighted_i /= w;
            l.reference_sigma = m.sigma;
            w = 1;
        }
        l.weight += w;
        l.weighted_i += w * m.intensity;
        // A line with one member keeps its own intensity and sigma.
        if (!fresh && l.weight > 0) {
            l.intensity = l.weighted_i / l.weight;
            l.sigma = l.reference_sigma / std::sqrt(l.weight);
        }
    }
    // Reflections with equal 1/d^2 keep their input order.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const PowderLine& a, const PowderLine& b) { return a.inv_d2 < b.inv_d2; });

    std::string out;
    char buf[256];
    out += "# " + code + ".pow: powder list of the job " + code;
    if (!p.title.empty())
        out += ", " + p.title.str();
    out += '\n';
    std::snprintf(buf, sizeof buf, "# cell %.6f %.6f %.6f %.4f %.4f %.4f  space group %s", p.cel[0],
                  p.cel[1], p.cel[2], p.ang[0], p.ang[1], p.ang[2], p.spgr.c_str());
    out += buf;
    if (p.wave_given) {
        std::snprintf(buf, sizeof buf, "  wavelength %.5f\n", p.wavel);
        out += buf;
    } else {
        out += "  wavelength not given: no 2theta\n";
    }
    out += "#    h    k    l mult          d    2theta           <I>         sigma\n";
    for (const PowderLine& l : lines) {
        const double d = l.inv_d2 > 0 ? 1 / std::sqrt(l.inv_d2) : 0;
        std::snprintf(buf, sizeof buf, "%6d%5d%5d%5d%11.5f", l.hkl[0], l.hkl[1], l.hkl[2],
                      l.multiplicity, d);
        out += buf;
        // Bragg's law gives sin(theta) = lambda/(2d). The value 2 stands in when there is no
        // wavelength or d is 0, so it prints "?", as does any s above 1.
        const double s = p.wave_given && d > 0 ? p.wavel / (2 * d) : 2;
        if (s <= 1)
            std::snprintf(buf, sizeof buf, "%10.4f", 2 * std::asin(s) * 180 / M_PI);
        else
            std::snprintf(buf, sizeof buf, "%10s", "?");
        out += buf;
        std::snprintf(buf, sizeof buf, "%14.4f%14.4f\n", l.intensity, l.sigma);
        out += buf;
    }
    return out;
}

} // namespace komavil::reduction
