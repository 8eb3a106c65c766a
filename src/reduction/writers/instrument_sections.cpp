/*
 * Formats three text sections of the run report: the measured 2theta against the 2theta computed
 * from the cell, the figures of a file that gives a wavelength per reflection, and the averaged
 * flipping ratios. Each section takes figures already computed and writes them into a string
 * stream. The fixed helper writes every fixed-width number, and a dash where a figure is not
 * finite. A section ends early where the figures after that point would have no data behind them.
 */
#include "reduction/writers/instrument_sections.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace komavil::reduction {

namespace {

// F(width.decimals), or a dash where the figure is not defined.
std::string fixed(double v, int width, int decimals) {
    char buf[64];
    if (!std::isfinite(v))
        std::snprintf(buf, sizeof buf, "%*s", width, "-");
    else
        std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
    // No sign on a value that rounds to zero.
    std::string s = buf;
    // Clears the sign of a finite value that prints as zero: -0.0004 at three decimals prints as
    // "-0.000" and becomes " 0.000". A non-finite value keeps its dash.
    if (const auto minus = s.find('-'); std::isfinite(v) && minus != std::string::npos &&
                                        s.find_first_of("123456789") == std::string::npos)
        s.replace(minus, 1, " ");
    return s;
}

std::string trimmed(double v, int decimals) {
    // A width of 1 lets the number take only the room it needs. The strip removes the blank that a
    // cleared sign leaves, so -0.04 with one decimal gives "0.0".
    const std::string s = fixed(v, 1, decimals);
    return s.substr(s.find_first_not_of(' '));
}

std::string index_text(const std::array<double, 3>& hkl) {
    std::string s;
    for (double x : hkl)
        s += x == std::round(x) ? fixed(x, 5, 0) : fixed(x, 9, 3);
    return s;
}

const char* measured_from(int code) {
    // Layout codes 2, 3 and 7 each name their own source; every other code is read as a Theta
    // column that is doubled.
    switch (code) {
    case 2:
        return "from Gamma and Nu, cos 2theta = cos gamma cos nu (normal beam)";
    case 3:
        return "the 2Theta column";
    case 7:
        return "the 2Theta column, each reflection at its own Lambda";
    default:
        return "twice the Theta column";
    }
}

} // namespace

std::string two_theta_section(const TwoThetaCheck& c, const Layout& layout) {
    std::ostringstream out;
    out << "\nMeasured 2theta against the cell\n";
    out << "  Measured 2theta:       " << measured_from(layout.code) << '\n';
    // Without a wavelength nothing was compared, so only the source of the measured value is
    // named.
    if (!c.made) {
        out << "  The check cannot be made: the job gives no wavelength (WAVE).\n";
        return out.str();
    }
    out << "  Computed 2theta:       from the indices after the transformation, the cell and\n"
           "                         "
        << (layout.code == 7 ? "the reflection's Lambda" : "the job's wavelength") << '\n';
    out << "  Reflections compared:  " << c.checked << " (none is rejected for this check)\n";
    if (c.no_wavelength > 0)
        out << "  Not compared:          " << c.no_wavelength
            << " with a Lambda that is not positive\n";
    if (c.beyond_sphere > 0)
        out << "  Beyond reach:          " << c.beyond_sphere
            << " whose computed sin(theta) exceeds 1 for their wavelength,\n"
               "                         the first on line "
            << c.first_beyond_line << ": the cell (or the wavelength) cannot be right\n";
    // With nothing compared, the means and the table would have no data, so the section ends after
    // the counts.
    if (c.checked == 0)
        return out.str();
    out << "  Mean difference:       " << fixed(c.mean_difference, 8, 3)
        << " degrees (measured - computed)\n";
    out << "  Mean |difference|:     " << fixed(c.mean_absolute, 8, 3) << " degrees\n";
    out << "  Largest |difference|:  " << fixed(c.largest, 8, 3) << " degrees\n";
    std::string label = "  More than " + trimmed(two_theta_limit, 1) + " degrees:";
    // Padded to 25 columns, the width of the other labels, with at least one blank after a longer
    // label so the count never touches it.
    label.resize(std::max<std::size_t>(label.size() + 1, 25), ' ');
    out << label << c.above_limit << '\n';
    if (c.above_limit > 0 || c.beyond_sphere > 0)
        out << "  A wrong cell, wavelength or index transformation (TRANSF) shows here first.\n";
    // Layouts 3 and 7 carry no numor, so the column is left out of both the header and the rows.
    const bool numor = layout.code != 3 && layout.code != 7;
    out << "  The largest differences (h, k, l, lambda, 2theta measured, computed, difference, "
           "line"
        << (numor ? ", numor" : "") << "):\n";
    for (const TwoThetaDifference& d : c.worst) {
        out << "  " << index_text(d.hkl) << fixed(d.lambda, 9, 4) << fixed(d.measured, 10, 3)
            << fixed(d.computed, 10, 3) << fixed(d.measured - d.computed, 10, 3)
            << fixed(d.line, 8, 0);
        if (numor)
            out << "  " << d.numor;
        out << '\n';
    }
    return out.str();
}

