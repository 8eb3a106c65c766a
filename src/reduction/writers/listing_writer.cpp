/*
 * Builds the text of the listing, NAME.out, from the job as read, its layout and the finished
 * reduction. listing_file streams every section into one string stream in a fixed order: the job
 * as understood, the reflection counts, and, only for a merging run, symmetry, absences, the
 * symmetry check, the merging figures, shells, resolution limits, inconsistent groups, the twin
 * and magnetic sections. After these come the instrument and flipping-ratio sections, options read
 * but not applied, the caller's note, the first rejected lines and the stage times. The helpers in
 * the anonymous namespace only read the reduction; they set numbers in fixed columns and write a
 * dash or words where a figure is not finite.
 */
#include "reduction/statistics/resolution_limit.h"
#include "reduction/symmetry_check/symmetry_report.h"
#include "reduction/transform.h"
#include "reduction/writers/instrument_sections.h"
#include "reduction/writers/magnetic_sections.h"
#include "reduction/writers/twin_sections.h"
#include "reduction/writers/writers.h"
#include "support/number_format.h"
#include "support/text.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace komavil::reduction {

namespace {

// Bounds how many rejected lines listing_file quotes; anything beyond it is reported only as a
// count taken from rejected_count.
constexpr int shown_lines = 10; // lines of each kind quoted in the listing

std::string yes_no(bool b) {
    return b ? "yes" : "no";
}

// F(width.decimals), or a dash where the figure is not defined. A value too wide for its column
// is written whole after one blank, so that the columns of a table never run together.
std::string fixed(double v, int width, int decimals) {
    // A NaN or infinite figure becomes width - 1 blanks and a dash, so the dash sits in the
    // column's last place: width 8 gives seven blanks and "-".
    if (!std::isfinite(v))
        return std::string(static_cast<std::size_t>(width - 1), ' ') + "-";
    std::string s = format_fixed(v, width, decimals);
    // Retries one column wider at a time until the text begins with a blank, so a figure too wide
    // for its column still has a blank before it and is never run into its neighbour.
    for (int w = width + 1; s.front() != ' '; ++w)
        s = format_fixed(v, w, decimals);
    return s;
}

// A figure of the overall list: F(width.decimals), or words where it could not be computed
// (no group to take it from, or sums beyond the range of a double).
std::string figure(double v, int width, int decimals) {
    // The words begin with a blank so that they stand apart from the label; callers that want no
    // leading blank pass the result through ltrim.
    if (!std::isfinite(v))
        return " not computed";
    return format_fixed(v, width, decimals);
}

// Same rule as the intensity file's integers: right-aligned in width, or whole after a single
// blank when longer, e.g. 1234567 in width 6 gives " 1234567".
std::string integer(long v, int width) {
    const std::string s = std::to_string(v);
    return std::string(s.size() < static_cast<std::size_t>(width) ? width - s.size() : 1, ' ') + s;
}

// Takes a fraction, not a percentage: 0.9873 in width 6 gives "  98.7"; a non-finite fraction gets
// the dash from fixed.
std::string percent(double fraction, int width) {
    return fixed(100 * fraction, width, 1);
}

// Three components at F12.4 each, with no separator: the width leaves blanks in front of ordinary
// values.
std::string vector_text(const Vec3& v) {
    std::string s;
    for (float x : v)
        s += format_fixed(x, 12, 4);
    return s;
}

// The label heads the first row only; the other two rows begin with as many blanks as the label
// has characters, so the three rows of numbers line up.
void write_matrix(std::ostream& out, std::string_view label, const Mat3& m) {
    for (std::size_t i = 0; i < 3; ++i) {
        out << (i == 0 ? label : std::string(label.size(), ' '));
        for (float x : m[i])
            out << format_fixed(x, 12, 4);
        out << '\n';
    }
}

// Indices that the equivalence found whole.
Miller whole(const std::array<double, 3>& hkl) {
    // Rounds each index to the nearest integer; used only for indices the equivalence has already
    // found whole, so the rounding removes only floating-point noise.
    return {static_cast<int>(std::lround(hkl[0])), static_cast<int>(std::lround(hkl[1])),
            static_cast<int>(std::lround(hkl[2]))};
}

// The same "line N: reason | text" form as the lines of the rejection file, so a quoted line can
// be found there by searching.
std::string rejected_text(const RejectedLine& r) {
    return "line " + std::to_string(r.line) + ": " + r.reason + " | " + r.text;
}

// Echoes the job parameters as they were read, with "not given" in place of any value the job left
// out.
void write_job(std::ostream& out, const std::string& code, const JobParams& p,
               const Layout& layout) {
    out << "The job as understood\n";
    out << "  Job file:            " << code << ".kvl\n";
    out << "  Title:               " << p.title.str() << '\n';
    out << "  Output name:         " << p.file_out.str() << '\n';
    out << "  Reflection file:     " << p.file_dat.str() << '\n';
    out << "  Layout (HKL_T):      " << layout.code << ": " << layout.description << '\n';
    if (p.cell_given)
        out << "  Cell:                " << cell_text(p.cel, p.ang) << '\n';
    else
        out << "  Cell:                not given\n";
    out << "  Space group:         " << (p.spgr.empty() ? "not given" : p.spgr.str()) << '\n';
    out << "  Wavelength:          " << (p.wave_given ? ltrim(wave_text(p.wavel)) : "not given")
        << '\n';
    if (p.transf_ind) {
        write_matrix(out, "  Index transformation:", p.transhkl);
        bool changed = false;
        // exact_fractions sets changed when it took the four-decimal matrix for exact fractions
        // (such as thirds); only then are those fractions shown below the matrix.
        const ExactMatrix exact = exact_fractions(p.transhkl, changed);
        if (changed)
            out << "                       taken as the exact fractions " << fraction_text(exact)
                << "\n                       (the job file keeps four decimals)\n";
    } else
        out << "  Index transformation: none\n";
    out << "  Scale factor:        "
        << (p.scale_given ? std::string(ltrim(rtrim(scale_text(p.scal_fact)))) : "1 (not given)")
        << '\n';
    out << "  Friedel law:         " << (p.Friedel ? "holds" : "does not hold (NFRDL)") << '\n';
    if (p.eps_given)
        out << "  EPSIL:               " << ltrim(format_fixed(p.epsg, 12, 4)) << '\n';
    if (p.prop) {
        out << "  Propagation vector:" << vector_text(p.kv) << '\n';
        out << "  K-domain averaging:  " << yes_no(p.domain) << '\n';
    }
    // The powder file name falls back to the job code when no output name was given.
    out << "  Powder output:       "
        << (p.powder ? "asked for; written to " + (p.file_out.empty() ? code : p.file_out.str()) +
                           ".pow (when the reflections are merged)"
                     : std::string("no"))
        << '\n';
    if (p.twinned) {
        out << "  Twin law:            " << p.twin_name.str() << " (type " << p.itwin << ", "
            << p.nmat << " domain" << (p.nmat == 1 ? "" : "s") << ")\n";
        out << "  Diffractometer:      " << p.machine.str() << '\n';
        if (p.iSPg)
            out << "  Twin space group:    " << p.twin_SpG.str() << '\n';
        // The twin matrices are stored from index 1, and the count printed is capped at nmax. The
        // padding keeps "Domain 9  " and "Domain 10 " the same length, so the matrix columns line
        // up.
        for (int k = 1; k <= std::min(p.nmat, nmax); ++k)
            write_matrix(out, "  Domain " + std::to_string(k) + (k < 10 ? "  " : " "),
                         p.twin[static_cast<std::size_t>(k)]);
    }
}

// Called only for a merging run; it reports the group the reduction used and says which operations
// decide the equivalents.
void write_symmetry(std::ostream& out, const Reduction& r) {
    const SpaceGroupInfo& g = r.group;
    out << "\nSymmetry\n";
    out << "  Space group:         " << g.name << " (No. " << g.number << "; Hall " << g.hall
        << ")\n";
    out << "  Crystal system:      " << g.crystal_system << '\n';
    out << "  Point group:         " << g.point_group << '\n';
    out << "  Laue class:          " << g.laue_class << '\n';
    out << "  Centring:            " << g.centring << '\n';
    out << "  Centrosymmetric:     " << yes_no(g.centrosymmetric) << '\n';
    out << "  Friedel mates:       ";
    // Three cases: with Friedel's law the Laue class decides; with NFRDL in a centrosymmetric
    // group the mates are equivalents anyway; otherwise only the point group applies, and each
    // mate stays apart.
    if (r.friedel_law)
        out << "merged: equivalents are those of the Laue class " << g.laue_class << '\n';
    else if (g.centrosymmetric)
        out << "merged: NFRDL is given, but the group is centrosymmetric, so every Friedel\n"
               "                       mate is also a symmetry equivalent\n";
    else
        out << "kept apart (NFRDL): equivalents are those of the point group " << g.point_group
            << ";\n"
            << "                       a centric reflection is its own mate\n";
    // Each rough fit of the cell to the crystal system gets its own warning line.
    for (const std::string& w : r.cell_warnings)
        out << "  Warning: the cell fits the crystal system only roughly: " << w << '\n';
}

// Counts of lines read, rejected and kept or merged, with notes on how the file ended and on any
// doubt about the layout.
void write_counts(std::ostream& out, const Layout& layout, const Reduction& r) {
    const ReflectionData& data = r.data;
    out << "\nReflections\n";
    out << "  Read:     " << data.lines_read << '\n';
    // With a propagation vector the absences are merged, not among the rejected.
    const bool absences_kept = r.magnetic.has_value();
    // Without a propagation vector the absences sit inside rejected_count and are reported on
    // their own line below, so they are taken off here; e.g. 120 rejected, 20 of them absences,
    // shows 100.
    out << "  Rejected: " << r.rejected_count - (absences_kept ? 0 : r.absence_count);
    std::vector<std::string> parts;
    if (r.unreadable > 0)
        parts.push_back(std::to_string(r.unreadable) + " unreadable");
    if (r.not_whole > 0)
        parts.push_back(std::to_string(r.not_whole) +
                        " with indices not whole after the transformation");
    if (r.no_sigma > 0)
        parts.push_back(std::to_string(r.no_sigma) + " with a sigma not positive");
    if (r.too_large > 0)
        parts.push_back(std::to_string(r.too_large) +
                        " with an intensity or sigma too large to merge");
    if (r.not_mergeable > 0)
        parts.push_back(std::to_string(r.not_mergeable) + " that cannot be merged");
    if (r.beyond_reach > 0)
        parts.push_back(std::to_string(r.beyond_reach) + " beyond the wavelength's reach");
    // The breakdown is written when there are two or more causes, or a single cause other than
    // unreadable lines; a lone unreadable count is left as the plain figure.
    if (parts.size() > 1 || (parts.size() == 1 && r.unreadable == 0)) {
        out << " (";
        for (std::size_t i = 0; i < parts.size(); ++i)
            out << (i > 0 ? ", " : "") << parts[i];
        out << ")";
    }
    out << '\n';
    // A merging run reports absences, observations used and unique reflections; any other run
    // reports only how many reflections it kept.
    if (r.merging) {
        out << "  Systematically absent: " << r.absence_count
            << (absences_kept ? " (merged: the job has a propagation vector)" : "") << '\n';
        out << "  Observations used:     " << r.observations_used
            << (absences_kept ? " (read, less those rejected)\n"
                              : " (read, less those rejected and the absences)\n");
        out << "  Unique reflections:    " << r.merged.reflections.size() << '\n';
    } else {
        out << "  Kept:     " << data.reflections.size() << '\n';
    }
    // Only layout 0 ends its data at a line h = k = l = 0, so only there are the end line and a
    // possibly cut-short file reported.
    if (layout.code == 0) {
        if (data.end_line > 0) {
            out << "  The data end at line " << data.end_line << " (h = k = l = 0)";
            if (data.lines_after_end > 0)
                out << "; " << data.lines_after_end << " line"
                    << (data.lines_after_end == 1 ? "" : "s") << " after it not read";
            out << ".\n";
        } else
            out << "  The file has no line h = k = l = 0; it was read to its end.\n";
        if (data.may_be_cut_short)
            out << "  Warning: " << cut_short_warning(data) << ".\n";
    }
    if (!r.layout_doubt.empty())
        out << "  Warning: " << r.layout_doubt << '\n';
}

// The merging rule, then the figures of the whole data set, each right-aligned in width 8, with
// words wherever figure finds it not finite.
void write_overall(std::ostream& out, const JobParams& p, const Reduction& r) {
    const Figures& f = r.statistics.overall;
    out << "\nMerging\n"
           "  Equivalents are averaged with the weights of the widely used small-molecule\n"
           "  refinement program: w = I/sigma^2 when I > 3 sigma, otherwise 3/sigma;\n"
           "  <I> = sum w I / sum w; sigma(<I>) = max(sigma_int, sigma_ext), where\n"
           "  sigma_int = (sum 1/sigma^2)^-1/2 and sigma_ext = sum |I - <I>| / (n sqrt(n-1)).\n"
           "  No observation is rejected as an outlier.\n";
    out << "\nOverall figures" << (r.magnetic ? " (nuclear reflections, m = 0)" : "") << '\n';
    out << "  R_int:                 " << figure(f.r_int, 8, 4)
        << "   sum |I - <I>| / sum I, groups of more than one\n";
    out << "  R_sigma:               " << figure(f.r_sigma, 8, 4)
        << "   sum sigma(<I>) / sum <I>\n";
    out << "  Resolution:            " << figure(f.d_max, 8, 4) << " to "
        << ltrim(figure(f.d_min, 8, 4)) << " A\n";
    // Layout 7 carries a wavelength on each observation, so its theta range comes from the
    // wavelength figures; otherwise the single wavelength of the job is used, when one was given.
    if (r.wavelengths) {
        out << "  Theta range:           " << figure(r.wavelengths->theta_min, 8, 3) << " to "
            << ltrim(figure(r.wavelengths->theta_max, 8, 3))
            << " degrees, each observation at its own wavelength\n";
    } else if (p.wave_given) {
        // theta_degrees takes 1/d^2, and the smallest d gives the largest theta: with d_min 0.8 A
        // it receives 1.5625.
        const double theta_max = theta_degrees(1 / (f.d_min * f.d_min), p.wavel);
        const double theta_min = theta_degrees(1 / (f.d_max * f.d_max), p.wavel);
        out << "  Theta range:           " << figure(theta_min, 8, 3) << " to "
            << ltrim(figure(theta_max, 8, 3)) << " degrees\n";
    } else {
        out << "  Theta range:           not known (no wavelength given)\n";
    }
    // A possible count of zero means the asymmetric unit to d-min was too large to enumerate, not
    // that nothing was possible.
    if (f.possible > 0)
        out << "  Completeness:          " << figure(f.completeness, 8, 4) << "   " << f.unique_laue
            << " of " << f.possible << " in the Laue class (Friedel mates merged) to d-min\n";
    else
        out << "  Completeness:          not counted: the asymmetric unit to d-min is too large\n";
    // Same condition as apart in the shell table: NFRDL in a non-centrosymmetric group, the only
    // case where mates are counted apart.
    if (!r.friedel_law && !r.group.centrosymmetric)
        out << "  Completeness, Friedel mates apart: "
            << ltrim(figure(f.completeness_friedel, 8, 4)) << "   " << f.unique_apart << " of "
            << f.possible_friedel << '\n';
    out << "  Multiplicity:          " << figure(f.multiplicity, 8, 2) << '\n';
    out << "  <I/sigma>:             " << figure(f.mean_i_over_sigma, 8, 2) << '\n';
    out << "  Rmerge:                " << figure(f.r_merge, 8, 4) << '\n';
    out << "  Rmeas:                 " << figure(f.r_meas, 8, 4) << '\n';
    out << "  Rpim:                  " << figure(f.r_pim, 8, 4) << '\n';
    out << "  CC1/2:                 " << figure(f.cc_half, 8, 4) << '\n';
    out << "  <I> > 2 sigma(<I>):    " << r.statistics.above_2_sigma << '\n';
}

// One row per shell, then an overall row, with an extra completeness column when Friedel mates are
// kept apart.
void write_shells(std::ostream& out, const Reduction& r) {
    const bool apart = !r.friedel_law && !r.group.centrosymmetric;
    out << "\nResolution shells (of equal reciprocal volume"
        << (r.magnetic ? "; nuclear reflections, m = 0" : "") << ")\n";
    out << "   d max   d min    Obs  Uniq  Mult Compl%" << (apart ? " Cmpl+-" : "")
        << "  <I/s>   R_int R_sigma  Rmerge   Rmeas    Rpim   CC1/2\n";
    // An empty label writes the shell's d range in two columns of 8; a label replaces both, so it
    // must be 16 characters wide.
    auto row = [&](const Figures& f, std::string_view label) {
        if (label.empty())
            out << fixed(f.d_max, 8, 3) << fixed(f.d_min, 8, 3);
        else
            out << label;
        out << integer(f.observations, 7) << integer(f.unique, 6) << fixed(f.multiplicity, 6, 2)
            << percent(f.completeness, 6);
        if (apart)
            out << percent(f.completeness_friedel, 7);
        out << fixed(f.mean_i_over_sigma, 7, 1) << fixed(f.r_int, 8, 4) << fixed(f.r_sigma, 8, 4)
            << fixed(f.r_merge, 8, 4) << fixed(f.r_meas, 8, 4) << fixed(f.r_pim, 8, 4)
            << fixed(f.cc_half, 8, 4) << '\n';
    };
    for (const Figures& f : r.statistics.shells)
        row(f, "");
    char label[32];
    // Pads "overall" to 8 and adds 8 blanks, giving the 16 columns that the d max and d min
    // columns take in a shell row.
    std::snprintf(label, sizeof label, "%8s%8s", "overall", "");
    row(r.statistics.overall, label);
    out << "  Compl% is against the Laue class"
        << (apart ? "; Cmpl+- counts Friedel mates apart.\n" : ".\n")
        << "  R_int and R_sigma use the weighted <I> above; Rmerge, Rmeas and Rpim the mean of\n"
           "  each group weighted by 1/sigma^2, as cctbx, DIALS and xia2 take it. CC1/2\n"
           "  correlates the means of random halves of each group of two or more (fixed seed,\n"
           "  so a run repeats). A dash: not computed.\n";
}

// Where the shells say the signal ends, by either rule; the user decides, nothing is cut.
void write_resolution_limits(std::ostream& out, const JobParams& p, const Reduction& r) {
    // Both limits are found from the shell figures; nothing here changes the data or the merged
    // list.
    const auto& shells = r.statistics.shells;
    out << "\nSuggested resolution limit (a suggestion: nothing is cut)\n";
    const auto line = [&](const char* label, const ResolutionLimit& limit, const char* figure_name,
                          const char* how) {
        out << label;
        // A limit that could not be placed prints the reason held with it instead of a d.
        if (!limit.d) {
            out << "not known: " << limit.why << '\n';
            return;
        }
        std::string at = "d = " + std::string(ltrim(fixed(*limit.d, 8, 3))) + " A";
        // Theta is added only with a single positive wavelength, since theta_degrees divides by
        // the d found and uses that wavelength.
        if (p.wave_given && p.wavel > 0)
            at +=
                ", theta " +
                std::string(ltrim(fixed(theta_degrees(1 / (*limit.d * *limit.d), p.wavel), 8, 2))) +
                " degrees";
        // beyond_data means the figure never fell to the threshold within the data, so the d shown
        // is the data's own limit, not a crossing.
        if (limit.beyond_data)
            out << "not reached: " << figure_name << " stays above it to the data's d-min,\n"
                << std::string(25, ' ') << at << " (the crystal may diffract further)\n";
        else
            out << at << ",\n" << std::string(25, ' ') << how << '\n';
    };
    const ResolutionLimit cc = cc_half_limit(shells);
    line("  CC1/2 = 0.3:           ", cc, "CC1/2",
         "where the curve fitted to the shells crosses it");
    // A positive width means a curve was fitted; its centre s0 and width are printed so that the
    // user can check the crossing by hand.
    if (cc.width > 0)
        out << "                         the curve: CC1/2 = (1 - tanh((1/d^2 - "
            << ltrim(fixed(cc.s0, 10, 4)) << ") / " << ltrim(fixed(cc.width, 10, 4)) << ")) / 2\n";
    line("  <I/sigma> = 2:         ", i_over_sigma_limit(shells), "<I/sigma>",
         "between the middles of the shells on either side");
}

// In a magnetic job the absences are merged like any other reflection; otherwise they are kept out
// of merging, and these lines give their count and the strongest of them.
void write_absences(std::ostream& out, const Reduction& r) {
    const AbsenceSummary& a = r.absence_summary;
    if (r.magnetic)
        out << "\nSystematic absences of the nuclear reflections (merged and counted as any "
               "other:\nthe job has a propagation vector)\n";
    else
        out << "\nSystematic absences (left out of merging and statistics; listed in the "
               "rejection file)\n";
    // Counted by observation, as measured: the symmetry check below tests merged reflections.
    out << "  Observations:          " << a.count << '\n';
    // With no absent observation the remaining lines would only show empty figures, so the section
    // stops after the count.
    if (a.count == 0)
        return;
    out << "  With I > 3 sigma:      " << a.above_3_sigma << " of these observations\n";
    out << "  Mean I/sigma:          " << fixed(a.mean_i_over_sigma, 8, 2) << '\n';
    out << "  The strongest " << a.strongest.size() << " (h, k, l, I, sigma, I/sigma, line):\n";
    for (const Reflection& x : a.strongest)
        out << "  " << index_columns(whole(x.hkl)) << format_fixed(x.intensity, 12, 2)
            << format_fixed(x.sigma, 10, 2) << format_fixed(x.intensity / x.sigma, 9, 2)
            << integer(x.line, 8) << '\n';
}

// Groups whose external sigma exceeds the internal one by more than the factor, each with the
// observations it was averaged from.
void write_inconsistent(std::ostream& out, const Reduction& r) {
    const Statistics& st = r.statistics;
    out << "\nInconsistent equivalents (sigma_ext > " << inconsistency_factor
        << " sigma_int): " << st.inconsistent << '\n';
    if (st.inconsistent == 0)
        return;
    out << "  The worst " << st.worst_inconsistent.size()
        << ", each with its observations (h, k, l as measured, I, sigma, line):\n";
    // worst_inconsistent holds positions in merged.reflections, not reflections themselves.
    for (std::size_t index : st.worst_inconsistent) {
        const MergedReflection& m = r.merged.reflections[index];
        out << "  " << index_columns(m.hkl);
        // With a propagation vector H alone does not tell a satellite from the nuclear H.
        if (r.magnetic) {
            const int order = satellite_order(m.key);
            // A positive order gets an explicit plus sign, a negative one carries its own minus,
            // and order 0 is written as "m 0".
            out << "  m " << (order > 0 ? "+" : "") << order;
        }
        out << "  <I> " << ltrim(format_fixed(m.intensity, 12, 2)) << "  sigma_int "
            << ltrim(format_fixed(m.sigma_internal, 10, 2)) << "  sigma_ext "
            << ltrim(format_fixed(m.sigma_external, 10, 2)) << "  n " << m.count << '\n';
        // A group's observations are contiguous in merged.observations, from m.first for m.count
        // entries, and each source is a position in data.reflections.
        for (std::size_t i = m.first; i < m.first + m.count; ++i) {
            const Reflection& x = r.data.reflections[r.merged.observations[i].source];
            out << "      ";
            // A satellite is measured at real indices: rounded, it would read as H.
            if (r.magnetic)
                for (double v : x.hkl)
                    out << format_fixed(v, 9, 4);
            else
                out << index_columns(whole(x.hkl));
            out << format_fixed(x.intensity, 12, 2) << format_fixed(x.sigma, 10, 2)
                << integer(x.line, 8) << '\n';
        }
    }
}

// Options the job gave that layout 8 does not apply; the section is written only when at least one
// applies.
void write_not_yet_used(std::ostream& out, const JobParams& p, const Layout& layout) {
    std::vector<std::string> unused;
    if (p.prop && layout.code == 8)
        unused.push_back("the propagation vector with flipping ratios (HKL_T 8): the ratios "
                         "are averaged by h k l as measured");
    if (p.twinned && layout.code == 8)
        unused.push_back("the twin law with flipping ratios (HKL_T 8): the ratios are averaged "
                         "by h k l as measured, whatever the domains");
    if (unused.empty())
        return;
    out << "\nNot yet used by this version\n";
    for (const auto& u : unused)
        out << "  " << u << '\n';
}

} // namespace

