#include "reduction/writers/result_files.h"

#include "jobfile/safe_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace komavil::reduction {

namespace {

namespace disk = std::filesystem;

std::string reason_of(int error) {
    return std::strerror(error);
}

disk::path folder_of(const std::string& path) {
    const disk::path dir = disk::path(path).parent_path();
    return dir.empty() ? disk::path(".") : dir;
}

// Why nothing may be made in the folder of `path`, or nothing. The folder's permission bits
// count for root too, as for a job file: they are the user's way of saying that nothing is to
// be written there.
std::string folder_refusal(const std::string& path) {
    const int error = directory_write_error(folder_of(path));
    return error == 0 ? std::string() : reason_of(error);
}

// The marker of komavil's temporaries: ".komavil-" and six letters or digits, then ".tmp".
constexpr std::string_view temporary_marker = ".komavil-";
constexpr std::string_view temporary_extension = ".tmp";
constexpr std::size_t tag_length = 6;

const std::string& process_tag() {
    static const std::string tag = [] {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device device;
        std::uniform_int_distribution<int> pick(0, 35);
        std::string t;
        for (std::size_t i = 0; i < tag_length; ++i)
            t += letters[pick(device)];
        return t;
    }();
    return tag;
}

// Gathers the pieces and writes them at once: what a file system that only writes whole texts
// can do.
class GatheredStream final : public ResultStream {
public:
    GatheredStream(ResultFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
    std::string append(std::string_view text) override {
        text_.append(text);
        return {};
    }
    std::string close() override { return fs_.write(path_, std::exchange(text_, {})); }

private:
    ResultFileSystem& fs_;
    std::string path_, text_;
};

std::string write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return reason_of(errno);
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// A new file, never one that is there already: a name planted by someone else (a link to a
// file of the user's, say) is not opened, and its creator learns nothing from the write.
int create_new(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// A full disk may first show when the data reach it.
std::string sync_and_close(int fd) {
    std::string error;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        error = reason_of(errno);
    if (::close(fd) != 0 && error.empty())
        error = reason_of(errno);
    return error;
}

// Pieces gathered up to a buffer's worth, so that many short lines make few system calls.
class FileStream final : public ResultStream {
public:
    FileStream(int fd, std::string error) : fd_(fd), error_(std::move(error)) {}
    ~FileStream() override {
        if (fd_ >= 0)
            ::close(fd_);
    }
    std::string append(std::string_view text) override {
        if (!error_.empty())
            return error_;
        buffer_.append(text);
        if (buffer_.size() >= buffer_size)
            flush();
        return error_;
    }
    std::string close() override {
        if (error_.empty())
            flush();
        if (fd_ >= 0) {
            std::string why = error_.empty() ? sync_and_close(fd_) : (::close(fd_), std::string());
            if (error_.empty())
                error_ = std::move(why);
        }
        fd_ = -1;
        return error_;
    }

private:
    static constexpr std::size_t buffer_size = std::size_t{1} << 20;
    void flush() {
        error_ = write_all(fd_, buffer_);
        buffer_.clear();
    }
    int fd_;
    std::string error_;
    std::string buffer_;
};

class SystemResultFiles final : public ResultFileSystem {
public:
    std::string write(const std::string& path, std::string_view text) override {
        if (std::string why = folder_refusal(path); !why.empty())
            return why;
        const int fd = create_new(path);
        if (fd < 0)
            return reason_of(errno);
        if (std::string why = write_all(fd, text); !why.empty()) {
            ::close(fd);
            return why;
        }
        return sync_and_close(fd);
    }

    std::string rename(const std::string& from, const std::string& to) override {
        return std::rename(from.c_str(), to.c_str()) == 0 ? std::string() : reason_of(errno);
    }

    std::string remove(const std::string& path) override {
        if (std::string why = folder_refusal(path); !why.empty())
            return why;
        if (::unlink(path.c_str()) == 0 || errno == ENOENT)
            return {};
        return reason_of(errno);
    }

    std::unique_ptr<ResultStream> open_stream(const std::string& path) override {
        if (std::string why = folder_refusal(path); !why.empty())
            return std::make_unique<FileStream>(-1, why);
        const int fd = create_new(path);
        return std::make_unique<FileStream>(fd, fd < 0 ? reason_of(errno) : std::string());
    }

    void sync_folder(const std::string& path) override {
        const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        ::fsync(fd);
        ::close(fd);
    }
};

// The termination signals held back while the names change: a run stopped then (the front
// end's Stop, a Ctrl+C) ends once they are all changed, not between two of them.
class HeldSignals {
public:
    HeldSignals() {
        sigset_t held;
        sigemptyset(&held);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&held, s);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t before_{};
};

// The temporaries a stopped run removes, as the handler needs them: fixed arrays, filled
// before it is installed (nothing is allocated in a signal handler).
constexpr std::size_t stop_path_room = 4096;
constexpr std::size_t stop_paths = 12;
char stop_temporaries[stop_paths][stop_path_room];
volatile std::sig_atomic_t stop_count = 0;

extern "C" void remove_temporaries_and_end(int signal) {
    const int saved = errno; // the interrupted code's, should the signal return to it
    for (std::sig_atomic_t i = 0; i < stop_count; ++i)
        ::unlink(stop_temporaries[i]);
    std::signal(signal, SIG_DFL);
    ::raise(signal);
    errno = saved;
}

bool is_result_extension(std::string_view extension) {
    for (const char* e : result_extensions)
        if (extension == e)
            return true;
    for (const char* e : symmetry_extensions)
        if (extension == e)
            return true;
    return false;
}

// The extension of `file` when it is a temporary of komavil's for a result of `base` (the
// output name without its folder), else nothing.
std::optional<std::string> temporary_of(std::string_view file, std::string_view base) {
    const std::size_t tail = temporary_marker.size() + tag_length + temporary_extension.size();
    if (!file.starts_with(base) || file.size() <= base.size() + tail ||
        !file.ends_with(temporary_extension))
        return std::nullopt;
    const std::string_view middle = file.substr(base.size(), file.size() - base.size() - tail);
    const std::string_view marker = file.substr(file.size() - tail, temporary_marker.size());
    const std::string_view tag =
        file.substr(file.size() - tail + temporary_marker.size(), tag_length);
    if (marker != temporary_marker || !is_result_extension(middle))
        return std::nullopt;
    for (char c : tag)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return std::nullopt;
    return std::string(middle);
}

// One step of a commit note: a rename of a temporary over its result, or a removal.
struct Step {
    bool rename = false;
    std::string from, to;
};

constexpr std::string_view note_head = "komavil result set 1";
constexpr std::string_view note_end = "end";

// The note names files by their names alone: they are beside it, wherever it is read from.
std::string note_text(const std::vector<Step>& steps) {
    auto file = [](const std::string& path) { return disk::path(path).filename().string(); };
    std::string text(note_head);
    text += '\n';
    for (const Step& s : steps)
        text += s.rename ? "rename\t" + file(s.from) + "\t" + file(s.to) + "\n"
                         : "remove\t" + file(s.to) + "\n";
    text += note_end;
    text += '\n';
    return text;
}

// The steps of a complete note that names only the results of `name` and komavil's own
// temporaries for them; nothing for a note cut short (its run died before any rename) or one
// that names anything else.
std::optional<std::vector<Step>> read_note(const std::string& path, const std::string& name) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (1 << 16)) {
        text.resize(static_cast<std::size_t>(st.st_size));
        const ssize_t n = ::read(fd, text.data(), text.size());
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fd);
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != note_head)
        return std::nullopt;
    const std::string base = disk::path(name).filename().string();
    const disk::path folder = disk::path(name).parent_path();
    auto result = [&](const std::string& file) {
        return file.starts_with(base) && is_result_extension(file.substr(base.size()));
    };
    std::vector<Step> steps;
    while (std::getline(in, line)) {
        if (line == note_end)
            return steps;
        std::istringstream words(line);
        std::string kind, a, b;
        std::getline(words, kind, '\t');
        std::getline(words, a, '\t');
        std::getline(words, b, '\t');
        if (kind == "rename" && result(b) && temporary_of(a, base) == b.substr(base.size()))
            steps.push_back({true, (folder / a).string(), (folder / b).string()});
        else if (kind == "remove" && result(a) && b.empty())
            steps.push_back({false, {}, (folder / a).string()});
        else
            return std::nullopt;
    }
    return std::nullopt;
}

