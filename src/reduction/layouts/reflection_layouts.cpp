#include "reduction/layouts/reflection_layouts.h"

#include "jobfile/job_file_lines.h"
#include "reduction/layouts/huge_pages.h"
#include "reduction/layouts/reflection_file.h"
#include "reduction/layouts/usual_fields.h"
#include "reduction/merging/observation.h"
#include "support/number_format.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <istream>
#include <iterator>
#include <optional>
#include <semaphore>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace komavil::reduction {

namespace {

const std::vector<Layout>& layouts() {
    static const std::vector<Layout> all = {
        {0, "h, k, l, F^2, sigma(F^2) (SHELX HKLF 4, fixed columns 3I4,2F8.2)", {}, 0, 3, true},
        {1, "h, k, l, Int, Sigma (Free Format)", {"h", "k", "l", "Int", "Sigma"}, 0, 3, true},
        {2,
         "Numor, h, k, l, Int, Sigma, Gamma, Nu, Phi",
         {"Numor", "h", "k", "l", "Int", "Sigma", "Gamma", "Nu", "Phi"},
         1,
         4,
         true},
        {3,
         "h, k, l, Int, Sigma, Code, 2Theta, Omega, Chi, Phi",
         {"h", "k", "l", "Int", "Sigma", "Code", "2Theta", "Omega", "Chi", "Phi"},
         0,
         3,
         true},
        {4,
         "Numor, h, k, l, Int, Sigma, Theta, Omega, Chi, Phi (hkl Integers)",
         {"Numor", "h", "k", "l", "Int", "Sigma", "Theta", "Omega", "Chi", "Phi"},
         1,
         4,
         true},
        {5,
         "Numor, h, k, l, Int, Sigma, Theta, Omega, Chi, Phi (hkl reals)",
         {"Numor", "h", "k", "l", "Int", "Sigma", "Theta", "Omega", "Chi", "Phi"},
         1,
         4,
         false},
        {6,
         "Numor, h, k, l, Int, Sigma, Theta, Omega, Chi, Phi (third instrument)",
         {"Numor", "h", "k", "l", "Int", "Sigma", "Theta", "Omega", "Chi", "Phi"},
         1,
         4,
         true},
        {7,
         "h, k, l, F^2, Sigma(F^2), Code,  Lambda, 2Theta, Absorpt, Tbar",
         {"h", "k", "l", "F^2", "Sigma(F^2)", "Code", "Lambda", "2Theta", "Absorpt", "Tbar"},
         0,
         3,
         true},
        {8, "Flipping Ratios (h, k, l, R, Sigma(R))", {"h", "k", "l", "R", "Sigma(R)"}, 0, 3, true},
    };
    return all;
}

constexpr std::size_t max_columns = 10; // the widest layout

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// What reading a number found.
enum class Number { ok, not_number, too_large, too_small };

// An integer: optional sign and digits. An index beyond what merging can hold is refused
// here, before any conversion to int could overflow.
Number parse_integer(std::string_view s, double& value) {
    const bool negative = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '+' || s.front() == '-'))
        s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit))
        return Number::not_number;
    long long v = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (res.ec != std::errc() || v > max_packed_index)
        return Number::too_large;
    value = static_cast<double>(negative ? -v : v);
    return Number::ok;
}

// Whether a decimal number that does not fit a double is too large rather than too small:
// its power of ten from the digits before the point (or the zeros after it) and the exponent.
bool beyond_largest(std::string_view digits_and_exponent) {
    std::string_view s = digits_and_exponent;
    if (!s.empty() && s.front() == '-')
        s.remove_prefix(1);
    long magnitude = 0;
    std::size_t i = 0;
    bool nonzero = false, point = false;
    for (; i < s.size() && s[i] != 'e'; ++i) {
        if (s[i] == '.') {
            point = true;
        } else if (!nonzero && s[i] == '0') {
            magnitude -= point ? 1 : 0;
        } else {
            nonzero = true;
            magnitude += point ? 0 : 1;
        }
        if (nonzero && point)
            break;
    }
    if (!nonzero)
        return false;
    long exponent = 0;
    const std::size_t e = s.find('e');
    if (e != std::string_view::npos) {
        std::size_t j = e + 1;
        const bool minus = j < s.size() && s[j] == '-';
        if (j < s.size() && (s[j] == '-' || s[j] == '+'))
            ++j;
        for (; j < s.size(); ++j)
            exponent = std::min(exponent * 10 + (s[j] - '0'), 100'000L);
        exponent = minus ? -exponent : exponent;
    }
    return magnitude + exponent > 0;
}

// A real: optional sign, digits with or without a point, optional exponent E or D in either
// case with optional sign. `has_point` tells whether a point was written. Built in a buffer on
// the stack: this runs for every column of every line.
Number parse_real(std::string_view s, double& value, bool* has_point = nullptr) {
    char small[64];
    std::string large;
    char* t = small;
    if (s.size() + 1 > sizeof small) {
        large.resize(s.size() + 1);
        t = large.data();
    }
    std::size_t n = 0;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-')
            t[n++] = '-';
        ++i;
    }
    int digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (is_digit(s[i])) {
            ++digits;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
        t[n++] = s[i];
    }
    if (digits == 0)
        return Number::not_number;
    if (i < s.size()) {
        if (s[i] != 'E' && s[i] != 'e' && s[i] != 'D' && s[i] != 'd')
            return Number::not_number;
        t[n++] = 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            t[n++] = s[i++];
        const std::size_t start = i;
        for (; i < s.size() && is_digit(s[i]); ++i)
            t[n++] = s[i];
        if (i == start || i != s.size())
            return Number::not_number;
    }
    double v = 0;
    const auto res = std::from_chars(t, t + n, v);
    if (res.ec == std::errc::result_out_of_range)
        return beyond_largest({t, n}) ? Number::too_large : Number::too_small;
    if (res.ec != std::errc() || res.ptr != t + n || !std::isfinite(v))
        return Number::not_number;
    value = v;
    if (has_point)
        *has_point = point;
    return Number::ok;
}

