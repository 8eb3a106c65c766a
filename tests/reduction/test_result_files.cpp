// komavil's result files under faults: each run leaves either all of its files or a listing
// that says which file failed and why, never a file cut short or an earlier run's results
// beside this run's listing.
#include "cif_check.h"
#include "komavil_process.h"
#include "reduction/reduction.h"
#include "reduction/writers/result_files.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace komavil;
using namespace komavil::reduction;
namespace fs = std::filesystem;

namespace {

using testing_process::ScratchDir;
using testing_process::slurp;

// A job that writes all five result files (POWDER asks for NAME.pow).
const std::string five_file_job = "TITLE results\nINPFIL d.hkl\nOUTFIL res\nHKL_T 1\n"
                                  "CELL 10 10 10 90 90 90\nSPGR P 1\nWAVE 1.5406\nPOWDER\n";
const std::string reflections = "1 0 0 100 5\n1 0 0 110 5\n0 1 2 40 4\n2 1 1 -3 2\n";
const char* const all_results[] = {"res.out", "res.int", "res.rej", "res.cif", "res.pow"};

// The system's files, but the write of one named file fails with a given reason.
class FailingFiles final : public ResultFileSystem {
public:
    FailingFiles(std::string failing, std::string reason)
        : failing_(std::move(failing)), reason_(std::move(reason)) {}
    // Once: the short listing of the failure then fits (the old results' room is freed first).
    std::string write(const std::string& path, std::string_view text) override {
        if (path == failing_ && !failed_) {
            failed_ = true;
            return reason_;
        }
        return real_->write(path, text);
    }
    std::string rename(const std::string& from, const std::string& to) override {
        return real_->rename(from, to);
    }
    std::string remove(const std::string& path) override { return real_->remove(path); }

private:
    std::unique_ptr<ResultFileSystem> real_ = system_result_files();
    std::string failing_, reason_;
    bool failed_ = false;
};

struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome run_in(const fs::path& dir, ResultFileSystem& files) {
    const fs::path back = fs::current_path();
    fs::current_path(dir);
    std::ostringstream out, err;
    Outcome o;
    o.status = run({"job"}, out, err, files);
    fs::current_path(back);
    o.out = out.str();
    o.err = err.str();
    return o;
}

Outcome run_in(const fs::path& dir) {
    const std::unique_ptr<ResultFileSystem> files = system_result_files();
    return run_in(dir, *files);
}

// Runs komavil itself under a shell line that sets limits first.
int run_program_under(const fs::path& dir, const std::string& limits) {
    const std::string command =
        "cd '" + dir.string() + "' && " + limits + " && '" KOMAVIL_EXE "' job > komavil.log 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool has_temporaries(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".tmp")
            return true;
    return false;
}

// After a failed run: only the listing, naming the file and the reason, and no temporary.
void expect_failure_told(const ScratchDir& dir, const std::string& file,
                         const std::string& reason) {
    const std::string listing = dir.read("res.out");
    EXPECT_NE(listing.find("The reduction failed: cannot write \"" + file + "\": " + reason),
              std::string::npos)
        << listing;
    for (const char* name : all_results) {
        if (std::string(name) != "res.out") {
            EXPECT_FALSE(dir.exists(name)) << name;
        }
    }
    EXPECT_FALSE(has_temporaries(dir.path()));
}

} // namespace

TEST(ResultFiles, AWholeRunPutsEveryFileInPlaceAndNoTemporary) {
    ScratchDir dir;
    dir.write("d.hkl", reflections);
    dir.write("job.kvl", five_file_job);
    // Runs that died half way left these; a file of the user's that only looks alike stays.
    dir.write("res.int.komavil-a1b2c3.tmp", "half a line");
    dir.write("res.out.komavil-zz9yy8.tmp", "");
    dir.write("res.int.tmp", "the user's own");
    const Outcome o = run_in(dir.path());
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* name : all_results)
        EXPECT_TRUE(dir.exists(name)) << name;
    EXPECT_FALSE(dir.exists("res.int.komavil-a1b2c3.tmp"));
    EXPECT_FALSE(dir.exists("res.out.komavil-zz9yy8.tmp"));
    EXPECT_EQ(dir.read("res.int.tmp"), "the user's own");
    fs::remove(dir.path() / "res.int.tmp");
    EXPECT_FALSE(has_temporaries(dir.path()));

    // A later run without POWDER leaves no earlier NAME.pow behind.
    dir.write("job.kvl", "TITLE results\nINPFIL d.hkl\nOUTFIL res\nHKL_T 1\n"
                         "CELL 10 10 10 90 90 90\nSPGR P 1\n");
    ASSERT_EQ(run_in(dir.path()).status, 0);
    EXPECT_FALSE(dir.exists("res.pow"));
}

