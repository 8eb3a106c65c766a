// The result files of a run are replaced all together or not at all. Each is written to a
// temporary file of komavil's own beside it (created new, never an existing name); once every
// one is complete, a note of the renames to come is put beside them (NAME.komavil-commit), then
// the renames are made, the listing last, and the note removed. A run killed during the renames
// leaves the note, and whoever next takes the output name (the next run, the front end before
// it shows the results) finishes them first: a reader finds the whole old set or the whole new
// one, never one run's intensities beside another run's listing, nor a file cut short.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace komavil::reduction {

// A result file written piece by piece: a text too large to hold whole. Each call returns an
// empty string on success, else the system's reason.
class ResultStream {
public:
    virtual ~ResultStream() = default;
    virtual std::string append(std::string_view text) = 0;
    // The file complete, to the disk.
    virtual std::string close() = 0;
};

// The file operations the results need, so that a test can make any one of them fail. Each
// returns an empty string on success, else the system's reason ("No space left on device").
class ResultFileSystem {
public:
    virtual ~ResultFileSystem() = default;
    // Creates `path`, which must not exist yet (a name already taken, even by a link, fails),
    // and writes `text` to it, to the disk.
    virtual std::string write(const std::string& path, std::string_view text) = 0;
    // Replaces `to` by `from` (a link at `to` is replaced, not followed).
    virtual std::string rename(const std::string& from, const std::string& to) = 0;
    // Removes a file; one that does not exist is no failure.
    virtual std::string remove(const std::string& path) = 0;
    // Creates `path` as write() does, for writing piece by piece. Unless overridden the pieces
    // are gathered and handed to write() on closing.
    virtual std::unique_ptr<ResultStream> open_stream(const std::string& path);
    // Makes the names changed in the folder of `path` last on the disk.
    virtual void sync_folder(const std::string& path);
};

// The operating system's files.
std::unique_ptr<ResultFileSystem> system_result_files();

// The extensions of the result files, in the order they are put in place: the listing last,
// so that a listing always tells of the files beside it. The SHELX pair's are suffixes on the
// output name (NAME-shelx.hkl), never NAME.hkl, which is most often the job's own data.
inline constexpr const char* result_extensions[] = {".int",       ".rej",       ".cif", ".pow",
                                                    "-shelx.hkl", "-shelx.ins", ".out"};
// Those of the symmetry analysis (komavil --symmetry).
inline constexpr const char* symmetry_extensions[] = {".sym", ".sym.json"};

struct ResultFile {
    std::string extension; // one of result_extensions or symmetry_extensions
    std::string text;
    // Already written to its temporary (temporary_path) through a ResultStream, which failed
    // with `stream_failure` when that is not empty.
    bool streamed = false;
    std::string stream_failure = {};
};

// Where a result file is written before it is put in place: a name that tells it as
// komavil's and this process's ("res.int.komavil-k3x9qa.tmp").
std::string temporary_path(const std::string& name, const std::string& extension);

// The note of the renames under way, beside the results.
std::string commit_note_path(const std::string& name);

struct ResultFailure {
    std::string file;   // the result file that failed, e.g. "job.int"
    std::string reason; // the system's reason
    std::string message() const;
};

// The output name held against every other komavil run for as long as this lives (a lock on
// NAME.lock, which stays in the folder: removing it would let two runs hold two locks).
class ResultLock {
public:
    ResultLock(ResultLock&& other) noexcept;
    ResultLock& operator=(ResultLock&& other) noexcept;
    ~ResultLock();
    // Takes the lock without waiting. Nothing when another run holds it (`busy` then true) or
    // when no lock file can be made (`error`); a folder where nothing can be written needs no
    // lock, and takes an empty one, as the results will fail there with the system's reason.
    static std::optional<ResultLock> take(const std::string& name, bool& busy, std::string& error);

private:
    explicit ResultLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// From now on a run stopped by SIGINT, SIGTERM or SIGHUP (Ctrl+C, the front end's Stop) first
// removes its temporaries of the results of `name`, then ends by that signal: the earlier
// results stay as they were and nothing of this run is left. (While the renames are made the
// signals wait, see put_result_set.)
void remove_temporaries_when_stopped(const std::string& name);

// The message of a run refused because another holds its output name.
std::string busy_message(const std::string& name);

// Under the lock, at the start: finishes the renames that a killed run left under way (its
// note), and removes the temporaries that runs which died left beside the results of `name`:
// only komavil's own, and never one of `inputs` (whatever its name).
void tidy_results(ResultFileSystem& fs, const std::string& name,
                  const std::vector<std::string>& inputs);

// Finishes renames that a killed run left under way, when no run holds the name: for a reader
// of the results. False when a run holds it (the results are being replaced).
bool finish_interrupted_results(const std::string& name);

// Writes `files` under `name` all or nothing, then removes the result files named by
// `obsolete` (an earlier run's that this run does not write) in the same step. On failure the
// old results are as they were, no temporary is left, and the failure is returned.
std::optional<ResultFailure> put_result_set(ResultFileSystem& fs, const std::string& name,
                                            const std::vector<ResultFile>& files,
                                            const std::vector<std::string>& obsolete);

// A reduction's files: every result extension it does not write is obsolete. On failure the
// caller writes a listing that tells of it (put_failure_listing).
std::optional<ResultFailure> put_results(ResultFileSystem& fs, const std::string& name,
                                         const std::vector<ResultFile>& files);

// After a failed run: the listing holds `text` alone and no other result file is left. When the
// listing cannot be written either, it is removed and the reason returned, for the error stream.
std::string put_failure_listing(ResultFileSystem& fs, const std::string& name,
                                const std::string& text);

} // namespace komavil::reduction