// What is wrong with a column that does not read, after "is".
std::string number_fault(Number fault, bool integer, std::string_view name) {
    switch (fault) {
    case Number::too_large:
        return integer ? "an index out of range (|" + std::string(name) + "| > " +
                             std::to_string(max_packed_index) + ")"
                       : "too large";
    case Number::too_small:
        return "too small";
    default:
        return integer ? "not an integer" : "not a number";
    }
}

// Text quoted from a file is cut at this many characters: a line of garbage may be megabytes.
constexpr std::size_t quote_limit = 200;

// The text as UTF-8 (taken as Latin-1 when it is not UTF-8), cut after quote_limit characters
// with a mark that says how much is left out.
std::string quoted_text(std::string_view text, bool utf8) {
    std::size_t characters = 0, cut = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (utf8 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (characters++ == quote_limit)
            cut = i;
    }
    const std::string_view kept = text.substr(0, cut);
    std::string out = utf8 ? std::string(kept) : latin1_to_utf8(kept);
    // A NUL byte would make the result files binary to other programs: shown by its symbol.
    for (std::size_t at; (at = out.find('\0')) != std::string::npos;)
        out.replace(at, 1, "\xE2\x90\x80");
    if (cut < text.size())
        out += " [... " + std::to_string(characters - quote_limit) + " more characters]";
    return out;
}

// A field of `line` in quotes, in UTF-8 as the rejection file is: taken as Latin-1 when the
// line is not UTF-8, widened to whole characters when a column boundary cuts one, and cut
// when it is long.
std::string quoted_field(std::string_view line, std::string_view field) {
    if (!is_valid_utf8(line))
        return "\"" + quoted_text(field, false) + "\"";
    auto begin = static_cast<std::size_t>(field.data() - line.data());
    auto end = begin + field.size();
    auto continuation = [&](std::size_t i) {
        return i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80;
    };
    while (begin > 0 && continuation(begin))
        --begin;
    while (continuation(end))
        ++end;
    return "\"" + quoted_text(line.substr(begin, end - begin), true) + "\"";
}

