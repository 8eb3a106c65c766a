#include "reduction/layouts/reflection_layouts.h"

#include "jobfile/job_file_lines.h"
#include "support/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <iterator>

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

// An integer: optional sign and digits.
bool parse_integer(std::string_view s, double& value) {
    const bool negative = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '+' || s.front() == '-'))
        s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit))
        return false;
    long long v = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    // Indices beyond a billion are no indices; refusing them also keeps every later
    // conversion to int in range.
    if (res.ec != std::errc() || v > 1'000'000'000)
        return false;
    value = static_cast<double>(negative ? -v : v);
    return true;
}

// A real: optional sign, digits with or without a point, optional exponent E or D in either
// case with optional sign. `has_point` tells whether a point was written. Built in a buffer on
// the stack: this runs for every column of every line.
bool parse_real(std::string_view s, double& value, bool* has_point = nullptr) {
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
        return false;
    if (i < s.size()) {
        if (s[i] != 'E' && s[i] != 'e' && s[i] != 'D' && s[i] != 'd')
            return false;
        t[n++] = 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            t[n++] = s[i++];
        const std::size_t start = i;
        for (; i < s.size() && is_digit(s[i]); ++i)
            t[n++] = s[i];
        if (i == start || i != s.size())
            return false;
    }
    double v = 0;
    const auto res = std::from_chars(t, t + n, v);
    if (res.ec != std::errc() || res.ptr != t + n || !std::isfinite(v))
        return false;
    value = v;
    if (has_point)
        *has_point = point;
    return true;
}

