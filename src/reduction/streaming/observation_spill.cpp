#include "reduction/streaming/observation_spill.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace komavil::reduction {

namespace {

constexpr std::size_t buffer_bytes = std::size_t{1} << 20;

} // namespace

ObservationSpill::~ObservationSpill() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool ObservationSpill::open(const std::filesystem::path& dir) {
    // A file without a name where the system allows one; else a named one, unlinked at once.
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        std::string name = (dir / "komavil-observations-XXXXXX").string();
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0)
            return fail(std::string("no temporary file in ") + dir.string() + ": " +
                        std::strerror(errno));
        ::unlink(name.c_str());
    }
    buffer_.resize(buffer_bytes);
    return true;
}

bool ObservationSpill::write_buffer() {
    std::size_t done = 0;
    while (done < used_) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(std::string("the temporary file of observations cannot be written: ") +
                        std::strerror(n < 0 ? errno : ENOSPC));
        done += static_cast<std::size_t>(n);
    }
    bytes_ += used_;
    used_ = 0;
    return true;
}

ObservationSpill::Window ObservationSpill::map_window(std::uint64_t position) const {
    static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    Window w;
    w.start = position - position % page;
    // Past `position` at least the longest record, whatever the window.
    w.length = static_cast<std::size_t>(
        std::min(std::max(window_bytes, position - w.start + longest_record), bytes_ - w.start));
    void* m = ::mmap(nullptr, w.length, PROT_READ, MAP_PRIVATE, fd_, static_cast<off_t>(w.start));
    if (m == MAP_FAILED)
        return {};
    ::madvise(m, w.length, MADV_SEQUENTIAL);
    w.data = static_cast<const char*>(m);
    return w;
}

void ObservationSpill::unmap_window(const Window& w) {
    ::munmap(const_cast<char*>(w.data), w.length);
}

bool ObservationSpill::finish() {
    if (failed_ || fd_ < 0)
        return false;
    if (!write_buffer())
        return false;
    buffer_.clear();
    buffer_.shrink_to_fit();
    return true;
}

long ObservationSpill::read_some(char* into, std::size_t n, std::uint64_t at) {
    for (;;) {
        const ssize_t got = ::pread(fd_, into, n, static_cast<off_t>(at));
        if (got >= 0)
            return static_cast<long>(got);
        if (errno != EINTR) {
            fail(std::string("the temporary file of observations cannot be read: ") +
                 std::strerror(errno));
            return -1;
        }
    }
}

bool ObservationSpill::fail(const std::string& what) {
    const std::lock_guard lock(error_mutex_);
    failed_ = true;
    if (error_.empty())
        error_ = what;
    return false;
}

} // namespace komavil::reduction