// The usual field of a fixed-column file, read without copying: blanks, an optional sign, at
// most 15 digits with at most one point, blanks. False for anything else, which the general
// rules then read. The digits over a power of ten give the correctly rounded value, as
// from_chars would.
bool read_plain_field(std::string_view f, double& value, bool& point) {
    static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = f.data();
    const char* const end = p + f.size();
    while (p != end && *p == ' ')
        ++p;
    bool negative = false;
    if (p != end && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    // Digits and at most one point; the count of digits is checked once at the end (a longer
    // run of them only overflows a value that is then not used).
    std::uint64_t digits_value = 0;
    const char* const first = p;
    const char* dot = nullptr;
    for (; p != end; ++p) {
        const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
        if (digit < 10)
            digits_value = digits_value * 10 + digit;
        else if (*p == '.' && !dot)
            dot = p;
        else
            break;
    }
    const auto digits = (p - first) - (dot ? 1 : 0);
    const auto decimals = dot ? p - dot - 1 : 0;
    point = dot != nullptr;
    while (p != end && *p == ' ')
        ++p;
    if (p != end || digits == 0 || digits > 15)
        return false;
    value = static_cast<double>(digits_value) / powers[decimals];
    if (negative && digits_value != 0)
        value = -value;
    return true;
}

// A fixed-width field without its blanks (a Fortran formatted read ignores them); at most
// eight characters in every field this reader cuts.
std::string_view without_blanks(std::string_view field, char (&buffer)[16]) {
    std::size_t n = 0;
    for (char c : field)
        if (c != ' ' && c != '\t' && n < sizeof buffer)
            buffer[n++] = c;
    return {buffer, n};
}

// One line of an SHELX HKLF 4 file: 3I4,2F8.2, read as a Fortran formatted read would: blanks
// are ignored, an empty field is 0, a real written without a point has two implied decimals.
// Columns 29-32 hold the batch number when there is one. Returns false with a reason when the
// line cannot be used.
bool read_hklf4_line(std::string_view line, Reflection& r, bool& end_of_data, std::string& reason) {
    if (read_usual_hklf4_line(line, r))
        return true;
    static const char* const names[] = {"h", "k", "l", "F^2", "sigma(F^2)"};
    static constexpr std::size_t starts[] = {0, 4, 8, 12, 20, 28};
    static constexpr std::size_t widths[] = {4, 4, 4, 8, 8, 4};
    auto field_at = [&](int f) {
        return starts[f] < line.size() ? line.substr(starts[f], widths[f])
                                       : line.substr(line.size());
    };
    double v[5] = {};
    bool ok[5] = {};
    Number fault[5] = {};
    for (int f = 0; f < 5; ++f) {
        bool point = true;
        if (read_plain_field(field_at(f), v[f], point) && (f >= 3 || !point)) {
            ok[f] = true;
            point = point || f < 3; // implied decimals are for the reals alone
        } else {
            char buffer[16];
            const std::string_view field = without_blanks(field_at(f), buffer);
            point = true;
            fault[f] = field.empty() ? Number::ok
                       : f < 3       ? parse_integer(field, v[f])
                                     : parse_real(field, v[f], &point);
            ok[f] = fault[f] == Number::ok;
        }
        if (ok[f] && !point)
            v[f] /= 100;
    }
    if (ok[0] && ok[1] && ok[2] && v[0] == 0 && v[1] == 0 && v[2] == 0) {
        end_of_data = true;
        return true;
    }
    for (int f = 0; f < 5; ++f) {
        if (!ok[f]) {
            reason = std::string(names[f]) + " in columns " + std::to_string(starts[f] + 1) + "-" +
                     std::to_string(starts[f] + widths[f]) + " is " +
                     number_fault(fault[f], f < 3, names[f]) + ": " +
                     quoted_field(line, field_at(f));
            return false;
        }
    }
    r.hkl = {v[0], v[1], v[2]};
    r.intensity = v[3];
    r.sigma = v[4];
    // The batch is not needed for merging: a batch column that does not read is left at 0.
    char buffer[16];
    double batch = 0;
    bool point = false;
    if ((read_plain_field(field_at(5), batch, point) && !point) ||
        parse_integer(without_blanks(field_at(5), buffer), batch) == Number::ok)
        r.batch = static_cast<int>(batch);
    return true;
}

// `v` receives every column of the line as a number.
bool read_free_line(std::string_view line, const Layout& layout, Reflection& r,
                    double (&v)[max_columns], std::string& reason) {
    std::string_view words[max_columns];
    const std::size_t needed = layout.columns.size();
    std::size_t found = 0;
    for (std::size_t i = 0; i < line.size();) {
        while (i < line.size() && is_separator(line[i]))
            ++i;
        if (i == line.size())
            break;
        const std::size_t start = i;
        while (i < line.size() && !is_separator(line[i]))
            ++i;
        if (found < needed)
            words[found] = line.substr(start, i - start);
        ++found;
    }
    if (found < needed) {
        reason = std::to_string(needed) + " columns expected (" + std::string(layout.description) +
                 "), " + std::to_string(found) + " found";
        return false;
    }
    for (std::size_t c = 0; c < needed; ++c) {
        const int col = static_cast<int>(c);
        const bool index = col >= layout.h_column && col < layout.h_column + 3;
        const bool integer = index && layout.integer_indices;
        // The usual column (digits and at most one point) by integer arithmetic, exactly as
        // the general rules read it; a negative zero keeps its sign through those.
        bool point = false;
        if (read_plain_field(words[c], v[c], point) && !(integer && point) &&
            !(integer && std::fabs(v[c]) > max_packed_index) &&
            !(v[c] == 0 && words[c].front() == '-'))
            continue;
        const Number read = integer ? parse_integer(words[c], v[c]) : parse_real(words[c], v[c]);
        if (read != Number::ok) {
            reason = "column " + std::to_string(c + 1) + " (" + std::string(layout.columns[c]) +
                     ") is " + number_fault(read, integer, layout.columns[c]) + ": " +
                     quoted_field(line, words[c]);
            return false;
        }
    }
    const auto h = static_cast<std::size_t>(layout.h_column);
    const auto i = static_cast<std::size_t>(layout.intensity_column);
    r.hkl = {v[h], v[h + 1], v[h + 2]};
    r.intensity = v[i];
    r.sigma = v[i + 1];
    return true;
}

// The extra columns of an instrument layout from the numbers of its line.
InstrumentColumns instrument_columns(int code, const double (&v)[max_columns]) {
    constexpr double degrees = 180 / M_PI;
    InstrumentColumns x;
    if (code != 3 && code != 7)
        x.numor = std::fabs(v[0]) < 9e18 ? std::llround(v[0]) : 0;
    switch (code) {
    case 2: {
        x.gamma = v[6];
        x.nu = v[7];
        const double c = std::cos(x.gamma / degrees) * std::cos(x.nu / degrees);
        x.two_theta = std::acos(std::clamp(c, -1.0, 1.0)) * degrees;
        break;
    }
    case 3:
        x.two_theta = v[6];
        break;
    case 7:
        x.lambda = v[6];
        x.two_theta = v[7];
        x.absorption = v[8];
        x.tbar = v[9];
        break;
    default: // 4 to 6: theta
        x.two_theta = 2 * v[6];
        break;
    }
    return x;
}

bool is_blank(std::string_view s) {
    return s.find_first_not_of(" \t") == std::string_view::npos;
}

// A line whose first character after blanks is '#': a comment, such as the one that opens
// NAME.int.
bool is_comment(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t");
    return first != std::string_view::npos && s[first] == '#';
}

// A right-aligned column of the intensity file. The file is read by columns of blanks, so a
// value that fills its column exactly gets one blank before it, and a value too wide for it is
// written whole (in exponent form if need be) after one blank, as asterisks would lose it.
std::string column_text(std::string fixed, double v) {
    if (fixed.find('*') == std::string::npos)
        return fixed.front() == ' ' ? fixed : ' ' + fixed;
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 6);
    const std::string s(buf, res.ptr);
    return std::string(s.size() < fixed.size() ? fixed.size() - s.size() : 1, ' ') + s;
}