// Makes the steps (each may have been made already), the listing's rename last.
std::string apply_steps(ResultFileSystem& fs, const std::vector<Step>& steps,
                        std::string& failed_file) {
    std::string failure;
    for (const Step& s : steps) {
        if (s.rename)
            continue;
        // A folder under a result's name is no result of an earlier run: it stays.
        std::error_code ec;
        if (disk::is_directory(disk::symlink_status(s.to, ec)))
            continue;
        if (std::string why = fs.remove(s.to); !why.empty() && failure.empty()) {
            failure = why;
            failed_file = s.to;
        }
    }
    for (const Step& s : steps) {
        if (!s.rename)
            continue;
        struct stat st {};
        if (::lstat(s.from.c_str(), &st) != 0)
            continue; // renamed before the run that wrote the note was killed
        if (std::string why = fs.rename(s.from, s.to); !why.empty() && failure.empty()) {
            failure = why;
            failed_file = s.to;
        }
    }
    return failure;
}

// Finishes what a complete note says; removes a note cut short.
void finish_note(ResultFileSystem& fs, const std::string& name) {
    const std::string note = commit_note_path(name);
    struct stat st {};
    if (::lstat(note.c_str(), &st) != 0)
        return;
    if (const std::optional<std::vector<Step>> steps = read_note(note, name)) {
        std::string failed;
        apply_steps(fs, *steps, failed);
        fs.sync_folder(note);
    }
    fs.remove(note);
    fs.sync_folder(note);
}

} // namespace

