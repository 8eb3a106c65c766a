// The figures of one run of the reduction program, as its NAME.cif gives them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace komavil {

// One row of the shell table (the _reflns_shell_ loop). Every value may be missing.
struct ShellFigures {
    std::optional<double> d_low;  // Å
    std::optional<double> d_high; // Å
    std::optional<double> measured;
    std::optional<double> unique;
    std::optional<double> percent_possible;
    std::optional<double> r_merge;
    std::optional<double> i_over_sigma;
    std::optional<double> cc_half;
    std::optional<double> r_pim;
    std::optional<double> multiplicity; // measured / unique when not given
};

struct RunFigures {
    std::string block_name;
    std::optional<std::string> space_group; // Hermann-Mauguin symbol as written
    std::optional<int> it_number;
    std::optional<std::string> laue_class;     // taken from the space group when not given
    std::optional<std::string> crystal_system; // likewise
    std::optional<double> wavelength;
    std::optional<double> observations;
    std::optional<double> unique;
    std::optional<double> multiplicity; // observations / unique
    std::optional<double> completeness; // fraction to theta-max
    std::optional<double> theta_max;    // degrees
    std::optional<double> d_min;        // Å: the shell table's smallest d, else from theta-max
    std::optional<double> i_over_sigma; // overall
    std::optional<double> r_int;
    std::optional<double> r_sigma;
    std::optional<double> friedel_coverage;
    std::optional<double> absences;
    std::optional<double> absences_above_3_sigma;
    std::optional<double> absences_i_over_sigma;
    // komavil's judgement of the group's absence conditions, "hold" or "broken": a few strays
    // above 3 sigma among hundreds of absences do not break them.
    std::optional<std::string> absence_conditions;
    std::optional<double> rejected;
    // The commonest kind of rejection and how many lines or observations it took.
    std::optional<std::string> rejected_reason;
    std::optional<double> rejected_reason_number;
    // Why the reflection file may be in another layout than the job's, in one sentence.
    std::optional<std::string> layout_doubt;
    std::vector<ShellFigures> shells; // in the order written, low resolution first
    // What the shells' completeness counts: "merged" (the Laue class, as the overall figure
    // always does) or "apart" (Friedel mates apart, as komavil merged them with NFRDL).
    std::optional<std::string> shell_friedel_mates;
    // A magnetic run: the propagation vector and the satellites (the figures above then count
    // the nuclear reflections only).
    std::optional<std::array<double, 3>> wave_vector;
    std::optional<double> satellites_measured;
    std::optional<double> satellites_unique;
    // A twinned run: each domain with its estimated mass fraction, when one was estimated.
    struct TwinIndividual {
        std::string id;
        std::optional<double> fraction;
    };
    std::vector<TwinIndividual> twin_individuals;

    // The shell with the smallest d (the outermost one), if the table gives d.
    const ShellFigures* last_shell() const;
};

// The tags komavil writes beyond those of the core dictionaries.
namespace cif_tag {
inline constexpr const char* mean_i_over_sigma = "_komavil_reflns_meanI_over_sigI_all";
inline constexpr const char* absences = "_komavil_absences_number";
inline constexpr const char* absences_above_3_sigma = "_komavil_absences_number_gt_3sigma";
inline constexpr const char* absences_i_over_sigma = "_komavil_absences_meanI_over_sigI";
inline constexpr const char* absence_conditions = "_komavil_absence_conditions";
inline constexpr const char* rejected = "_komavil_rejected_number";
inline constexpr const char* rejected_reason = "_komavil_rejected_reason_commonest";
inline constexpr const char* rejected_reason_number = "_komavil_rejected_reason_commonest_number";
inline constexpr const char* layout_doubt = "_komavil_reflns_layout_doubt";
inline constexpr const char* shell_friedel_mates = "_komavil_reflns_shell_Friedel_mates";
inline constexpr const char* satellites_measured = "_komavil_satellites_number_measured";
inline constexpr const char* satellites_unique = "_komavil_satellites_number_unique";
inline constexpr const char* laue_class = "_komavil_space_group_Laue_class";
inline constexpr const char* shell_cc_half = "_komavil_reflns_shell_CC_half";
inline constexpr const char* shell_r_pim = "_komavil_reflns_shell_Rpim_I_all";
inline constexpr const char* twin_fraction_estimated = "_komavil_twin_fraction_estimated";
} // namespace cif_tag

struct RunFiguresResult {
    std::optional<RunFigures> figures;
    std::string error; // why the file could not be read, when figures is empty
};

// Reads the first data block of the CIF file `path`. A missing tag or the CIF values "?" and
// "." leave that figure empty; only a file that cannot be opened or is not CIF fails.
RunFiguresResult read_run_figures(const std::string& path);

// The same from the text of a CIF file; `name` is used in messages.
RunFiguresResult parse_run_figures(const std::string& text, const std::string& name);

} // namespace komavil