std::string index_text(double v, bool integer) {
    if (integer) {
        const std::string s = std::to_string(std::lround(v));
        return std::string(s.size() < 5 ? 5 - s.size() : 1, ' ') + s;
    }
    return column_text(format_fixed(v, 10, 4), v);
}

} // namespace

const Layout* layout_for(int hkl_type) {
    if (hkl_type < 0 || hkl_type >= static_cast<int>(layouts().size()))
        return nullptr;
    return &layouts()[static_cast<std::size_t>(hkl_type)];
}

namespace {

// A second thread that runs one task at a time while the caller does something else. Where
// no thread can be started (too little memory for its stack), the caller runs the task itself
// when it waits for it.
class Helper {
public:
    Helper() {
        try {
            thread_ = std::thread([this] { loop(); });
        } catch (const std::system_error&) {
            // One thread reads the whole file: slower, but the same.
        }
    }
    ~Helper() {
        if (!thread_.joinable())
            return;
        stop_ = true;
        go_.release();
        thread_.join();
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    void start(std::function<void()> task) {
        task_ = std::move(task);
        if (thread_.joinable())
            go_.release();
    }
    // Waits for the task; what it threw (not enough memory) is thrown here.
    void wait() {
        if (!thread_.joinable()) {
            std::exchange(task_, nullptr)();
            return;
        }
        done_.acquire();
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
    }

    // Does `own` while the task runs, and waits for the task even when `own` throws: the task
    // may use what the throw would otherwise destroy.
    template <class F> void alongside(F&& own) {
        try {
            own();
        } catch (...) {
            if (thread_.joinable()) {
                done_.acquire();
                failure_ = nullptr;
            }
            throw;
        }
        wait();
    }

private:
    void loop() {
        for (;;) {
            go_.acquire();
            if (stop_)
                return;
            try {
                task_();
            } catch (...) {
                failure_ = std::current_exception();
            }
            done_.release();
        }
    }

    std::function<void()> task_;
    std::exception_ptr failure_;
    std::atomic<bool> stop_{false};
    std::binary_semaphore go_{0}, done_{0};
    std::thread thread_; // last: it starts once the rest is there
};

// Cuts text into lines and reads each; the text may come in pieces that end at line ends.
class LineReader {
public:
    LineReader(const Layout& layout, ReflectionData& data, const LineWork* work = nullptr)
        : layout_(layout), data_(data), work_(work) {}

    // Any line end (LF, CRLF or CR) ends a line. A piece must not end between the CR and LF of
    // one line end.
    void feed(std::string_view text) {
        std::size_t pos = 0;
        // The next LF and CR are searched for ahead (memchr is fast) and kept until passed, so
        // a file with one kind of line end is not searched again for the other at every line.
        auto find_from = [&](std::size_t from, char c) {
            if (from >= text.size())
                return text.size();
            const auto* found =
                static_cast<const char*>(std::memchr(text.data() + from, c, text.size() - from));
            return found ? static_cast<std::size_t>(found - text.data()) : text.size();
        };
        std::size_t next_lf = find_from(0, '\n'), next_cr = find_from(0, '\r');
        while (pos < text.size()) {
            usual_lines(text, pos);
            if (pos >= text.size())
                break;
            if (next_lf < pos)
                next_lf = find_from(pos, '\n');
            if (next_cr < pos)
                next_cr = find_from(pos, '\r');
            const std::size_t end = std::min(next_lf, next_cr);
            const std::string_view line = text.substr(pos, end - pos);
            pos = end;
            ended_ = pos < text.size();
            if (ended_)
                pos += text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
            read_line(line);
        }
    }

    // Takes over what `after` read of the text that follows this reader's, into `part`: its
    // lines are numbered on from this reader's last, and read as if this reader had read them.
    void append(ReflectionData& part, const LineReader& after) {
        const int offset = number_;
        number_ += after.number_;
        if (after.number_ > 0)
            ended_ = after.ended_;
        if (data_.end_line > 0) {
            data_.lines_after_end += after.number_;
            return;
        }
        // Taken over whole when nothing is held and no room is kept for them (a sink empties
        // what it is handed), else copied after what is: into the room reserved for the
        // whole file, which a swap would hand to the piece.
        const std::size_t held = data_.reflections.size();
        if (held == 0 && data_.reflections.capacity() < part.reflections.size())
            std::swap(data_.reflections, part.reflections);
        else
            data_.reflections.insert(data_.reflections.end(), part.reflections.begin(),
                                     part.reflections.end());
        for (auto r = data_.reflections.begin() + static_cast<std::ptrdiff_t>(held);
             r != data_.reflections.end(); ++r)
            r->line += offset;
        for (PieceTag& t : part.tags)
            t.line += static_cast<std::uint32_t>(offset);
        if (data_.tags.empty())
            std::swap(data_.tags, part.tags);
        else
            data_.tags.insert(data_.tags.end(), part.tags.begin(), part.tags.end());
        for (std::size_t i = 0; i < data_.tallies.size(); ++i)
            data_.tallies[i] += part.tallies[i];
        data_.instrument.insert(data_.instrument.end(), part.instrument.begin(),
                                part.instrument.end());
        for (RejectedLine& x : part.rejected) {
            x.line += offset;
            data_.rejected.push_back(std::move(x));
        }
        const std::size_t text_before = data_.written_text.size();
        for (ReflectionData::WrittenRejection w : part.written) {
            w.line += offset;
            w.end += text_before;
            data_.written.push_back(w);
        }
        data_.written_text += part.written_text;
        data_.lines_read += part.lines_read;
        if (part.end_line > 0) {
            data_.end_line = part.end_line + offset;
            data_.lines_after_end = part.lines_after_end;
        }
    }

