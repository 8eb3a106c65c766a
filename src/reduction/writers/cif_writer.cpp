#include "reduction/statistics/resolution_limit.h"
#include "reduction/symmetry/shelx_symmetry.h"
#include "reduction/writers/magnetic_sections.h"
#include "reduction/writers/shelx_writer.h"
#include "reduction/writers/twin_sections.h"
#include "reduction/writers/writers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace komavil::reduction {

namespace {

// A number with the given decimals, or "?" (unknown) where it is not defined.
std::string number(double v, int decimals) {
    if (!std::isfinite(v))
        return "?";
    char buf[400]; // whole up to 1e300 and beyond, never cut
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Right-aligned in `width` columns, one blank before it at least when it is wider.
std::string column(const std::string& s, std::size_t width) {
    return std::string(s.size() < width ? width - s.size() : 0, ' ') + s;
}

// A CIF text value: bare when it can be, otherwise in single quotes.
std::string text_value(const std::string& s) {
    const bool bare = !s.empty() && s.find_first_of(" \t'\"#$_[];") == std::string::npos;
    return bare ? s : "'" + s + "'";
}

// A data block name is one word of printable characters, and with "data_" no longer than the
// 80 characters of a CIF line (the whole name is in _komavil_job_code).
std::string block_name(const std::string& name) {
    constexpr std::size_t longest = 75;
    std::string out;
    for (unsigned char c : name)
        if (out.size() < longest)
            out += c > ' ' && c < 127 ? static_cast<char>(c) : '_';
    return out.empty() ? "komavil" : out;
}

// A fraction of the possible, or "?" where it could not be counted.
std::string fraction(const std::optional<double>& v) {
    return v ? number(*v, 3) : "?";
}

} // namespace

std::pair<std::string, std::size_t> commonest_rejection(const Reduction& r) {
    std::pair<std::string, std::size_t> best{{}, 0};
    for (const auto& [kind, n] : r.rejection_kinds)
        if (n > best.second)
            best = {kind, n};
    return best;
}

namespace {

void item(std::string& out, const char* tag, const std::string& value) {
    // The values in one column; a longer name takes one blank.
    const std::string name(tag);
    out += name;
    out.append(name.size() < 42 ? 42 - name.size() : 1, ' ');
    out += value;
    out += '\n';
}

} // namespace

std::string cif_file(const std::string& name, const JobParams& p, const Reduction& r) {
    const Figures& f = r.statistics.overall;
    const Statistics& st = r.statistics;
    std::string out;
    out += "# Written by komavil " KOMAVIL_VERSION " from the job's reflections\n";
    out += "data_" + block_name(name) + "\n";
    item(out, "_computing_data_reduction", text_value("komavil " KOMAVIL_VERSION));
    item(out, "_komavil_job_code", text_value(p.Codefile.empty() ? name : p.Codefile.str()));
    item(out, "_space_group_name_H-M_alt", text_value(r.group.name));
    item(out, "_space_group_name_Hall", text_value(r.group.hall));
    item(out, "_space_group_IT_number", std::to_string(r.group.number));
    item(out, "_space_group_crystal_system", r.group.crystal_system);
    // The core dictionary has no name for the Laue class.
    item(out, "_komavil_space_group_Laue_class", text_value(r.group.laue_class));
    const char* lengths[] = {"_cell_length_a", "_cell_length_b", "_cell_length_c"};
    const char* angles[] = {"_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
    for (std::size_t i = 0; i < 3; ++i)
        item(out, lengths[i], number(p.cel[i], 5));
    for (std::size_t i = 0; i < 3; ++i)
        item(out, angles[i], number(p.ang[i], 4));
    item(out, "_cell_volume", number(cell_volume(p), 2));
    const double wavelength = p.wave_given ? p.wavel : std::nan("");
    item(out, "_diffrn_radiation_wavelength", number(wavelength, 5));
    item(out, "_diffrn_reflns_number", std::to_string(f.observations));
    item(out, "_diffrn_reflns_av_R_equivalents", number(f.r_int, 4));
    item(out, "_diffrn_reflns_av_unetI/netI", number(f.r_sigma, 4));
    const char* axes = "hkl";
    // Over every observation merged: with a propagation vector the satellites' H as well,
    // though the figures count the nuclear reflections only.
    const bool any = r.observations_used > 0;
    for (std::size_t i = 0; i < 3; ++i) {
        item(out, ("_diffrn_reflns_limit_" + std::string(1, axes[i]) + "_min").c_str(),
             any ? std::to_string(r.index_min[i]) : "?");
        item(out, ("_diffrn_reflns_limit_" + std::string(1, axes[i]) + "_max").c_str(),
             any ? std::to_string(r.index_max[i]) : "?");
    }
    // A wavelength per reflection (HKL_T 7): each observation's theta at its own wavelength.
    item(out, "_diffrn_reflns_theta_min",
         number(r.wavelengths ? r.wavelengths->theta_min
                              : theta_degrees(1 / (f.d_max * f.d_max), wavelength),
                3));
    item(out, "_diffrn_reflns_theta_max",
         number(r.wavelengths ? r.wavelengths->theta_max
                              : theta_degrees(1 / (f.d_min * f.d_min), wavelength),
                3));
    const Coverage* c = r.coverage ? &*r.coverage : nullptr;
    // theta(full) is taken at the wavelength of the job, also for HKL_T 7.
    if (c && c->inv_d2_max > 0) {
        item(out, "_diffrn_reflns_theta_full",
             number(theta_degrees(c->inv_d2_full, wavelength), 3));
        item(out, "_diffrn_measured_fraction_theta_full", fraction(c->laue_full));
        item(out, "_diffrn_measured_fraction_theta_max", fraction(c->laue_max));
        item(out, "_diffrn_reflns_Laue_measured_fraction_full", fraction(c->laue_full));
        item(out, "_diffrn_reflns_Laue_measured_fraction_max", fraction(c->laue_max));
        if (c->point_max) {
            item(out, "_diffrn_reflns_point_group_measured_fraction_full", fraction(c->point_full));
            item(out, "_diffrn_reflns_point_group_measured_fraction_max", fraction(c->point_max));
        }
    } else {
        item(out, "_diffrn_measured_fraction_theta_max", number(std::min(f.completeness, 1.0), 3));
    }
    item(out, "_reflns_number_total", std::to_string(f.unique));
    item(out, "_reflns_number_gt", std::to_string(st.above_2_sigma));
    item(out, "_reflns_threshold_expression", "'I > 2\\s(I)'");
    if (!r.friedel_law) {
        // The share of Friedel pairs measured apart among those that could be: (unique in the
        // point group - unique in the Laue class) / (unique in the Laue class - centric).
        const double pairs = static_cast<double>(f.unique_laue - r.centric_unique);
        item(
            out, "_reflns_Friedel_coverage",
            number(pairs > 0 ? static_cast<double>(f.unique_apart - f.unique_laue) / pairs : 0, 3));
        if (c && c->friedel_max) {
            item(out, "_reflns_Friedel_fraction_full", fraction(c->friedel_full));
            item(out, "_reflns_Friedel_fraction_max", fraction(c->friedel_max));
        }
    }
    // Figures that no CIF dictionary names, for the front end's run summary.
    item(out, "_komavil_reflns_meanI_over_sigI_all", number(f.mean_i_over_sigma, 2));
    item(out, "_komavil_absences_number", std::to_string(r.absence_summary.count));
    item(out, "_komavil_absences_number_gt_3sigma",
         std::to_string(r.absence_summary.above_3_sigma));
    item(out, "_komavil_absences_meanI_over_sigI",
         r.absence_summary.count > 0 ? number(r.absence_summary.mean_i_over_sigma, 2) : "?");
    // Whether the absence conditions hold as the symmetry check judges them: a few strays
    // above 3 sigma among hundreds of absences do not break them.
    if (r.symmetry_check && r.symmetry_check->absences_tested > 0)
        item(out, "_komavil_absence_conditions",
             r.symmetry_check->absences_hold ? "hold" : "broken");
    item(out, "_komavil_rejected_number",
         std::to_string(r.rejected_count - (r.magnetic ? 0 : r.absence_count)));
    // The commonest kind of rejection, which the run summary names when many lines went.
    if (const auto [why, n] = commonest_rejection(r); n > 0) {
        item(out, "_komavil_rejected_reason_commonest", text_value(why));
        item(out, "_komavil_rejected_reason_commonest_number", std::to_string(n));
    }
    // The suggested resolution limits by CC1/2 = 0.3 and <I/sigma> = 2; "reached" says whether
    // the figure fell to its threshold within the data (otherwise d is the data's d-min).
    if (!st.shells.empty()) {
        const ResolutionLimit limits[2] = {cc_half_limit(st.shells), i_over_sigma_limit(st.shells)};
        const char* names[2] = {"CC_half", "meanI_over_sigI"};
        for (int i = 0; i < 2; ++i) {
            const std::string base = std::string("_komavil_resolution_limit_") + names[i];
            item(out, (base + "_d").c_str(), limits[i].d ? number(*limits[i].d, 3) : "?");
            item(out, (base + "_reached").c_str(),
                 !limits[i].d            ? "?"
                 : limits[i].beyond_data ? "no"
                                         : "yes");
        }
    }
    // Why the file may be in another layout, which the run summary says whatever the share
    // rejected.
    if (!r.layout_doubt.empty())
        item(out, "_komavil_reflns_layout_doubt", text_value(r.layout_doubt));
    // What the shells' completeness counts: the Laue class, or Friedel mates apart (as the
    // reflections were merged). The overall figures above are the Laue class's.
    const bool apart = !r.friedel_law && !r.group.centrosymmetric;
    if (!st.shells.empty())
        item(out, "_komavil_reflns_shell_Friedel_mates", apart ? "apart" : "merged");
    // A loop without rows is no CIF: with nothing merged there are no shells to list.
    if (!st.shells.empty()) {
        out += "\nloop_\n"
               "_reflns_shell_d_res_low\n"
               "_reflns_shell_d_res_high\n"
               "_reflns_shell_number_measured_all\n"
               "_reflns_shell_number_unique_all\n"
               "_reflns_shell_percent_possible_all\n"
               "_reflns_shell_Rmerge_I_all\n"
               "_reflns_shell_meanI_over_sigI_all\n";
    }
    for (const Figures& s : st.shells) {
        out +=
            column(number(s.d_max, 4), 8) + ' ' + column(number(s.d_min, 4), 8) + ' ' +
            column(std::to_string(s.observations), 7) + ' ' + column(std::to_string(s.unique), 6) +
            ' ' +
            column(
                number(std::min(100.0, 100 * (apart ? s.completeness_friedel : s.completeness)), 1),
                6) +
            ' ' + column(number(s.r_merge, 4), 7) + ' ' +
            column(number(s.mean_i_over_sigma, 2), 7) + '\n';
    }
    // CC1/2 and Rpim have no name in the core dictionary: a loop of komavil's own, row for row
    // with the shells above, keyed by the same d-min.
    if (!st.shells.empty())
        out += "\nloop_\n"
               "_komavil_reflns_shell_d_res_high\n"
               "_komavil_reflns_shell_CC_half\n"
               "_komavil_reflns_shell_Rpim_I_all\n";
    for (const Figures& s : st.shells)
        out += column(number(s.d_min, 4), 8) + ' ' + column(number(s.cc_half, 4), 7) + ' ' +
               column(number(s.r_pim, 4), 7) + '\n';
    // Every operation of the group, for programs that do not read Hall symbols.
    out += "\nloop_\n_space_group_symop_id\n_space_group_symop_operation_xyz\n";
    int id = 0;
    for (const std::string& op : symmetry_operations_xyz(r.group.hall))
        out += std::to_string(++id) + " '" + op + "'\n";
    if (r.twin)
        out += twin_cif_loop(*r.twin, r.twin_fraction ? &*r.twin_fraction : nullptr);
    if (r.magnetic)
        out += magnetic_cif_items(*r.magnetic, st,
                                  c && c->laue_max ? c->laue_max
                                                   : std::optional<double>(f.completeness));
    return out;
}

} // namespace komavil::reduction
