/*
 * Runs the stand-alone symmetry analysis for one job code. It reads CODE.kvl from the current
 * directory and checks that the job gives a cell, intensities and a reflection file. It then reads
 * and filters the reflections into observations with whole indices, runs the analysis with a
 * progress line per percent, and writes NAME.sym and NAME.sym.json together. NAME is the job's
 * output name, or else the code. Each failure prints one message to err and returns 1, and success
 * returns 0; the result lock is held from before any result file is touched until the function
 * returns.
 */
#include "jobfile/komavil_file.h"
#include "reduction/layouts/reflection_layouts.h"
#include "reduction/merging/observation.h"
#include "reduction/symmetry_check/reach.h"
#include "reduction/symmetry_check/symmetry_report.h"
#include "reduction/transform.h"
#include "reduction/writers/result_files.h"
#include "support/io_messages.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <ostream>

namespace komavil::reduction {

namespace fs = std::filesystem;

namespace {

// ", 3 with a sigma not positive", or nothing for none.
std::string rejected_text(long count, const char* why) {
    // A count of 3 with why "at 0 0 0" gives ", 3 at 0 0 0", while a count of 0 gives an empty
    // string, so the message names only the causes that occurred.
    return count > 0 ? ", " + std::to_string(count) + " " + why : std::string();
}

} // namespace

int run_symmetry_check(const std::string& code, std::ostream& out, std::ostream& err) {
    const std::string job_file = code + ".kvl";
    std::error_code ec;
    // An empty code is refused before any file test. With the error_code overload a failing status
    // query returns false instead of throwing, so the job then counts as not found.
    if (code.empty() || !fs::is_regular_file(job_file, ec)) {
        err << "komavil: job file \"" << job_file << "\" not found in the current directory\n";
        return 1;
    }
    out << "komavil: reading job file " << job_file << '\n';
    JobParams p;
    p.Codefile = code;
    p.file_inp = job_file;
    StreamMessages messages(err, "komavil: ");
    read_komavil_file(p, messages);
    if (p.exit_code < 0) {
        err << "komavil: the job file \"" << job_file << "\" cannot be read\n";
        return 1;
    }
    const std::string name = p.file_out.empty() ? code : p.file_out.str();
    const std::string data_file = p.file_dat.str();
    // Each result name is tested against both input files. equivalent compares file identity, so
    // another path to the same file is caught. A result that does not exist yet cannot clash and
    // is skipped.
    for (const std::string& result : {name + ".sym", name + ".sym.json"})
        for (const std::string& input : {job_file, data_file})
            if (!input.empty() && fs::exists(result, ec) && fs::equivalent(result, input, ec)) {
                err << "komavil: the result file \"" << result
                    << "\" would overwrite the input file \"" << input << "\"\n";
                return 1;
            }

    // The analysis's files are written as a run's results are, all or nothing, and never
    // while another run writes under the same name.
    bool busy = false;
    std::string lock_error;
    // The optional keeps the lock alive until the function returns; when it comes back empty, only
    // lock_error is printed.
    const std::optional<ResultLock> lock = ResultLock::take(name, busy, lock_error);
    if (!lock) {
        err << "komavil: " << lock_error << '\n';
        return 1;
    }
    const std::unique_ptr<ResultFileSystem> files = system_result_files();
    tidy_results(*files, name, {job_file, data_file});
    remove_temporaries_when_stopped(name);

    const Layout* layout = layout_for(p.hkl_type);
    // A missing layout or layout code 8 ends the run here, with the message that this HKL_T gives
    // no intensities.
    if (!layout || layout->code == 8) {
        err << "komavil: the symmetry analysis needs intensities: HKL_T " << p.hkl_type
            << " gives none\n";
        return 1;
    }
    if (!p.cell_given) {
        err << "komavil: the job gives no cell (CELL), which the symmetry analysis needs\n";
        return 1;
    }
    const CellParameters cell{p.cel[0], p.cel[1], p.cel[2], p.ang[0], p.ang[1], p.ang[2]};
    std::string why;
    // The cell is first offered to P 1; if even that is refused, the reason left in why ends the
    // run.
    if (!Symmetry::find("P 1", cell, why)) {
        err << "komavil: " << why << '\n';
        return 1;
    }
    // A wrong or missing space group is what the analysis is for: it is only compared.
    std::string job_group;
    if (!p.spgr.empty()) {
        if (Symmetry::find(p.spgr.str(), cell, why))
            job_group = p.spgr.str();
        else
            out << "komavil: the job's space group \"" << p.spgr.str()
                << "\" is not known; it is left out of the comparison\n";
    }
    // Only a given wavelength is checked. NaN fails the comparison and infinity fails isfinite, so
    // both are refused along with zero and negatives. Without WAVE, 0 goes to the reach test
    // below.
    if (p.wave_given && !(p.wavel > 0 && std::isfinite(p.wavel))) {
        err << "komavil: the wavelength (WAVE) must be a positive number of Angstrom\n";
        return 1;
    }
    if (data_file.empty()) {
        err << "komavil: the job names no reflection file (INPFIL)\n";
        return 1;
    }

    out << "komavil: reading reflections from " << data_file << " (HKL_T " << layout->code << ")\n";
    std::string unreadable;
    std::optional<ReflectionData> data = read_reflection_file(data_file, *layout, unreadable);
    if (!data) {
        err << "komavil: reflection file \"" << data_file << "\" " << unreadable << '\n';
        return 1;
    }
    const std::size_t read = data->reflections.size();
    const TransformRejections refused = apply_job(p, *layout, *data);
    const int beyond = reject_beyond_reach(*data, cell, p.wave_given ? p.wavel : 0,
                                           layout->code == 7, layout->integer_indices);
    std::vector<IndexedObservation> observations = whole_observations(data->reflections);
    // whole_observations drops some entries, and the difference counts them. For example, 1000
    // reflections and 990 observations give 10, which is added to the transform's own count in the
    // message below.
    const std::size_t not_whole = data->reflections.size() - observations.size();
    data.reset();
    // The direct beam is no observation either; the rest the analysis takes as they are.
    const auto origin = std::erase_if(observations, [](const IndexedObservation& o) {
        return o.hkl == Miller{0, 0, 0};
    });
    if (observations.empty()) {
        err << "komavil: no observation of \"" << data_file
            << "\" can be used for the symmetry analysis: " << read << " read"
            << rejected_text(refused.no_sigma, "with a sigma not positive")
            << rejected_text(refused.too_large, "too large to merge (beyond 1e300)")
            << rejected_text(refused.not_whole + static_cast<int>(not_whole),
                             "with indices not whole or out of range")
            << rejected_text(beyond, "beyond the reach of the wavelength")
            << rejected_text(static_cast<int>(origin), "at 0 0 0") << '\n';
        return 1;
    }
    out << "komavil: " << observations.size() << " observations analysed\n";

    int last = -1;
    // Prints only when the rounded percent changes. last starts at -1, so the first call prints
    // even at 0 %: done 0.004 prints 0 and done 0.006 prints 1. endl flushes each line at once,
    // and returning true lets the analysis go on.
    const auto analysis = analyse_symmetry(observations, cell, job_group, [&](double done) {
        const int percent = static_cast<int>(std::lround(100 * done));
        if (percent != last)
            out << "komavil: symmetry analysis " << percent << " %" << std::endl;
        last = percent;
        return true;
    });
    // An empty result is reported as a stopped analysis, and no file is written.
    if (!analysis) {
        err << "komavil: the symmetry analysis was stopped\n";
        return 1;
    }
    out << "komavil: writing " << name << ".sym, " << name << ".sym.json\n";
    if (const std::optional<ResultFailure> failure =
            put_result_set(*files, name,
                           {{".sym", symmetry_text(code, *analysis)},
                            {".sym.json", symmetry_json(code, *analysis)}},
                           {})) {
        err << "komavil: " << failure->message() << '\n';
        return 1;
    }
    out << "komavil: " << analysis->verdict << '\n';
    out << "komavil: done\n";
    return 0;
}

} // namespace komavil::reduction