    // After the last piece: a fixed-column file that stops in the middle of a line, without
    // its end line, may have lost lines after it.
    void finish() {
        data_.may_be_cut_short = layout_.code == 0 && data_.end_line == 0 && number_ > 0 && !ended_;
    }

private:
    // The fixed layout's usual lines (28 or 32 columns and a line end) read in a row from `pos`,
    // up to the first that is anything else, which read_line then reads.
    void usual_lines(std::string_view text, std::size_t& pos) {
        if (layout_.code != 0 || data_.end_line > 0)
            return;
        while (usual_batch(text, pos) && usual_line_by_line(text, pos)) {
        }
    }

    // The lines that end in an LF, in batches; false when none is left to read.
    bool usual_batch(std::string_view text, std::size_t& pos) {
        if (work_) {
            const int before = number_;
            pos = work_->usual_lines(text, pos, number_, data_);
            data_.lines_read += number_ - before;
            if (number_ != before)
                ended_ = true;
        } else {
            // Kept whole: read in batches, the fields of a batch turned into reflections.
            constexpr std::size_t batch = 128;
            UsualLine lines[batch];
            for (std::size_t n = batch; n == batch;) {
                pos = read_batch_(text.data(), text.size(), pos, lines, batch, n);
                for (std::size_t i = 0; i < n; ++i) {
                    Reflection& r = data_.reflections.emplace_back();
                    usual_reflection(lines[i], r);
                    r.line = ++number_;
                }
                data_.lines_read += static_cast<int>(n);
                if (n > 0)
                    ended_ = true;
            }
        }
        return pos + 28 < text.size();
    }

    // Line by line where the batch stopped: the last lines, and lines with another line end.
    // True after such a line, where the batch may take over again.
    bool usual_line_by_line(std::string_view text, std::size_t& pos) {
        while (pos + 28 < text.size()) {
            std::size_t end = 1;
            const std::size_t width = usual_line_width(text.data(), text.size(), pos, end);
            if (width == 0)
                return false;
            if (work_) {
                Reflection r;
                if (!read_usual_hklf4_line(text.substr(pos, width), r))
                    return false;
                r.line = ++number_;
                work_->reflection(r, data_);
            } else {
                Reflection& r = data_.reflections.emplace_back();
                if (!read_usual_hklf4_line(text.substr(pos, width), r)) {
                    data_.reflections.pop_back();
                    return false;
                }
                r.line = ++number_;
            }
            ++data_.lines_read;
            pos += width + end;
            ended_ = true;
            if (end == 2 || text[pos - 1] == '\r')
                return true;
        }
        return false;
    }

    void read_line(std::string_view line) {
        ++number_;
        if (data_.end_line > 0) {
            ++data_.lines_after_end;
            return;
        }
        // Free-format files may hold blank lines and comments; in the fixed layout a blank line
        // reads as h = k = l = 0, the end of the data, as the SHELX programs take it, and a
        // SHELX file has no comments.
        if (layout_.code != 0 && (is_blank(line) || is_comment(line)))
            return;
        Reflection r;
        r.line = number_;
        // The usual fixed-column line first, without the general rules' scratch space. A line
        // read here (one with another line end, or the last without one) goes the way of every
        // line: to the work when there is one, which keeps a tag beside each reflection.
        if (layout_.code == 0 && read_usual_hklf4_line(line, r)) {
            ++data_.lines_read;
            if (work_)
                work_->reflection(r, data_);
            else
                data_.reflections.push_back(r);
            return;
        }
        std::string reason;
        bool end_of_data = false;
        double values[max_columns] = {};
        const bool ok = layout_.code == 0 ? read_hklf4_line(line, r, end_of_data, reason)
                                          : read_free_line(line, layout_, r, values, reason);
        if (end_of_data) {
            data_.end_line = number_;
            return;
        }
        ++data_.lines_read;
        if (ok && work_) {
            work_->reflection(r, data_);
        } else if (ok) {
            data_.reflections.push_back(r);
            if (has_instrument_columns(layout_))
                data_.instrument.push_back(instrument_columns(layout_.code, values));
        } else
            data_.rejected.push_back({number_, reason, quoted_text(line, is_valid_utf8(line))});
    }