std::unique_ptr<ResultStream> ResultFileSystem::open_stream(const std::string& path) {
    return std::make_unique<GatheredStream>(*this, path);
}

void ResultFileSystem::sync_folder(const std::string&) {}

std::string temporary_path(const std::string& name, const std::string& extension) {
    return name + extension + std::string(temporary_marker) + process_tag() +
           std::string(temporary_extension);
}

std::string commit_note_path(const std::string& name) {
    return name + ".komavil-commit";
}

std::unique_ptr<ResultFileSystem> system_result_files() {
    return std::make_unique<SystemResultFiles>();
}

std::string ResultFailure::message() const {
    return "cannot write \"" + file + "\": " + reason;
}

ResultLock::ResultLock(ResultLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ResultLock& ResultLock::operator=(ResultLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ResultLock::~ResultLock() {
    if (fd_ >= 0)
        ::close(fd_); // the lock goes with it
}

std::optional<ResultLock> ResultLock::take(const std::string& name, bool& busy,
                                           std::string& error) {
    busy = false;
    const std::string path = name + ".lock";
    // Nothing is made where the user said nothing may be (the bits count for root too).
    if (!folder_refusal(path).empty())
        return ResultLock(-1);
    // Never a pipe's wait, nor a link's target: the lock file is komavil's own.
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EACCES || errno == EROFS || errno == EPERM)
            return ResultLock(-1);
        error = "cannot lock the output name: \"" + path + "\": " + reason_of(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "cannot lock the output name: \"" + path + "\" is not a regular file";
        return std::nullopt;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) {
            busy = true;
            error = busy_message(name);
        } else {
            error = "cannot lock the output name: \"" + path + "\": " + reason_of(e);
        }
        return std::nullopt;
    }
    return ResultLock(fd);
}

void remove_temporaries_when_stopped(const std::string& name) {
    std::vector<std::string> paths;
    for (const char* extension : result_extensions)
        paths.push_back(temporary_path(name, extension));
    for (const char* extension : symmetry_extensions)
        paths.push_back(temporary_path(name, extension));
    static_assert(std::size(result_extensions) + std::size(symmetry_extensions) <= stop_paths);
    stop_count = 0;
    std::sig_atomic_t n = 0;
    for (const std::string& path : paths) {
        if (path.size() >= stop_path_room)
            continue; // no such name can be made
        std::memcpy(stop_temporaries[n], path.c_str(), path.size() + 1);
        ++n;
    }
    stop_count = n;
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_end;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &action, nullptr);
}

std::string busy_message(const std::string& name) {
    return "another komavil run is writing the results of \"" + name + "\" (it holds \"" + name +
           ".lock\"); run again once it has ended, or give this job another output name (OUTFIL)";
}

void tidy_results(ResultFileSystem& fs, const std::string& name,
                  const std::vector<std::string>& inputs) {
    finish_note(fs, name);
    const disk::path folder = folder_of(name);
    const std::string base = disk::path(name).filename().string();
    std::error_code ec;
    std::vector<std::string> stale;
    for (disk::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (!temporary_of(file, base))
            continue;
        const std::string path = (disk::path(name).parent_path() / file).string();
        bool input = false;
        for (const std::string& in : inputs) {
            std::error_code e;
            input = input || (!in.empty() && disk::equivalent(path, in, e));
        }
        if (!input)
            stale.push_back(path);
    }
    for (const std::string& path : stale)
        fs.remove(path);
}

