#include "shell/summary/summary_rows.h"

#include <charconv>
#include <cmath>

namespace komavil {

namespace {

std::string count(double v) {
    return fixed(v, 0);
}

std::string or_not_given(const std::optional<double>& v, int decimals, const char* unit = "") {
    return v ? fixed(*v, decimals) + unit : not_given;
}

std::string plural(double n, const char* one, const char* many) {
    return count(n) + " " + (std::lround(n) == 1 ? one : many);
}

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
    SummaryRow r{"Completeness to θ-max", not_given, {}, false};
    if (f.completeness) {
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
    const ShellFigures* last = f.last_shell();
    const bool has_outer = last && last->i_over_sigma;
    const double outer = has_outer ? *last->i_over_sigma : 0;
    if (f.i_over_sigma)
        r.value = fixed(*f.i_over_sigma, 1) + " overall";
    if (has_outer)
        r.value = (f.i_over_sigma ? r.value + ", " : std::string()) + fixed(outer, 1) +
                  " in the outermost shell";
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
    if (f.absences && std::lround(*f.absences) == 0 && !(strong && *strong > 0))
        return {"Absence violations", "0 absences measured", {}, false};
    if (strong && f.absences)
        r.value =
            count(*strong) + " of " + plural(*f.absences, "absence", "absences") + " with I > 3σ";
    else if (strong)
        r.value = plural(*strong, "absence", "absences") + " with I > 3σ";
    else if (f.absences)
        r.value = plural(*f.absences, "absence", "absences") + " measured";
    if (f.absences_i_over_sigma && (strong || f.absences))
        r.value += " (mean I/σ " + fixed(*f.absences_i_over_sigma, 1) + ")";
    if (strong && *strong > 0) {
        r.poor = true;
        r.hint = std::lround(*strong) == 1
                     ? "A reflection that the space group forbids is observed with I > 3σ"
                     : "Reflections that the space group forbids are observed with I > 3σ";
        r.hint += ": the space group may be wrong, or twinning or multiple diffraction shows "
                  "them.";
    }
    return r;
}

SummaryRow rejected(const RunFigures& f, const std::string& rejected_file) {
    SummaryRow r{"Rejected observations", or_not_given(f.rejected, 0), {}, false};
    if (f.rejected && *f.rejected > 0)
        r.hint = rejected_file + " lists each with the reason.";
    return r;
}

} // namespace

std::string fixed(double value, int decimals) {
    if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals))
        value = 0; // no "-0.0"
    char buf[64];
    const auto res =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("?");
}

std::vector<SummaryRow> summary_rows(const RunFigures& f, const std::string& rejected_file) {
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
    rows.push_back(rejected(f, rejected_file));
    return rows;
}

} // namespace komavil