    const Layout& layout_;
    ReflectionData& data_;
    const LineWork* work_;
    const UsualLineBatch read_batch_ = usual_line_batch();
    int number_ = 0;
    bool ended_ = true; // the last line had its line end
};

// One reflection a line at most: reserving for every line spares the copies of a growing
// vector on large files. Pages reserved but never filled cost no memory.
void reserve_for(ReflectionData& data, const Layout& layout, std::size_t lf, std::size_t cr) {
    data.reflections.reserve(std::max(lf, cr) + 1);
    if (has_instrument_columns(layout)) {
        data.instrument.reserve(std::max(lf, cr) + 1);
        advise_huge_pages(data.instrument.data(),
                          data.instrument.capacity() * sizeof(InstrumentColumns));
    }
    advise_huge_pages(data.reflections.data(), data.reflections.capacity() * sizeof(Reflection));
}

// How often `c` occurs in the bytes, eight at a time: a zero byte of word ^ pattern is a match.
std::size_t count_byte_words(const char* p, std::size_t n, char c) {
    constexpr std::uint64_t ones = 0x0101010101010101, low7 = 0x7F7F7F7F7F7F7F7F;
    const std::uint64_t pattern = ones * static_cast<unsigned char>(c);
    std::size_t count = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        const std::uint64_t x = w ^ pattern;
        // The high bit of each byte of `zero` is set exactly where x has a zero byte.
        const std::uint64_t zero = ~(((x & low7) + low7) | x | low7);
        count += static_cast<std::size_t>(((zero >> 7) * ones) >> 56); // the bytes' sum
    }
    for (; i < n; ++i)
        count += p[i] == c ? 1 : 0;
    return count;
}

// How often LF and CR occur in the bytes, sixteen at a time where SSE2 is there (every
// x86-64): each comparison's matches (bytes of -1) are summed per byte lane for up to 255
// rounds, then the lanes are added up. The first pass over a large file does nothing else.
void count_line_ends(const char* p, std::size_t n, std::size_t& lf, std::size_t& cr) {
#ifdef __SSE2__
    const __m128i lf_bytes = _mm_set1_epi8('\n'), cr_bytes = _mm_set1_epi8('\r');
    const __m128i zero = _mm_setzero_si128();
    const auto lanes_sum = [&](__m128i sums) {
        const __m128i both = _mm_sad_epu8(sums, zero); // two 64-bit sums of eight lanes
        return static_cast<std::size_t>(_mm_cvtsi128_si64(both)) +
               static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(both, both)));
    };
    std::size_t i = 0;
    while (i + 16 <= n) {
        __m128i lf_sums = zero, cr_sums = zero;
        for (int round = 0; round < 255 && i + 16 <= n; ++round, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            lf_sums = _mm_sub_epi8(lf_sums, _mm_cmpeq_epi8(v, lf_bytes));
            cr_sums = _mm_sub_epi8(cr_sums, _mm_cmpeq_epi8(v, cr_bytes));
        }
        lf += lanes_sum(lf_sums);
        cr += lanes_sum(cr_sums);
    }
    lf += count_byte_words(p + i, n - i, '\n');
    cr += count_byte_words(p + i, n - i, '\r');
#else
    lf += count_byte_words(p, n, '\n');
    cr += count_byte_words(p, n, '\r');
#endif
}

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// How much of the start of a file is looked at for NUL bytes before a sink is handed any.
constexpr std::size_t text_check_bytes = std::size_t{1} << 16;

} // namespace

