#include "reduction/writers/result_files.h"

#include "jobfile/safe_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <utility>

namespace komavil::reduction {

namespace {

std::string reason_of(int error) {
    return std::strerror(error);
}

std::filesystem::path folder_of(const std::string& path) {
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    return dir.empty() ? std::filesystem::path(".") : dir;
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
        // A full disk may first show when the data reach it.
        if (error_.empty() && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
            error_ = reason_of(errno);
        if (fd_ >= 0 && ::close(fd_) != 0 && error_.empty())
            error_ = reason_of(errno);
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
        // The folder's permission bits count for root too, as for a job file: they are the
        // user's way of saying that nothing is to be written there.
        if (!may_write_directory(folder_of(path)))
            return reason_of(EACCES);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return reason_of(errno);
        while (!text.empty()) {
            const ssize_t n = ::write(fd, text.data(), text.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                const int error = errno;
                ::close(fd);
                return reason_of(error);
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        // A full disk may first show when the data reach it.
        if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
            const int error = errno;
            ::close(fd);
            return reason_of(error);
        }
        if (::close(fd) != 0)
            return reason_of(errno);
        return {};
    }

    std::string rename(const std::string& from, const std::string& to) override {
        return std::rename(from.c_str(), to.c_str()) == 0 ? std::string() : reason_of(errno);
    }

    std::string remove(const std::string& path) override {
        if (!may_write_directory(folder_of(path)))
            return reason_of(EACCES);
        if (::unlink(path.c_str()) == 0 || errno == ENOENT)
            return {};
        return reason_of(errno);
    }

    std::unique_ptr<ResultStream> open_stream(const std::string& path) override {
        if (!may_write_directory(folder_of(path)))
            return std::make_unique<FileStream>(-1, reason_of(EACCES));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return std::make_unique<FileStream>(fd, fd < 0 ? reason_of(errno) : std::string());
    }
};

} // namespace

std::unique_ptr<ResultStream> ResultFileSystem::open_stream(const std::string& path) {
    return std::make_unique<GatheredStream>(*this, path);
}

std::string temporary_path(const std::string& name, const std::string& extension) {
    return name + extension + temporary_extension;
}

std::unique_ptr<ResultFileSystem> system_result_files() {
    return std::make_unique<SystemResultFiles>();
}

std::string ResultFailure::message() const {
    return "cannot write \"" + file + "\": " + reason;
}

void remove_stale_temporaries(ResultFileSystem& fs, const std::string& name) {
    for (const char* extension : result_extensions)
        fs.remove(name + extension + temporary_extension);
}

std::optional<ResultFailure> put_results(ResultFileSystem& fs, const std::string& name,
                                         const std::vector<ResultFile>& files) {
    std::optional<ResultFailure> failure;
    std::vector<std::string> written; // temporaries made so far
    for (const ResultFile& f : files) {
        const std::string temporary = temporary_path(name, f.extension);
        written.push_back(temporary);
        if (f.streamed && f.stream_failure.empty())
            continue;
        if (f.streamed) {
            failure = ResultFailure{name + f.extension, f.stream_failure};
            break;
        }
        if (std::string why = fs.write(temporary, f.text); !why.empty()) {
            failure = ResultFailure{name + f.extension, why};
            break;
        }
    }
    if (!failure) {
        // Every file is complete: an earlier run's results that this run does not write go,
        // then the new ones take their places, in the fixed order.
        for (const char* extension : result_extensions) {
            bool ours = false;
            for (const ResultFile& f : files)
                ours = ours || f.extension == extension;
            if (!ours)
                fs.remove(name + extension);
        }
        for (const char* extension : result_extensions) {
            for (const ResultFile& f : files) {
                if (f.extension != extension)
                    continue;
                const std::string target = name + extension;
                if (std::string why = fs.rename(target + temporary_extension, target); !why.empty())
                    failure = ResultFailure{target, why};
            }
            if (failure)
                break;
        }
    }
    if (!failure)
        return std::nullopt;
    for (const std::string& temporary : written)
        fs.remove(temporary);
    // Some of this run's files may already be in place: none may stay without its listing.
    for (const char* extension : result_extensions)
        if (std::string_view(extension) != ".out")
            fs.remove(name + extension);
    return failure;
}

std::string put_failure_listing(ResultFileSystem& fs, const std::string& name,
                                const std::string& text) {
    for (const char* extension : result_extensions) {
        fs.remove(name + extension + temporary_extension);
        if (std::string_view(extension) != ".out")
            fs.remove(name + extension);
    }
    // Written in place: on a full disk the old listing's space is what the short note needs.
    const std::string listing = name + ".out";
    std::string why = fs.write(listing, text);
    if (!why.empty())
        fs.remove(listing);
    return why;
}

} // namespace komavil::reduction