// A run reduced in passes over its file (as a large file is), for the time of a test.
class Streamed {
public:
    Streamed() : before_(stream_from_bytes(0)) {}
    ~Streamed() { stream_from_bytes(before_); }

private:
    std::uintmax_t before_;
};

// The listing but its times, and but what it says of the SHELX pair, which a run in passes
// does not write.
std::string without_times(const std::string& listing) {
    std::string s = listing.substr(0, listing.find("Time per stage"));
    if (const std::size_t at = s.find("\nSHELX files\n"); at != std::string::npos)
        s.erase(at, s.find("\n\n", at + 1) - at);
    return s;
}

TEST(ResultFiles, ARunInPassesWritesTheFilesOfARunInMemory) {
    ScratchDir dir;
    dir.write("d.hkl", reflections + "1 2 garbage\n0 0 0 1 1\n2 1 1 0 0\n");
    dir.write("job.kvl", five_file_job);
    ASSERT_EQ(run_in(dir.path()).status, 0);
    std::vector<std::string> in_memory;
    for (const char* name : all_results)
        in_memory.push_back(without_times(dir.read(name)));
    const Streamed streamed;
    const Outcome o = run_in(dir.path());
    ASSERT_EQ(o.status, 0) << o.err;
    for (std::size_t i = 0; i < std::size(all_results); ++i)
        EXPECT_EQ(without_times(dir.read(all_results[i])), in_memory[i]) << all_results[i];
    EXPECT_FALSE(has_temporaries(dir.path()));
    // The in-memory run's pair is gone with the rest of its set.
    EXPECT_FALSE(dir.exists("res-shelx.hkl") || dir.exists("res-shelx.ins"));
    EXPECT_NE(dir.read("res.out").find("not written for a run in passes"), std::string::npos);
}

// Each of the five writes made to fail in turn, after a run that left all five files; in
// memory and in passes, which writes NAME.rej as it goes.
TEST(ResultFiles, AnyWriteThatFailsLeavesOnlyAListingThatSaysWhichAndWhy) {
    const std::pair<const char*, bool> cases[] = {
        {"res.int", false}, {"res.rej", false}, {"res.cif", false}, {"res.pow", false},
        {"res.out", false}, {"res.int", true},  {"res.rej", true},  {"res.out", true}};
    for (const auto& [failing, in_passes] : cases) {
        SCOPED_TRACE(std::string(failing) + (in_passes ? " in passes" : " in memory"));
        std::optional<Streamed> streamed;
        if (in_passes)
            streamed.emplace();
        ScratchDir dir;
        dir.write("d.hkl", reflections);
        dir.write("job.kvl", five_file_job);
        ASSERT_EQ(run_in(dir.path()).status, 0);

        const std::string file = failing;
        FailingFiles files(temporary_path("res", file.substr(file.find('.'))),
                           "No space left on device");
        const Outcome o = run_in(dir.path(), files);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(
            o.err.find(std::string("cannot write \"") + failing + "\": No space left on device"),
            std::string::npos)
            << o.err;
        EXPECT_EQ(o.out.find("komavil: done"), std::string::npos);
        expect_failure_told(dir, failing, "No space left on device");
    }
}