ReflectionData read_reflections(std::string_view text, const Layout& layout) {
    ReflectionData data;
    if (text.starts_with(byte_order_mark))
        text.remove_prefix(byte_order_mark.size());
    reserve_for(data, layout, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
                static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r')));
    LineReader reader(layout, data);
    reader.feed(text);
    reader.finish();
    return data;
}

std::optional<ReflectionData> read_reflection_file(const std::string& path, const Layout& layout,
                                                   std::string& error, const ReadProgress& progress,
                                                   const BlockSink& sink, const LineWork* work) {
    ReflectionFile file;
    if (!file.open(path, error)) {
        error = error == std::strerror(ENOENT) ? "not found" : "cannot be read: " + error;
        return std::nullopt;
    }
    file.stop_at_nul();
    auto failed = [&] {
        error = (file.holds_nul() ? "is not a text file: " : "cannot be read: ") + file.error();
        return std::nullopt;
    };
    // Read in blocks rather than whole: the file is not held beside its reflections. Blocks
    // of a few MB keep the two threads' handovers rare; a file of a few blocks has smaller
    // ones, so that its progress still comes in steps of a tenth at most. Handed to a sink,
    // blocks of half a MB: their reflections are still in the cache when the sink takes them.
    const std::size_t block = std::clamp<std::size_t>(
        std::bit_ceil(static_cast<std::size_t>(file.size() / 16)), std::size_t{1} << 18,
        sink ? std::size_t{1} << 19 : std::size_t{4} << 20);
    std::vector<char> buffer(block);
    // A first pass counts the line ends, for the reservation; the file stops it at a NUL byte,
    // which no text has: such a file is data of another kind. Every block of either pass is
    // looked at, so that NUL bytes after good lines stop the run as well.
    std::size_t lf = 0, cr = 0;
    std::size_t looked = 0;
    for (long n; (n = file.read(buffer.data(), buffer.size())) != 0;) {
        if (n < 0)
            return failed();
        looked += static_cast<std::size_t>(n);
        // A sink needs no reservation: the start of the text is looked at before any of it is
        // handed over, the rest as it is read.
        if (sink) {
            if (looked >= text_check_bytes)
                break;
            continue;
        }
        count_line_ends(buffer.data(), static_cast<std::size_t>(n), lf, cr);
    }
    ReflectionData data;
    // A sink takes the reflections block by block: room for one block is enough.
    if (!sink)
        reserve_for(data, layout, lf, cr);
    // A LineWork takes the reflections only for a sink, which empties `data` each time.
    if (!sink)
        work = nullptr;
    LineReader reader(layout, data, work);
    if (!file.rewind())
        return failed();
    int percent = 0;
    auto report = [&] {
        if (progress && file.size() > 0) {
            const auto now = static_cast<int>(file.position() * 100 / file.size());
            if (now > percent)
                progress(percent = now);
        }
    };
    // The other core: it inflates the next block of a compressed file while this thread
    // reads the lines of the last; for a plain file, whose blocks come at once from the
    // system, it shares the reading of each block's lines.
    Helper helper;
    // A plain block is cut at line ends into pieces that either thread takes as it comes free,
    // so that neither waits long for the other on a busy machine; the pieces are then joined
    // in order.
    struct Piece {
        std::string_view text;
        ReflectionData data;
        std::optional<LineReader> reader;
    };
    // Two sets of pieces: while one block's pieces are read on both threads, this thread
    // first joins the last block's in order (and hands them to the sink), so that the work
    // done in line order does not leave the other core idle.
    std::vector<Piece> piece_sets[2];
    std::size_t set_counts[2] = {0, 0};
    int current = 0;
    bool pending = false; // the other set is read but not yet joined
    auto hand_over = [&] {
        if (sink)
            sink(data);
    };
    // The lines of `text` read by `on`, within the work's guard.
    auto feed = [&](LineReader& on, std::string_view text) {
        if (work)
            work->read_piece([&] { on.feed(text); });
        else
            on.feed(text);
    };
    // Each piece to the sink as it is joined: it is taken over whole, not copied.
    auto join_pending = [&] {
        if (!pending)
            return;
        pending = false;
        std::vector<Piece>& pieces = piece_sets[1 - current];
        for (std::size_t i = 0; i < set_counts[1 - current]; ++i) {
            reader.append(pieces[i].data, *pieces[i].reader);
            if (sink)
                sink(data);
        }
    };
    // `then` is done once the lines are read: by the other thread, when it has no more pieces
    // to take, for a block cut in pieces.
    auto read_lines = [&](std::string_view lines, const std::function<void()>& then) {
        constexpr std::size_t piece_bytes = std::size_t{1} << 16;
        if (lines.size() < 2 * piece_bytes) {
            join_pending();
            feed(reader, lines);
            hand_over();
            then();
            return;
        }
        std::vector<Piece>& pieces = piece_sets[current];
        std::size_t count = 0;
        for (std::size_t at = 0; at < lines.size(); ++count) {
            if (pieces.size() == count)
                pieces.emplace_back();
            // A piece ends after an LF (never between the CR and LF of one line end), or with
            // the block.
            const std::size_t from = at + piece_bytes;
            const void* lf = from < lines.size()
                                 ? std::memchr(lines.data() + from, '\n', lines.size() - from)
                                 : nullptr;
            const std::size_t end =
                lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - lines.data()) + 1
                   : lines.size();
            Piece& piece = pieces[count];
            piece.text = lines.substr(at, end - at);
            piece.data.reflections.clear();
            piece.data.instrument.clear();
            piece.data.rejected.clear();
            piece.data.lines_read = piece.data.end_line = piece.data.lines_after_end = 0;
            piece.data.tags.clear();
            piece.data.tallies = {};
            piece.data.written.clear();
            piece.data.written_text.clear();
            at = end;
        }
        set_counts[current] = count;
        for (std::size_t i = 0; i < count; ++i)
            pieces[i].reader.emplace(layout, pieces[i].data, work);
        std::atomic<std::size_t> taken{0};
        auto share = [&] {
            for (std::size_t i; (i = taken.fetch_add(1)) < count;) {
                // Room for a line of the usual 28 columns each.
                pieces[i].data.reflections.reserve(pieces[i].text.size() / 29 + 1);
                feed(*pieces[i].reader, pieces[i].text);
            }
        };
        helper.start([&] {
            share();
            then();
        });
        helper.alongside([&] {
            join_pending();
            share();
        });
        pending = true;
        current = 1 - current;
    };

    // Two buffers: one whose lines are read while the other is filled.
    std::vector<char> next(buffer.size());
    std::size_t held = 0; // bytes of an unfinished line at the front of `buffer`
    long got = 0;
    auto fill = [&](std::vector<char>& into, std::size_t at) {
        got = file.read(into.data() + at, into.size() - at);
    };
    fill(buffer, 0);
    for (;;) {
        if (got < 0)
            return failed();
        const std::size_t size = held + static_cast<std::size_t>(got);
        const std::string_view text(buffer.data(), size);
        if (got == 0) {
            join_pending();
            feed(reader, text);
            hand_over();
            break;
        }
        // Up to the last line end, but not a CR at the very end, whose LF may follow.
        std::size_t cut = text.find_last_of("\r\n", size - 1);
        if (cut != std::string_view::npos && text[cut] == '\r' && cut == size - 1)
            cut = cut == 0 ? std::string_view::npos : text.find_last_of("\r\n", cut - 1);
        const std::size_t whole = cut == std::string_view::npos ? 0 : cut + 1;
        held = size - whole;
        if (held > next.size() / 2)
            next.resize(std::max(next.size(), held) * 2); // a line longer than half a buffer
        std::memcpy(next.data(), buffer.data() + whole, held);
        report();
        if (file.compressed()) {
            helper.start([&] { fill(next, held); });
            helper.alongside([&] { feed(reader, text.substr(0, whole)); });
            hand_over();
        } else {
            // The next block is read from the file while the last pieces of this one are.
            read_lines(text.substr(0, whole), [&] { fill(next, held); });
        }
        buffer.swap(next);
    }
    // The first pass counted another file's lines, or the second read some half written.
    if (!file.unchanged()) {
        error = "changed while it was read; run again once it is written";
        return std::nullopt;
    }
    reader.finish();
    report();
    return data;
}

