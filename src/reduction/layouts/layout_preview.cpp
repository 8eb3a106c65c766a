#include "reduction/layouts/layout_preview.h"

#include "reduction/layouts/reflection_file.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>

namespace komavil::reduction {

namespace {

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < line.size();) {
        while (i < line.size() && is_separator(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_separator(line[i]))
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The lines of a text as the reader splits them: any of LF, CRLF or CR ends a line, and a
// byte-order mark is no part of the first.
std::vector<std::string_view> lines_of(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
        if (pos < text.size())
            pos += text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
    }
    return lines;
}

// A fixed-column line is laid out as the layout means it when each of h, k, l, F^2 and sigma
// stands alone in its field: a free-format line read by columns runs numbers together or
// splits them, which the Fortran rules still accept.
bool fixed_fields_clean(std::string_view line) {
    static constexpr std::size_t starts[] = {0, 4, 8, 12, 20};
    static constexpr std::size_t widths[] = {4, 4, 4, 8, 8};
    for (int f = 0; f < 5; ++f) {
        if (starts[f] >= line.size())
            return false;
        const auto words = words_of(line.substr(starts[f], widths[f]));
        if (words.size() != 1)
            return false;
    }
    return true;
}

bool exact_line(std::string_view line, const Layout& layout) {
    if (layout.code == 0)
        return fixed_fields_clean(line);
    return words_of(line).size() == layout.columns.size();
}

std::string number_text(double v, bool integer) {
    if (integer)
        return std::to_string(std::lround(v));
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// A number as the file writes it (339.50, not 339.5) when that text is the value read; the
// value read when the layout made more of it (a fixed-column F^2 without its point, 12345 for
// 123.45).
std::string shown_number(std::string_view written, double v, bool integer) {
    const auto words = words_of(written);
    if (words.size() == 1) {
        std::string_view w = words[0];
        if (w.size() > 1 && w.front() == '+')
            w.remove_prefix(1);
        double read = 0;
        const auto res = std::from_chars(w.data(), w.data() + w.size(), read);
        if (res.ec == std::errc() && res.ptr == w.data() + w.size() && read == v)
            return std::string(words[0]);
    }
    return number_text(v, integer);
}

// The text of a fixed-column line's field: h, k, l, F^2 and sigma in 3I4,2F8.2.
std::string_view fixed_field(std::string_view line, int c) {
    static constexpr std::size_t starts[] = {0, 4, 8, 12, 20};
    static constexpr std::size_t widths[] = {4, 4, 4, 8, 8};
    if (c < 0 || c > 4 || starts[c] >= line.size())
        return {};
    return line.substr(starts[c], widths[c]);
}

// a/b > c/d for counts, with an empty set worth nothing.
bool higher_rate(int a, int b, int c, int d) {
    if (b == 0)
        return false;
    if (d == 0)
        return true;
    return static_cast<long long>(a) * d > static_cast<long long>(c) * b;
}

bool same_rate(int a, int b, int c, int d) {
    return !higher_rate(a, b, c, d) && !higher_rate(c, d, a, b);
}

// Reading more of the lines comes first; laying them out exactly decides between layouts that
// read as many.
bool fits_better(const LayoutFit& x, const LayoutFit& y) {
    if (higher_rate(x.read, x.lines, y.read, y.lines))
        return true;
    return same_rate(x.read, x.lines, y.read, y.lines) &&
           higher_rate(x.exact, x.lines, y.exact, y.lines);
}

bool fits_alike(const LayoutFit& x, const LayoutFit& y) {
    return !fits_better(x, y) && !fits_better(y, x);
}

// A number that runs into the one before it: a minus sign after a digit or a point, inside one
// word ("3-5.76448"), where a free layout sees one unreadable word. An exponent's sign follows
// a letter and is no such thing.
std::string_view glued_word(std::string_view line) {
    for (std::string_view word : words_of(line)) {
        for (std::size_t i = 1; i + 1 < word.size(); ++i) {
            const char before = word[i - 1];
            const char after = word[i + 1];
            if (word[i] == '-' &&
                (std::isdigit(static_cast<unsigned char>(before)) || before == '.') &&
                (std::isdigit(static_cast<unsigned char>(after)) || after == '.'))
                return word;
        }
    }
    return {};
}

// Whether a line begins with three indices that are all zero: the line that ends a fixed-column
// file.
bool zero_indices(std::string_view line) {
    const auto words = words_of(line);
    if (words.size() < 3)
        return false;
    for (std::size_t i = 0; i < 3; ++i) {
        double v = 1;
        const auto res = std::from_chars(words[i].data(), words[i].data() + words[i].size(), v);
        if (res.ec != std::errc() || res.ptr != words[i].data() + words[i].size() || v != 0)
            return false;
    }
    return true;
}

std::string layout_name(int code) {
    return "HKL_T " + std::to_string(code);
}

} // namespace

FileHead read_file_head(const std::string& path, int max_lines, std::size_t max_bytes) {
    namespace fs = std::filesystem;
    FileHead head;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found) {
        head.status = FileHead::Status::missing;
        return head;
    }
    if (ec) {
        head.status = FileHead::Status::unreadable;
        return head;
    }
    if (st.type() != fs::file_type::regular) {
        head.status = FileHead::Status::not_a_file;
        return head;
    }
    // The same text komavil reads: a compressed or UTF-16 file previews as its text.
    ReflectionFile file;
    std::string error;
    if (!file.open(path, error)) {
        head.status = FileHead::Status::unreadable;
        return head;
    }
    head.text.resize(max_bytes);
    std::size_t got = 0;
    while (got < max_bytes) {
        const long n = file.read(head.text.data() + got, max_bytes - got);
        if (n < 0) {
            head.status = FileHead::Status::unreadable;
            head.text.clear();
            return head;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    head.text.resize(got);
    char probe = 0;
    head.whole_file = got < max_bytes || file.read(&probe, 1) == 0;
    // Cut after the last line wanted. Files with CR line ends alone have no LF.
    const char end = head.text.find('\n') != std::string::npos ? '\n' : '\r';
    int lines = 0;
    for (std::size_t i = 0; i < head.text.size(); ++i) {
        if (head.text[i] == end && ++lines == max_lines) {
            if (i + 1 < head.text.size())
                head.whole_file = false;
            head.text.resize(i + 1);
            return head;
        }
    }
    // Cut by bytes: the last line is not whole, and would read as a line it is not.
    if (!head.whole_file && lines > 0) {
        const std::size_t last = head.text.find_last_of(end);
        head.text.resize(last + 1);
    }
    return head;
}

LayoutFit layout_fit(std::string_view text, const Layout& layout) {
    const ReflectionData data = read_reflections(text, layout);
    const std::vector<std::string_view> lines = lines_of(text);
    LayoutFit fit;
    fit.lines = data.lines_read + (data.end_line > 0 ? 1 : 0);
    fit.read = static_cast<int>(data.reflections.size()) + (data.end_line > 0 ? 1 : 0);
    fit.exact = data.end_line > 0 ? 1 : 0;
    for (const Reflection& r : data.reflections) {
        const auto i = static_cast<std::size_t>(r.line - 1);
        if (i < lines.size() && exact_line(lines[i], layout))
            ++fit.exact;
    }
    return fit;
}

LayoutPreview preview_layout(std::string_view text, const Layout& layout, std::size_t rows) {
    LayoutPreview preview;
    if (layout.code == 0) {
        preview.columns = {"h", "k", "l", "F^2", "sigma(F^2)"};
    } else {
        for (std::string_view c : layout.columns)
            preview.columns.emplace_back(c);
    }

    ReflectionData data = read_reflections(text, layout);
    preview.reflections = static_cast<int>(data.reflections.size());
    preview.lines_read = data.lines_read;
    preview.end_line = data.end_line;
    preview.rejected = std::move(data.rejected);

    const std::vector<std::string_view> lines = lines_of(text);
    const int h = layout.code == 0 ? 0 : layout.h_column;
    const int intensity = layout.code == 0 ? 3 : layout.intensity_column;
    for (std::size_t n = 0; n < rows && n < data.reflections.size(); ++n) {
        const Reflection& r = data.reflections[n];
        PreviewRow row;
        row.line = r.line;
        const std::string_view line = static_cast<std::size_t>(r.line - 1) < lines.size()
                                          ? lines[static_cast<std::size_t>(r.line - 1)]
                                          : std::string_view{};
        std::vector<std::string_view> words;
        if (layout.code != 0)
            words = words_of(line);
        // What the file writes in column c, for the numbers read.
        const auto written = [&](int c) {
            if (layout.code == 0)
                return fixed_field(line, c);
            return static_cast<std::size_t>(c) < words.size() ? words[static_cast<std::size_t>(c)]
                                                              : std::string_view{};
        };
        for (int c = 0; c < static_cast<int>(preview.columns.size()); ++c) {
            if (c >= h && c < h + 3)
                row.cells.push_back(shown_number(written(c), r.hkl[static_cast<std::size_t>(c - h)],
                                                 layout.integer_indices));
            else if (c == intensity)
                row.cells.push_back(shown_number(written(c), r.intensity, false));
            else if (c == intensity + 1)
                row.cells.push_back(shown_number(written(c), r.sigma, false));
            else
                row.cells.emplace_back(static_cast<std::size_t>(c) < words.size()
                                           ? words[static_cast<std::size_t>(c)]
                                           : std::string_view{});
        }
        preview.rows.push_back(std::move(row));
    }

    const LayoutFit own = layout_fit(text, layout);
    if (own.lines == 0 || (own.read == own.lines && own.exact == own.lines))
        return preview;
    std::vector<std::pair<int, LayoutFit>> better;
    for (int code = 0; const Layout* other = layout_for(code); ++code) {
        if (code == layout.code)
            continue;
        const LayoutFit fit = layout_fit(text, *other);
        if (fit.read == 0 || !fits_better(fit, own))
            continue;
        if (!better.empty() && fits_better(fit, better.front().second))
            better.clear();
        if (better.empty() || fits_alike(fit, better.front().second))
            better.emplace_back(code, fit);
    }
    for (const auto& b : better)
        preview.better.push_back(b.first);
    return preview;
}

LayoutDoubt layout_doubt(const Layout& layout, std::string_view head,
                         const std::vector<RejectedLine>& rejected, bool all_kept,
                         int last_reflection_line) {
    LayoutDoubt doubt;
    // Numbers run together are what the fixed columns are made to hold.
    if (layout.code != 0) {
        doubt.glued_all_counted = all_kept;
        for (const RejectedLine& x : rejected) {
            const std::string_view word = glued_word(x.text);
            if (word.empty())
                continue;
            if (doubt.glued_lines++ == 0) {
                doubt.glued_first_line = x.line;
                // Quoted in the listing and the CIF: only what a number is made of, and short.
                for (char c : word.substr(0, 24))
                    doubt.glued_word += std::isalnum(static_cast<unsigned char>(c)) || c == '.' ||
                                                c == '-' || c == '+'
                                            ? c
                                            : '?';
            }
        }
        // The fixed layout's last line, and after it whatever its writer adds (a SHELX
        // instruction file, say): text that a free layout tries to read as reflections.
        if (last_reflection_line > 0) {
            for (const RejectedLine& x : rejected) {
                if (doubt.end_line == 0 && x.line > last_reflection_line && zero_indices(x.text))
                    doubt.end_line = x.line;
                else if (doubt.end_line > 0 && x.line > doubt.end_line)
                    ++doubt.lines_after_end;
            }
            if (doubt.lines_after_end == 0)
                doubt.end_line = 0;
        }
    }
    doubt.better = preview_layout(head, layout, 0).better;
    return doubt;
}

std::string layout_doubt_text(const LayoutDoubt& doubt, const Layout& layout) {
    if (!doubt.any())
        return {};
    std::vector<std::string> signs;
    if (doubt.glued_lines > 0)
        signs.push_back((doubt.glued_all_counted ? "" : "at least ") +
                        std::to_string(doubt.glued_lines) +
                        (doubt.glued_lines == 1 ? " line holds" : " lines hold") +
                        " numbers run together (line " + std::to_string(doubt.glued_first_line) +
                        ": \"" + doubt.glued_word + "\")");
    if (doubt.lines_after_end > 0)
        signs.push_back(
            std::to_string(doubt.lines_after_end) +
            (doubt.lines_after_end == 1 ? " line of text follows" : " lines of text follow") +
            " the end line h = k = l = 0 of a fixed-column file (line " +
            std::to_string(doubt.end_line) + ")");
    if (!doubt.better.empty()) {
        std::string names;
        for (std::size_t i = 0; i < doubt.better.size(); ++i)
            names += (i == 0                         ? ""
                      : i + 1 == doubt.better.size() ? " or "
                                                     : ", ") +
                     layout_name(doubt.better[i]);
        signs.push_back("its first lines read better as " + names);
    }
    std::string text =
        "The reflection file may not be in the layout " + layout_name(layout.code) + ": ";
    for (std::size_t i = 0; i < signs.size(); ++i)
        text += (i == 0                  ? ""
                 : i + 1 == signs.size() ? (i > 1 ? ", and " : " and ")
                                         : ", ") +
                signs[i];
    return text + ". Lines a wrong layout cannot read are seldom random: check the layout.";
}

} // namespace komavil::reduction