TEST(ResultFiles, AResultNameTakenByAFolderIsNamedWithTheSystemsReason) {
    ScratchDir dir;
    dir.write("d.hkl", reflections);
    dir.write("job.kvl", five_file_job);
    fs::create_directory(dir.path() / "res.cif");
    EXPECT_EQ(run_in(dir.path()).status, 1);
    const std::string listing = dir.read("res.out");
    EXPECT_NE(listing.find("cannot write \"res.cif\": Is a directory"), std::string::npos)
        << listing;
    for (const char* name : {"res.int", "res.rej", "res.pow"})
        EXPECT_FALSE(dir.exists(name)) << name;
    EXPECT_FALSE(has_temporaries(dir.path()));

    // The listing itself: nothing can tell of the failure but the error stream.
    ScratchDir other;
    other.write("d.hkl", reflections);
    other.write("job.kvl", five_file_job);
    fs::create_directory(other.path() / "res.out");
    const Outcome o = run_in(other.path());
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("cannot write \"res.out\": Is a directory"), std::string::npos) << o.err;
    EXPECT_FALSE(other.exists("res.int"));
    EXPECT_FALSE(has_temporaries(other.path()));
}

// The permission bits of the folder count for root too, as they do for a saved job.
TEST(ResultFiles, AReadOnlyFolderIsRefusedWithTheSystemsReason) {
    ScratchDir dir;
    dir.write("d.hkl", reflections);
    dir.write("job.kvl", five_file_job);
    fs::permissions(dir.path(),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const Outcome o = run_in(dir.path());
    fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(o.status, 1);
    // The first file made is the SHELX reflection file, written as it is made.
    EXPECT_NE(o.err.find("cannot write \"res-shelx.hkl\": Permission denied"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("cannot write \"res.out\": Permission denied"), std::string::npos)
        << o.err;
    for (const char* name : all_results)
        EXPECT_FALSE(dir.exists(name)) << name;
}

// For real: a file-size limit, and a tiny file system where the machine lets us mount one.
TEST(ResultFiles, ARealWriteFailureOfTheSystemIsToldAndCutsNothing) {
    ScratchDir dir;
    std::string many;
    for (int i = 0; i < 3000; ++i)
        many += std::to_string(i % 20) + " " + std::to_string(i % 7) + " " +
                std::to_string(i % 11) + " " + std::to_string(100 + i) + " 5\n";
    dir.write("d.hkl", many);
    dir.write("job.kvl", five_file_job);
    ASSERT_EQ(run_program_under(dir.path(), "true"), 0) << dir.read("komavil.log");
    // 16 blocks of 1024 bytes: the listing of a failure fits, the unmerged observations of
    // the SHELX reflection file, the first file made, do not.
    EXPECT_EQ(run_program_under(dir.path(), "ulimit -f 16"), 1);
    expect_failure_told(dir, "res-shelx.hkl", "File too large");
    EXPECT_FALSE(dir.exists("res-shelx.hkl") || dir.exists("res-shelx.ins"));
    EXPECT_NE(dir.read("komavil.log").find("File too large"), std::string::npos);

    const fs::path mount_point = dir.path() / "small";
    fs::create_directory(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=96k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    for (const char* name : {"d.hkl", "job.kvl"})
        fs::copy_file(dir.path() / name, mount_point / name);
    const int status = run_program_under(mount_point, "true");
    const std::string listing = slurp(mount_point / "res.out");
    bool any_left = false;
    for (const char* name : {"res.int", "res.rej", "res.cif", "res.pow", "res-shelx.hkl"})
        any_left = any_left || fs::exists(mount_point / name);
    bool temporaries = has_temporaries(mount_point);
    ::umount(mount_point.c_str());
    EXPECT_EQ(status, 1);
    EXPECT_NE(listing.find("No space left on device"), std::string::npos) << listing;
    EXPECT_FALSE(any_left);
    EXPECT_FALSE(temporaries);
}

TEST(ResultFiles, TooLittleMemoryEndsWithItsReasonAndNoEarlierResults) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a limit of address space means nothing under a sanitizer";
#endif
    ScratchDir dir;
    dir.write("job.kvl", five_file_job);
    dir.write("d.hkl", reflections);
    ASSERT_EQ(run_program_under(dir.path(), "true"), 0);
    // 2.4 million short lines: under the size that is reduced in passes (whose memory would
    // fit), they are held in memory, which needs far more than the limit leaves.
    {
        std::ofstream big(dir.path() / "d.hkl");
        for (int i = 0; i < 2400000; ++i)
            big << 1 + i % 9 << ' ' << i / 9 % 9 << ' ' << i / 81 % 9 << " 9.5 1\n";
    }
    EXPECT_EQ(run_program_under(dir.path(), "ulimit -v 120000"), 1);
    EXPECT_NE(dir.read("res.out").find("not enough memory"), std::string::npos)
        << dir.read("res.out") << dir.read("komavil.log");
    for (const char* name : {"res.int", "res.rej", "res.cif", "res.pow", "res-shelx.hkl"})
        EXPECT_FALSE(dir.exists(name)) << name;
}

// With nothing to merge there are no shells: the CIF then has no loop of them rather than an
// empty one.
TEST(ResultFiles, AnEmptyMergeWritesACifWithoutAnEmptyLoop) {
    ScratchDir dir;
    dir.write("d.hkl", "");
    dir.write("job.kvl", five_file_job);
    ASSERT_EQ(run_in(dir.path()).status, 0);
    EXPECT_EQ(dir.read("res.cif").find("_reflns_shell_"), std::string::npos);
    testing_support::expect_sound_cif(dir.path() / "res.cif");
}

namespace {

std::map<std::string, std::string> results_in(const ScratchDir& dir) {
    std::map<std::string, std::string> set;
    for (const char* name : all_results)
        if (dir.exists(name))
            set[name] = without_times(dir.read(name));
    return set;
}

// Two jobs with one output name and different data.
void write_two_jobs(const ScratchDir& dir, int lines) {
    std::string a, b;
    for (int i = 0; i < lines; ++i) {
        const std::string hkl = std::to_string(1 + i % 9) + " " + std::to_string(i / 9 % 9) + " " +
                                std::to_string(i / 81 % 9);
        a += hkl + " " + std::to_string(100 + i % 13) + " 5\n";
        b += hkl + " " + std::to_string(300 + i % 17) + " 7\n";
    }
    dir.write("a.hkl", a);
    dir.write("b.hkl", b);
    dir.write("a.kvl", "TITLE a\nINPFIL a.hkl\nOUTFIL res\nHKL_T 1\nCELL 10 10 10 90 90 90\n"
                       "SPGR P 1\nWAVE 0.7\nPOWDER\n");
    dir.write("b.kvl", "TITLE b\nINPFIL b.hkl\nOUTFIL res\nHKL_T 1\nCELL 10 10 10 90 90 90\n"
                       "SPGR P 1\nWAVE 0.7\n");
}

Outcome run_code_in(const fs::path& dir, const std::string& code, ResultFileSystem& files) {
    const fs::path back = fs::current_path();
    fs::current_path(dir);
    std::ostringstream out, err;
    Outcome o;
    o.status = run({code}, out, err, files);
    fs::current_path(back);
    o.out = out.str();
    o.err = err.str();
    return o;
}

Outcome run_code_in(const fs::path& dir, const std::string& code) {
    const std::unique_ptr<ResultFileSystem> files = system_result_files();
    return run_code_in(dir, code, *files);
}

} // namespace

TEST(ResultFiles, ARunWhoseOutputNameAnotherHoldsIsRefusedAndTouchesNothing) {
    ScratchDir dir;
    dir.write("d.hkl", reflections);
    dir.write("job.kvl", five_file_job);
    ASSERT_EQ(run_in(dir.path()).status, 0);
    const auto before = results_in(dir);
    bool busy = false;
    std::string error;
    const std::optional<ResultLock> held =
        ResultLock::take((dir.path() / "res").string(), busy, error);
    ASSERT_TRUE(held) << error;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"job"}, std::vector<std::string>{"--symmetry", "job"}}) {
        SCOPED_TRACE(args.front());
        const fs::path back = fs::current_path();
        fs::current_path(dir.path());
        std::ostringstream out, err;
        const int status = run(args, out, err);
        fs::current_path(back);
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.str().find("another komavil run is writing the results of \"res\""),
                  std::string::npos)
            << err.str();
        EXPECT_EQ(results_in(dir), before);
        EXPECT_FALSE(dir.exists("res.sym"));
        EXPECT_FALSE(has_temporaries(dir.path()));
    }
}

