/*
 * Writes the propagation-vector part of the listing and the CIF items of a job with a propagation
 * vector. magnetic_section explains how reflections are indexed as H + m k, lists the arms of the
 * star and the rotations that keep or reverse k, each written as its image of h, k, l, four to a
 * line, and describes how domains, absences and figures are handled. It ends with a table that
 * sets the nuclear figures passed in beside the figures for m = -1, m = +1 and the satellites
 * together, and the coverage line from satellite_coverage_text. magnetic_cif_items writes the wave
 * vector loop, the satellite counts, the Main and Sat1 reflection classes and their measured
 * fractions, with "?" wherever a value is not known.
 */
#include "reduction/writers/magnetic_sections.h"

#include "support/number_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace komavil::reduction {

namespace {

// Twenty-three blanks, the column where values start after heads such as "  Indexing:" padded to
// that width; continuation lines begin here.
const std::string indent(23, ' ');

// F(width.decimals), or a dash where the figure is not defined.
std::string fixed(double v, int width, int decimals) {
    // Unlike the listing's own fixed, a value too wide for its column is not widened here.
    if (!std::isfinite(v))
        return std::string(static_cast<std::size_t>(width - 1), ' ') + "-";
    return format_fixed(v, width, decimals);
}

// Right-aligned in width, or whole after a single blank when the number is longer.
std::string integer(long v, int width) {
    const std::string s = std::to_string(v);
    return std::string(s.size() < static_cast<std::size_t>(width) ? width - s.size() : 1, ' ') + s;
}

std::string figures_row(const char* label, const Figures& f) {
    char head[32];
    // Two blanks and a label left-justified in 20 columns: 22 characters, so the "Obs" column ends
    // at column 29, as in the header written above the table.
    std::snprintf(head, sizeof head, "  %-20s", label);
    // The d range of a class with no unique reflection is forced to NaN, so it prints as a dash
    // rather than whatever d_max and d_min hold.
    return head + integer(f.observations, 7) + integer(f.unique, 6) + fixed(f.multiplicity, 6, 2) +
           fixed(f.mean_i_over_sigma, 8, 2) + fixed(f.r_int, 8, 4) + fixed(f.r_sigma, 8, 4) +
           fixed(f.unique > 0 ? f.d_max : NAN, 8, 3) + fixed(f.unique > 0 ? f.d_min : NAN, 8, 3) +
           '\n';
}

// A rotation as its image of (h, k, l): "-h,k,-l", "h-k,h,l".
std::string operation_text(const IndexMatrix& r) {
    // Row i gives the i-th index of the image. A zero coefficient is skipped, ±1 is written
    // without a number, and a '+' goes only between terms: the rows (1,-1,0), (1,0,0), (0,0,1)
    // give "h-k,h,l". A row of zeros gives "0".
    std::string out;
    for (std::size_t i = 0; i < 3; ++i) {
        std::string row;
        for (std::size_t j = 0; j < 3; ++j) {
            const int c = r[i][j];
            if (c == 0)
                continue;
            if (c < 0)
                row += '-';
            else if (!row.empty())
                row += '+';
            if (c != 1 && c != -1)
                row += std::to_string(std::abs(c));
            row += "hkl"[j];
        }
        out += (i > 0 ? "," : "") + (row.empty() ? std::string("0") : row);
    }
    return out;
}

// The operations at `positions` in `group`, four to a line.
void write_operations(std::ostream& out, const char* label, const std::vector<int>& positions,
                      const std::vector<IndexMatrix>& group) {
    // Cells are 14 characters: a blank and the operation left-justified in 13. After every four
    // cells the line is written with its trailing blanks removed.
    std::string line = label;
    if (positions.empty())
        line += " none";
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (i > 0 && i % 4 == 0) {
            out << line.erase(line.find_last_not_of(' ') + 1) << '\n';
            // Twenty-two blanks, the length of the labels passed in, so the continued cells fall
            // under the first line's cells.
            line = indent.substr(1); // each cell begins with its blank
        }
        char cell[24];
        std::snprintf(cell, sizeof cell, " %-13s",
                      operation_text(group[static_cast<std::size_t>(positions[i])]).c_str());
        line += cell;
    }
    out << line.erase(line.find_last_not_of(' ') + 1) << '\n';
}

// "%.4g" keeps at most four significant digits: 0.005 prints as "0.005" and 0.00001 as "1e-05".
std::string tolerance_text(double t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", t);
    return buf;
}

} // namespace

