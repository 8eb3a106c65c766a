// kvltool: job files for scripts. Reads a job file as the front end's Open does, then reports
// whether it reads, prints the job parameters as JSON, or writes the job out again.

#include "job/data_param.h"
#include "jobfile/komavil_file.h"
#include "jobfile/safe_file.h"
#include "support/io_messages.h"

#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace komavil;

// Reals are single precision; with float as the number type the library writes each one in
// the shortest form that reads back to the same float.
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                  std::int64_t, std::uint64_t, float>;

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

constexpr std::string_view usage = R"(Usage: kvltool COMMAND ...

Reads KomaVil job files (.kvl) as the front end's Open command does.

Commands:
  check FILE...          read each file; print one line for it: "FILE: ok" or "FILE: "
                         and the reader's message, its file and reason in parentheses;
                         exit status 0 when every file reads, 1 otherwise
  dump FILE              print the job parameters read from FILE as one JSON object;
                         on a failed read the object also holds "error", and the exit
                         status is 1
  format FILE [-o OUT]   write the job read from FILE as the front end saves it, to
                         standard output or safely to OUT (replaced only once complete);
                         the job code written on the OUTFIL line is taken from FILE's name

Options:
  -o, --output OUT       (format) write to OUT
  -h, --help             show this help and exit
  --version              show the version and exit
  --                     end of options: a FILE that starts with '-' goes after it
)";

// Keeps the reader's one message for the caller to print where it belongs.
class CollectMessages : public Messages {
public:
    void error_message(std::string_view m) override { note(m); }
    void info_message(std::string_view m) override { note(m); }
    const std::optional<std::string>& first() const { return first_; }

private:
    void note(std::string_view m) {
        if (!first_)
            first_ = std::string(m);
    }
    std::optional<std::string> first_;
};

struct OpenedJob {
    JobParams p;
    std::optional<std::string> error;
};

// As Open: fresh parameters, the directory, file name and job code taken from the path, then
// the read. The file is opened by the path as given, so kvltool never changes directory;
// the reader's result does not depend on the current directory.
OpenedJob open_job(const std::string& path) {
    OpenedJob job;
    JobParams& p = job.p;
    const std::size_t sep = path.rfind('/');
    const std::string file = sep == std::string::npos ? path : path.substr(sep + 1);
    if (sep != std::string::npos)
        p.working_dir = path.substr(0, sep + 1);
    p.file_inp = file;
    p.Codefile = job_code_of(file);
    CollectMessages messages;
    read_komavil_file_at(path, p, messages);
    if (p.exit_code != 0)
        job.error = messages.first().value_or("The Input Komavil File could not be read!");
    return job;
}

Json vector_json(const Vec3& v) {
    return Json::array({v[0], v[1], v[2]});
}

Json matrix_json(const Mat3& m) {
    Json rows = Json::array();
    for (const auto& row : m)
        rows.push_back(Json::array({row[0], row[1], row[2]}));
    return rows;
}

Json job_json(const JobParams& p) {
    Json j;
    j["Codefile"] = p.Codefile.str();
    j["file_inp"] = p.file_inp.str();
    j["file_dat"] = p.file_dat.str();
    j["file_out"] = p.file_out.str();
    j["title"] = p.title.str();
    j["cel"] = vector_json(p.cel);
    j["ang"] = vector_json(p.ang);
    j["cell_given"] = p.cell_given;
    j["spgr"] = p.spgr.str();
    j["wavel"] = p.wavel;
    j["wave_given"] = p.wave_given;
    j["hkl_type"] = p.hkl_type;
    j["transhkl"] = matrix_json(p.transhkl);
    j["transf_ind"] = p.transf_ind;
    j["Friedel"] = p.Friedel;
    j["scal_fact"] = p.scal_fact;
    j["scale_given"] = p.scale_given;
    j["epsg"] = p.epsg;
    j["eps_given"] = p.eps_given;
    j["kv"] = vector_json(p.kv);
    j["prop"] = p.prop;
    j["domain"] = p.domain;
    j["powder"] = p.powder;
    j["twinned"] = p.twinned;
    j["twin_name"] = p.twin_name.str();
    j["itwin"] = p.itwin;
    j["twin_SpG"] = p.twin_SpG.str();
    j["iSPg"] = p.iSPg;
    j["machine"] = p.machine.str();
    j["nmat"] = p.nmat;
    Json domains = Json::array();
    for (int k = 1; k <= p.nmat && k <= nmax; ++k)
        domains.push_back(matrix_json(p.twin[static_cast<std::size_t>(k)]));
    j["twin"] = domains;
    j["ubm"] = matrix_json(p.ubm);
    j["iubm"] = p.iubm;
    j["tr"] = matrix_json(p.tr);
    j["itransf"] = p.itransf;
    return j;
}

