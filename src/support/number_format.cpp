#include "support/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace komavil {

namespace {

// A non-negative decimal value 0.digits x 10^exp10, digits without leading or trailing zeros;
// empty digits mean zero.
struct Decimal {
    std::string digits;
    int exp10 = 0;
};

// The exact decimal value of |v| (every binary floating-point value has a finite one).
Decimal exact_decimal(double v) {
    // A value whose lowest bit weighs 2^-k has exactly k fractional decimal digits; with
    // v = m 2^e (0.5 <= m < 1) that is at most 53 - e, and at most 1074 for any double.
    // Asking for no more keeps the conversion short for ordinary values. 309 integer digits
    // hold the largest double.
    int e = 0;
    std::frexp(v, &e);
    const int fraction_digits = std::clamp(53 - e, 0, 1074);
    char buf[1500];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed,
                                   fraction_digits);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto point = text.find('.');
    const std::string_view int_part = text.substr(0, point);
    const std::string_view frac_part =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);

    Decimal d;
    d.digits = std::string(int_part) + std::string(frac_part);
    d.exp10 = static_cast<int>(int_part.size());
    const auto first = d.digits.find_first_not_of('0');
    if (first == std::string::npos)
        return {};
    d.digits.erase(0, first);
    d.exp10 -= static_cast<int>(first);
    d.digits.erase(d.digits.find_last_not_of('0') + 1);
    return d;
}

// Keeps the first `keep` digits of d, rounding half away from zero (the exact value decides,
// so a digit 5 followed by anything rounds up).
Decimal round_digits(const Decimal& d, int keep) {
    if (d.digits.empty() || keep < 0)
        return {};
    const auto k = static_cast<std::size_t>(keep);
    if (k >= d.digits.size())
        return d;
    Decimal r{d.digits.substr(0, k), d.exp10};
    if (d.digits[k] >= '5') {
        int i = keep - 1;
        while (i >= 0 && r.digits[static_cast<std::size_t>(i)] == '9')
            r.digits[static_cast<std::size_t>(i--)] = '0';
        if (i < 0) {
            r.digits.insert(r.digits.begin(), '1');
            ++r.exp10;
        } else {
            ++r.digits[static_cast<std::size_t>(i)];
        }
    }
    const auto last = r.digits.find_last_not_of('0');
    if (last == std::string::npos)
        return {};
    r.digits.erase(last + 1);
    return r;
}

// Digit at decimal weight 10^pos of d (pos 0 is the units).
char digit_at(const Decimal& d, int pos) {
    const int index = d.exp10 - 1 - pos;
    if (index < 0 || index >= static_cast<int>(d.digits.size()))
        return '0';
    return d.digits[static_cast<std::size_t>(index)];
}

// The digits of `value` rounded to `decimals` places when its shortest decimal form (the one
// that reads back as the value) has no more places than that, as values read from a file have:
// below 1e9 the value lies within 6e-8 of that form, nearer than half of the last place kept
// (up to 6 places), so that form is the rounded value. Spares the exact expansion, which is
// slow, for most values written. False for any other value.
bool short_decimal(double value, int decimals, std::string& int_digits, std::string& frac_digits,
                   bool& zero) {
    if (!(std::fabs(value) < 1e9) || decimals > 6)
        return false;
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value));
    if (res.ec != std::errc())
        return false;
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    if (text.find('e') != std::string_view::npos)
        return false;
    const auto point = text.find('.');
    std::string_view int_part = text.substr(0, point);
    const std::string_view frac_part =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    if (frac_part.size() > static_cast<std::size_t>(decimals))
        return false;
    zero = text.find_first_of("123456789") == std::string_view::npos;
    if (int_part == "0")
        int_part = {};
    int_digits.assign(int_part);
    frac_digits.assign(frac_part);
    frac_digits.resize(static_cast<std::size_t>(decimals), '0');
    return true;
}

std::string right_align(std::string s, int width) {
    if (static_cast<int>(s.size()) > width)
        return std::string(static_cast<std::size_t>(width), '*');
    return std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
}

} // namespace

std::string format_fixed(double value, int width, int decimals) {
    if (width <= 0)
        return {};
    if (!std::isfinite(value) || decimals < 0)
        return std::string(static_cast<std::size_t>(width), '*');
    std::string int_digits, frac_digits;
    bool zero = false;
    if (!short_decimal(value, decimals, int_digits, frac_digits, zero)) {
        const Decimal d = exact_decimal(value);
        const Decimal r = round_digits(d, d.exp10 + decimals);
        for (int pos = r.exp10 - 1; pos >= 0; --pos)
            int_digits += digit_at(r, pos);
        for (int pos = -1; pos >= -decimals; --pos)
            frac_digits += digit_at(r, pos);
        zero = r.digits.empty();
    }

    // A value that rounds to zero carries no sign.
    const std::string sign = value < 0 && !zero ? "-" : "";
    std::string body = "." + frac_digits;
    if (!int_digits.empty()) {
        body = int_digits + body;
    } else if (static_cast<int>(sign.size() + body.size()) < width || decimals == 0) {
        // The 0 before the point is dropped only when the field has no room for it.
        body = "0" + body;
    }
    return right_align(sign + body, width);
}

std::string format_integer(int value, int width) {
    char buf[16];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return right_align(std::string(buf, res.ptr), width);
}

std::string format_general_12_4(double value) {
    constexpr int width = 12;
    constexpr int significant = 4;
    if (!std::isfinite(value))
        return std::string(width, '*');

    const Decimal r = round_digits(exact_decimal(value), significant);
    // 0.1 <= M < 10000 (and zero): fixed point with four significant digits in 8 characters,
    // then the 4 blanks that stand where an exponent would be.
    if (r.digits.empty())
        return format_fixed(0.0, width - 4, significant - 1) + "    ";
    if (r.exp10 >= 0 && r.exp10 <= significant)
        return format_fixed(value, width - 4, significant - r.exp10) + "    ";

    std::string mantissa = r.digits;
    mantissa.resize(significant, '0');
    const int e = r.exp10;
    const int ae = std::abs(e);
    std::string exponent;
    if (ae <= 99) {
        exponent = std::string("E") + (e < 0 ? '-' : '+') + static_cast<char>('0' + ae / 10) +
                   static_cast<char>('0' + ae % 10);
    } else if (ae <= 999) {
        // Three exponent digits leave no room for the letter.
        exponent = std::string(1, e < 0 ? '-' : '+') + std::to_string(ae);
    } else {
        return std::string(width, '*');
    }
    return right_align((value < 0 ? "-" : "") + ("0." + mantissa) + exponent, width);
}

std::string format_matrix(const Mat3& m, int width, int decimals) {
    std::string out;
    for (const auto& row : m)
        for (float x : row)
            out += format_fixed(x, width, decimals);
    return out;
}

std::string cell_text(const Vec3& cel, const Vec3& ang) {
    std::string out;
    for (float x : cel)
        out += format_fixed(x, 12, 6);
    out += "  ";
    for (float x : ang)
        out += format_fixed(x, 12, 4);
    return out;
}

std::string transf_text(const Mat3& m) {
    return format_matrix(m, 12, 4);
}

std::string matrix10_text(const Mat3& m) {
    return format_matrix(m, 10, 4);
}

std::string kvector_text(const Vec3& kv) {
    std::string out;
    for (float x : kv)
        out += format_fixed(x, 10, 4);
    return out;
}

std::string wave_text(float wavel) {
    return format_fixed(wavel, 12, 5);
}

std::string scale_text(float scal_fact) {
    return format_general_12_4(scal_fact);
}

} // namespace komavil