// Each section begins with its own blank line, so the order of the calls below is the order of the
// file.
std::string listing_file(const std::string& code, const JobParams& p, const Layout& layout,
                         const Reduction& r, const std::string& results_note) {
    std::ostringstream out;
    out << "KomaVil reduction program " << KOMAVIL_VERSION << "\n\n";
    write_job(out, code, p, layout);
    // Symmetry, absences and all merging figures exist only for a merging run; counts and the
    // instrument sections are written for every run.
    if (r.merging)
        write_symmetry(out, r);
    write_counts(out, layout, r);
    if (r.merging) {
        write_absences(out, r);
        if (r.symmetry_check)
            out << symmetry_check_section(*r.symmetry_check, r.group.name);
        // With no merged reflection the figures would all be undefined, so a single sentence
        // stands in for the four sections.
        if (!r.merged.reflections.empty()) {
            write_overall(out, p, r);
            write_shells(out, r);
            write_resolution_limits(out, p, r);
            write_inconsistent(out, r);
        } else {
            out << "\nNo reflection is left to merge.\n";
        }
        // The law and the form of NAME.int hold with no reflection left as well.
        if (r.twin)
            out << twin_law_section(*r.twin, r.group, r.twin_fraction ? &*r.twin_fraction : nullptr,
                                    r.overlaps ? &r.overlaps->counts : nullptr);
        if (r.overlaps)
            out << overlap_section(*r.twin, *r.overlaps, hklf5_divisor(r.merged));
        if (r.magnetic)
            out << magnetic_section(*r.magnetic, r.statistics.overall);
    }
    // The instrument layouts and the flipping ratios.
    if (r.two_theta)
        out << two_theta_section(*r.two_theta, layout);
    if (r.wavelengths)
        out << wavelength_section(*r.wavelengths);
    if (r.flipping)
        out << flipping_ratio_section(*r.flipping, r.data.reflections);
    write_not_yet_used(out, p, layout);
    // Appended as given; any line breaks it needs come from the caller.
    out << results_note;

    out << "\nFirst lines rejected\n";
    const auto& rejected = r.data.rejected;
    // Stops at whichever comes first, the end of the kept lines or shown_lines.
    for (std::size_t i = 0; i < rejected.size() && i < shown_lines; ++i)
        out << "  " << rejected_text(rejected[i]) << '\n';
    // A streamed run keeps only the first lines; the count is of them all.
    if (r.rejected_count > shown_lines)
        out << "  ... and " << r.rejected_count - shown_lines << " more in the rejection file\n";
    // "none" is written only when no line was kept at all.
    if (rejected.empty())
        out << "  none\n";

    out << "\nTime per stage (seconds)\n";
    // Stage names are padded to 34 columns, or followed by one blank when longer, so the seconds
    // line up.
    for (const StageTime& t : r.times)
        out << "  " << t.stage << std::string(t.stage.size() < 34 ? 34 - t.stage.size() : 1, ' ')
            << format_fixed(t.seconds, 8, 3) << '\n';
    if (!r.passes_note.empty())
        out << "  " << r.passes_note << '\n';
    return out.str();
}

} // namespace komavil::reduction
