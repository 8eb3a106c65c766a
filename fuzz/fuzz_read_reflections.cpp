// Feeds arbitrary bytes to the reflection file reader in each of its layouts. The first byte
// chooses the layout ('0' to '8'; any other byte by its value modulo 9) and the rest, after one
// line end if there is one, is the file. Beyond crashes and undefined behaviour it checks what
// the result files rely on: every line is a reflection, a rejection with its reason, or one
// the layout skips; and a reflection as the result files quote it reads back.

#include "jobfile/job_file_lines.h"
#include "reduction/layouts/reflection_layouts.h"
#include "reduction/reduction.h"
#include "reduction/transform.h"
#include "reduction/writers/writers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace komavil;
using namespace komavil::reduction;

void require(bool condition) {
    if (!condition)
        std::abort();
}

// The lines of a file as a person counts them: LF, CRLF and CR each end one.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

bool only_blanks(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// A comment line of the free layouts: '#' first after blanks.
bool comment(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line[first] == '#';
}

bool close(double back, double value) {
    return std::fabs(back - value) <= 1e-4 + 1e-6 * std::fabs(value);
}

std::size_t word_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        n += s[i] != ' ' && (i == 0 || s[i - 1] == ' ');
    return n;
}

// The reflection as the result files quote it must read back with the free-format reader:
// the same indices (to the written decimals for real ones), intensity and sigma.
void require_reads_back(const Reflection& r, bool integer_indices) {
    const std::string text = reflection_text(r, integer_indices);
    // Every column keeps a blank before it, however wide its value.
    require(word_count(text) == 5);
    // Real indices are read in a layout that has them, with its other columns filled.
    const Layout& layout = *layout_for(integer_indices ? 1 : 5);
    const std::string line = integer_indices ? text : "1 " + text + " 0 0 0 0";
    const ReflectionData back = read_reflections(std::string_view(line), layout);
    require(back.reflections.size() == 1 && back.rejected.empty());
    const Reflection& b = back.reflections.front();
    for (std::size_t i = 0; i < 3; ++i)
        require(integer_indices ? b.hkl[i] == r.hkl[i] : close(b.hkl[i], r.hkl[i]));
    require(close(b.intensity, r.intensity) && close(b.sigma, r.sigma));
}

// A printed NaN or infinity, in the forms printf and streams give, as a word of its own.
bool has_nan_or_inf(std::string_view text) {
    const auto letter = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
    for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
        if (i > 0 && letter(text[i - 1]))
            continue;
        std::string word;
        for (std::size_t j = i; j < text.size() && letter(text[j]); ++j)
            word += static_cast<char>(text[j] | 0x20);
        if (word == "nan" || word == "inf" || word == "infinity")
            return true;
    }
    return false;
}

