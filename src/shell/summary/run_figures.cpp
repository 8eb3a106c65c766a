/*
 * Reads the first data block of a CIF document with gemmi and turns it into a RunFigures, leaving
 * each figure empty when its tag is missing, null or not a number. figures_of reads the overall
 * figures from single-valued tags, then fills the Laue class and crystal system from the space
 * group and the shell table from the _reflns_shell_ loop, topped up by komavil's own per-shell
 * columns. Magnetic and twin data follow. d_min is set last because it depends on the shells
 * already read. The public read and parse functions turn any gemmi exception into the result's
 * error text.
 */
#include "shell/summary/run_figures.h"

#include <cmath>
#include <exception>
#include <gemmi/cif.hpp>
#include <gemmi/numb.hpp>
#include <gemmi/symmetry.hpp>

namespace komavil {

namespace cif = gemmi::cif;

namespace {

// The value of a tag written as a pair, or as the one row of a loop; nothing for "?" and ".".
std::optional<std::string> raw_value(cif::Block& block, const std::string& tag) {
    // find_values finds the tag whether it is written as a pair or in a loop; a loop with more
    // than one row gives no value here.
    cif::Column column = block.find_values(tag);
    if (!column.item() || column.length() != 1 || cif::is_null(column[0]))
        return std::nullopt;
    return column[0];
}

std::optional<double> number(const std::string& raw) {
    // as_number gives NaN for text it cannot read as a number, so such a value becomes empty
    // rather than an error.
    const double v = cif::as_number(raw);
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<double> number(cif::Block& block, const std::string& tag) {
    const auto raw = raw_value(block, tag);
    return raw ? number(*raw) : std::nullopt;
}

std::optional<std::string> text(cif::Block& block, const std::string& tag) {
    const auto raw = raw_value(block, tag);
    if (!raw)
        return std::nullopt;
    // as_string removes the quotes or ";" delimiters; the leading newline of a text field is
    // trimmed below.
    std::string s = cif::as_string(*raw);
    // A text field (between lines of ";") begins with the end of its first line.
    if (raw->starts_with(';'))
        while (!s.empty() && (s.front() == '\n' || s.front() == '\r'))
            s.erase(0, 1);
    if (s.empty())
        return std::nullopt;
    return s;
}

// Empty when either figure is missing or the divisor is not positive: 1200 over 300 gives 4, while
// 1200 over 0 gives nothing instead of infinity.
std::optional<double> ratio(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b || *b <= 0)
        return std::nullopt;
    return *a / *b;
}

void read_shells(cif::Block& block, RunFigures& f) {
    struct Column {
        const char* tag;
        std::optional<double> ShellFigures::*field;
    };
    static const Column columns[] = {
        {"_reflns_shell_d_res_low", &ShellFigures::d_low},
        {"_reflns_shell_d_res_high", &ShellFigures::d_high},
        {"_reflns_shell_number_measured_all", &ShellFigures::measured},
        {"_reflns_shell_number_unique_all", &ShellFigures::unique},
        {"_reflns_shell_percent_possible_all", &ShellFigures::percent_possible},
        {"_reflns_shell_Rmerge_I_all", &ShellFigures::r_merge},
        {"_reflns_shell_meanI_over_sigI_all", &ShellFigures::i_over_sigma},
        {"_reflns_shell_pdbx_redundancy", &ShellFigures::multiplicity},
        // Files of earlier komavil versions: the names are not the core dictionary's.
        {"_reflns_shell_pdbx_CC_half", &ShellFigures::cc_half},
        {"_reflns_shell_pdbx_Rpim_I_all", &ShellFigures::r_pim},
    };
    // The table is the loop that holds any of these tags; columns of another loop are ignored.
    // A table of one shell may also be written as plain pairs.
    const cif::Item* loop = nullptr;
    // The first tag of the list that exists picks the loop, so the order of the columns decides
    // which loop counts when tags are spread over several.
    for (const Column& c : columns)
        if (cif::Column found = block.find_values(c.tag); found.item()) {
            loop = found.item();
            break;
        }
    if (!loop)
        return;
    // A table written as pairs counts as one shell.
    std::size_t rows = 1;
    if (loop->type == cif::ItemType::Loop)
        rows = loop->loop.length();
    f.shells.resize(rows);
    for (const Column& c : columns) {
        cif::Column found = block.find_values(c.tag);
        const bool pairs = loop->type == cif::ItemType::Pair;
        // In a loop, a tag must belong to that same loop. With pairs, every item is separate, so
        // any other pair is accepted.
        if (!found.item() || (found.item() != loop && !(pairs && found.item()->type == loop->type)))
            continue;
        // A null value keeps the field empty; a value that is not a number also ends up empty
        // through number().
        for (std::size_t i = 0; i < rows; ++i)
            if (!cif::is_null(found[static_cast<int>(i)]))
                f.shells[i].*c.field = number(found[static_cast<int>(i)]);
    }
    // komavil's own loop beside it, row for row, when it has as many rows.
    static const Column own[] = {
        {cif_tag::shell_cc_half, &ShellFigures::cc_half},
        {cif_tag::shell_r_pim, &ShellFigures::r_pim},
    };
    // komavil's columns are used only with exactly as many rows as the table. A single shell may
    // also come as a pair. When present and not null, they overwrite values read from the older
    // tags.
    for (const Column& c : own) {
        cif::Column found = block.find_values(c.tag);
        if (!found.item() || static_cast<std::size_t>(found.length()) != rows ||
            (rows > 1 && found.item()->type != cif::ItemType::Loop))
            continue;
        for (std::size_t i = 0; i < rows; ++i)
            if (!cif::is_null(found[static_cast<int>(i)]))
                f.shells[i].*c.field = number(found[static_cast<int>(i)]);
    }
    // A multiplicity the file gives is kept; otherwise measured over unique, when both are known.
    for (ShellFigures& s : f.shells)
        if (!s.multiplicity)
            s.multiplicity = ratio(s.measured, s.unique);
}

// The Laue class and crystal system of a space group symbol, for a file that names only the
// group. Rhombohedral and hexagonal settings share both, so the cell is not needed.
void symmetry_from_group(RunFigures& f) {
    // Nothing to look up without a symbol, and no need when both values were written.
    if (!f.space_group || (f.laue_class && f.crystal_system))
        return;
    const gemmi::SpaceGroup* sg = nullptr;
    // An exception from the name lookup counts as not found, so the IT number is still tried.
    try {
        sg = gemmi::find_spacegroup_by_name(*f.space_group);
    } catch (const std::exception&) {
        sg = nullptr;
    }
    if (!sg && f.it_number)
        sg = gemmi::find_spacegroup_by_number(*f.it_number);
    if (!sg)
        return;
    // Values written in the file take precedence over those derived from the group.
    if (!f.laue_class)
        f.laue_class = sg->laue_str();
    if (!f.crystal_system)
        f.crystal_system = sg->crystal_system_str();
}

void read_magnetic_and_twin(cif::Block& block, RunFigures& f) {
    // Only the first row is used, and only when all three components are numbers.
    cif::Table k = block.find("_cell_wave_vector_", {"x", "y", "z"});
    if (k.length() >= 1) {
        const auto x = number(k[0][0]), y = number(k[0][1]), z = number(k[0][2]);
        if (x && y && z)
            f.wave_vector = std::array<double, 3>{*x, *y, *z};
    }
    f.satellites_measured = number(block, cif_tag::satellites_measured);
    f.satellites_unique = number(block, cif_tag::satellites_unique);
    // The "?" prefix makes the fraction column optional, which is why has_column is checked before
    // it is read.
    cif::Table twin = block.find("_twin_individual_", {"id", "?mass_fraction_refined"});
    for (std::size_t i = 0; i < twin.length(); ++i) {
        RunFigures::TwinIndividual t{cif::as_string(twin[i][0]), std::nullopt};
        if (twin.has_column(1) && !cif::is_null(twin[i][1]))
            t.fraction = number(twin[i][1]);
        f.twin_individuals.push_back(t);
    }
    // The estimate of a two-domain twin: domain 2's fraction, domain 1 has the rest.
    if (const auto alpha = number(block, cif_tag::twin_fraction_estimated);
        alpha && f.twin_individuals.size() == 2) {
        f.twin_individuals[0].fraction = 1 - *alpha;
        f.twin_individuals[1].fraction = *alpha;
    }
}

RunFigures figures_of(cif::Block& b) {
    RunFigures f;
    f.block_name = b.name;
    // The current tag is preferred; the older symmetry tag is used only when the current one is
    // missing.
    f.space_group = text(b, "_space_group_name_H-M_alt");
    if (!f.space_group)
        f.space_group = text(b, "_symmetry_space_group_name_H-M");
    // A number outside 1 to 230 is not a valid IT number, so it leaves it_number empty.
    if (auto n = number(b, "_space_group_IT_number"); n && *n >= 1 && *n <= 230)
        f.it_number = static_cast<int>(*n);
    f.laue_class = text(b, cif_tag::laue_class);
    if (!f.laue_class)
        f.laue_class = text(b, "_space_group_Laue_class"); // earlier komavil versions
    f.crystal_system = text(b, "_space_group_crystal_system");
    symmetry_from_group(f);
    f.wavelength = number(b, "_diffrn_radiation_wavelength");
    f.observations = number(b, "_diffrn_reflns_number");
    f.unique = number(b, "_reflns_number_total");
    f.multiplicity = ratio(f.observations, f.unique);
    f.completeness = number(b, "_diffrn_measured_fraction_theta_max");
    f.theta_max = number(b, "_diffrn_reflns_theta_max");
    f.i_over_sigma = number(b, cif_tag::mean_i_over_sigma);
    f.r_int = number(b, "_diffrn_reflns_av_R_equivalents");
    f.r_sigma = number(b, "_diffrn_reflns_av_unetI/netI");
    f.friedel_coverage = number(b, "_reflns_Friedel_coverage");
    f.absences = number(b, cif_tag::absences);
    f.absences_above_3_sigma = number(b, cif_tag::absences_above_3_sigma);
    f.absences_i_over_sigma = number(b, cif_tag::absences_i_over_sigma);
    f.absence_conditions = text(b, cif_tag::absence_conditions);
    f.rejected = number(b, cif_tag::rejected);
    f.rejected_reason = text(b, cif_tag::rejected_reason);
    f.rejected_reason_number = number(b, cif_tag::rejected_reason_number);
    f.layout_doubt = text(b, cif_tag::layout_doubt);
    f.shell_friedel_mates = text(b, cif_tag::shell_friedel_mates);
    read_shells(b, f);
    read_magnetic_and_twin(b, f);
    // The shell table takes precedence; otherwise Bragg's law gives d = λ/(2 sin θ). For example,
    // λ 0.71073 Å and θ 25° give 0.71073/(2·0.4226) ≈ 0.841 Å. θ must lie in (0, 90].
    if (const ShellFigures* last = f.last_shell())
        f.d_min = last->d_high;
    else if (f.theta_max && f.wavelength && *f.theta_max > 0 && *f.theta_max <= 90)
        f.d_min = *f.wavelength / (2 * std::sin(*f.theta_max * std::acos(-1.0) / 180));
    return f;
}

RunFiguresResult figures_of(cif::Document& doc, const std::string& name) {
    // A document with no block cannot hold any figures, so it fails with the name in the message.
    if (doc.blocks.empty())
        return {std::nullopt, name + " holds no data block"};
    // Any blocks after the first are ignored.
    return {figures_of(doc.blocks.front()), {}};
}

} // namespace

// Scans every shell instead of taking the last row, so the result does not depend on the written
// order. Shells without d_high are skipped; of equal values, the first is kept.
const ShellFigures* RunFigures::last_shell() const {
    const ShellFigures* last = nullptr;
    for (const ShellFigures& s : shells)
        if (s.d_high && (!last || *s.d_high < *last->d_high))
            last = &s;
    return last;
}

RunFiguresResult read_run_figures(const std::string& path) {
    // gemmi throws for a file it cannot open or parse; the exception's text becomes the error.
    try {
        cif::Document doc = cif::read_file(path);
        return figures_of(doc, path);
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
}

RunFiguresResult parse_run_figures(const std::string& text, const std::string& name) {
    try {
        // The name is passed to gemmi so its parse errors can name the source.
        cif::Document doc = cif::read_memory(text.data(), text.size(), name.c_str());
        return figures_of(doc, name);
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
}

} // namespace komavil