std::string in_quotes(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

std::string as_utf8(std::string_view line) {
    return is_valid_utf8(line) ? std::string(line) : latin1_to_utf8(line);
}

// The usual field of a fixed-column file, read without copying: blanks, an optional sign, at
// most 15 digits with at most one point, blanks. False for anything else, which the general
// rules then read. The digits over a power of ten give the correctly rounded value, as
// from_chars would.
bool read_plain_field(std::string_view f, double& value, bool& point) {
    static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::size_t i = 0;
    const std::size_t n = f.size();
    while (i < n && f[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (f[i] == '-' || f[i] == '+'))
        negative = f[i++] == '-';
    std::uint64_t digits_value = 0;
    int digits = 0, decimals = 0;
    point = false;
    for (; i < n; ++i) {
        const char c = f[i];
        if (is_digit(c)) {
            if (++digits > 15)
                return false;
            digits_value = digits_value * 10 + static_cast<std::uint64_t>(c - '0');
            decimals += point ? 1 : 0;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    while (i < n && f[i] == ' ')
        ++i;
    if (i != n || digits == 0)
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
    static const char* const names[] = {"h", "k", "l", "F^2", "sigma(F^2)"};
    static constexpr std::size_t starts[] = {0, 4, 8, 12, 20, 28};
    static constexpr std::size_t widths[] = {4, 4, 4, 8, 8, 4};
    auto field_at = [&](int f) {
        return starts[f] < line.size() ? line.substr(starts[f], widths[f]) : std::string_view{};
    };
    double v[5] = {};
    bool ok[5] = {};
    for (int f = 0; f < 5; ++f) {
        bool point = true;
        if (read_plain_field(field_at(f), v[f], point) && (f >= 3 || !point)) {
            ok[f] = true;
            point = point || f < 3; // implied decimals are for the reals alone
        } else {
            char buffer[16];
            const std::string_view field = without_blanks(field_at(f), buffer);
            point = true;
            ok[f] = field.empty() ||
                    (f < 3 ? parse_integer(field, v[f]) : parse_real(field, v[f], &point));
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
                     std::to_string(starts[f] + widths[f]) + " is not " +
                     (f < 3 ? "an integer" : "a number") + ": " + in_quotes(field_at(f));
            return false;
        }
    }
    r.hkl = {v[0], v[1], v[2]};
    r.intensity = v[3];
    r.sigma = v[4];
    // The batch is not needed for merging: a batch column that does not read is left at 0.
    char buffer[16];
    double batch = 0;
    if (parse_integer(without_blanks(field_at(5), buffer), batch))
        r.batch = static_cast<int>(batch);
    return true;
}

bool read_free_line(std::string_view line, const Layout& layout, Reflection& r,
                    std::string& reason) {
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
    double v[max_columns] = {};
    for (std::size_t c = 0; c < needed; ++c) {
        const int col = static_cast<int>(c);
        const bool index = col >= layout.h_column && col < layout.h_column + 3;
        const bool integer = index && layout.integer_indices;
        if (!(integer ? parse_integer(words[c], v[c]) : parse_real(words[c], v[c]))) {
            reason = "column " + std::to_string(c + 1) + " (" + std::string(layout.columns[c]) +
                     ") is not " + (integer ? "an integer" : "a number") + ": " +
                     in_quotes(words[c]);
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

bool is_blank(std::string_view s) {
    return s.find_first_not_of(" \t") == std::string_view::npos;
}

// A right-aligned column of the intensity file. A value too wide for its column is written
// whole (in exponent form if need be) after one blank: the file is read by columns of blanks,
// and asterisks would lose the value.
std::string column_text(std::string fixed, double v) {
    if (fixed.find('*') == std::string::npos)
        return fixed;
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

ReflectionData read_reflections(std::string_view text, const Layout& layout) {
    ReflectionData data;
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    // One reflection a line at most: reserving for every line spares the copies of a growing
    // vector on large files. Files with CR line ends alone have no LF.
    auto lines = std::count(text.begin(), text.end(), '\n');
    if (lines == 0)
        lines = std::count(text.begin(), text.end(), '\r');
    data.reflections.reserve(static_cast<std::size_t>(lines) + 1);
    // Any line end (LF, CRLF or CR) ends a line.
    int number = 0;
    std::size_t pos = 0;
    // The next LF and CR are searched for ahead (memchr is fast) and kept until passed, so a
    // file with one kind of line end is not searched again for the other at every line.
    auto find_from = [&](std::size_t from, char c) {
        if (from >= text.size())
            return text.size();
        const auto* found =
            static_cast<const char*>(std::memchr(text.data() + from, c, text.size() - from));
        return found ? static_cast<std::size_t>(found - text.data()) : text.size();
    };
    std::size_t next_lf = find_from(0, '\n'), next_cr = find_from(0, '\r');
    while (pos < text.size()) {
        if (next_lf < pos)
            next_lf = find_from(pos, '\n');
        if (next_cr < pos)
            next_cr = find_from(pos, '\r');
        const std::size_t end = std::min(next_lf, next_cr);
        const std::string_view line = text.substr(pos, end - pos);
        pos = end;
        if (pos < text.size())
            pos += text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
        ++number;
        if (data.end_line > 0) {
            ++data.lines_after_end;
            continue;
        }
        // Free-format files may hold blank lines; in the fixed layout a blank line reads as
        // h = k = l = 0, the end of the data, as the SHELX programs take it.
        if (layout.code != 0 && is_blank(line))
            continue;
        Reflection r;
        r.line = number;
        std::string reason;
        bool end_of_data = false;
        const bool ok = layout.code == 0 ? read_hklf4_line(line, r, end_of_data, reason)
                                         : read_free_line(line, layout, r, reason);
        if (end_of_data) {
            data.end_line = number;
            continue;
        }
        ++data.lines_read;
        if (ok)
            data.reflections.push_back(r);
        else
            data.rejected.push_back({number, reason, as_utf8(line)});
    }
    return data;
}

ReflectionData read_reflections(std::istream& in, const Layout& layout) {
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return read_reflections(std::string_view(text), layout);
}

std::string reflection_text(const Reflection& r, bool integer_indices) {
    return index_text(r.hkl[0], integer_indices) + index_text(r.hkl[1], integer_indices) +
           index_text(r.hkl[2], integer_indices) +
           column_text(format_fixed(r.intensity, 14, 4), r.intensity) +
           column_text(format_fixed(r.sigma, 14, 4), r.sigma);
}

} // namespace komavil::reduction