// Uses the figures of the satellites together (entry 2). When the possible positions were not
// counted, the unique count is given alone, or "none"; e.g. 150 of 600 gives 25.0 %.
std::string satellite_coverage_text(const MagneticJob& job) {
    const long measured = job.satellite_figures[2].unique;
    if (job.satellites_possible <= 0)
        return measured == 0 ? std::string("none")
                             : std::to_string(measured) + " unique; the positions possible " +
                                   "were not counted";
    char buf[200];
    std::snprintf(
        buf, sizeof buf, "%ld of the %ld unique positions H + m k possible to d = %.3f A (%.1f %%)",
        measured, job.satellites_possible, job.satellite_figures[2].d_min,
        100.0 * static_cast<double>(measured) / static_cast<double>(job.satellites_possible));
    return buf;
}

std::string magnetic_section(const MagneticJob& job, const Figures& nuclear) {
    const Satellites& s = job.satellites;
    std::ostringstream out;
    out << "\nPropagation vector\n";
    out << "  k:                   " << k_text(job.k) << '\n';
    // The tolerance is named by its source: EPSIL itself, an EPSIL that was not positive, or no
    // EPSIL at all.
    out << "  Indexing:            each reflection as h = H + m k, H whole and m = -1, 0 or +1,\n"
        << indent << "within " << tolerance_text(job.tolerance) << " in each index ("
        << (job.tolerance_from_epsil ? "EPSIL"
            : job.epsil_not_positive ? "EPSIL not positive"
                                     : "EPSIL not given")
        << "); m = 0 is tried\n"
        << indent << "first, then +1 and -1; what no choice indexes goes to NAME.rej\n";
    // These notes explain cases where k itself, or 2k, is a reciprocal lattice vector and the
    // satellites coincide with other reflections.
    if (job.k_whole)
        out << indent << "k is a reciprocal lattice vector: its satellites fall on the\n"
            << indent << "nuclear reflections, so every reflection is indexed m = 0\n";
    if (job.k_half)
        out << indent << "2k is a reciprocal lattice vector, so -k is k: H + k and\n"
            << indent << "(H + 2k) - k are one reflection; they merge, written m = +1\n";
    // With integer indices only a TRANSF that makes indices fractional can produce satellites, so
    // the note depends on whether one was given.
    if (job.integer_indices && !job.k_whole) {
        out << indent << "the layout has integer indices: a whole h is nuclear (m = 0);\n";
        if (job.index_transformation)
            out << indent << "satellites come from indices that TRANSF makes fractional\n";
        else
            out << indent << "no satellite can be indexed without real indices (HKL_T 5)\n"
                << indent << "or a TRANSF that makes them fractional\n";
    }
    out << "  Star of k:           " << s.star().size() << " arm"
        << (s.star().size() == 1 ? "" : "s") << '\n';
    for (std::size_t a = 0; a < s.star().size(); ++a)
        out << indent << "k" << a + 1 << " = " << k_text(s.star()[a]) << '\n';
    out << "  Operations:          of the " << s.group().size() << " rotations of the "
        << (job.friedel_law ? "Laue group" : "point group (NFRDL)") << ", " << s.keeping().size()
        << " keep k (m kept)\n"
        << indent << "and " << s.reversing().size() << " send it to -k (m reversed)\n";
    write_operations(out, "  Keeping k:          ", s.keeping(), s.group());
    write_operations(out, "  Reversing k:        ", s.reversing(), s.group());
    // Averaging domains indexes and merges every arm onto k1; otherwise satellites of other arms
    // are rejected and only the operations that keep or reverse k apply.
    if (job.average_domains)
        out << "  K-domains averaged:  (DOMAIN) satellites of every arm are indexed and merge\n"
            << indent << "under the whole group, onto k1\n";
    else
        out << "  K-domains apart:     only satellites of k1 are indexed (those of another arm\n"
            << indent << "go to NAME.rej); they merge under the operations that keep k\n"
            << indent << "or send it to -k\n";
    out << "  Nuclear reflections: merge under the whole group, as without a vector\n";
    out << "  Absences:            nuclear reflections systematically absent are counted and\n"
        << indent << "listed, not rejected: they merge as any other, as magnetic\n"
        << indent << "scattering can appear there; satellites are not tested for\n"
        << indent << "absence, the nuclear group's rules do not hold for them\n";
    out << "  Figures:             the overall figures, the shell table and the completeness\n"
        << indent << "above count the nuclear reflections only; the satellites'\n"
        << indent << "below (no shell table: which satellites a crystal shows\n"
        << indent << "depends on its magnetic structure)\n";
    out << "  NAME.int:            h k l m <I> sigma n; m = 0 for a nuclear reflection; a\n"
        << indent << "satellite carries H and m of its representative on k1\n";
    out << "  Not indexed:         " << job.unindexed << " (in NAME.rej, each with its reason)\n";
    // The header's column ends match the widths in figures_row: 22 for the label, then 7, 6, 6, 8,
    // 8, 8, 8, 8.
    out << "                          Obs  Uniq  Mult   <I/s>   R_int R_sigma   d max   d min\n";
    out << figures_row("nuclear, m = 0", nuclear);
    out << figures_row("satellites, m = -1", job.satellite_figures[0]);
    out << figures_row("satellites, m = +1", job.satellite_figures[1]);
    out << figures_row("satellites together", job.satellite_figures[2]);
    out << "  Satellites measured: " << satellite_coverage_text(job) << '\n';
    return out.str();
}

