/*
 * Turns the figures of one run, a RunFigures, into rows of text for the summary: each row holds a
 * figure's name, its value, a hint and a poor flag that marks a figure past its threshold in
 * poor_below or poor_above. summary_rows builds the main table in a fixed order, adding the rows
 * for Friedel coverage, propagation vector, twin fractions and reflection layout only when the run
 * has them. intensity_statistics and twin_domains build shorter tables, and symmetry_verdict
 * builds one sentence. Most numbers are written by fixed, and a missing figure shows not_given.
 */
#include "shell/summary/summary_rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace komavil {

namespace {

// Counts are held as doubles; they are rounded to whole numbers, so 12.6 shows as "13".
std::string count(double v) {
    return fixed(v, 0);
}

// The unit is appended only when there is a value, e.g. 2.3456 with 3 decimals and "°" gives
// "2.346°".
std::string or_not_given(const std::optional<double>& v, int decimals, const char* unit = "") {
    return v ? fixed(*v, decimals) + unit : not_given;
}

// The singular form is chosen on the rounded count, so 1.4 reads "1 satellite" and 0 takes the
// plural form.
std::string plural(double n, const char* one, const char* many) {
    return count(n) + " " + (std::lround(n) == 1 ? one : many);
}

// The table number is shown only after a known symbol; a number without a symbol is not shown.
SummaryRow space_group(const RunFigures& f) {
    SummaryRow r{"Space group", not_given, {}, false};
    if (f.space_group) {
        r.value = *f.space_group;
        if (f.it_number)
            r.value += " (No. " + std::to_string(*f.it_number) + ")";
    }
    return r;
}

SummaryRow laue_class(const RunFigures& f) {
    SummaryRow r{"Laue class (crystal system)", f.laue_class.value_or(not_given), {}, false};
    // The crystal system is appended whether or not the Laue class is known.
    if (f.crystal_system)
        r.value += " (" + *f.crystal_system + ")";
    return r;
}

SummaryRow multiplicity(const RunFigures& f) {
    SummaryRow r{"Multiplicity", or_not_given(f.multiplicity, 2), {}, false};
    if (f.multiplicity && *f.multiplicity < poor_below::multiplicity) {
        r.poor = true;
        r.hint = "Below 2: most reflections were measured only once, so R_int and the scaling "
                 "rest on few equivalents.";
    }
    return r;
}

SummaryRow completeness(const RunFigures& f) {
    // Always the Laue class's (Friedel mates merged), whatever the shells count.
    SummaryRow r{"Completeness to θ-max (Laue class)", not_given, {}, false};
    if (f.completeness) {
        // Completeness is held as a fraction: 0.987 shows as "98.7 %".
        r.value = fixed(100 * *f.completeness, 1) + " %";
        if (*f.completeness < poor_below::completeness) {
            r.poor = true;
            r.hint = "Below 95 %: part of the reflections to θ-max were not measured, so the "
                     "structure will be less precise.";
        }
    }
    return r;
}

SummaryRow i_over_sigma(const RunFigures& f) {
    SummaryRow r{"⟨I/σ⟩", not_given, {}, false};
    // The outer shell is the last shell; with overall 12.3 and outer 1.8 the value reads "12.3
    // overall, 1.8 in the outermost shell", and either part may be missing alone.
    const ShellFigures* last = f.last_shell();
    const bool has_outer = last && last->i_over_sigma;
    const double outer = has_outer ? *last->i_over_sigma : 0;
    if (f.i_over_sigma)
        r.value = fixed(*f.i_over_sigma, 1) + " overall";
    if (has_outer)
        r.value = (f.i_over_sigma ? r.value + ", " : std::string()) + fixed(outer, 1) +
                  " in the outermost shell";
    // The overall figure is judged first; the outer shell's hint is given only when the overall
    // figure is known and fine, or unknown.
    if (f.i_over_sigma && *f.i_over_sigma < poor_below::i_over_sigma) {
        r.poor = true;
        r.hint = "Below 2 overall: the data are mostly noise.";
    } else if (has_outer && outer < poor_below::i_over_sigma) {
        r.poor = true;
        r.hint = "Below 2 in the outermost shell (to d = " + fixed(*last->d_high, 2) +
                 " Å): the outer data are mostly noise, and a smaller θ-max may serve better.";
    }
    return r;
}

SummaryRow r_int(const RunFigures& f) {
    SummaryRow r{"R_int", or_not_given(f.r_int, 4), {}, false};
    if (f.r_int && *f.r_int > poor_above::r_int) {
        r.poor = true;
        r.hint = "Above 0.10: equivalent reflections disagree. Check the Laue class, the "
                 "absorption correction and the scaling.";
    }
    return r;
}

SummaryRow r_sigma(const RunFigures& f) {
    SummaryRow r{"R_sigma", or_not_given(f.r_sigma, 4), {}, false};
    if (f.r_sigma && *f.r_sigma > poor_above::r_sigma) {
        r.poor = true;
        r.hint = "Above 0.10: the intensities are weak beside their σ on average.";
    }
    return r;
}

SummaryRow absences(const RunFigures& f) {
    SummaryRow r{"Absence violations", not_given, {}, false};
    const auto& strong = f.absences_above_3_sigma;
    // Exactly zero absences measured, with no strong ones, gives a short row of its own, with no
    // mean I/σ and no hint.
    if (f.absences && std::lround(*f.absences) == 0 && !(strong && *strong > 0))
        return {"Absence violations", "0 absences measured", {}, false};
    // Counted by observation, as measured; the symmetry check judges merged reflections.
    if (strong && f.absences)
        r.value = count(*strong) + " of " +
                  plural(*f.absences, "observation of absences", "observations of absences") +
                  " with I > 3σ";
    else if (strong)
        r.value =
            plural(*strong, "observation of absences", "observations of absences") + " with I > 3σ";
    else if (f.absences)
        r.value = plural(*f.absences, "observation of absences", "observations of absences");
    if (f.absences_i_over_sigma && (strong || f.absences))
        r.value += " (mean I/σ " + fixed(*f.absences_i_over_sigma, 1) + ")";
    // The hints are tried in order: a propagation vector first, then conditions that hold, and
    // only then is the row marked poor.
    if (strong && *strong > 0 && f.wave_vector) {
        // Not a fault of the group: magnetic scattering may sit on nuclear absences.
        r.hint = "With a propagation vector absences are merged, not rejected: magnetic "
                 "scattering can appear there.";
    } else if (strong && *strong > 0 && f.absence_conditions == "hold") {
        // The same judgement as the symmetry check's: strays are not a wrong group.
        r.hint = "Judged against the absent reflections of each condition, too few to break "
                 "the space group's absence conditions.";
    } else if (strong && *strong > 0) {
        r.poor = true;
        r.hint = std::lround(*strong) == 1
                     ? "A reflection that the space group forbids is observed with I > 3σ"
                     : "Reflections that the space group forbids are observed with I > 3σ";
        r.hint += ": the space group may be wrong, or twinning or multiple diffraction shows "
                  "them.";
    }
    return r;
}

// A number as short as it reads: 0.5, not 0.5000.
std::string short_text(double value) {
    // Trailing zeros are trimmed only after a decimal point, so 0.5000 gives "0.5" and 1.0000
    // gives "1".
    std::string s = fixed(value, 4);
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

SummaryRow propagation_vector(const RunFigures& f) {
    // Only called when wave_vector is set; summary_rows checks that before adding this row.
    const auto& k = *f.wave_vector;
    SummaryRow r{"Propagation vector",
                 "k = (" + short_text(k[0]) + ", " + short_text(k[1]) + ", " + short_text(k[2]) +
                     ")",
                 "The figures above count the nuclear reflections only.", false};
    // The satellite counts are added only when both are known.
    if (f.satellites_measured && f.satellites_unique)
        r.value += "; " + plural(*f.satellites_measured, "satellite", "satellites") +
                   " measured, " + count(*f.satellites_unique) + " unique";
    return r;
}

SummaryRow twin_fractions(const RunFigures& f) {
    const auto& domains = f.twin_individuals;
    // A single domain without a fraction makes the row say so; summary_rows calls this only with
    // two or more domains, giving e.g. "A: 0.620, B: 0.380".
    const bool estimated = std::all_of(domains.begin(), domains.end(),
                                       [](const auto& d) { return d.fraction.has_value(); });
    if (!estimated)
        return {"Twin fractions",
                std::to_string(domains.size()) + " domains, fractions not estimated",
                {},
                false};
    std::string value;
    for (const auto& d : domains)
        value += (value.empty() ? "" : ", ") + d.id + ": " + fixed(*d.fraction, 3);
    return {"Twin fractions", value, "Estimated from the intensities (H test)", false};
}

SummaryRow rejected(const RunFigures& f, const std::string& rejected_file) {
    SummaryRow r{"Rejected observations", or_not_given(f.rejected, 0), {}, false};
    // No rejections, or an unknown count, leave the plain count with no hint.
    if (!f.rejected || *f.rejected <= 0)
        return r;
    r.hint = rejected_file + " lists each with the reason.";
    // Of everything read: what was used and what was not.
    const double read = *f.rejected + f.observations.value_or(0);
    if (*f.rejected > poor_above::rejected_share * read) {
        r.poor = true;
        r.value = count(*f.rejected) + " of " + count(read) + " (" +
                  fixed(100 * *f.rejected / read, 1) + " %)";
        r.hint = "More than 5 % of the lines or observations were rejected";
        if (f.rejected_reason && f.rejected_reason_number)
            r.hint +=
                ", most (" + count(*f.rejected_reason_number) + ") for: " + *f.rejected_reason;
        r.hint += ". Check the reflection format and the transformation matrix; " + rejected_file +
                  " lists each with the reason.";
    }
    return r;
}

// Lines a wrong layout cannot read are the weak ones, or the end of the file: the run says so
// whatever the share rejected.
SummaryRow layout(const RunFigures& f) {
    // Only called when layout_doubt is set; the row is always marked poor, whatever the rejected
    // share.
    return {"Reflection layout", "may be wrong", *f.layout_doubt, true};
}

} // namespace

std::string fixed(double value, int decimals) {
    // A value that would round to zero is set to exactly 0, so -0.04 with 1 decimal prints "0.0",
    // not "-0.0".
    if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals))
        value = 0; // no "-0.0"
    char buf[64];
    const auto res =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // to_chars fails when the digits do not fit in the buffer, as for a very large value in fixed
    // notation; the text is then "?".
    return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("?");
}