// Two komavil processes with one output name started together, again and again: each either
// writes its whole set or is refused, and the set left is one run's whole.
TEST(ResultFiles, TwoRunsOfOneOutputNameNeverMixOrLoseTheirFiles) {
    ScratchDir dir;
    write_two_jobs(dir, 60000);
    std::map<std::string, std::map<std::string, std::string>> alone;
    for (const char* code : {"a", "b"}) {
        ASSERT_EQ(run_code_in(dir.path(), code).status, 0);
        alone[code] = results_in(dir);
    }
    ASSERT_NE(alone["a"], alone["b"]);
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE(trial);
        pid_t pids[2] = {0, 0};
        const char* codes[2] = {"a", "b"};
        for (int i = 0; i < 2; ++i) {
            pids[i] = ::fork();
            if (pids[i] == 0) {
                if (::chdir(dir.path().c_str()) != 0)
                    ::_exit(3);
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::dup2(null, 2);
                ::execl(KOMAVIL_EXE, KOMAVIL_EXE, codes[i], static_cast<char*>(nullptr));
                ::_exit(4);
            }
        }
        int statuses[2] = {-1, -1};
        for (int i = 0; i < 2; ++i) {
            int w = 0;
            ::waitpid(pids[i], &w, 0);
            statuses[i] = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
        }
        EXPECT_TRUE(statuses[0] == 0 || statuses[1] == 0);
        EXPECT_TRUE(statuses[0] <= 1 && statuses[1] <= 1);
        const auto left = results_in(dir);
        EXPECT_TRUE(left == alone["a"] || left == alone["b"]);
        EXPECT_FALSE(has_temporaries(dir.path()));
    }
}