std::string wavelength_section(const WavelengthFigures& w) {
    std::ostringstream out;
    out << "\nWavelengths (a wavelength per reflection)\n";
    out << "  Lambda:                " << trimmed(w.lambda.min, 4) << " to "
        << trimmed(w.lambda.max, 4) << " A\n";
    out << "  Theta range:           " << trimmed(w.theta_min, 3) << " to "
        << trimmed(w.theta_max, 3) << " degrees, each observation at its own wavelength\n";
    out << "  sin(theta)/lambda max: " << trimmed(w.stol_max, 4)
        << " 1/A, 1/(2 d-min): the resolution, whatever the wavelength\n";
    out << "  Absorption column:     " << trimmed(w.absorption.min, 4) << " to "
        << trimmed(w.absorption.max, 4) << "   reported only: not applied to the intensities\n";
    out << "  Tbar column:           " << trimmed(w.tbar.min, 4) << " to " << trimmed(w.tbar.max, 4)
        << "   reported only: not applied to the intensities\n";
    out << "  R_int by wavelength, in ranges of about equal counts of the observations merged\n"
           "  (at least "
        << observations_per_range << " each, at most " << max_ranges
        << " ranges; one wavelength is never split);\n"
           "  each observation against the mean of its whole group:\n";
    out << "    lambda from        to     Obs  In groups     R_int\n";
    // One row per range as WavelengthFigures holds them. The counts go through fixed as whole
    // numbers so that the columns line up under the header.
    for (const WavelengthRange& r : w.ranges)
        out << "  " << fixed(r.lambda_min, 12, 4) << fixed(r.lambda_max, 10, 4)
            << fixed(static_cast<double>(r.observations), 8, 0)
            << fixed(static_cast<double>(r.in_groups), 11, 0) << fixed(r.r_int, 10, 4) << '\n';
    return out.str();
}

std::string flipping_ratio_section(const FlippingRatios& f,
                                   const std::vector<Reflection>& reflections) {
    std::ostringstream out;
    out << "\nFlipping ratios\n"
           "  Repeated measurements of one h k l (after the transformation) are averaged with\n"
           "  weights w = 1/sigma^2: <R> = sum w R / sum w. Symmetry equivalents are not merged:\n"
           "  the polarised beam and the field break the crystal's symmetry in general.\n"
           "  sigma(<R>) = sigma_int max(1, sqrt(chi2 / (n - 1))), the larger of the internal\n"
           "  sigma_int = (sum w)^-1/2 and the one the scatter of the repeats gives, where\n"
           "  chi2 = sum w (R - <R>)^2.\n";
    out << "  Measurements:          " << f.observations << '\n';
    out << "  Unique h k l:          " << f.ratios.size() << '\n';
    out << "  Measured more than once: " << f.repeated << " h k l, " << f.in_repeats
        << " measurements\n";
    // With no index measured twice there is no scatter, so the agreement figures and the worst
    // list are skipped.
    if (f.repeated == 0)
        return out.str();
    out << "  Weighted R of repeats: " << fixed(f.weighted_r, 8, 4)
        << "   sqrt(sum w (R - <R>)^2 / sum w R^2)\n";
    out << "  chi2 / (n - 1):        " << fixed(f.chi2_per_degree, 8, 2)
        << "   over the repeats; near 1 when the sigmas are right\n";
    out << "  The worst agreement (h, k, l, <R>, sigma, n, chi2 / (n - 1)), each with its\n"
           "  measurements (R, sigma, line):\n";
    for (std::size_t i : f.worst) {
        // Each entry of worst is an index into ratios, not the averaged ratio itself.
        const AveragedRatio& a = f.ratios[i];
        out << "  " << fixed(a.hkl[0], 5, 0) << fixed(a.hkl[1], 5, 0) << fixed(a.hkl[2], 5, 0)
            << fixed(a.ratio, 10, 4) << fixed(a.sigma, 10, 4) << fixed(a.count, 5, 0)
            << fixed(a.chi2 / (a.count - 1), 10, 2) << '\n';
        // Every reflection is scanned for each listed index and matched on its rounded indices.
        // The cost grows as the length of the worst list times the number of reflections, and the
        // measurements print in the order of reflections.
        for (const Reflection& r : reflections) {
            if (std::lround(r.hkl[0]) == a.hkl[0] && std::lround(r.hkl[1]) == a.hkl[1] &&
                std::lround(r.hkl[2]) == a.hkl[2])
                out << "      " << fixed(r.intensity, 10, 4) << fixed(r.sigma, 10, 4) << "  "
                    << r.line << '\n';
        }
    }
    return out.str();
}

} // namespace komavil::reduction
