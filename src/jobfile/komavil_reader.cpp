#include "jobfile/komavil_file.h"
#include "jobfile/reader_common.h"
#include "jobfile/safe_file.h"
#include "support/string_utilities.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <ios>
#include <streambuf>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace komavil {

namespace {

using detail::from_column;

// The five-character key: the first five characters, filled up with blanks, upper case.
std::string key_of(std::string_view line) {
    std::string key = cut_chars(line, 5);
    key.append(5 - char_count(key), ' ');
    return u_case(key);
}

std::string unreadable_line(std::string_view keyword, int line_number) {
    return "Error reading " + std::string(keyword) + " in line " + std::to_string(line_number) +
           " of the Input Komavil File!";
}

class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() { ::close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

private:
    int fd_;
};

std::string not_a_file_reason(mode_t mode) {
    if (S_ISDIR(mode))
        return "it is a folder";
    if (S_ISFIFO(mode))
        return "it is a pipe (FIFO), not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a file";
    return "it is not a regular file";
}

const std::string too_large_message =
    "The Input Komavil File is not a job file: it is larger than " +
    std::to_string(max_job_file_bytes >> 20) + " MB, which no job file reaches!";

// The bytes of a job file already read; when reading them failed part way, the stream goes bad
// where they end, so that the lines before take effect and the failure names its line.
class HeldBytes : public std::streambuf {
public:
    HeldBytes(std::string& bytes, bool broken) : broken_(broken) {
        setg(bytes.data(), bytes.data(), bytes.data() + bytes.size());
    }

protected:
    int_type underflow() override {
        if (broken_)
            throw std::ios_base::failure("read error");
        return traits_type::eof();
    }

private:
    bool broken_;
};

// Adds the file's path to every message of the line scanner.
class NamingFile : public Messages {
public:
    NamingFile(Messages& to, std::string file) : to_(to), file_(std::move(file)) {}
    void error_message(std::string_view message) override {
        to_.error_message(with_file_and_reason(message, file_, {}));
    }
    void info_message(std::string_view message) override {
        to_.info_message(with_file_and_reason(message, file_, {}));
    }

private:
    Messages& to_;
    std::string file_;
};

} // namespace

std::string_view job_code_of(std::string_view file_name) {
    return file_name.substr(0, file_name.find('.'));
}

void read_komavil_stream(std::istream& in, JobParams& p, Messages& messages) {
    JobFileLines lines(in);
    auto fail = [&](std::string_view message) {
        messages.error_message(message);
        p.exit_code = -1;
    };
    auto fail_line = [&](std::string_view keyword) {
        fail(unreadable_line(keyword, lines.line_number()));
    };

    std::string raw;
    while (lines.next(raw)) {
        if (!detail::is_text_line(raw)) {
            fail(detail::not_text_message(lines.line_number()));
            return;
        }
        const std::string_view line = ltrim(raw);
        if (line.empty() || line.front() == '!')
            continue;
        const std::string key = key_of(line);
        // The first blank, where the values of the long keywords (INPFIL, TRANSF) begin.
        const std::size_t blank = line.find(' ');

        if (key == "TITLE") {
            p.title = ltrim(from_column(line, 6));
        } else if (key == "INPFI" || key == "OUTFI") {
            auto& field = key == "INPFI" ? p.file_dat : p.file_out;
            field = "";
            if (blank != std::string_view::npos)
                field = ltrim(line.substr(blank));
        } else if (key == "KVEC ") {
            if (!read_reals(from_column(line, 6), p.kv)) {
                fail("Error reading the propagation vector!");
                return;
            }
            p.prop = true;
        } else if (key == "TRANS") {
            if (blank == std::string_view::npos ||
                !detail::read_matrix(line.substr(blank), p.transhkl)) {
                fail_line("TRANSF");
                return;
            }
            p.transf_ind = true;
        } else if (key == "SCALE") {
            if (!read_reals(from_column(line, 7), std::span(&p.scal_fact, 1))) {
                fail_line("SCALE");
                return;
            }
            p.scale_given = true;
        } else if (key == "SPGR ") {
            p.spgr = ltrim(from_column(line, 6));
        } else if (key == "EPSIL") {
            if (!read_reals(from_column(line, 7), std::span(&p.epsg, 1))) {
                fail_line("EPSIL");
                return;
            }
            p.eps_given = true;
        } else if (key == "NFRDL") {
            p.Friedel = false;
        } else if (key == "CELL ") {
            std::array<float, 6> v{};
            if (!read_reals(from_column(line, 6), v)) {
                fail_line("CELL");
                return;
            }
            p.cel = {v[0], v[1], v[2]};
            p.ang = {v[3], v[4], v[5]};
            p.cell_given = true;
        } else if (key == "WAVE ") {
            if (!read_reals(from_column(line, 6), std::span(&p.wavel, 1))) {
                fail_line("WAVE");
                return;
            }
            p.wave_given = true;
        } else if (key == "HKL_T") {
            if (!read_integers(from_column(line, 6), std::span(&p.hkl_type, 1))) {
                fail_line("HKL_T");
                return;
            }
        } else if (key == "POWDE") {
            p.powder = true;
        } else if (key == "TWIN ") {
            if (!read_twinlaw(lines, p, messages))
                return;
            p.twinned = true;
        } else if (key == "DOMAI") {
            p.domain = true;
        }
    }
    // A disk that fails under the reader must not pass for the end of the file.
    if (lines.failed())
        fail(detail::read_failure_message(lines.line_number() + 1));
}

void read_komavil_file_at(const std::filesystem::path& path, JobParams& p, Messages& messages) {
    const std::string shown = path.empty() ? std::string() : shown_path(path);
    auto fail_with = [&](std::string_view message, std::string_view reason) {
        messages.error_message(with_file_and_reason(message, shown, reason));
        p.exit_code = -1;
    };
    const std::string_view cannot_open =
        "Open procedure was impossible for the Input Komavil File!";
    // Opened without waiting: a pipe would wait here for a writer. What was opened is then
    // looked at, not the name, which may have been swapped for something else meanwhile.
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (path.empty())
            return fail_with("Cannot Found the Input Komavil File!", "no file name was given");
        const int error = errno;
        if (error == ENOENT)
            return fail_with("Cannot Found the Input Komavil File!", std::strerror(error));
        return fail_with(cannot_open, std::strerror(error));
    }
    const OpenFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail_with(cannot_open, std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return fail_with(cannot_open, not_a_file_reason(st.st_mode));
    if (static_cast<std::uint64_t>(st.st_size) > max_job_file_bytes)
        return fail_with(too_large_message, {});
    // A file that grows while it is read (or whose size the system does not tell) is still
    // read no further than the limit.
    std::string bytes;
    bytes.resize(max_job_file_bytes + 1);
    std::size_t got = 0;
    bool broken = false;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            broken = n < 0;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got > max_job_file_bytes)
        return fail_with(too_large_message, {});
    bytes.resize(got);
    HeldBytes held(bytes, broken);
    std::istream in(&held);
    // The line's message says what is wrong in it; the file it is in follows on a line of its own.
    NamingFile naming(messages, shown);
    read_komavil_stream(in, p, naming);
}

void read_komavil_file(JobParams& p, Messages& messages) {
    read_komavil_file_at(std::filesystem::path(p.file_inp.str()), p, messages);
}

} // namespace komavil
