// The whole komavil run on a file of 1,000,000 observations, from reading to writing, against
// `wc -l` of the same file as the floor: no program can read the file faster than counting
// its lines; and the symmetry analysis (komavil --symmetry) of the same file against the run.
//   bench_reduction KOMAVIL DATA_SET_DIR [RUNS]
// DATA_SET_DIR holds a public HKLF 4 file and its job file (NAME.hkl, NAME.kvl); its
// observations are repeated with noise (a fixed seed, so every run reduces the same file)
// until there are a million. Each program runs RUNS times (9 by default), in turn, after one
// run of each that is not counted; the figures are the median, least and largest of the
// wall time, the processor time and the peak resident memory of the process.
//   bench_reduction --files DATA_SET_DIR DIR
// only writes that file and its job (bench.hkl, bench.kvl) into DIR, for other tools.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

constexpr int observations = 1'000'000;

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
bool write_data(const std::vector<Source>& source, const fs::path& file) {
    std::mt19937_64 random(20261213);
    std::normal_distribution<double> normal;
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return false;
    char line[80];
    int copy = 0;
    double scale = 1;
    for (int n = 0; n < observations; ++n) {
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
void write_job(const fs::path& job, const fs::path& file) {
    std::ifstream in(job);
    std::ofstream out(file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("INPFIL "))
            line = "INPFIL bench.hkl";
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

// Starts a program (searched in PATH) in `dir` with its output thrown away.
Figures run(const fs::path& dir, std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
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
    std::printf("  %-24s %8.3f %s  (%.3f to %.3f)\n", what, s.median * factor, unit,
                s.least * factor, s.largest * factor);
}

} // namespace

int main(int argc, char** argv) {
    const bool files_only = argc == 4 && std::string_view(argv[1]) == "--files";
    if (argc < 3 || (std::string_view(argv[1]) == "--files" && !files_only)) {
        std::cerr << "usage: bench_reduction KOMAVIL DATA_SET_DIR [RUNS]\n"
                     "       bench_reduction --files DATA_SET_DIR DIR\n";
        return 2;
    }
    const fs::path komavil = fs::absolute(argv[1]);
    const fs::path data_set = argv[2];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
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
    const fs::path dir = files_only ? fs::path(argv[3]) : fs::path(mkdtemp(pattern.data()));
    if (!write_data(source, dir / "bench.hkl")) {
        std::cerr << "bench_reduction: cannot write the data file in " << dir << '\n';
        return 1;
    }
    const auto bytes = fs::file_size(dir / "bench.hkl");
    write_job(kvl, dir / "bench.kvl");
    if (files_only)
        return 0;

    // Sides: the normal run, wc -l, and the symmetry analysis (komavil --symmetry).
    std::vector<double> wall[3], cpu[3], peak[3], ratio, symmetry_ratio;
    int failed = 0;
    for (int i = 0; i <= runs; ++i) {
        const Figures k = run(dir, {komavil.string(), "bench"});
        const Figures w = run(dir, {"wc", "-l", "bench.hkl"});
        const Figures y = run(dir, {komavil.string(), "--symmetry", "bench"});
        failed += k.status != 0 || y.status != 0;
        if (i == 0)
            continue; // the warm-up: the file is in the page cache from here on
        for (const auto& [side, f] : {std::pair{0, k}, std::pair{1, w}, std::pair{2, y}}) {
            wall[side].push_back(f.wall);
            cpu[side].push_back(f.cpu);
            peak[side].push_back(f.peak);
        }
        ratio.push_back(k.wall / w.wall);
        symmetry_ratio.push_back(y.wall / k.wall);
    }

    std::printf("komavil on %d observations of %s repeated with noise (%.1f MB, HKLF 4), "
                "%d runs\n",
                observations, hkl.filename().c_str(), static_cast<double>(bytes) / 1e6, runs);
    if (failed)
        std::printf("  komavil FAILED in %d runs\n", failed);
    const char* names[] = {"komavil", "wc -l (the floor)", "komavil --symmetry"};
    for (int side = 0; side < 3; ++side) {
        std::printf(" %s: median (least to largest)\n", names[side]);
        print_row("wall time", wall[side], 1, "s ");
        print_row("processor time", cpu[side], 1, "s ");
        print_row("peak memory", peak[side], 1, "MB");
    }
    print_row("komavil / wc -l, wall", ratio, 1, "x ");
    print_row("--symmetry / run, wall", symmetry_ratio, 1, "x ");

    // komavil's own account of its stages, from its listing.
    std::ifstream listing(dir / "bench.out");
    bool stages = false;
    for (std::string line; std::getline(listing, line);) {
        if (line.starts_with("Time per stage"))
            stages = true;
        if (stages && !line.empty())
            std::printf("  %s\n", line.c_str());
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return failed ? 1 : 0;
}
