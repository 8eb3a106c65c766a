// The real komavil program started in a scratch directory, for the tests that run it whole.
#pragma once

#include "../scratch_dir.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn, so the child inherits the test process's environment.
extern char** environ;

namespace komavil::testing_process {

namespace fs = std::filesystem;

using ::komavil::testing_support::ScratchDir;
using ::komavil::testing_support::slurp;

// status stays -1 when the program could not be started or did not exit normally, for example when
// a signal killed it.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts the program with an argument vector (no shell) in the given directory.
inline Outcome run_program(const std::string& program, const fs::path& dir,
                           const std::vector<std::string>& args) {
    // The child's output goes to these two files in the run folder; they are read back and removed
    // before returning.
    const fs::path out_file = dir / ".stdout";
    const fs::path err_file = dir / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child changes to dir before exec, so relative paths in args resolve against the scratch
    // folder.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // argv[0] is the program path. posix_spawn, unlike posix_spawnp, does no PATH search, so
    // program must be a path to the binary.
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into all, which must outlive the spawn call.
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome o;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int wstatus = 0;
        // Blocks until the child ends, so both output files are complete when they are read.
        waitpid(pid, &wstatus, 0);
        o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    o.out = slurp(out_file);
    o.err = slurp(err_file);
    fs::remove(out_file);
    fs::remove(err_file);
    return o;
}

} // namespace komavil::testing_process
