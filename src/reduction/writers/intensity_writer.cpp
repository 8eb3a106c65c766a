#include "reduction/instrument/flipping_ratios.h"
#include "reduction/writers/twin_sections.h"
#include "reduction/writers/writers.h"
#include "support/number_format.h"

#include <charconv>

namespace komavil::reduction {

namespace {

// A value right-aligned in its width, or whole after one blank when it does not fit: the
// file is read by columns of blanks, and asterisks would lose the value.
void append_integer(std::string& out, long long v, std::size_t width) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    const auto len = static_cast<std::size_t>(res.ptr - buf);
    out.append(len < width ? width - len : 1, ' ');
    out.append(buf, len);
}

void append_real(std::string& out, double v) {
    constexpr std::size_t width = 14;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    auto len = static_cast<std::size_t>(res.ptr - buf);
    if (len >= width) {
        res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 6);
        len = static_cast<std::size_t>(res.ptr - buf);
    }
    // No sign on a value that rounds to zero, as the other number layouts have it.
    if (std::string_view(buf, len) == "-0.0000") {
        out.append(width - 6, ' ');
        out.append("0.0000");
        return;
    }
    out.append(len < width ? width - len : 1, ' ');
    out.append(buf, len);
}

} // namespace

std::string index_columns(const Miller& hkl) {
    std::string out;
    for (int x : hkl)
        append_integer(out, x, 5);
    return out;
}

std::string merged_value_columns(double value, double sigma, long count) {
    std::string out;
    append_real(out, value);
    append_real(out, sigma);
    append_integer(out, count, 5);
    return out;
}

std::string intensity_file(const Reduction& r, const Layout& layout) {
    if (r.flipping)
        return flipping_ratio_file(*r.flipping);
    std::string out;
    if (!r.merging) {
        for (const Reflection& x : r.data.reflections)
            out += reflection_text(x, layout.integer_indices) + '\n';
        return out;
    }
    // A twin whose domains overlap in part: the HKLF 5 convention.
    if (r.overlaps)
        return hklf5_file(r);
    out.reserve(r.merged.reflections.size() * 50);
    for (const MergedReflection& m : r.merged.reflections) {
        for (int x : m.hkl)
            append_integer(out, x, 5);
        // With a propagation vector the order m follows the indices: h k l m.
        if (r.magnetic)
            append_integer(out, satellite_order(m.key), 5);
        append_real(out, m.intensity);
        append_real(out, m.sigma);
        append_integer(out, m.count, 5);
        out += '\n';
    }
    return out;
}

std::string intensity_file_header(const std::string& name, const Reduction& r) {
    // Only the jobs with a SHELX form: their columns could pass for a SHELX file.
    if (r.flipping || !r.merging || r.magnetic)
        return {};
    // The same whether or not this run could write the pair: a run in passes gives the same file.
    return "# " + name +
           ".int from komavil: merged h k l <I> sigma(<I>) n; not a SHELX file: " + "for SHELX, " +
           name + "-shelx.hkl with " + name + "-shelx.ins\n";
}

std::string rejection_file(const Reduction& r) {
    // Sized first: a string grown by doubling holds twice the file for a moment, at the time
    // the run holds the most.
    std::size_t size = 0;
    for (const RejectedLine& x : r.data.rejected)
        size += 20 + x.reason.size() + x.text.size();
    std::string out;
    out.reserve(size);
    char number[16];
    for (const RejectedLine& x : r.data.rejected) {
        const auto res = std::to_chars(number, number + sizeof number, x.line);
        out.append("line ").append(number, res.ptr).append(": ").append(x.reason);
        out.append(" | ").append(x.text).append(1, '\n');
    }
    return out;
}

} // namespace komavil::reduction
