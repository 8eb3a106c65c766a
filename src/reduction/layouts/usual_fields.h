// The usual lines of the fixed layout (3I4,2F8.2 with the points in place, an optional I4
// batch) read by integer arithmetic, eight bytes at a time: the same values as the general
// rules give, for every reader that has a quicker way with them.
#pragma once

#include "reduction/layouts/reflection_layouts.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace komavil::reduction {

namespace usual_detail {

// The usual fields of the fixed layout read eight bytes at a time (the first character in the
// lowest byte), without a branch per character: a field of blanks, an optional minus and
// digits (I4), or the same with a point in the sixth of eight columns (F8.2), as its digits'
// integer. False for anything else, which the general rules then read.
static_assert(std::endian::native == std::endian::little, "the fields' bytes are read as words");

// Whether the bytes that are not digits are the field's first j, all blanks but the last,
// which may be a minus (then `negative`); at least one digit follows them.
[[gnu::always_inline]] inline bool leading_signs(std::uint64_t w, std::uint64_t nondigit_bytes,
                                                 int width, bool& negative) {
    const std::uint64_t f = (nondigit_bytes >> 7) * 0xFF; // 0xFF in each byte not a digit
    const int j = std::countr_zero(f + 1) / 8;            // f + 1 is 1 << 8j for a first run
    // Zero where those bytes are blanks; a minus in the last of them leaves '-' ^ ' ' there.
    // Without a branch on the sign, which is as often one as the other.
    const std::uint64_t diff = (w & f) ^ (0x2020202020202020u & f);
    const std::uint64_t minus = j == 0 ? 0 : std::uint64_t{'-' ^ ' '} << (8 * (j - 1));
    negative = j > 0 && diff == minus;
    return (f & (f + 1)) == 0 && j < width && (diff == 0 || negative);
}
// The high bit of each byte of x (the field's bytes xor '0': a digit gives 0 to 9) that is not
// a digit.
[[gnu::always_inline]] inline std::uint64_t nondigits(std::uint64_t x) {
    const std::uint64_t t = (x & 0x7F7F7F7F7F7F7F7Fu) + 0x7676767676767676u;
    return (t | x) & 0x8080808080808080u;
}
// Eight digit bytes (0-9 each, the most significant first) to their value.
[[gnu::always_inline]] inline std::uint64_t eight_digits(std::uint64_t v) {
    v = (v * 10) + (v >> 8);
    v = (((v & 0x000000FF000000FFu) * 0x000F424000000064u) +
         (((v >> 16) & 0x000000FF000000FFu) * 0x0000271000000001u)) >>
        32;
    return v;
}
// I4: blanks, an optional minus, digits.
[[gnu::always_inline]] inline bool field4(const char* p, std::int64_t& value) {
    std::uint32_t w32;
    std::memcpy(&w32, p, 4);
    const std::uint64_t w = w32, x = w ^ 0x30303030u;
    bool negative;
    const std::uint64_t nd = nondigits(x) & 0x80808080u;
    if (!leading_signs(w, nd, 4, negative))
        return false;
    const std::uint64_t clear = (nd >> 7) * 0xFF;
    const auto v = static_cast<std::int64_t>(eight_digits((x & ~clear) << 32));
    value = negative ? -v : v;
    return true;
}
// F8.2 as written: blanks, an optional minus, digits, the point, two digits.
[[gnu::always_inline]] inline bool field8_2(const char* p, std::int64_t& value) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t x = w ^ 0x3030303030303030u;
    const std::uint64_t nd = nondigits(x);
    if (((w >> 40) & 0xFF) != '.' || (nd & 0x8080000000000000u) != 0)
        return false;
    bool negative;
    const std::uint64_t lead = nd & 0x0000008080808080u;
    if (!leading_signs(w, lead, 5, negative))
        return false;
    const std::uint64_t xm = x & ~((lead >> 7) * 0xFF);
    const auto v = static_cast<std::int64_t>(
        eight_digits(((xm & 0xFFFFFFFFFFu) << 8) | (xm & 0xFFFF000000000000u)));
    value = negative ? -v : v;
    return true;
}

} // namespace usual_detail

// The fields of a usual line: the indices, and the intensity and sigma in hundredths.
struct UsualLine {
    std::int64_t h = 0, k = 0, l = 0, intensity = 0, sigma = 0, batch = 0;
};

// The fields of a line of 28 or 32 columns as the fixed layout usually writes it; false for
// anything else (the end line h = k = l = 0 included), which the general rules then read.
[[gnu::always_inline]] inline bool usual_hklf4_fields(const char* p, std::size_t width,
                                                      UsualLine& f) {
    using usual_detail::field4, usual_detail::field8_2;
    f.batch = 0;
    return (width == 28 || width == 32) && field4(p, f.h) && field4(p + 4, f.k) &&
           field4(p + 8, f.l) && field8_2(p + 12, f.intensity) && field8_2(p + 20, f.sigma) &&
           (width == 28 || field4(p + 28, f.batch)) && (f.h != 0 || f.k != 0 || f.l != 0);
}

// A usual line's reflection: the same values as the general rules give (digits over 100 are
// correctly rounded, a negative zero is zero).
inline void usual_reflection(const UsualLine& f, Reflection& r) {
    r.hkl = {static_cast<double>(f.h), static_cast<double>(f.k), static_cast<double>(f.l)};
    r.intensity = static_cast<double>(f.intensity) / 100;
    r.sigma = static_cast<double>(f.sigma) / 100;
    r.batch = static_cast<int>(f.batch);
}

// The line as the fixed layout is usually written, read whole; false when it is anything else.
inline bool read_usual_hklf4_line(std::string_view line, Reflection& r) {
    UsualLine f;
    if (!usual_hklf4_fields(line.data(), line.size(), f))
        return false;
    usual_reflection(f, r);
    return true;
}

// The width of a usual line at `pos` (28 or 32 columns, 0 for none) and the length of its line
// end: LF, CRLF or a CR alone. A text never ends between the CR and LF of one line end, so a CR
// at its end is a line end of its own.
[[gnu::always_inline]] inline std::size_t usual_line_width(const char* t, std::size_t size,
                                                           std::size_t pos, std::size_t& end) {
    for (const std::size_t width : {std::size_t{28}, std::size_t{32}}) {
        if (pos + width >= size)
            return 0;
        const char c = t[pos + width];
        if (c == '\n' || c == '\r') {
            end = c == '\r' && pos + width + 1 < size && t[pos + width + 1] == '\n' ? 2 : 1;
            return width;
        }
    }
    return 0;
}

// Reads the usual lines from `pos` on (each of 28 or 32 columns and an LF), at most `max`,
// their fields into `out`, and stops at the first that is anything else or where fewer than 33
// bytes are left; `count` is how many it read. Returns the position after the last.
using UsualLineBatch = std::size_t (*)(const char* text, std::size_t size, std::size_t pos,
                                       UsualLine* out, std::size_t max, std::size_t& count);

// The quickest such reader this processor has: sixteen bytes at a time where it has SSSE3,
// else a line at a time with usual_hklf4_fields. The same fields either way.
UsualLineBatch usual_line_batch();
// Each one by name, for the tests that compare them.
std::size_t usual_line_batch_plain(const char* text, std::size_t size, std::size_t pos,
                                   UsualLine* out, std::size_t max, std::size_t& count);
std::size_t usual_line_batch_ssse3(const char* text, std::size_t size, std::size_t pos,
                                   UsualLine* out, std::size_t max, std::size_t& count);
bool has_ssse3();

} // namespace komavil::reduction
