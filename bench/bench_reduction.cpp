// The whole komavil run on a file of N observations (1,000,000 unless --size says otherwise:
// 10000000 or 100000000), from reading to writing, against two yardsticks in the same runs:
// `wc -l` of the same file, the floor (no program can read the file faster than counting its
// lines), and bench_minimal_parse, a plain single-threaded parse of its 3I4,2F8.2 columns.
// At 10^6 it also times the symmetry analysis (komavil --symmetry) of the same file against
// the run.
//   bench_reduction KOMAVIL DATA_SET_DIR [RUNS] [--size N] [--gzip]
// DATA_SET_DIR holds a public HKLF 4 file and its job file (NAME.hkl, NAME.kvl); its
// observations are repeated with noise (a fixed seed, so every run reduces the same file)
// until there are N. The file is written once, read by every run and removed at the end. Each
// program runs RUNS times (9 by default, 5 from 10^7, 2 from 10^8), in turn, after one run of
// each that is not counted; the figures are the median, least and largest of the wall time,
// the processor time and the peak resident memory of the process (wait4), with the ratios of
// each pair of runs. With --gzip the file is also compressed and komavil reads it so, beside
// `gzip -dc` of it. The one-minute load average is read before each round of runs and printed
// beside every ratio; a ratio taken while it was above 1.5 (other work on a machine of two
// cores) is marked as no figure to quote.
//   bench_reduction --files DATA_SET_DIR DIR [--size N]
// only writes that file and its job (bench.hkl, bench.kvl) into DIR, for other tools.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Source {
    int h, k, l;
    double intensity, sigma;
};

// The observations of an HKLF 4 file (3I4,2F8.2), up to its 0 0 0 line.
std::vector<Source> read_hklf4(const fs::path& file) {
    std::vector<Source> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 28)
            continue;
        Source s{std::stoi(line.substr(0, 4)), std::stoi(line.substr(4, 4)),
                 std::stoi(line.substr(8, 4)), std::stod(line.substr(12, 8)),
                 std::stod(line.substr(20, 8))};
        if (s.h == 0 && s.k == 0 && s.l == 0)
            break;
        out.push_back(s);
    }
    return out;
}

// Copy after copy of the source, each with a scale of its own (as frames of a measurement
// have) and noise of the size of each sigma; the copy's number is the batch. Written line by
// line: the programs measured are started from this process, and a child started so reports
// the parent's peak memory as its own when that is larger.
bool write_data(const std::vector<Source>& source, long observations, const fs::path& file) {
    std::mt19937_64 random(20261213);
    std::normal_distribution<double> normal;
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return false;
    char line[80];
    int copy = 0;
    double scale = 1;
    for (long n = 0; n < observations; ++n) {
        const Source& s = source[static_cast<std::size_t>(n) % source.size()];
        if (n % source.size() == 0) {
            ++copy;
            scale = 1 + 0.03 * normal(random);
        }
        const double intensity = s.intensity * scale + s.sigma * normal(random);
        const double sigma = s.sigma * (1 + 0.05 * std::fabs(normal(random)));
        int length = std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f%4d\n", s.h, s.k, s.l,
                                   intensity, sigma, copy % 10000);
        // A value that no longer fits its column keeps the measured one.
        if (length != 33)
            length = std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f%4d\n", s.h, s.k, s.l,
                                   s.intensity, s.sigma, copy % 10000);
        std::fwrite(line, 1, static_cast<std::size_t>(length), out);
    }
    std::fputs("   0   0   0    0.00    0.00   0\n", out);
    return !std::ferror(out) && std::fclose(out) == 0;
}

// The job of the data set, reading the new file and writing under the name "bench".
void write_job(const fs::path& job, const fs::path& file, const std::string& data) {
    std::ifstream in(job);
    std::ofstream out(file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("INPFIL "))
            line = "INPFIL " + data;
        else if (line.starts_with("OUTFIL "))
            line = "OUTFIL bench";
        out << line << '\n';
    }
}

struct Figures {
    double wall = 0; // seconds
    double cpu = 0;  // seconds, user and system
    double peak = 0; // MB of resident memory
    int status = -1;
};

