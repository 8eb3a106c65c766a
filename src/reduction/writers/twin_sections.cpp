/*
 * Builds, as strings, the twin-law parts of the listing, the HKLF 5 intensity file and the CIF
 * twin loop from a TwinJob, its domain checks and the merged reflections. Nothing is written to
 * disk here; the callers place each string. The helpers in the anonymous namespace set how numbers
 * and matrices are typed. hklf5_divisor picks one power of ten that hklf5_file applies to every
 * line, and overlap_section reports a divisor handed to it.
 */
#include "reduction/writers/twin_sections.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace komavil::reduction {

namespace {

// The value with up to four decimals and no trailing zeros, as a matrix element is typed.
std::string short_number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    std::string s = buf;
    // Trailing zeros go; the decimal point stops the erase, so "100.0000" keeps "100." and
    // "0.5000" becomes "0.5".
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.')
        s.pop_back();
    // -0.00001 prints as "-0.0000" and reduces to "-0", which is written as plain 0.
    return s == "-0" ? "0" : s;
}

// Rounds to exactly `decimals` places, zeros kept: fixed(0.2, 4) gives "0.2000".
std::string fixed(double v, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Each element follows a space and rows are joined by " /": the identity gives " 1 0 0 / 0 1 0 / 0
// 0 1", whose leading space follows "M =" in the listing.
std::string matrix_text(const Matrix3& m) {
    std::string s;
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0)
            s += " /";
        for (double x : m[i])
            s += ' ' + short_number(x);
    }
    return s;
}

// Any type other than 1, 2 or 3 reads "not given".
const char* type_text(int type) {
    switch (type) {
    case 1:
        return "1, twinning by merohedry: every reflection of every domain coincides";
    case 2:
        return "2, partial overlap: a reflection is shared where M_k h is whole";
    case 3:
        return "3, non-merohedral: a reflection is shared where the UB matrix puts M_k h near a "
               "lattice point";
    default:
        return "not given";
    }
}

} // namespace

