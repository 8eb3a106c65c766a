/*
 * Stores observations in a temporary file written in chunks per bucket. Each bucket fills a buffer
 * in memory. write_chunk appends that buffer at the file's end and records the chunk's offset and
 * length, and read_chunk reads a recorded chunk back with pread. open makes the file, unnamed
 * where the system allows it or else named and unlinked at once, and it removes the leftover files
 * of dead runs. finish flushes the buffers that are still partly full and frees them. Every error
 * goes through fail, which sets a flag that stops further writes and keeps only the first message.
 */
#include "reduction/streaming/observation_spill.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace komavil::reduction {

// Closing the last descriptor of an unnamed or unlinked file frees its space.
ObservationSpill::~ObservationSpill() {
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

constexpr std::string_view spill_prefix = "komavil-observations-";

// A named file of a run killed between making it and unlinking it (where the system gives no
// file without a name) carries the run's process number: it goes once that process is gone.
void remove_orphans(const std::filesystem::path& dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(spill_prefix))
            continue;
        const std::string rest = name.substr(spill_prefix.size());
        const std::size_t dash = rest.find('-');
        // The rest of the name must be digits, then a dash, then the six characters that mkostemp
        // put in place of XXXXXX, and nothing more.
        if (dash == std::string::npos || dash == 0 || rest.size() != dash + 7 ||
            rest.find_first_not_of("0123456789") != dash)
            continue;
        const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        struct stat st {};
        // lstat does not follow links, so only regular files owned by this user are ever removed.
        if (pid <= 0 || ::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        // Signal 0 only probes for the process. The file is removed only on ESRCH, and a process
        // that exists under another user (EPERM) keeps its file.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlink(it->path().c_str());
    }
}

} // namespace

bool ObservationSpill::open(const std::filesystem::path& dir) {
    // A file without a name where the system allows one; else a named one, unlinked at once.
    fd_ = unnamed_first ? ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
    if (fd_ < 0) {
        // Orphans can exist only as named files, so they are cleared only on this path.
        remove_orphans(dir);
        std::string name =
            (dir / (std::string(spill_prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
        // mkostemp replaces the XXXXXX in `name` in place, and that name is then used to unlink
        // the file.
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0)
            return fail(std::string("no temporary file in ") + dir.string() + ": " +
                        std::strerror(errno));
        ::unlink(name.c_str());
    }
    // A bucket's buffer is had when it is first used.
    for (Bucket& b : buckets_)
        b.buffer.resize(0);
    return true;
}

// On a bucket's first use this only gives the buffer its size and writes nothing. The size of at
// least longest_record lets one record always fit.
bool ObservationSpill::write_chunk(Bucket& b) {
    if (failed_.load(std::memory_order_relaxed))
        return false;
    if (b.buffer.empty()) {
        b.buffer.resize(std::max(chunk_bytes, longest_record));
        return true;
    }
    std::size_t done = 0;
    // write may write less than asked, so the loop continues from `done`. An interrupted call is
    // retried, and a write of zero bytes is reported as a full disk.
    while (done < b.used) {
        const ssize_t n = ::write(fd_, b.buffer.data() + done, b.used - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(std::string("the temporary file of observations cannot be written: ") +
                        std::strerror(n < 0 ? errno : ENOSPC));
        done += static_cast<std::size_t>(n);
    }
    // Every write appends at the descriptor's offset, so bytes_ follows the file's end and gives
    // this chunk's place in the file.
    b.chunks.push_back({bytes_, b.used});
    bytes_ += b.used;
    b.used = 0;
    return true;
}

bool ObservationSpill::finish() {
    // After any failure or without an open file, nothing is flushed.
    if (failed_ || fd_ < 0)
        return false;
    for (Bucket& b : buckets_) {
        if (b.used > 0 && !write_chunk(b))
            return false;
        // clear then shrink_to_fit gives the buffer's memory back once it is flushed.
        b.buffer.clear();
        b.buffer.shrink_to_fit();
    }
    return true;
}

bool ObservationSpill::read_chunk(const Chunk& c, char* into) {
    std::size_t done = 0;
    // pread does not move the descriptor's offset. A read of zero bytes means the file ends before
    // the recorded chunk does.
    while (done < c.length) {
        const ssize_t got =
            ::pread(fd_, into + done, c.length - done, static_cast<off_t>(c.at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(std::string("the temporary file of observations cannot be read: ") +
                        std::strerror(errno));
        if (got == 0)
            return fail("the temporary file of observations came back short");
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Returns false so that callers can write `return fail(...)`. Under the mutex only the first
// message is kept, while later failures still set the flag.
bool ObservationSpill::fail(const std::string& what) {
    const std::lock_guard lock(error_mutex_);
    failed_ = true;
    if (error_.empty())
        error_ = what;
    return false;
}

} // namespace komavil::reduction