// Starts a program (searched in PATH) in `dir` with its output thrown away, or written to
// `output` when one is named.
Figures run(const fs::path& dir, std::vector<std::string> args, const char* output = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, output ? output : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Figures f;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int wstatus = 0;
        rusage usage{};
        wait4(pid, &wstatus, 0, &usage);
        f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        f.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        f.peak = static_cast<double>(usage.ru_maxrss) / 1024.0;
        f.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return f;
}

struct Spread {
    double median, least, largest;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

void print_row(const char* what, const std::vector<double>& v, double factor, const char* unit) {
    const Spread s = spread(v);
    std::printf("  %-32s %8.3f %s  (%.3f to %.3f)\n", what, s.median * factor, unit,
                s.least * factor, s.largest * factor);
}

// komavil's own account of its stages, from its listing.
void print_stages(const fs::path& listing_file) {
    std::ifstream listing(listing_file);
    bool stages = false;
    for (std::string line; std::getline(listing, line);) {
        if (line.starts_with("Time per stage"))
            stages = true;
        if (stages && !line.empty())
            std::printf("  %s\n", line.c_str());
    }
}

// The one-minute load average, or -1 where the system does not say.
double load_average() {
    std::ifstream in("/proc/loadavg");
    double load = -1;
    in >> load;
    return in ? load : -1;
}

// Above this the other work on the machine moves the ratios more than the programs do.
constexpr double quiet_load = 1.5;

// The processor as the system names it, for the record beside the figures.
std::string processor_name() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("model name")) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown";
}

struct Series {
    std::string name;
    std::vector<std::string> args;
    std::vector<double> wall, cpu, peak;
    int failed = 0;
};