std::string twin_law_section(const TwinJob& t, const SpaceGroupInfo& crystal,
                             const TwinFraction* fraction, const OverlapCounts* counts) {
    std::ostringstream out;
    // Twenty-three spaces put continuation lines under the values that follow labels such as "
    // Type:" padded to that width.
    const std::string indent(23, ' ');
    out << "\nTwin law\n";
    out << "  Convention:          h_k = M_k h: a domain matrix takes the indices of domain 1 to\n"
        << indent << "those of domain k\n";
    out << "  Type:                " << type_text(t.type) << '\n';
    // For type 1 the merging group depends on Friedel's law: the Laue class when it holds, the
    // point group when it does not.
    if (t.type == 1)
        out << indent << "reflections are merged under the crystal's "
            << (t.friedel_law ? "Laue group " + crystal.laue_class
                              : "point group " + crystal.point_group)
            << " only,\n"
            << indent << "never under the twin laws\n";
    // The tolerance unit depends on the type: index units for type 2, reciprocal Angstrom for type
    // 3.
    if (t.type == 2 || t.type == 3)
        out << indent << "tolerance " << short_number(t.tolerance)
            << (t.type == 2 ? " in each index of M_k h\n"
                            : " 1/Angstrom between UB M_k h and a lattice point\n")
            << indent
            << (t.tolerance_given ? "(EPSIL)\n"
                                  : "(the default: the job gives no positive EPSIL)\n");
    if (uses_overlaps(t))
        out << indent << "NAME.int in the HKLF 5 convention; reflections with different\n"
            << indent << "overlaps are not merged together\n";
    for (const std::string& note : t.notes)
        out << "  Note:                " << note << '\n';

    out << "  Domain  det(M)  integral  what it is\n";
    for (const DomainCheck& d : t.checks.domains) {
        char head[64];
        std::snprintf(head, sizeof head, "  %6d %7.3f  %-8s  ", d.domain, d.determinant,
                      d.integral ? "yes" : "no");
        out << head;
        std::string what;
        // The first matching case names a domain: domain 1, then a crystal operation, then a
        // duplicate of another domain (same_as > 0), else a twin law; the two suffixes below can
        // be added to any of them.
        if (d.domain == 1)
            what = d.crystal_operation ? "the reference domain"
                                       : "the reference domain, turned by a law of its own";
        else if (d.crystal_operation)
            what = "an operation of the crystal's own Laue group " + crystal.laue_class +
                   ": no twin law";
        else if (d.same_as > 0)
            what = "equal to domain " + std::to_string(d.same_as) + " modulo the Laue group";
        else
            what = "a twin law";
        if (!d.in_twin_group)
            what += "; not in the twin space group";
        // The determinant's magnitude is tested, so -1 passes while 2 or 0.5 is flagged when off 1
        // by more than matrix_tolerance.
        if (std::abs(std::abs(d.determinant) - 1) > matrix_tolerance)
            what += "; changes the cell volume";
        out << what << '\n';
        // Domain numbers are 1-based: domain d's matrix is t.domains[d - 1], so every checked
        // domain needs a matrix.
        out << "                  M ="
            << matrix_text(t.domains[static_cast<std::size_t>(d.domain) - 1]) << '\n';
    }

    if (!t.twin_group.empty()) {
        out << "  Twin space group:    " << t.twin_group;
        // A problem text replaces the containment check entirely.
        if (!t.twin_group_problem.empty()) {
            out << ": not checked, " << t.twin_group_problem << '\n';
        } else {
            out << " (" << t.twin_group_name << "): ";
            // Counts the domains, domain 1 included, that the twin group lacks.
            int missing_laws = 0;
            for (const DomainCheck& d : t.checks.domains)
                missing_laws += d.in_twin_group ? 0 : 1;
            if (t.checks.crystal_operations_missing == 0 && missing_laws == 0)
                out << "contains the crystal's operations and every law\n";
            else
                out << "lacks " << t.checks.crystal_operations_missing
                    << " of the crystal's Laue operations and " << missing_laws << " of the laws\n";
        }
    }

    if (fraction) {
        out << "  Twin fraction:       from " << fraction->pairs
            << " acentric pairs h, M_2 h (both measured, I1 + I2 > 5 sigma); "
            << fraction->invariant << "\n"
            << indent << "acentric reflections that the law maps onto themselves left out\n";
        // With no pair neither estimate is printed; for <H> = 0.3 the Yeates line shows alpha =
        // 0.2000.
        if (fraction->pairs > 0)
            out << indent << "<H> = " << fixed(fraction->mean_h, 4)
                << ", alpha = 1/2 - <H> = " << fixed(fraction->alpha_h, 4) << " (Yeates)\n"
                << indent << "alpha = " << fixed(fraction->alpha_britton, 4)
                << " (Britton: the line through the central quantiles of\n"
                << indent << "min(I1, I2) / (I1 + I2), at zero)\n";
        else
            out << indent << "no pair: the fraction cannot be estimated\n";
    }

    if (counts) {
        out << "  Overlaps:            " << counts->single << " reflections of domain 1 alone\n";
        // Starts at k = 2: overlapped is indexed by domain number, so entries 0 and 1 are never
        // printed.
        for (std::size_t k = 2; k < counts->overlapped.size(); ++k)
            out << indent << counts->overlapped[k] << " shared with domain " << k << '\n';
    }
    return out.str();
}

std::string overlap_section(const TwinJob& t, const TwinOverlaps& o, double divisor) {
    std::ostringstream out;
    const std::string indent(23, ' ');
    // Only type 3 matches by the UB matrix, so only its listing prints the three rows, each as
    // three %12.6f columns.
    if (t.type == 3) {
        out << "  UB matrix used:      TWIN_ubm" << (t.ub_transformed ? " after TWIN_trf" : "")
            << ", indices to 1/Angstrom:\n";
        for (const auto& row : t.ub) {
            char line[64];
            std::snprintf(line, sizeof line, "%12.6f%12.6f%12.6f", row[0], row[1], row[2]);
            out << indent << line << '\n';
        }
    }
    out << "  Overlap patterns:    " << o.distinct.size() << " distinct among " << o.patterns.size()
        << " merged reflections\n";
    // Bit k of a pattern stands for domain k + 1: pattern 5 (binary 101) prints "domain 1 + 3",
    // pattern 1 "domain 1 alone". Bits from 32 up are never read.
    for (const auto& [pattern, count] : o.distinct) {
        std::string domains = "domain 1";
        for (std::size_t k = 1; k < t.domains.size() && k < 32; ++k)
            if (pattern & (OverlapPattern{1} << k))
                domains += " + " + std::to_string(k + 1);
        out << indent << count << ' ' << (pattern == 1 ? "domain 1 alone" : domains) << '\n';
    }
    out << "  Merging:             equivalents merge only when every domain overlaps them\n"
        << indent << "alike (the same domains, at equivalent indices)\n"
        << indent << "indices written more than once, as their equivalents\n"
        << indent << "overlap differently: " << o.split_indices << '\n'
        << indent << "merged reflections written as an equivalent of their\n"
        << indent << "representative, which overlaps otherwise: " << o.moved << '\n';
    out << "  NAME.int:            HKLF 5, fixed columns 3I4,2F8.2,I4 ended by 0 0 0: each\n"
        << indent << "further domain's line with its negative number, then\n"
        << indent << "domain 1's line with 1; no count of observations\n";
    // This note agrees with NAME.int only when divisor is hklf5_divisor of the same merged data,
    // which hklf5_file computes again itself.
    if (divisor > 1)
        out << indent << "intensities and sigmas divided by " << short_number(divisor)
            << " to fit F8.2\n";
    return out.str();
}

