#include "reduction/layouts/layout_preview.h"

#include "reduction/layouts/reflection_file.h"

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
        std::vector<std::string_view> words;
        if (layout.code != 0 && static_cast<std::size_t>(r.line - 1) < lines.size())
            words = words_of(lines[static_cast<std::size_t>(r.line - 1)]);
        for (int c = 0; c < static_cast<int>(preview.columns.size()); ++c) {
            if (c >= h && c < h + 3)
                row.cells.push_back(
                    number_text(r.hkl[static_cast<std::size_t>(c - h)], layout.integer_indices));
            else if (c == intensity)
                row.cells.push_back(number_text(r.intensity, false));
            else if (c == intensity + 1)
                row.cells.push_back(number_text(r.sigma, false));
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

} // namespace komavil::reduction