// Whatever finite values were read, the whole reduction merges them into finite figures: no
// NaN or infinity reaches a result file.
void require_merges_finitely(const ReflectionData& as_read, const Layout& layout) {
    // Far indices make the completeness count a sphere of millions of reflections, which is
    // tested elsewhere; here the values matter, so each input stays quick.
    for (const Reflection& r : as_read.reflections)
        for (double x : r.hkl)
            if (std::fabs(x) > 12)
                return;
    static const std::optional<Symmetry> p1 = [] {
        std::string why;
        return Symmetry::find("P -1", {7, 8, 9, 80, 85, 95}, why);
    }();
    require(p1.has_value());
    JobParams p;
    p.cell_given = true;
    p.cel = {7, 8, 9};
    p.ang = {80, 85, 95};
    p.spgr = "P -1";
    p.wave_given = true;
    p.wavel = 0.71073f;
    const Reduction r = reduce(p, layout, as_read, &*p1);
    for (const MergedReflection& m : r.merged.reflections)
        require(std::isfinite(m.intensity) && std::isfinite(m.sigma) && m.sigma > 0);
    require(!has_nan_or_inf(intensity_file(r, layout)));
    // The listing up to its quotes of rejected lines, which are the input's own text.
    const std::string listing = listing_file("fuzz", p, layout, r);
    require(!has_nan_or_inf(
        std::string_view(listing).substr(0, listing.find("\nFirst lines rejected"))));
    if (r.merging)
        require(!has_nan_or_inf(cif_file("fuzz", p, r)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0)
        return 0;
    const int code = static_cast<unsigned char>(bytes[0] - '0') % 9;
    const Layout& layout = *layout_for(code);
    std::string_view text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    if (text.starts_with("\r\n"))
        text.remove_prefix(2);
    else if (text.starts_with('\n') || text.starts_with('\r'))
        text.remove_prefix(1);

    ReflectionData data = read_reflections(text, layout);
    const ReflectionData as_read = data;

    std::string_view body = text;
    if (body.starts_with("\xEF\xBB\xBF"))
        body.remove_prefix(3);
    const std::vector<std::string_view> lines = lines_of(body);
    const int count = static_cast<int>(lines.size());

    // Which lines hold data: in the fixed layout every line up to the one with h = k = l = 0
    // (a blank line reads so); in the free layouts every line that is neither blank nor a
    // comment.
    if (code == 0) {
        require(data.end_line >= 0 && data.end_line <= count);
        require(data.lines_after_end == (data.end_line == 0 ? 0 : count - data.end_line));
        const auto blank = std::find_if(lines.begin(), lines.end(), only_blanks);
        if (blank != lines.end())
            require(data.end_line != 0 && data.end_line <= blank - lines.begin() + 1);
    } else {
        require(data.end_line == 0 && data.lines_after_end == 0);
    }
    // A fixed-column file may be cut short exactly when it has no end line and stops inside
    // a line.
    require(data.may_be_cut_short == (code == 0 && data.end_line == 0 && !body.empty() &&
                                      body.back() != '\n' && body.back() != '\r'));
    std::vector<int> expected;
    for (int n = 1; n <= count; ++n) {
        const std::string_view line = lines[static_cast<std::size_t>(n - 1)];
        const bool skipped = code == 0 ? data.end_line != 0 && n >= data.end_line
                                       : only_blanks(line) || comment(line);
        if (!skipped)
            expected.push_back(n);
    }
    require(data.lines_read == static_cast<int>(expected.size()));

    // Each of those lines is exactly one reflection or one rejection, both kept in line order.
    std::vector<int> seen;
    for (const Reflection& r : data.reflections)
        seen.push_back(r.line);
    require(std::is_sorted(seen.begin(), seen.end()));
    for (const RejectedLine& x : data.rejected) {
        require(x.line >= 1 && x.line <= count);
        require(!x.reason.empty() && is_valid_utf8(x.reason));
        const std::string_view line = lines[static_cast<std::size_t>(x.line - 1)];
        require(is_valid_utf8(x.text));
        // Quoted whole (a NUL by its symbol), or cut after 200 characters with a mark.
        std::string shown(line);
        for (std::size_t at; (at = shown.find('\0')) != std::string::npos;)
            shown.replace(at, 1, "\xE2\x90\x80");
        const std::size_t mark = x.text.rfind(" [... ");
        require(x.text.find('\0') == std::string::npos);
        require(!is_valid_utf8(line) || x.text == shown ||
                (mark != std::string::npos && line.size() > 200 &&
                 std::string_view(shown).starts_with(std::string_view(x.text).substr(0, mark))));
        seen.push_back(x.line);
    }
    std::sort(seen.begin(), seen.end());
    require(seen == expected);

    for (const Reflection& r : data.reflections) {
        for (double x : r.hkl) {
            require(std::isfinite(x));
            require(!layout.integer_indices || (x == std::round(x) && std::fabs(x) <= 1e9));
        }
        require(std::isfinite(r.intensity) && std::isfinite(r.sigma));
        require(code == 0 || r.batch == 0);
        require_reads_back(r, layout.integer_indices);
    }

    // The first stage after reading keeps each reflection or moves it to the rejections with
    // its reason, and the rejection file then has one line for each.
    const std::size_t read = data.reflections.size() + data.rejected.size();
    JobParams p;
    const TransformRejections dropped = apply_job(p, layout, data);
    require(dropped.not_whole == 0);
    require(data.reflections.size() + data.rejected.size() == read);
    require(std::is_sorted(
        data.rejected.begin(), data.rejected.end(),
        [](const RejectedLine& a, const RejectedLine& b) { return a.line < b.line; }));
    for (const Reflection& r : data.reflections)
        require(r.sigma > 0);
    for (const RejectedLine& x : data.rejected)
        require(!x.reason.empty());

    Reduction r;
    r.data = std::move(data);
    const std::string rej = rejection_file(r);
    require(static_cast<std::size_t>(std::count(rej.begin(), rej.end(), '\n')) ==
            r.data.rejected.size());
    std::size_t at = 0;
    for (const RejectedLine& x : r.data.rejected) {
        const std::string head = "line " + std::to_string(x.line) + ": ";
        require(rej.compare(at, head.size(), head) == 0);
        at = rej.find('\n', at) + 1;
    }

    require_merges_finitely(as_read, layout);
    return 0;
}