bool finish_interrupted_results(const std::string& name) {
    struct stat st {};
    if (::lstat(commit_note_path(name).c_str(), &st) != 0)
        return true;
    bool busy = false;
    std::string error;
    const std::optional<ResultLock> lock = ResultLock::take(name, busy, error);
    if (!lock)
        return !busy;
    const std::unique_ptr<ResultFileSystem> files = system_result_files();
    finish_note(*files, name);
    return true;
}

std::optional<ResultFailure> put_result_set(ResultFileSystem& fs, const std::string& name,
                                            const std::vector<ResultFile>& files,
                                            const std::vector<std::string>& obsolete) {
    std::optional<ResultFailure> failure;
    std::vector<std::string> written; // temporaries made so far
    // A file that failed while it was streamed is the one that filled the disk: it is named,
    // not the next one that found the disk full.
    for (const ResultFile& f : files) {
        if (f.streamed) {
            // A name already taken was not opened, so it is not this run's to remove.
            if (f.stream_failure != reason_of(EEXIST))
                written.push_back(temporary_path(name, f.extension));
            if (!failure && !f.stream_failure.empty())
                failure = ResultFailure{name + f.extension, f.stream_failure};
        }
    }
    for (const ResultFile& f : files) {
        if (failure)
            break;
        if (f.streamed)
            continue;
        const std::string temporary = temporary_path(name, f.extension);
        if (std::string why = fs.write(temporary, f.text); !why.empty()) {
            // A name already taken was not opened, so it is not this run's to remove.
            if (why != reason_of(EEXIST))
                written.push_back(temporary);
            failure = ResultFailure{name + f.extension, why};
            break;
        }
        written.push_back(temporary);
    }
    // A result name taken by a folder cannot be renamed over: said before anything changes.
    for (const ResultFile& f : files) {
        std::error_code ec;
        if (!failure && disk::is_directory(disk::symlink_status(name + f.extension, ec)))
            failure = ResultFailure{name + f.extension, reason_of(EISDIR)};
    }
    auto remove_written = [&] {
        for (const std::string& temporary : written)
            fs.remove(temporary);
    };
    if (failure) {
        remove_written();
        return failure;
    }
    // Every file is complete: the steps that put them in place, in the fixed order, are noted
    // first, so that a run killed among them is finished by the next.
    std::vector<Step> steps;
    for (const std::string& extension : obsolete)
        steps.push_back({false, {}, name + extension});
    auto order = [](const std::string& extension) {
        const auto* at = std::find_if(std::begin(result_extensions), std::end(result_extensions),
                                      [&](const char* e) { return extension == e; });
        return at - std::begin(result_extensions);
    };
    std::vector<const ResultFile*> in_order;
    for (const ResultFile& f : files)
        in_order.push_back(&f);
    std::stable_sort(in_order.begin(), in_order.end(),
                     [&](const ResultFile* a, const ResultFile* b) {
                         return order(a->extension) < order(b->extension);
                     });
    for (const ResultFile* f : in_order)
        steps.push_back({true, temporary_path(name, f->extension), name + f->extension});
    const std::string note = commit_note_path(name);
    fs.remove(note); // an earlier note cut short (a whole one was finished at the start)
    if (std::string why = fs.write(note, note_text(steps)); !why.empty()) {
        fs.remove(note);
        remove_written();
        return ResultFailure{note, why};
    }
    const HeldSignals held;
    fs.sync_folder(note);
    std::string failed_file;
    const std::string why = apply_steps(fs, steps, failed_file);
    fs.sync_folder(note);
    fs.remove(note);
    fs.sync_folder(note);
    if (why.empty())
        return std::nullopt;
    remove_written();
    return ResultFailure{failed_file, why};
}

std::optional<ResultFailure> put_results(ResultFileSystem& fs, const std::string& name,
                                         const std::vector<ResultFile>& files) {
    std::vector<std::string> obsolete;
    for (const char* extension : result_extensions)
        if (std::none_of(files.begin(), files.end(),
                         [&](const ResultFile& f) { return f.extension == extension; }))
            obsolete.push_back(extension);
    return put_result_set(fs, name, files, obsolete);
}

std::string put_failure_listing(ResultFileSystem& fs, const std::string& name,
                                const std::string& text) {
    std::optional<ResultFailure> failure = put_results(fs, name, {{".out", text}});
    if (!failure)
        return {};
    // On a full disk the old results' room is what the short note needs: they go first (no
    // result of an earlier run may pass for this one's), then the note is tried again.
    for (const char* extension : result_extensions)
        fs.remove(name + extension);
    fs.sync_folder(name);
    failure = put_results(fs, name, {{".out", text}});
    return failure ? failure->reason : std::string();
}

} // namespace komavil::reduction