double hklf5_divisor(const Merged& merged) {
    // Both starts are 0: largest takes every intensity and sigma, smallest the most negative
    // intensity, since the sign needs a column too.
    double largest = 0, smallest = 0;
    for (const MergedReflection& m : merged.reflections) {
        largest = std::max({largest, m.intensity, m.sigma});
        smallest = std::min(smallest, m.intensity);
    }
    // A value fits when "%.2f" needs at most 8 characters, the F8.2 width: 123456.78 needs 9, so
    // the divisor becomes 10 and 12345.68 fits.
    const auto fits = [](double v) {
        char buf[64];
        return std::snprintf(buf, sizeof buf, "%.2f", v) <= 8;
    };
    double divisor = 1;
    // Grows by tens and stops at 1e30 at most.
    while (divisor < 1e30 && !(fits(largest / divisor) && fits(smallest / divisor)))
        divisor *= 10;
    return divisor;
}

std::string hklf5_file(const Reduction& r) {
    // r.overlaps must be set; reflection i owns lines first_line[i] up to first_line[i + 1], so
    // first_line has one entry more than the reflections.
    const TwinOverlaps& o = *r.overlaps;
    const double divisor = hklf5_divisor(r.merged);
    std::string out;
    // Each line is 33 characters: three I4, two F8.2, one I4 and the newline; the end line has the
    // same width.
    out.reserve(o.lines.size() * 33 + 33);
    char line[96];
    // -0.003 would print as "   -0.00"; becoming 0 it prints as "    0.00".
    const auto f82 = [](double v) {
        // No sign on a value that rounds to zero.
        return std::abs(v) < 0.005 ? 0.0 : v;
    };
    for (std::size_t i = 0; i < r.merged.reflections.size(); ++i) {
        const MergedReflection& m = r.merged.reflections[i];
        for (std::uint32_t j = o.first_line[i]; j < o.first_line[i + 1]; ++j) {
            const Hklf5Line& x = o.lines[j];
            std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f%4d\n", x.hkl[0], x.hkl[1],
                          x.hkl[2], f82(m.intensity / divisor), f82(m.sigma / divisor), x.batch);
            out += line;
        }
    }
    out += "   0   0   0    0.00    0.00   0\n";
    return out;
}

std::string twin_cif_loop(const TwinJob& t, const TwinFraction* fraction) {
    // A loop must hold values: a law without a domain has no rows, so no loop.
    if (t.domains.empty())
        return {};
    // The fraction is estimated from the intensities, not refined: it goes under komavil's own
    // name, not _twin_individual_mass_fraction_refined.
    const bool estimated = fraction && fraction->pairs > 0 && t.type == 1 && t.domains.size() == 2;
    std::string out;
    if (estimated) {
        char buf[96];
        // The tag is padded to 42 columns, then the fraction follows with four decimals.
        std::snprintf(buf, sizeof buf, "%-42s%s\n", "_komavil_twin_fraction_estimated",
                      fixed(fraction->alpha_h, 4).c_str());
        out += '\n';
        out += buf;
    }
    out += "\nloop_\n_twin_individual_id\n";
    // Nine matrix tags in row-major order, _11 to _33, the order in which each row's values follow
    // below.
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
            out += "_twin_individual_twin_matrix_" + std::to_string(i) + std::to_string(j) + '\n';
    for (std::size_t k = 0; k < t.domains.size(); ++k) {
        // Domain ids are 1-based: the identity as domain 1 gives the row "1 1 0 0 0 1 0 0 0 1".
        out += std::to_string(k + 1);
        for (const auto& row : t.domains[k])
            for (double x : row)
                out += ' ' + short_number(x);
        out += '\n';
    }
    return out;
}

} // namespace komavil::reduction
