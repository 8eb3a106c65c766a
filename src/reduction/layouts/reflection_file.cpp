#include "reduction/layouts/reflection_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace komavil::reduction {

namespace {

bool in_group(gid_t gid) {
    if (gid == getegid())
        return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    return false;
}

// access() answers yes to root for every file; the mode's read bit for the caller's class
// must be set too, so that a file made unreadable is refused the same way for everyone.
bool mode_grants_reading(const struct stat& st) {
    mode_t bit = S_IROTH;
    if (st.st_uid == geteuid())
        bit = S_IRUSR;
    else if (in_group(st.st_gid))
        bit = S_IRGRP;
    return (st.st_mode & bit) != 0;
}

// Why a file that is no regular file cannot be read as one.
std::string not_a_file_reason(mode_t mode) {
    if (S_ISDIR(mode))
        return std::strerror(EISDIR);
    if (S_ISFIFO(mode))
        return "it is a pipe (FIFO), not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a file";
    return "it is not a regular file";
}

void append_utf8(char*& out, std::uint32_t c) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr std::uint32_t replacement = 0xFFFD;
constexpr std::size_t inflate_block = std::size_t{1} << 18;

} // namespace

struct ReflectionFile::Impl {
    enum class Encoding { utf8, utf16le, utf16be };

    int fd = -1;
    std::uint64_t file_size = 0;
    struct timespec modified {};
    std::uint64_t raw_read = 0; // bytes of the file read so far
    std::uint64_t given = 0;    // bytes of text given out so far
    bool stop_at_nul = false;
    bool nul = false;
    std::string error;

    bool gzip = false;
    bool z_ready = false;
    bool z_done = false; // the last member is inflated
    z_stream z{};
    std::vector<unsigned char> z_in;

    bool started = false;
    Encoding encoding = Encoding::utf8;
    std::string head; // decoded bytes looked at for a byte order mark, not yet given out
    std::size_t head_taken = 0;
    std::vector<char> wide; // UTF-16 bytes before conversion
    std::string pending;    // converted text not yet given out
    int odd_byte = -1;      // a byte of a UTF-16 unit whose other byte is still to come
    std::uint32_t high_surrogate = 0;

    ~Impl() {
        if (z_ready)
            inflateEnd(&z);
        if (fd >= 0)
            ::close(fd);
    }

    bool fail(const std::string& why) {
        error = why;
        return false;
    }

    long raw(char* out, std::size_t n) {
        for (;;) {
            const ssize_t got = ::read(fd, out, n);
            if (got >= 0) {
                raw_read += static_cast<std::uint64_t>(got);
                return got;
            }
            if (errno != EINTR) {
                error = std::strerror(errno);
                return -1;
            }
        }
    }

    // More compressed input; false at the end of the file or on an error (error set then).
    bool refill() {
        const long got = raw(reinterpret_cast<char*>(z_in.data()), z_in.size());
        if (got <= 0)
            return false;
        z.next_in = z_in.data();
        z.avail_in = static_cast<uInt>(got);
        return true;
    }

    // At least k bytes of compressed input at hand unless the file ends first; false on an
    // error.
    bool look_ahead(std::size_t k) {
        if (z.avail_in >= k)
            return true;
        std::memmove(z_in.data(), z.next_in, z.avail_in);
        std::size_t have = z.avail_in;
        while (have < k) {
            const long got = raw(reinterpret_cast<char*>(z_in.data()) + have, z_in.size() - have);
            if (got < 0)
                return false;
            if (got == 0)
                break;
            have += static_cast<std::size_t>(got);
        }
        z.next_in = z_in.data();
        z.avail_in = static_cast<uInt>(have);
        return true;
    }