namespace {

// The system's files, but the process ends (as under kill -9) at the given step.
class DyingFiles final : public ResultFileSystem {
public:
    explicit DyingFiles(int at) : at_(at) {}
    std::string write(const std::string& path, std::string_view text) override {
        step();
        return real_->write(path, text);
    }
    std::string rename(const std::string& from, const std::string& to) override {
        step();
        return real_->rename(from, to);
    }
    std::string remove(const std::string& path) override {
        step();
        return real_->remove(path);
    }

private:
    void step() {
        if (++steps_ == at_)
            ::_exit(9);
    }
    std::unique_ptr<ResultFileSystem> real_ = system_result_files();
    int at_, steps_ = 0;
};

} // namespace

// A run killed at any step of putting its files in place, the renames among them: whoever next
// takes the name (the next run, the front end before it shows the results) finds the whole
// old set or the whole new one.
TEST(ResultFiles, AKillAtAnyStepLeavesTheOldSetOrTheNewOne) {
    ScratchDir dir;
    write_two_jobs(dir, 400);
    ASSERT_EQ(run_code_in(dir.path(), "b").status, 0);
    const auto new_set = results_in(dir);
    ASSERT_EQ(run_code_in(dir.path(), "a").status, 0);
    const auto old_set = results_in(dir);
    ASSERT_EQ(old_set.size(), 5u); // with NAME.pow, which the new set removes
    bool finished = false;
    for (int at = 1; at < 60 && !finished; ++at) {
        SCOPED_TRACE("killed at step " + std::to_string(at));
        ASSERT_EQ(run_code_in(dir.path(), "a").status, 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            DyingFiles files(at);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::_exit(run_code_in(dir.path(), "b", files).status == 0 ? 0 : 1);
        }
        int w = 0;
        ::waitpid(pid, &w, 0);
        ASSERT_TRUE(WIFEXITED(w));
        finished = WEXITSTATUS(w) == 0;
        EXPECT_TRUE(finish_interrupted_results((dir.path() / "res").string()));
        const auto left = results_in(dir);
        EXPECT_TRUE(left == old_set || left == new_set)
            << left.size() << " files, " << (left == old_set) << (left == new_set);
        EXPECT_FALSE(dir.exists("res.komavil-commit"));
        // The next run finds nothing of the killed one's.
        ASSERT_EQ(run_code_in(dir.path(), "b").status, 0);
        EXPECT_FALSE(has_temporaries(dir.path()));
    }
    EXPECT_TRUE(finished);
}