// The cases are tried in order: a propagation vector with absences, the symmetry check's "hold" or
// "broken", then the counts. Empty when no absence count is known, or when counts are known but
// the strong count is not.
std::string symmetry_verdict(const RunFigures& f) {
    const std::string group = f.space_group ? *f.space_group : std::string("the space group");
    const auto& strong = f.absences_above_3_sigma;
    if (f.wave_vector && f.absences)
        return "With a propagation vector the absences of " + group +
               " are merged, not judged: magnetic scattering can appear there.";
    if (f.absence_conditions == "hold")
        return "The absences agree with " + group + ": its absence conditions hold" +
               (strong && *strong > 0 ? " (the few absences with I > 3σ do not break them)." : ".");
    if (f.absence_conditions == "broken")
        return "The absences break the absence conditions of " + group +
               ": the space group may be wrong, or twinning or multiple diffraction shows them.";
    if (!f.absences)
        return {};
    if (std::lround(*f.absences) == 0)
        return "No reflection that " + group +
               " forbids was measured, so the absences cannot test it.";
    if (strong && *strong > 0)
        return plural(*strong, "absence", "absences") + " of " + group +
               " with I > 3σ: the space group may be wrong.";
    if (strong)
        return "No absence of " + group + " is observed with I > 3σ.";
    return {};
}