    // The file's bytes, or those its gzip members inflate to.
    long bytes(char* out, std::size_t n) {
        if (!gzip)
            return raw(out, n);
        if (z_done)
            return 0;
        z.next_out = reinterpret_cast<unsigned char*>(out);
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
        while (z.avail_out > 0) {
            if (z.avail_in == 0 && !refill()) {
                if (error.empty())
                    error = "the compressed file ends before its data do";
                return -1;
            }
            const int status = inflate(&z, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                // Another member may follow, as gzip itself allows; anything else ends it.
                if (!look_ahead(2))
                    return -1;
                if (z.avail_in >= 2 && z.next_in[0] == 0x1F && z.next_in[1] == 0x8B) {
                    inflateReset(&z);
                } else {
                    z_done = true;
                    break;
                }
            } else if (status != Z_OK && status != Z_BUF_ERROR) {
                error = std::string("the compressed data are damaged") +
                        (z.msg ? std::string(" (") + z.msg + ")" : std::string());
                return -1;
            }
        }
        return static_cast<long>(reinterpret_cast<char*>(z.next_out) - out);
    }

    void start() {
        started = true;
        char first[3];
        std::size_t got = 0;
        while (got < sizeof first) {
            const long n = bytes(first + got, sizeof first - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        head.assign(first, got);
        head_taken = 0;
        const std::string_view h(head);
        if (h.starts_with("\xEF\xBB\xBF")) {
            head_taken = 3;
        } else if (h.starts_with("\xFF\xFE") || h.starts_with("\xFE\xFF")) {
            encoding = h[0] == '\xFF' ? Encoding::utf16le : Encoding::utf16be;
            odd_byte = got == 3 ? static_cast<unsigned char>(head[2]) : -1;
            head_taken = head.size();
        }
    }

    long utf16(char* out, std::size_t n) {
        char* const begin = out;
        // Each unit gives at most three bytes; a pair of surrogates four.
        const std::size_t want = (n - 8) / 3 * 2;
        wide.resize(want);
        while (out == begin) {
            const long got = bytes(wide.data(), wide.size());
            if (got < 0)
                return -1;
            if (got == 0) {
                if (high_surrogate != 0 || odd_byte >= 0)
                    append_utf8(out, replacement);
                high_surrogate = 0;
                odd_byte = -1;
                break;
            }
            const auto* p = reinterpret_cast<const unsigned char*>(wide.data());
            const auto* const end = p + got;
            auto unit_of = [&](unsigned a, unsigned b) {
                return encoding == Encoding::utf16le ? a | (b << 8) : (a << 8) | b;
            };
            while (p != end) {
                std::uint32_t unit;
                if (odd_byte >= 0) {
                    unit = unit_of(static_cast<unsigned>(odd_byte), *p++);
                    odd_byte = -1;
                } else if (end - p >= 2) {
                    unit = unit_of(p[0], p[1]);
                    p += 2;
                } else {
                    odd_byte = *p++;
                    break;
                }
                if (high_surrogate != 0) {
                    if (unit >= 0xDC00 && unit < 0xE000) {
                        append_utf8(out,
                                    0x10000 + ((high_surrogate - 0xD800) << 10) + (unit - 0xDC00));
                        high_surrogate = 0;
                        continue;
                    }
                    append_utf8(out, replacement);
                    high_surrogate = 0;
                }
                if (unit >= 0xD800 && unit < 0xDC00)
                    high_surrogate = unit;
                else
                    append_utf8(out, unit >= 0xDC00 && unit < 0xE000 ? replacement : unit);
            }
        }
        return out - begin;
    }

    long text(char* out, std::size_t n) {
        if (!started)
            start();
        if (encoding != Encoding::utf8) {
            if (n >= 16 && pending.empty())
                return utf16(out, n);
            // Too little room for what one unit may give: through a buffer of its own.
            if (pending.empty()) {
                char some[64];
                const long got = utf16(some, sizeof some);
                if (got <= 0)
                    return got;
                pending.assign(some, static_cast<std::size_t>(got));
            }
            const std::size_t k = std::min(n, pending.size());
            std::memcpy(out, pending.data(), k);
            pending.erase(0, k);
            return static_cast<long>(k);
        }
        if (head_taken < head.size()) {
            const std::size_t k = std::min(n, head.size() - head_taken);
            std::memcpy(out, head.data() + head_taken, k);
            head_taken += k;
            return static_cast<long>(k);
        }
        return bytes(out, n);
    }

    // Where the NUL byte at out[at] of the got bytes just given out lies, counted from 1: in the
    // file itself when its text is its own bytes, else in the text it gives.
    std::string nul_place(std::size_t at, std::size_t got) const {
        if (!gzip && encoding == Encoding::utf8)
            return "the first at byte " + std::to_string(raw_read - got + at + 1);
        return "the first at byte " + std::to_string(given + at + 1) +
               (gzip ? " of the text it inflates to" : " of its text converted from UTF-16");
    }

    bool reset() {
        if (::lseek(fd, 0, SEEK_SET) != 0)
            return fail(std::strerror(errno));
        raw_read = 0;
        given = 0;
        nul = false;
        error.clear();
        started = false;
        encoding = Encoding::utf8;
        head.clear();
        head_taken = 0;
        odd_byte = -1;
        high_surrogate = 0;
        pending.clear();
        if (gzip) {
            z_done = false;
            z.avail_in = 0;
            z.next_in = nullptr;
            if (inflateReset(&z) != Z_OK)
                return fail("the compressed data cannot be read");
        }
        return true;
    }
};

ReflectionFile::ReflectionFile() : impl_(std::make_unique<Impl>()) {}
ReflectionFile::~ReflectionFile() = default;

bool ReflectionFile::open(const std::string& path, std::string& error) {
    Impl& f = *impl_;
    // Looked at before it is opened: opening a pipe waits for a writer, and a device may act.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = not_a_file_reason(st.st_mode);
        return false;
    }
    if (!mode_grants_reading(st)) {
        error = std::strerror(EACCES);
        return false;
    }
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (f.fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // The file may have been swapped for something else since it was looked at.
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = not_a_file_reason(st.st_mode);
        return false;
    }
    ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
    f.file_size = static_cast<std::uint64_t>(st.st_size);
    f.modified = st.st_mtim;
    // Compressed data are told by gzip's magic bytes, before anything is taken as text.
    unsigned char magic[2] = {};
    if (::pread(f.fd, magic, 2, 0) == 2 && magic[0] == 0x1F && magic[1] == 0x8B) {
        f.gzip = true;
        f.z_in.resize(inflate_block);
        if (inflateInit2(&f.z, 15 + 16) != Z_OK) {
            error = "the compressed data cannot be read";
            return false;
        }
        f.z_ready = true;
    }
    return true;
}

long ReflectionFile::read(char* out, std::size_t n) {
    Impl& f = *impl_;
    const long got = f.text(out, n);
    if (got <= 0)
        return got;
    const auto size = static_cast<std::size_t>(got);
    if (f.stop_at_nul) {
        if (const void* at = std::memchr(out, '\0', size)) {
            f.nul = true;
            f.error =
                "it holds NUL bytes, " +
                f.nul_place(static_cast<std::size_t>(static_cast<const char*>(at) - out), size);
            return -1;
        }
    }
    f.given += size;
    return got;
}

void ReflectionFile::stop_at_nul() {
    impl_->stop_at_nul = true;
}

bool ReflectionFile::holds_nul() const {
    return impl_->nul;
}

bool ReflectionFile::rewind() {
    return impl_->reset();
}

std::uint64_t ReflectionFile::position() const {
    return impl_->raw_read - (impl_->gzip ? impl_->z.avail_in : 0);
}

std::uint64_t ReflectionFile::size() const {
    return impl_->file_size;
}

bool ReflectionFile::unchanged() const {
    struct stat st {};
    return ::fstat(impl_->fd, &st) == 0 &&
           static_cast<std::uint64_t>(st.st_size) == impl_->file_size &&
           st.st_mtim.tv_sec == impl_->modified.tv_sec &&
           st.st_mtim.tv_nsec == impl_->modified.tv_nsec;
}

bool ReflectionFile::compressed() const {
    return impl_->gzip;
}

const std::string& ReflectionFile::error() const {
    return impl_->error;
}

} // namespace komavil::reduction
