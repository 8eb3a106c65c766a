// The lines of the run summary: each figure of a run, its value as text and, where the value is
// poor, a short hint in plain words.
#pragma once

#include "shell/summary/run_figures.h"

#include <string>
#include <vector>

namespace komavil {

struct SummaryRow {
    std::string figure;
    std::string value; // "not given" when the file does not give it
    std::string hint;  // empty when there is nothing to say
    bool poor = false; // the hint warns of a poor value
};

// Where a figure starts to be poor.
namespace poor_below {
inline constexpr double completeness = 0.95;
inline constexpr double multiplicity = 2;
inline constexpr double i_over_sigma = 2; // in the outermost shell
} // namespace poor_below
namespace poor_above {
inline constexpr double r_int = 0.10;
inline constexpr double r_sigma = 0.10;
inline constexpr double rejected_share = 0.05; // of the lines or observations read
} // namespace poor_above

inline constexpr const char* not_given = "not given";

// The rows in the order shown. `rejected_file` is the file that lists rejected observations.
std::vector<SummaryRow> summary_rows(const RunFigures& f, const std::string& rejected_file);

// What the run's absences say of its space group, as one sentence; empty when the run has no
// absences to judge by.
std::string symmetry_verdict(const RunFigures& f);

// The intensity statistics the run gives, each a row without a hint: the mean I/sigma overall
// and in the outermost shell, R_int, R_sigma, the Friedel coverage and the absences' I/sigma.
std::vector<SummaryRow> intensity_statistics(const RunFigures& f);

// Each twin domain with its estimated mass fraction ("not estimated" when it has none); empty
// for a run without a twin of two domains or more.
std::vector<SummaryRow> twin_domains(const RunFigures& f);

// A number with `decimals` digits after the point, whatever the locale.
std::string fixed(double value, int decimals);

} // namespace komavil
