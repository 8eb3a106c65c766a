// The usual lines of the fixed layout read sixteen bytes at a time, with SSSE3 (built for it
// alone; called only where the processor has it).
#include "reduction/layouts/usual_fields.h"

#include <tmmintrin.h>

namespace komavil::reduction {

namespace {

// Positions within a line (bit i for column i + 1): each field's last column, the points of
// the two F8.2 fields, and the columns that must hold a digit.
constexpr std::uint32_t last_columns =
    1u << 3 | 1u << 7 | 1u << 11 | 1u << 19 | 1u << 27 | 1u << 31;
constexpr std::uint32_t points = 1u << 17 | 1u << 25;
constexpr std::uint32_t digits_needed = 1u << 3 | 1u << 7 | 1u << 11 | 1u << 16 | 1u << 18 |
                                        1u << 19 | 1u << 24 | 1u << 26 | 1u << 27 | 1u << 31;

struct Classes {
    std::uint32_t digit, blank, minus, point;
};

inline Classes classify(__m128i low, __m128i high) {
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    auto digits = [&](__m128i v) {
        const __m128i t = _mm_sub_epi8(v, zero);
        return static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(t, nine), t)));
    };
    auto equal = [](__m128i v, char c) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
    };
    return {digits(low) | digits(high) << 16, equal(low, ' ') | equal(high, ' ') << 16,
            equal(low, '-') | equal(high, '-') << 16, equal(low, '.') | equal(high, '.') << 16};
}

// The digits of `v` as numbers (anything else as 0), four bytes to each 32-bit lane.
inline __m128i four_digit_groups(__m128i v) {
    const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(9)), t);
    const __m128i d = _mm_and_si128(t, is_digit);
    const __m128i pairs = _mm_maddubs_epi16(d, _mm_set1_epi16(0x010A)); // 10 a + b
    return _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));           // 100 ab + cd
}

inline std::int64_t lane(__m128i v, int i) {
    switch (i) {
    case 0:
        return _mm_cvtsi128_si32(v);
    case 1:
        return _mm_cvtsi128_si32(_mm_shuffle_epi32(v, 0x55));
    case 2:
        return _mm_cvtsi128_si32(_mm_shuffle_epi32(v, 0xAA));
    default:
        return _mm_cvtsi128_si32(_mm_shuffle_epi32(v, 0xFF));
    }
}

} // namespace

std::size_t usual_line_batch_ssse3(const char* text, std::size_t size, std::size_t pos,
                                   UsualLine* out, std::size_t max, std::size_t& count) {
    count = 0;
    while (count < max && pos + 33 <= size) {
        const char* p = text + pos;
        const std::size_t width = p[28] == '\n' ? 28 : p[32] == '\n' ? 32 : 0;
        if (width == 0)
            break;
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const Classes c = classify(low, high);
        const std::uint32_t columns = width == 32 ? 0xFFFFFFFFu : 0x0FFFFFFFu;
        const std::uint32_t needed = digits_needed & columns;
        const std::uint32_t digit_or_point = c.digit | points;
        // Every column a digit, a blank or a minus but the points; a field's digits last to its
        // end (no blank or sign after one); a minus only just before a digit of its field.
        const bool usual =
            (c.point & points) == points &&
            ((c.digit | c.blank | c.minus | points) & columns) == columns &&
            (c.digit & needed) == needed &&
            (digit_or_point & ~(digit_or_point >> 1) & columns & ~last_columns) == 0 &&
            (c.minus & (~(c.digit >> 1) | last_columns) & columns) == 0;
        if (!usual)
            break;
        const __m128i fours = four_digit_groups(low);
        // The two F8.2 fields (columns 13 to 28) without their points, each as eight digits
        // with a leading zero.
        const __m128i reals = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
        const __m128i t = _mm_sub_epi8(reals, _mm_set1_epi8('0'));
        const __m128i d = _mm_and_si128(t, _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(9)), t));
        const __m128i packed = _mm_shuffle_epi8(
            d, _mm_setr_epi8(-1, 0, 1, 2, 3, 4, 6, 7, -1, 8, 9, 10, 11, 12, 14, 15));
        const __m128i halves = _mm_madd_epi16(_mm_maddubs_epi16(packed, _mm_set1_epi16(0x010A)),
                                              _mm_set1_epi32(0x00010064));
        const __m128i values = _mm_madd_epi16(_mm_packs_epi32(halves, halves),
                                              _mm_set1_epi32(0x00012710)); // 10000 hi + lo
        UsualLine& f = out[count];
        auto sign = [&](std::int64_t v, std::uint32_t field) { return c.minus & field ? -v : v; };
        f.h = sign(lane(fours, 0), 0xFu);
        f.k = sign(lane(fours, 1), 0xF0u);
        f.l = sign(lane(fours, 2), 0xF00u);
        f.intensity = sign(lane(values, 0), 0xFF000u);
        f.sigma = sign(lane(values, 1), 0xFF00000u);
        f.batch = width == 32 ? sign(lane(four_digit_groups(high), 3), 0xF0000000u) : 0;
        if (f.h == 0 && f.k == 0 && f.l == 0)
            break; // the end line
        ++count;
        pos += width + 1;
    }
    return pos;
}

} // namespace komavil::reduction