ReflectionData read_reflections(std::istream& in, const Layout& layout) {
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return read_reflections(std::string_view(text), layout);
}

std::string cut_short_warning(const ReflectionData& data) {
    return "the last line (" + std::to_string(data.lines_read) +
           ") has no line end and no line h = k = l = 0 follows: the file may have been cut "
           "short";
}

namespace {

// The columns of reflection_text written straight into `out`, for indices below 1000 and
// values whose shortest form has at most four decimals below 10^7 (every value read from
// F8.2 columns): the same text as the general way below, without its strings. False for
// anything else.
bool usual_reflection_text(const Reflection& r, char* out) {
    char* at = out;
    for (double v : r.hkl) {
        if (!(std::fabs(v) < 999.5))
            return false; // four characters at most: a fifth would take a blank before it
        char digits[8];
        const auto end = std::to_chars(digits, digits + sizeof digits, std::lround(v)).ptr;
        const auto n = static_cast<std::size_t>(end - digits);
        std::memset(at, ' ', 5 - n);
        std::memcpy(at + 5 - n, digits, n);
        at += 5;
    }
    for (double v : {r.intensity, r.sigma}) {
        if (!(std::fabs(v) < 1e7))
            return false;
        char shortest[32];
        const auto end = std::to_chars(shortest, shortest + sizeof shortest, std::fabs(v)).ptr;
        const std::string_view text(shortest, static_cast<std::size_t>(end - shortest));
        if (text.find('e') != std::string_view::npos)
            return false;
        const std::size_t point = std::min(text.find('.'), text.size());
        const std::size_t decimals = text.size() - std::min(text.size(), point + 1);
        if (decimals > 4)
            return false;
        // A value that rounds to zero carries no sign.
        const bool sign = v < 0 && text.find_first_of("123456789") != std::string_view::npos;
        const std::size_t width = (sign ? 1 : 0) + point + 5;
        char* column = at + 14 - width;
        std::memset(at, ' ', 14 - width);
        if (sign)
            *column++ = '-';
        std::memcpy(column, shortest, point);
        column[point] = '.';
        std::memcpy(column + point + 1, shortest + point + 1, decimals);
        std::memset(column + point + 1 + decimals, '0', 4 - decimals);
        at += 14;
    }
    return true;
}

} // namespace

void append_reflection_text(const Reflection& r, bool integer_indices, std::string& out) {
    char usual[43];
    if (integer_indices && usual_reflection_text(r, usual))
        out.append(usual, sizeof usual);
    else
        out += reflection_text(r, integer_indices);
}

void append_i_over_sigma(const Reflection& r, std::string& out) {
    char ratio[400];
    const auto end = std::to_chars(ratio, ratio + sizeof ratio, r.intensity / r.sigma,
                                   std::chars_format::fixed, 2)
                         .ptr;
    const std::string_view text(ratio, static_cast<std::size_t>(end - ratio));
    if (text.starts_with('-') && text.find_first_of("123456789") == std::string_view::npos)
        out.append(text.substr(1));
    else
        out.append(text);
}

std::string reflection_text(const Reflection& r, bool integer_indices) {
    char usual[43];
    if (integer_indices && usual_reflection_text(r, usual))
        return std::string(usual, sizeof usual);
    return index_text(r.hkl[0], integer_indices) + index_text(r.hkl[1], integer_indices) +
           index_text(r.hkl[2], integer_indices) +
           column_text(format_fixed(r.intensity, 14, 4), r.intensity) +
           column_text(format_fixed(r.sigma, 14, 4), r.sigma);
}

} // namespace komavil::reduction

namespace komavil::reduction {

std::size_t usual_line_batch_plain(const char* text, std::size_t size, std::size_t pos,
                                   UsualLine* out, std::size_t max, std::size_t& count) {
    count = 0;
    while (count < max && pos + 33 <= size) {
        const std::size_t width = text[pos + 28] == '\n' ? 28 : text[pos + 32] == '\n' ? 32 : 0;
        if (width == 0 || !usual_hklf4_fields(text + pos, width, out[count]))
            break;
        ++count;
        pos += width + 1;
    }
    return pos;
}

#ifdef KOMAVIL_SSSE3_LINES
bool has_ssse3() {
    return __builtin_cpu_supports("ssse3");
}
#else
bool has_ssse3() {
    return false;
}
std::size_t usual_line_batch_ssse3(const char* text, std::size_t size, std::size_t pos,
                                   UsualLine* out, std::size_t max, std::size_t& count) {
    return usual_line_batch_plain(text, size, pos, out, max, count);
}
#endif

UsualLineBatch usual_line_batch() {
    static const UsualLineBatch chosen =
        has_ssse3() ? usual_line_batch_ssse3 : usual_line_batch_plain;
    return chosen;
}

} // namespace komavil::reduction
