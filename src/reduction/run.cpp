#include "jobfile/komavil_file.h"
#include "reduction/command_line.h"
#include "reduction/layouts/layout_preview.h"
#include "reduction/reduction.h"
#include "reduction/streaming/streamed_reduction.h"
#include "reduction/symmetry/equivalence.h"
#include "reduction/symmetry_check/cell_fit.h"
#include "reduction/symmetry_check/reach.h"
#include "reduction/symmetry_check/run_check.h"
#include "reduction/symmetry_check/symmetry_report.h"
#include "reduction/transform.h"
#include "reduction/twin/twin_overlap.h"
#include "reduction/writers/powder_writer.h"
#include "reduction/writers/result_files.h"
#include "reduction/writers/shelx_writer.h"
#include "reduction/writers/writers.h"
#include "support/io_messages.h"
#include "support/number_format.h"
#include "support/text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <ostream>
#include <utility>

namespace komavil::reduction {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The start of the reflection file that the layout is judged by, as the job form's preview
// reads it.
constexpr int layout_head_lines = 50;
constexpr std::size_t layout_head_bytes = 64 * 1024;

// Reading a smaller file is over before a progress bar could tell anything.
constexpr std::uintmax_t progress_from_bytes = std::uintmax_t{4} << 20;

// A smaller file is reduced in memory (at most about 150 MB for its reflections and results),
// in one read instead of the three of the passes.
std::uintmax_t streaming_from_bytes = std::uintmax_t{40} << 20;

// Its size stands for about a quarter of its text.
bool gzip_compressed(const std::string& path) {
    unsigned char magic[2] = {};
    std::ifstream in(path, std::ios::binary);
    return in.read(reinterpret_cast<char*>(magic), 2) && magic[0] == 0x1f && magic[1] == 0x8b;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string in_quotes(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

void print_help(std::ostream& out) {
    out << "Usage: komavil [--formula FORMULA] [--z Z] [--] CODE\n"
           "       komavil --symmetry [--] CODE\n"
           "       komavil -h | --help | --version\n\n"
           "Reads the job file CODE.kvl in the current directory and the reflection file it\n"
           "names (INPFIL) in the layout of HKL_T, applies the index transformation (TRANSF)\n"
           "and the scale factor (SCALE), sets the systematic absences of the space group\n"
           "(SPGR) aside, merges equivalent reflections (Friedel mates apart with NFRDL) and\n"
           "writes under the output name (OUTFIL):\n"
           "  NAME.out  the job as understood, the symmetry, counts, merging figures, a table\n"
           "            by resolution shell, absences and inconsistent equivalents\n"
           "  NAME.int  the merged reflections: h k l <I> sigma(<I>) and the observations\n"
           "            (a twin of type 2 or 3: HKLF 5, 3I4,2F8.2,I4, ended by 0 0 0)\n"
           "  NAME.rej  the lines not used, with line number and reason\n"
           "  NAME.cif  a CIF block with the symmetry, cell and data-collection figures\n"
           "  NAME-shelx.hkl, NAME-shelx.ins  the observations used, unmerged, in SHELX HKLF 4\n"
           "            (HKLF 5 for a twin of type 2 or 3), with an instruction file: cell,\n"
           "            LATT, SYMM, SFAC and UNIT (from --formula, e.g. \"C12 H10 N2 O4\", and\n"
           "            --z, the formula units in the cell)\n"
           "The instrument layouts (HKL_T 2 to 7) have their measured 2theta compared with\n"
           "the cell's in NAME.out; code 7 adds R_int by wavelength. Flipping ratios (HKL_T 8)\n"
           "need no cell or space group: repeats of one h k l are averaged (1/sigma^2\n"
           "weights), symmetry equivalents are not merged; NAME.int holds h k l <R> sigma n.\n"
           "With a propagation vector (KVEC) each reflection is indexed as H + m k, satellites\n"
           "merge apart by order m, absences are kept, and NAME.int has h k l m <I> sigma n.\n\n"
           "Every run ends NAME.out with a symmetry check of the job's group against the data.\n"
           "komavil --symmetry CODE asks the data which symmetry they have and writes only\n"
           "NAME.sym and NAME.sym.json: lattice centring and metric symmetry, Laue classes\n"
           "and space groups ranked, intensity statistics, twin laws and a verdict.\n\n"
           "A job code that starts with '-' goes after \"--\".\n"
           "Exit status: 0 on success, 1 when the job cannot be run, 2 on a usage error.\n";
}

} // namespace

std::uintmax_t stream_from_bytes(std::uintmax_t bytes) {
    return std::exchange(streaming_from_bytes, bytes);
}

void estimate_twin(Reduction& r, const Symmetry& symmetry) {
    // Merging stays under the crystal's Laue group; the law only pairs the reflections.
    if (r.twin->type == 1 && r.twin->domains.size() == 2 &&
        !r.twin->checks.domains[1].crystal_operation) {
        std::vector<PairReflection> pairs;
        pairs.reserve(r.merged.reflections.size());
        for (const MergedReflection& m : r.merged.reflections)
            if (!r.magnetic || satellite_order(m.key) == 0) // a satellite's H is no partner
                pairs.push_back({m.hkl, m.intensity, symmetry.is_centric(m.hkl), m.sigma});
        r.twin_fraction = estimate_twin_fraction(pairs, r.twin->domains[1], r.twin->laue);
    }
}

void merged_statistics(Reduction& r, const Symmetry& symmetry) {
    if (r.merged.reflections.empty()) {
        r.statistics = compute_statistics(r.merged, {}, {});
        return;
    }
    std::vector<double> inv_d2;
    inv_d2.reserve(r.merged.reflections.size());
    // Once per index: the classes of one index are neighbours.
    std::optional<Miller> counted;
    for (const MergedReflection& m : r.merged.reflections) {
        inv_d2.push_back(m.inv_d2);
        const Miller hkl = key_index(m.key);
        if (!key_friedel_mate(m.key) && hkl != counted && symmetry.is_centric(hkl)) {
            ++r.centric_unique;
            counted = hkl;
        }
    }
    const double max_inv_d2 = *std::max_element(inv_d2.begin(), inv_d2.end());
    const std::vector<double> limits = symmetry.shell_limits(inv_d2, shell_count);
    r.statistics = compute_statistics(r.merged, symmetry.possible(max_inv_d2), limits);
}

namespace {

Reduction reduce_in_memory(const JobParams& p, const Layout& layout, ReflectionData data,
                           const Symmetry* symmetry) {
    Reduction r;
    r.data = std::move(data);
    r.unreadable = static_cast<int>(r.data.rejected.size());
    r.friedel_law = p.Friedel;
    r.merging = layout.code != 8 && symmetry != nullptr;

    auto start = Clock::now();
    const TransformRejections dropped = apply_job(p, layout, r.data);
    r.not_whole = dropped.not_whole;
    r.no_sigma = dropped.no_sigma;
    r.too_large = dropped.too_large;
    r.exact_transform = dropped.exact_transform;
    r.times.push_back({"transformation and scale", seconds_since(start)});
    if (layout.code == 8) {
        start = Clock::now();
        r.flipping = average_flipping_ratios(r.data.reflections);
        r.times.push_back({"flipping ratios", seconds_since(start)});
    }
    if (!r.merging)
        return r;
    r.group = symmetry->info();
    r.beyond_reach =
        reject_beyond_reach(r.data, {p.cel[0], p.cel[1], p.cel[2], p.ang[0], p.ang[1], p.ang[2]},
                            p.wave_given ? p.wavel : 0, layout.code == 7, layout.integer_indices);
    if (has_instrument_columns(layout)) {
        start = Clock::now();
        r.two_theta = check_two_theta(r.data.reflections, r.data.instrument, layout.code,
                                      {p.cel[0], p.cel[1], p.cel[2], p.ang[0], p.ang[1], p.ang[2]},
                                      p.wave_given ? p.wavel : 0);
        r.times.push_back({"2theta check", seconds_since(start)});
    }

    start = Clock::now();
    if (p.prop)
        r.magnetic = prepare_magnetic(p, r.group, layout.integer_indices);
    Equivalents eq =
        r.magnetic
            ? index_satellites(r.data.reflections, *symmetry, p.Friedel, *r.magnetic)
            : assign_equivalents(r.data.reflections, *symmetry, p.Friedel, layout.integer_indices);
    r.not_mergeable = static_cast<int>(eq.unusable.size());
    auto& rejected = r.data.rejected;
    rejected.insert(rejected.end(), eq.unusable.begin(), eq.unusable.end());
    // With a propagation vector the absences are merged: magnetic scattering can appear there.
    if (!r.magnetic) {
        for (std::uint32_t index : eq.absences)
            rejected.push_back(
                absence_rejection(r.data.reflections[index], layout.integer_indices));
    }
    std::stable_sort(rejected.begin(), rejected.end(),
                     [](const RejectedLine& a, const RejectedLine& b) { return a.line < b.line; });
    r.absences = std::move(eq.absences);
    r.index_min = eq.index_min;
    r.index_max = eq.index_max;
    r.absence_summary = summarize_absences(r.absences, r.data.reflections);
    r.times.push_back({"symmetry and absences", seconds_since(start)});

    double twin_seconds = 0;
    if (p.twinned) {
        start = Clock::now();
        r.twin = prepare_twin(p, *symmetry);
        // Equivalents that the domains overlap differently must not merge.
        if (uses_overlaps(*r.twin))
            assign_overlap_classes(eq.observations, r.data.reflections, *symmetry, p.Friedel,
                                   *r.twin);
        twin_seconds = seconds_since(start);
    }

    start = Clock::now();
    r.merged = merge(std::move(eq.observations));
    if (r.magnetic)
        assign_satellite_resolution(r.merged.reflections, *symmetry, r.magnetic->k);
    else
        assign_resolution(r.merged.reflections, *symmetry);
    r.times.push_back({"merging", seconds_since(start)});

    if (p.twinned) {
        start = Clock::now();
        if (uses_overlaps(*r.twin))
            r.overlaps = overlap_lines(r.merged, r.data.reflections, *symmetry, p.Friedel, *r.twin);
        estimate_twin(r, *symmetry);
        r.times.push_back({"twin law", twin_seconds + seconds_since(start)});
    }

    if (layout.code == 7)
        r.wavelengths = wavelength_figures(r.merged, r.data.instrument);

    start = Clock::now();
    if (r.magnetic) {
        magnetic_statistics(r, *symmetry);
    } else {
        merged_statistics(r, *symmetry);
    }
    r.times.push_back({"statistics", seconds_since(start)});

    if (!r.magnetic) {
        start = Clock::now();
        r.symmetry_check =
            check_run_symmetry(r, {p.cel[0], p.cel[1], p.cel[2], p.ang[0], p.ang[1], p.ang[2]});
        r.times.push_back({"symmetry check", seconds_since(start)});
    }
    return r;
}

} // namespace

std::string rejection_kind(const std::string& reason) {
    std::string kind = reason.substr(0, reason.find(':'));
    std::replace(kind.begin(), kind.end(), '\'', '"');
    while (!kind.empty() && kind.back() == ' ')
        kind.pop_back();
    return kind;
}

void count_rejection_kind(const std::string& reason, std::map<std::string, std::size_t>& kinds) {
    if (std::string kind = rejection_kind(reason); kind.rfind("systematically absent", 0) != 0)
        ++kinds[std::move(kind)];
}

Reduction reduce(const JobParams& p, const Layout& layout, ReflectionData data,
                 const Symmetry* symmetry) {
    Reduction r = reduce_in_memory(p, layout, std::move(data), symmetry);
    r.observations_used = r.merged.observations.size();
    r.absence_count = r.absences.size();
    r.rejected_count = r.data.rejected.size();
    for (const RejectedLine& x : r.data.rejected)
        count_rejection_kind(x.reason, r.rejection_kinds);
    return r;
}

namespace {

// Why a run that read lines used none of them, with what went wrong most often and first; empty
// when it used some, or read none (an empty file is no fault of the layout).
std::string nothing_used(const Reduction& r) {
    const std::size_t used = r.merging    ? r.observations_used
                             : r.flipping ? static_cast<std::size_t>(r.flipping->observations)
                                          : r.data.reflections.size();
    if (used > 0 || r.data.lines_read <= 0)
        return {};
    std::string why =
        r.data.lines_read == 1
            ? std::string("no reflection could be used: the one line read was rejected")
            : "no reflection could be used: every one of the " + std::to_string(r.data.lines_read) +
                  " lines read was rejected";
    if (const auto [kind, n] = commonest_rejection(r); n > 0)
        why += "; the commonest reason: " + kind + " (" + std::to_string(n) +
               (n == 1 ? " line)" : " lines)");
    else if (r.absence_count > 0)
        why += "; every reflection is systematically absent in the space group";
    if (!r.data.rejected.empty()) {
        const RejectedLine& first = r.data.rejected.front();
        why += "; the first: line " + std::to_string(first.line) + ": " + first.reason + " | " +
               first.text;
    }
    return why;
}

// What a failure needs to know of the run so far: once the job is read, where its listing goes.
struct RunState {
    std::string code;
    std::string name; // the output name; empty until the job is read and the name held
    std::optional<ResultLock> lock;
};

// From here on a failure is also told in the listing, which the front end shows after a run:
// an earlier run's results must not pass for this run's.
int fail_run(ResultFileSystem& files, const RunState& state, const std::string& message,
             std::ostream& err) {
    err << "komavil: " << message << '\n';
    const std::string why = put_failure_listing(files, state.name,
                                                "KomaVil reduction of job " + state.code +
                                                    "\n\nThe reduction failed: " + message +
                                                    "\nNo reflections were written.\n");
    if (!why.empty())
        err << "komavil: cannot write \"" << state.name << ".out\": " << why << '\n';
    return 1;
}

int run_job(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            ResultFileSystem& files, RunState& state) {
    const auto run_start = Clock::now();
    const CommandLine command = parse_command_line(args);
    switch (command.action) {
    case CommandLine::Action::help:
        print_help(out);
        return 0;
    case CommandLine::Action::version:
        out << "komavil " << KOMAVIL_VERSION << "\n"
            << "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>\n"
               "This is free software: you are free to change and redistribute it.\n"
               "There is NO WARRANTY, to the extent permitted by law.\n";
        return 0;
    case CommandLine::Action::usage_error:
        err << "komavil: " << command.error << "; see komavil --help\n";
        return 2;
    case CommandLine::Action::symmetry:
        return run_symmetry_check(command.code, out, err);
    case CommandLine::Action::run:
        break;
    }

    const std::string& code = command.code;
    const std::string job_file = code + ".kvl";
    JobParams p;
    if (char_count(job_file) > decltype(p.file_inp)::capacity) {
        err << "komavil: the job code is too long: " << in_quotes(code) << '\n';
        return 1;
    }
    std::error_code ec;
    // Anything else by that name (a folder, a pipe) the job file reader refuses with its reason.
    if (!fs::exists(job_file, ec)) {
        err << "komavil: job file " << in_quotes(job_file)
            << " not found in the current directory\n";
        return 1;
    }

    out << "komavil: reading job file " << job_file << '\n';
    p.Codefile = code;
    p.file_inp = job_file;
    // Messages of the job file reader, as lines on the error stream.
    StreamMessages messages(err, "komavil: ");
    read_komavil_file(p, messages);
    if (p.exit_code < 0) {
        err << "komavil: the job file " << in_quotes(job_file) << " cannot be read\n";
        return 1;
    }

    const std::string data_file = p.file_dat.str();
    const std::string name = p.file_out.empty() ? code : p.file_out.str();
    std::vector<std::string> extensions(std::begin(result_extensions), std::end(result_extensions));
    extensions.insert(extensions.end(), {".lock", ".komavil-commit"});
    // The results must not overwrite the job or its data (a reflection file called NAME.int
    // or NAME-shelx.hkl is an easy slip).
    for (const std::string& extension : extensions) {
        const std::string result = name + extension;
        for (const std::string& input : {job_file, data_file}) {
            if (!input.empty() && fs::exists(result, ec) && fs::equivalent(result, input, ec)) {
                err << "komavil: the result file " << in_quotes(result)
                    << " would overwrite the input file " << in_quotes(input)
                    << "; choose another output name (OUTFIL)\n";
                return 1;
            }
        }
    }

    // Another run writing the same results (the job started twice, two jobs with one OUTFIL)
    // would mix its files with these or remove them: this run refuses, touching nothing.
    bool busy = false;
    std::string lock_error;
    state.lock = ResultLock::take(name, busy, lock_error);
    if (!state.lock) {
        err << "komavil: " << lock_error << '\n';
        return 1;
    }
    state.code = code;
    state.name = name;
    auto fail = [&](const std::string& message) { return fail_run(files, state, message, err); };
    // What a run killed half way left: its renames are finished, its temporaries removed.
    tidy_results(files, name, {job_file, data_file});
    remove_temporaries_when_stopped(name);

    const Layout* layout = layout_for(p.hkl_type);
    if (!layout)
        return fail("the reflection layout HKL_T " + std::to_string(p.hkl_type) +
                    " is not one of the codes 0 to 8");
    // Flipping ratios are not merged under symmetry, so only the intensity layouts need it.
    std::optional<Symmetry> symmetry;
    std::vector<std::string> cell_warnings;
    if (layout->code != 8) {
        if (p.spgr.empty())
            return fail(std::string("the job gives no space group (SPGR); write ") +
                        accepted_space_group_forms);
        if (!p.cell_given)
            return fail("the job gives no cell (CELL), which merging and the resolution of "
                        "each reflection need");
        std::string why;
        const CellParameters cell{p.cel[0], p.cel[1], p.cel[2], p.ang[0], p.ang[1], p.ang[2]};
        symmetry = Symmetry::find(p.spgr.str(), cell, why);
        if (!symmetry)
            return fail(why);
        const CellFit fit = check_cell(cell_system_of(symmetry->info()), cell);
        if (!fit.fits())
            return fail(cell_misfit_message(symmetry->info(), cell, fit));
        cell_warnings = fit.warnings;
    }
    if (p.wave_given && !(p.wavel > 0 && std::isfinite(p.wavel)))
        return fail("the wavelength (WAVE) must be a positive number of Angstrom, not " +
                    std::string(ltrim(format_fixed(p.wavel, 14, 5))));
    // Too small a scale (1e-300 reads as 0) would reject every observation without a word.
    if (p.scale_given && !usable_scale_factor(p.scal_fact))
        return fail("the scale factor (SCALE) must be at least 1E-9 in magnitude, not " +
                    std::string(ltrim(rtrim(scale_text(p.scal_fact)))) +
                    ": with less, even an intensity of 99999.99 is written as 0.0000 (a value "
                    "too small for single precision reads as 0)");
    if (data_file.empty())
        return fail("the job names no reflection file (INPFIL)");

    out << "komavil: reading reflections from " << data_file << " (HKL_T " << layout->code << ")"
        << std::endl;
    auto start = Clock::now();
    // Progress of a long read for the front end's bar, a line each tenth, each flushed: the
    // front end reads the lines through a pipe as they come.
    std::error_code size_ec;
    const auto data_size = fs::file_size(data_file, size_ec);
    const bool long_read = !size_ec && data_size >= progress_from_bytes;
    int shown = 0;
    const ReadProgress progress = [&](int percent) {
        if (percent / 10 > shown / 10 && percent < 100) {
            shown = percent;
            out << "komavil: reading reflections " << percent / 10 * 10 << "%" << std::endl;
        }
    };
    std::string why;
    // The common jobs are reduced in passes over the file, holding what grows with the unique
    // reflections only; NAME.rej is written as the pass that writes it meets its lines. The
    // observations of the first pass wait for the later ones in the system's temporary folder
    // (TMPDIR), or the file is read again when no file can be had there.
    const bool streamed = symmetry && can_stream(p, *layout, *symmetry) && !size_ec &&
                          data_size * (gzip_compressed(data_file) ? 4 : 1) >= streaming_from_bytes;
    Reduction r;
    std::string rejections_failure;
    if (streamed) {
        const std::unique_ptr<ResultStream> rejections =
            files.open_stream(temporary_path(name, ".rej"));
        std::error_code temp_ec;
        const fs::path spill_dir = fs::temp_directory_path(temp_ec);
        std::optional<Reduction> reduced = reduce_streamed(
            p, *layout, *symmetry, data_file, *rejections, why,
            long_read ? progress : ReadProgress(), temp_ec ? fs::path() : spill_dir);
        if (!reduced)
            return fail(why);
        // Told in its turn among the result files, as a failure to write them whole would be.
        rejections_failure = rejections->close();
        r = std::move(*reduced);
        if (long_read)
            out << "komavil: reading reflections 100%" << std::endl;
        if (r.data.may_be_cut_short)
            err << "komavil: warning: " << cut_short_warning(r.data) << '\n';
    } else {
        std::optional<ReflectionData> data =
            read_reflection_file(data_file, *layout, why, long_read ? progress : ReadProgress());
        if (!data)
            return fail("reflection file " + in_quotes(data_file) + " " + why);
        if (long_read)
            out << "komavil: reading reflections 100%" << std::endl;
        if (data->may_be_cut_short)
            err << "komavil: warning: " << cut_short_warning(*data) << '\n';
        const double reading = seconds_since(start);
        r = reduce(p, *layout, std::move(*data), symmetry ? &*symmetry : nullptr);
        r.times.insert(r.times.begin(), {"reading", reading});
    }
    // Every line read and none used (the wrong layout, most often): no result to pass for one.
    if (const std::string why = nothing_used(r); !why.empty())
        return fail(why);
    r.cell_warnings = std::move(cell_warnings);
    // Judged as the job form's preview judges the file, with what the whole run rejected.
    {
        const FileHead head = read_file_head(data_file, layout_head_lines, layout_head_bytes);
        int last_line = 0;
        if (!streamed)
            for (const Reflection& x : r.data.reflections)
                last_line = std::max(last_line, x.line);
        r.layout_doubt = layout_doubt_text(
            layout_doubt(*layout, head.status == FileHead::Status::ok ? head.text : std::string(),
                         r.data.rejected, r.data.rejected.size() >= r.rejected_count, last_line),
            *layout);
        if (!r.layout_doubt.empty())
            err << "komavil: warning: " << r.layout_doubt << '\n';
    }
    if (r.merging && symmetry)
        r.coverage = measure_coverage(r, *symmetry);
    if (r.merging)
        out << "komavil: " << r.data.lines_read << " reflections read, " << r.observations_used
            << " merged into " << r.merged.reflections.size() << " unique, " << r.rejected_count
            << " rejected" << (r.magnetic ? ", " : " (") << r.absence_count
            << (r.magnetic ? " absent but merged\n" : " absent)\n");
    else if (r.flipping)
        out << "komavil: " << r.data.lines_read << " flipping ratios read, "
            << r.flipping->observations << " averaged into " << r.flipping->ratios.size()
            << " (h k l), " << r.rejected_count << " rejected\n";
    else
        out << "komavil: " << r.data.lines_read << " reflections read, "
            << r.data.reflections.size() << " kept, " << r.rejected_count << " rejected\n";

    start = Clock::now();
    // The merged reflections read back as HKL_T 1, never as SHELX's: a first line says so.
    std::string intensities = r.overlaps ? std::string() : intensity_file_header(name, r);
    intensities += intensity_file(r, *layout);
    std::string rejections = streamed ? std::string() : rejection_file(r);
    std::string cif = r.merging ? cif_file(name, p, r) : std::string();
    const bool powder = p.powder && r.merging;
    // The powder list of a job with a propagation vector holds its nuclear reflections.
    std::vector<MergedReflection> nuclear;
    if (powder && r.magnetic)
        nuclear = nuclear_reflections(r.merged.reflections);
    std::string pow = powder ? powder_file(name, p, r.magnetic ? nuclear : r.merged.reflections,
                                           index_operations(r.group, true))
                             : std::string();
    // The SHELX reflection file (30 bytes an observation) goes to its temporary as it is made.
    std::unique_ptr<ResultStream> shelx_stream;
    if (writes_shelx_pair(r))
        shelx_stream = files.open_stream(temporary_path(name, shelx_hkl_extension));
    ShelxFiles shelx = shelx_files(name, p, r, command.shelx, shelx_stream.get());
    if (shelx_stream) {
        std::string why = shelx_stream->close();
        if (shelx.stream_failure.empty())
            shelx.stream_failure = std::move(why);
    }
    r.times.push_back({"writing the files", seconds_since(start)});
    r.times.push_back({"the whole run", seconds_since(run_start)});
    std::string listing = listing_file(code, p, *layout, r, shelx_listing_section(name, shelx));

    out << "komavil: writing " << name << ".out, " << name << ".int, " << name << ".rej"
        << (r.merging ? ", " + name + ".cif" : std::string())
        << (powder ? ", " + name + ".pow" : std::string())
        << (shelx.written ? ", " + name + shelx_hkl_extension + ", " + name + shelx_ins_extension
                          : std::string())
        << '\n';
    std::vector<ResultFile> results;
    results.push_back({".int", std::move(intensities)});
    results.push_back({".rej", std::move(rejections), streamed, rejections_failure});
    if (r.merging)
        results.push_back({".cif", std::move(cif)});
    if (powder)
        results.push_back({".pow", std::move(pow)});
    if (shelx.written) {
        results.push_back({shelx_hkl_extension, {}, true, shelx.stream_failure});
        results.push_back({shelx_ins_extension, std::move(shelx.ins)});
    }
    results.push_back({".out", std::move(listing)});
    if (const std::optional<ResultFailure> failure = put_results(files, name, results))
        return fail(failure->message());
    out << "komavil: done\n";
    return 0;
}

} // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        ResultFileSystem& files) {
    RunState state;
    try {
        return run_job(args, out, err, files, state);
    } catch (const std::bad_alloc&) {
        // What the run held is freed by now, so the note fits.
        const std::string message =
            "not enough memory for the reduction (the system refused more than it allows)";
        if (state.name.empty()) {
            err << "komavil: " << message << '\n';
            return 1;
        }
        return fail_run(files, state, message, err);
    }
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::unique_ptr<ResultFileSystem> files = system_result_files();
    return run(args, out, err, *files);
}

} // namespace komavil::reduction