// What is at a result's name is replaced, never written through: a link (its target is
// someone else's file), a pipe (a write would wait for a reader for ever). So for the listing of
// a failed run and the symmetry analysis's files too.
TEST(ResultFiles, LinksAndPipesAtResultNamesAreReplacedNotWrittenThrough) {
    ScratchDir dir;
    dir.write("d.hkl", reflections);
    dir.write("job.kvl", five_file_job);
    dir.write("victim", "keep me");
    const fs::path victim = dir.path() / "victim";
    fs::create_symlink(victim, dir.path() / "res.out");
    fs::create_symlink(victim, dir.path() / "res.sym");
    ASSERT_EQ(::mkfifo((dir.path() / "res.int").c_str(), 0600), 0);
    ASSERT_EQ(run_in(dir.path()).status, 0);
    for (const char* name : {"res.out", "res.int"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / name))) << name;

    // A failed run's listing.
    fs::remove(dir.path() / "res.out");
    fs::create_symlink(victim, dir.path() / "res.out");
    dir.write("job.kvl", "TITLE t\nINPFIL missing.hkl\nOUTFIL res\nHKL_T 1\n"
                         "CELL 10 10 10 90 90 90\nSPGR P 1\n");
    EXPECT_EQ(run_in(dir.path()).status, 1);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / "res.out")));
    EXPECT_NE(dir.read("res.out").find("The reduction failed"), std::string::npos);

    // The symmetry analysis.
    dir.write("job.kvl", five_file_job);
    const fs::path back = fs::current_path();
    fs::current_path(dir.path());
    std::ostringstream out, err;
    const int status = run({"--symmetry", "job"}, out, err);
    fs::current_path(back);
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / "res.sym")));
    EXPECT_EQ(dir.read("victim"), "keep me");
    EXPECT_FALSE(has_temporaries(dir.path()));
}

namespace {

// Another user of a shared folder plants a link at the name of a temporary after the start's
// clean-up, just before it is written.
class PlantingFiles final : public ResultFileSystem {
public:
    explicit PlantingFiles(fs::path victim) : victim_(std::move(victim)) {}
    std::string write(const std::string& path, std::string_view text) override {
        plant(path);
        return real_->write(path, text);
    }
    std::string rename(const std::string& from, const std::string& to) override {
        return real_->rename(from, to);
    }
    std::string remove(const std::string& path) override { return real_->remove(path); }

private:
    void plant(const std::string& path) {
        if (!planted_ && path.ends_with(".tmp")) {
            std::error_code ec;
            fs::create_symlink(victim_, path, ec);
            planted_ = true;
        }
    }
    std::unique_ptr<ResultFileSystem> real_ = system_result_files();
    fs::path victim_;
    bool planted_ = false;
};

} // namespace

TEST(ResultFiles, ATemporaryNameTakenByAnotherIsNeverOpened) {
    ScratchDir dir;
    dir.write("d.hkl", reflections);
    dir.write("job.kvl", five_file_job);
    dir.write("victim", "keep me");
    PlantingFiles files(dir.path() / "victim");
    const Outcome o = run_in(dir.path(), files);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("File exists"), std::string::npos) << o.err;
    EXPECT_EQ(dir.read("victim"), "keep me");
    for (const char* name : all_results) {
        std::error_code ec;
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir.path() / name, ec))) << name;
    }
}

// An input is never taken for a temporary, whatever its name.
TEST(ResultFiles, AReflectionFileNamedLikeATemporaryIsReadNotRemoved) {
    for (const char* input : {"res.rej.tmp", "res.int.komavil-abc123.tmp"}) {
        SCOPED_TRACE(input);
        ScratchDir dir;
        dir.write(input, reflections);
        dir.write("job.kvl", std::string("TITLE t\nINPFIL ") + input +
                                 "\nOUTFIL res\nHKL_T 1\nCELL 10 10 10 90 90 90\nSPGR P 1\n");
        const Outcome o = run_in(dir.path());
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(dir.read(input), reflections);
        EXPECT_NE(o.out.find("4 reflections read"), std::string::npos) << o.out;
    }
}