std::vector<SummaryRow> intensity_statistics(const RunFigures& f) {
    std::vector<SummaryRow> rows;
    // Figures that are missing add no row, so the table lists only the known figures.
    auto add = [&rows](const char* figure, const std::optional<double>& v, int decimals) {
        if (v)
            rows.push_back({figure, fixed(*v, decimals), {}, false});
    };
    add("⟨I/σ⟩ overall", f.i_over_sigma, 1);
    if (const ShellFigures* last = f.last_shell(); last && last->i_over_sigma)
        rows.push_back({"⟨I/σ⟩ in the outermost shell (to d = " + fixed(*last->d_high, 2) + " Å)",
                        fixed(*last->i_over_sigma, 1),
                        {},
                        false});
    add("R_int", f.r_int, 4);
    add("R_sigma", f.r_sigma, 4);
    add("Friedel coverage", f.friedel_coverage, 3);
    // The mean I/σ of the absences is listed only when at least one absence was counted.
    if (f.absences && *f.absences > 0)
        add("Mean I/σ of the absences", f.absences_i_over_sigma, 1);
    return rows;
}

std::vector<SummaryRow> twin_domains(const RunFigures& f) {
    std::vector<SummaryRow> rows;
    // A single domain, or none, gives no domain table.
    if (f.twin_individuals.size() < 2)
        return rows;
    for (const auto& d : f.twin_individuals)
        rows.push_back({"Domain " + d.id,
                        d.fraction ? fixed(*d.fraction, 3) : std::string("not estimated"),
                        {},
                        false});
    return rows;
}

std::vector<SummaryRow> summary_rows(const RunFigures& f, const std::string& rejected_file) {
    // The rows keep this order on every run; the optional rows sit after the figures they qualify.
    std::vector<SummaryRow> rows;
    rows.push_back(space_group(f));
    rows.push_back(laue_class(f));
    rows.push_back({"Observations", or_not_given(f.observations, 0), {}, false});
    rows.push_back({"Unique reflections", or_not_given(f.unique, 0), {}, false});
    rows.push_back(multiplicity(f));
    rows.push_back(completeness(f));
    rows.push_back({"θ-max", or_not_given(f.theta_max, 3, "°"), {}, false});
    rows.push_back({"d-min", or_not_given(f.d_min, 3, " Å"), {}, false});
    rows.push_back(i_over_sigma(f));
    rows.push_back(r_int(f));
    rows.push_back(r_sigma(f));
    if (f.friedel_coverage)
        rows.push_back({"Friedel coverage", fixed(*f.friedel_coverage, 3), {}, false});
    rows.push_back(absences(f));
    if (f.wave_vector)
        rows.push_back(propagation_vector(f));
    if (f.twin_individuals.size() >= 2)
        rows.push_back(twin_fractions(f));
    rows.push_back(rejected(f, rejected_file));
    if (f.layout_doubt)
        rows.push_back(layout(f));
    return rows;
}

} // namespace komavil