// Runs each program of the series in turn, RUNS times after one run of each not counted (the
// file is in the page cache from then on), and prints their figures and the ratios of the
// first to each other, run by run.
bool measure(const fs::path& dir, std::vector<Series>& series, int runs) {
    std::vector<std::vector<double>> ratios(series.size());
    std::vector<double> loads;
    for (int i = 0; i <= runs; ++i) {
        if (i > 0)
            loads.push_back(load_average());
        std::vector<double> wall;
        for (Series& s : series) {
            const Figures f = run(dir, s.args);
            s.failed += f.status != 0;
            wall.push_back(f.wall);
            if (i == 0)
                continue;
            s.wall.push_back(f.wall);
            s.cpu.push_back(f.cpu);
            s.peak.push_back(f.peak);
        }
        for (std::size_t j = 1; i > 0 && j < series.size(); ++j)
            ratios[j].push_back(wall[0] / wall[j]);
    }
    bool ok = true;
    for (const Series& s : series) {
        std::printf(" %s: median (least to largest)\n", s.name.c_str());
        if (s.failed) {
            std::printf("  FAILED in %d runs\n", s.failed);
            ok = false;
        }
        print_row("wall time", s.wall, 1, "s ");
        print_row("processor time", s.cpu, 1, "s ");
        print_row("peak memory", s.peak, 1, "MB");
    }
    for (std::size_t j = 1; j < series.size(); ++j)
        print_row(
            (series[0].name + " / " + series[j].name.substr(0, series[j].name.find(' ')) + ", wall")
                .c_str(),
            ratios[j], 1, "x ");
    if (!loads.empty()) {
        print_row("load average (1 min) per round", loads, 1, "  ");
        if (*std::max_element(loads.begin(), loads.end()) > quiet_load)
            std::printf("  NOT QUOTABLE: the load rose above %.1f during these runs; the ratios "
                        "above are\n  those of a busy machine\n",
                        quiet_load);
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    long observations = 1'000'000;
    bool gzip = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--size" && i + 1 < argc)
            observations = std::atol(argv[++i]);
        else if (a == "--gzip")
            gzip = true;
        else
            args.emplace_back(a);
    }
    const bool files_only = args.size() == 3 && args[0] == "--files";
    if (args.size() < 2 || args.size() > 3 || (args[0] == "--files" && !files_only) ||
        observations < 1) {
        std::cerr << "usage: bench_reduction KOMAVIL DATA_SET_DIR [RUNS] [--size N] [--gzip]\n"
                     "       bench_reduction --files DATA_SET_DIR DIR [--size N]\n";
        return 2;
    }
    const fs::path komavil = files_only ? fs::path() : fs::absolute(args[0]);
    const fs::path data_set = args[1];
    const int default_runs = observations >= 100'000'000 ? 2 : observations >= 10'000'000 ? 5 : 9;
    const int runs =
        args.size() > 2 && !files_only ? std::max(1, std::atoi(args[2].c_str())) : default_runs;
    fs::path hkl, kvl;
    for (const auto& entry : fs::directory_iterator(data_set)) {
        if (entry.path().extension() == ".hkl")
            hkl = entry.path();
        if (entry.path().extension() == ".kvl")
            kvl = entry.path();
    }
    const std::vector<Source> source = hkl.empty() ? std::vector<Source>{} : read_hklf4(hkl);
    if (source.empty() || kvl.empty()) {
        std::cerr << "bench_reduction: no HKLF 4 file and job file in " << data_set << '\n';
        return 2;
    }

    std::string pattern = (fs::temp_directory_path() / "komavil-bench-XXXXXX").string();
    const fs::path dir = files_only ? fs::path(args[2]) : fs::path(mkdtemp(pattern.data()));
    std::error_code ec;
    // Whatever happens below, the big file does not stay behind.
    struct Remove {
        fs::path dir;
        bool active;
        ~Remove() {
            std::error_code ec;
            if (active)
                fs::remove_all(dir, ec);
        }
    } remove{dir, !files_only};
    if (!write_data(source, observations, dir / "bench.hkl")) {
        std::cerr << "bench_reduction: cannot write the data file in " << dir << '\n';
        return 1;
    }
    const auto bytes = fs::file_size(dir / "bench.hkl");
    write_job(kvl, dir / "bench.kvl", "bench.hkl");
    if (files_only)
        return 0;

    const std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
    std::printf("%s, %s, load average %.2f at the start\n", date, processor_name().c_str(),
                load_average());
    std::printf("komavil on %ld observations of %s repeated with noise (%.1f MB, HKLF 4), "
                "%d runs\n",
                observations, hkl.filename().c_str(), static_cast<double>(bytes) / 1e6, runs);
    const fs::path parse = fs::canonical("/proc/self/exe").parent_path() / "bench_minimal_parse";
    std::vector<Series> series = {
        {"komavil", {komavil.string(), "bench"}, {}, {}, {}, 0},
        {"wc -l (the floor)", {"wc", "-l", "bench.hkl"}, {}, {}, {}, 0},
        {"minimal parse (single thread)", {parse.string(), "bench.hkl"}, {}, {}, {}, 0},
    };
    bool ok = measure(dir, series, runs);
    print_stages(dir / "bench.out");
    if (observations == 1000000) {
        // The symmetry analysis against the run it is meant to stay near (at most twice).
        std::printf("\nkomavil --symmetry beside the run, on the same file\n");
        std::vector<Series> symmetry = {
            {"komavil --symmetry", {komavil.string(), "--symmetry", "bench"}, {}, {}, {}, 0},
            {"komavil", {komavil.string(), "bench"}, {}, {}, {}, 0},
        };
        ok = measure(dir, symmetry, runs) && ok;
    }

    if (gzip) {
        // Compressed as gzip does by default; the same job reads it.
        if (run(dir, {"gzip", "-k", "-f", "bench.hkl"}).status != 0) {
            std::cerr << "bench_reduction: gzip failed\n";
            return 1;
        }
        fs::remove(dir / "bench.hkl", ec);
        write_job(kvl, dir / "bench.kvl", "bench.hkl.gz");
        std::printf("\nthe same compressed with gzip (%.1f MB), %d runs\n",
                    static_cast<double>(fs::file_size(dir / "bench.hkl.gz")) / 1e6, runs);
        std::vector<Series> compressed = {
            {"komavil", {komavil.string(), "bench"}, {}, {}, {}, 0},
            {"gzip -dc (one pass)", {"gzip", "-dc", "bench.hkl.gz"}, {}, {}, {}, 0},
        };
        ok = measure(dir, compressed, runs) && ok;
        print_stages(dir / "bench.out");
    }
    return ok ? 0 : 1;
}