std::string magnetic_cif_items(const MagneticJob& job, const Statistics& nuclear,
                               std::optional<double> nuclear_fraction) {
    std::string out = "\nloop_\n_cell_wave_vector_seq_id\n_cell_wave_vector_x\n"
                      "_cell_wave_vector_y\n_cell_wave_vector_z\n1";
    for (double x : job.k) {
        char buf[32];
        // A zero component is written as 0.0, so a negative zero does not print with a sign.
        std::snprintf(buf, sizeof buf, " %.4f", x == 0 ? 0.0 : x);
        out += buf;
    }
    out += '\n';
    const long satellites_measured = job.observations[0] + job.observations[2];
    const long satellites_unique = job.unique[0] + job.unique[2];
    char buf[160];
    std::snprintf(buf, sizeof buf, "%-42s%ld\n%-42s%ld\n", "_komavil_satellites_number_measured",
                  satellites_measured, "_komavil_satellites_number_unique", satellites_unique);
    out += buf;
    // The main reflections and the satellites of order 1 as classes of the modulated
    // structures dictionary; their measured fractions, which it has no name for, as komavil's.
    const Figures& main = nuclear.overall;
    const Figures& sat = job.satellite_figures[2];
    const auto decimals = [](double v, int n) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", n, v);
        return std::string(text);
    };
    // A class with no unique reflection, or a non-finite d, is written "?", the CIF mark for an
    // unknown value.
    const auto d = [&](const Figures& f, double v) {
        return f.unique > 0 && std::isfinite(v) ? decimals(v, 4) : std::string("?");
    };
    out += "\nloop_\n_reflns_class_code\n_reflns_class_description\n_reflns_class_number_total\n"
           "_reflns_class_number_gt\n_reflns_class_d_res_high\n_reflns_class_d_res_low\n";
    // Each class gives its unique count as the total and its count above 2 sigma as number_gt,
    // then d high before d low.
    out += "Main 'main reflections, m = 0' " + std::to_string(main.unique) + ' ' +
           std::to_string(nuclear.above_2_sigma) + ' ' + d(main, main.d_min) + ' ' +
           d(main, main.d_max) + '\n';
    out += "Sat1 'satellites of order 1, m = -1 and +1' " + std::to_string(sat.unique) + ' ' +
           std::to_string(job.satellites_above_2_sigma) + ' ' + d(sat, sat.d_min) + ' ' +
           d(sat, sat.d_max) + '\n';
    // A measured fraction is capped at 1 and written to three decimals, or "?" when absent or not
    // finite.
    const auto share = [&](std::optional<double> f) {
        return f && std::isfinite(*f) ? decimals(std::min(*f, 1.0), 3) : std::string("?");
    };
    std::optional<double> sat_fraction;
    // The satellite fraction exists only when the possible positions were counted; otherwise share
    // writes "?".
    if (job.satellites_possible > 0)
        sat_fraction =
            static_cast<double>(sat.unique) / static_cast<double>(job.satellites_possible);
    out += "\nloop_\n_komavil_reflns_class_code\n_komavil_reflns_class_number_possible\n"
           "_komavil_reflns_class_measured_fraction\n";
    // A possible count of zero means it was not counted, and is written "?" rather than 0.
    out += "Main " + (main.possible > 0 ? std::to_string(main.possible) : std::string("?")) + ' ' +
           share(nuclear_fraction) + '\n';
    out +=
        "Sat1 " +
        (job.satellites_possible > 0 ? std::to_string(job.satellites_possible) : std::string("?")) +
        ' ' + share(sat_fraction) + '\n';
    return out;
}

} // namespace komavil::reduction
