// The result files of a run are replaced all together or not at all: each is written to a
// temporary file beside it, and only once every one is complete are they renamed into place,
// the listing last. A reader of the folder never sees one run's intensities beside another
// run's listing, nor a file cut short by a full disk.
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
    // Creates or truncates `path` and writes `text` to it, to the disk.
    virtual std::string write(const std::string& path, std::string_view text) = 0;
    // Replaces `to` by `from`.
    virtual std::string rename(const std::string& from, const std::string& to) = 0;
    // Removes a file; one that does not exist is no failure.
    virtual std::string remove(const std::string& path) = 0;
    // Creates or truncates `path` for writing piece by piece. Unless overridden the pieces are
    // gathered and handed to write() on closing.
    virtual std::unique_ptr<ResultStream> open_stream(const std::string& path);
};

// The operating system's files.
std::unique_ptr<ResultFileSystem> system_result_files();

// The extensions of the result files, in the order they are put in place: the listing last,
// so that a listing always tells of the files beside it.
inline constexpr const char* result_extensions[] = {".int", ".rej", ".cif", ".pow", ".out"};
inline constexpr const char* temporary_extension = ".tmp";

struct ResultFile {
    std::string extension; // one of result_extensions
    std::string text;
    // Already written to its temporary (temporary_path) through a ResultStream, which failed
    // with `stream_failure` when that is not empty.
    bool streamed = false;
    std::string stream_failure = {};
};

// Where a result file is written before it is put in place.
std::string temporary_path(const std::string& name, const std::string& extension);

struct ResultFailure {
    std::string file;   // the result file that failed, e.g. "job.int"
    std::string reason; // the system's reason
    std::string message() const;
};

// Removes the temporaries that a run which died may have left beside the results of `name`.
void remove_stale_temporaries(ResultFileSystem& fs, const std::string& name);

// Writes `files` under `name` all or nothing. Results of an earlier run that this one does not
// write are removed. On failure the temporaries and every result file but the listing are
// removed, and the failure is returned; the caller then writes a listing that tells of it.
std::optional<ResultFailure> put_results(ResultFileSystem& fs, const std::string& name,
                                         const std::vector<ResultFile>& files);

// After a failed run: the listing holds `text` alone and no other result file is left. When the
// listing cannot be written either, it is removed and the reason returned, for the error stream.
std::string put_failure_listing(ResultFileSystem& fs, const std::string& name,
                                const std::string& text);

} // namespace komavil::reduction