// A disk filled by the rejections written as the run goes is blamed on them, not on the next
// file that found it full.
TEST(ResultFiles, TheFileThatFilledTheDiskIsTheOneNamed) {
    const Streamed streamed;
    ScratchDir dir;
    dir.write("d.hkl", reflections + "1 2 garbage\n");
    dir.write("job.kvl", five_file_job);
    class Full final : public ResultFileSystem {
    public:
        std::string write(const std::string& path, std::string_view text) override {
            if (path == temporary_path("res", ".rej") || path == temporary_path("res", ".int"))
                return "No space left on device";
            return real_->write(path, text);
        }
        std::string rename(const std::string& from, const std::string& to) override {
            return real_->rename(from, to);
        }
        std::string remove(const std::string& path) override { return real_->remove(path); }

    private:
        std::unique_ptr<ResultFileSystem> real_ = system_result_files();
    } files;
    const Outcome o = run_in(dir.path(), files);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("cannot write \"res.rej\": No space left on device"), std::string::npos)
        << o.err;
}

// Stopped (the front end's Stop sends SIGTERM, Ctrl+C SIGINT) while it writes NAME.rej as it
// reads a file large enough to be reduced in passes: the run ends by the signal, removes its
// temporaries and leaves the earlier results as they were.
TEST(ResultFiles, AStoppedRunLeavesNoTemporaryAndTheEarlierResults) {
    ScratchDir dir;
    dir.write("d.hkl", reflections);
    dir.write("job.kvl", five_file_job);
    ASSERT_EQ(run_in(dir.path()).status, 0);
    const auto before = results_in(dir);
    {
        std::ofstream big(dir.path() / "d.hkl");
        for (int i = 0; i < 4000000; ++i) // some 48 MB, every fifth line rejected
            big << 1 + i % 9 << ' ' << i / 9 % 9 << ' ' << i / 81 % 9 << " 9.5 "
                << (i % 5 == 0 ? "0" : "1") << '\n';
    }
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.path().c_str()) != 0)
                ::_exit(3);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(KOMAVIL_EXE, KOMAVIL_EXE, "job", static_cast<char*>(nullptr));
            ::_exit(4);
        }
        // Stopped once its first temporary is there.
        bool seen = false;
        for (int wait = 0; wait < 10000 && !seen; ++wait) {
            seen = has_temporaries(dir.path());
            if (!seen)
                ::usleep(1000);
        }
        ::kill(pid, signal);
        int w = 0;
        ::waitpid(pid, &w, 0);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(WIFSIGNALED(w) && WTERMSIG(w) == signal) << w;
        EXPECT_FALSE(has_temporaries(dir.path()));
        EXPECT_EQ(results_in(dir), before);
    }
}

// A run that read lines and could use none of them (the wrong layout, most often) fails: its
// listing and the error stream say so, with the commonest reason and the first line rejected.
TEST(ResultFiles, ARunThatUsesNoReflectionFails) {
    ScratchDir dir;
    dir.write("d.hkl", "   1   0   0  100.00    5.00\n   1   0   0  110.00    5.00\n"
                       "   0   1   2   40.00    4.00\n");
    dir.write("job.kvl", "TITLE t\nINPFIL d.hkl\nOUTFIL res\nHKL_T 2\nCELL 10 10 10 90 90 90\n"
                         "SPGR P 1\nWAVE 0.7\n");
    const Outcome o = run_in(dir.path());
    EXPECT_EQ(o.status, 1);
    for (const std::string& text : {o.err, dir.read("res.out")}) {
        EXPECT_NE(text.find("no reflection could be used: every one of the 3 lines read was "
                            "rejected; the commonest reason: "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("(3 lines); the first: line 1: "), std::string::npos) << text;
    }
    EXPECT_FALSE(dir.exists("res.int"));
    EXPECT_FALSE(dir.exists("res.cif"));
}