// Standard output may be a full disk or a closed pipe; a script must not take that for success.
int finish_output(int status) {
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "kvltool: cannot write to standard output\n";
        return exit_failed;
    }
    return status;
}

int usage_error(std::string_view what) {
    std::cerr << "kvltool: " << what << "\nTry 'kvltool --help'.\n";
    return exit_usage;
}

int check(const std::vector<std::string>& files) {
    if (files.empty())
        return usage_error("check needs at least one FILE");
    int status = exit_ok;
    for (const auto& file : files) {
        const OpenedJob job = open_job(file);
        // One line per file, for scripts that read them so.
        std::cout << file << ": " << (job.error ? one_line(*job.error) : "ok") << '\n';
        if (job.error)
            status = exit_failed;
    }
    return finish_output(status);
}

int dump(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return usage_error("dump needs exactly one FILE");
    const OpenedJob job = open_job(args[0]);
    Json j = job_json(job.p);
    if (job.error)
        j["error"] = *job.error;
    // File names need not be UTF-8; such bytes are shown as U+FFFD rather than failing.
    std::cout << j.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace) << '\n';
    return finish_output(job.error ? exit_failed : exit_ok);
}

int format(const std::vector<std::string>& args, const std::optional<std::string>& out) {
    if (args.size() > 1)
        return usage_error("format takes one FILE");
    const std::optional<std::string> file =
        args.empty() ? std::nullopt : std::optional<std::string>(args[0]);
    if (!file)
        return usage_error("format needs a FILE");

    OpenedJob job = open_job(*file);
    if (job.error) {
        std::cerr << *file << ": " << one_line(*job.error) << '\n';
        return exit_failed;
    }
    // A value its field cannot hold would be written as asterisks: a file that cannot be read.
    if (const std::string bad = unwritable_value_message(job.p); !bad.empty()) {
        std::cerr << *file << ": " << bad << '\n';
        return exit_failed;
    }
    if (!out) {
        std::cout << komavil_file_text(job.p);
        return finish_output(exit_ok);
    }
    StreamMessages messages(std::cerr);
    write_komavil_file_at(*out, job.p, messages);
    return job.p.exit_code == 0 ? exit_ok : exit_failed;
}

} // namespace

int main(int argc, char** argv) {
    ignore_file_size_signal();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Options anywhere before "--", in the GNU manner; what follows "--" is never an option.
    std::vector<std::string> operands;
    std::optional<std::string> out;
    bool help = false, version = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            args.end());
            break;
        }
        if (a.size() < 2 || a[0] != '-') {
            operands.push_back(a);
        } else if (a == "-h" || a == "--help") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "-o" || a == "--output" || a.starts_with("--output=") ||
                   (a.starts_with("-o") && !a.starts_with("--"))) {
            std::string value;
            if (a.starts_with("--output="))
                value = a.substr(9);
            else if (a.size() > 2 && a[1] == 'o')
                value = a.substr(2);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return usage_error("-o needs a file name");
            if (out)
                return usage_error("-o given twice");
            out = value;
        } else {
            return usage_error("unknown option '" + a + "'");
        }
    }
    if (help) {
        std::cout << usage;
        return finish_output(exit_ok);
    }
    if (version) {
        std::cout << "kvltool " << KOMAVIL_VERSION << "\n"
                  << "License GPLv3+: GNU GPL version 3 or later "
                     "<https://gnu.org/licenses/gpl.html>\n"
                     "This is free software: you are free to change and redistribute it.\n"
                     "There is NO WARRANTY, to the extent permitted by law.\n";
        return finish_output(exit_ok);
    }
    if (operands.empty())
        return usage_error("a command is needed");
    const std::string& command = operands[0];
    const std::vector<std::string> rest(operands.begin() + 1, operands.end());
    if (out && command != "format")
        return usage_error("-o is an option of format only");
    if (command == "check")
        return check(rest);
    if (command == "dump")
        return dump(rest);
    if (command == "format")
        return format(rest, out);
    return usage_error("unknown command '" + command + "'");
}
