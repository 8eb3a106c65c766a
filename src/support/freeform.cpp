#include "support/freeform.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string>
#include <vector>

namespace komavil {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Walks a stretch value by value. A value ends at a blank, a tab, a comma or the end of the
// stretch; between two values stand blanks, or one comma with any blanks around it. An empty
// value (a leading comma, two commas in a row) is not accepted.
class ValueScanner {
public:
    explicit ValueScanner(std::string_view s) : s_(s) {}

    // The next value; false when the stretch holds none (its end, or an empty value).
    bool next(std::string_view& value) {
        skip_blanks();
        if (!first_) {
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                skip_blanks();
            }
        }
        first_ = false;
        if (pos_ >= s_.size() || s_[pos_] == ',')
            return false;
        const std::size_t start = pos_;
        while (pos_ < s_.size() && !is_blank(s_[pos_]) && s_[pos_] != ',')
            ++pos_;
        value = s_.substr(start, pos_ - start);
        return true;
    }

private:
    void skip_blanks() {
        while (pos_ < s_.size() && is_blank(s_[pos_]))
            ++pos_;
    }
    std::string_view s_;
    std::size_t pos_ = 0;
    bool first_ = true;
};

// Reads digits from v at i; returns how many.
std::size_t digits(std::string_view v, std::size_t& i) {
    const std::size_t start = i;
    while (i < v.size() && is_digit(v[i]))
        ++i;
    return i - start;
}

bool parse_integer(std::string_view v, int& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-'))
        negative = v[i++] == '-';
    const std::size_t first = i;
    if (digits(v, i) == 0 || i != v.size())
        return false;
    // from_chars takes the minus sign but not the plus sign; a value beyond 32 bits fails.
    std::string text = negative ? "-" : "";
    text.append(v.substr(first));
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc{} && r.ptr == text.data() + text.size();
}

bool parse_real(std::string_view v, float& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-'))
        negative = v[i++] == '-';
    const std::size_t int_start = i;
    const std::size_t int_digits = digits(v, i);
    const std::string_view int_part = v.substr(int_start, int_digits);
    std::string_view frac_part;
    if (i < v.size() && v[i] == '.') {
        ++i;
        const std::size_t frac_start = i;
        frac_part = v.substr(frac_start, digits(v, i));
    }
    if (int_part.empty() && frac_part.empty())
        return false;
    bool exp_negative = false;
    std::string_view exp_digits;
    if (i < v.size() && (v[i] == 'E' || v[i] == 'e' || v[i] == 'D' || v[i] == 'd')) {
        ++i;
        if (i < v.size() && (v[i] == '+' || v[i] == '-'))
            exp_negative = v[i++] == '-';
        const std::size_t exp_start = i;
        exp_digits = v.substr(exp_start, digits(v, i));
        if (exp_digits.empty())
            return false;
    }
    if (i != v.size())
        return false;

    std::string text = negative ? "-" : "";
    text.append(int_part.empty() ? "0" : int_part);
    text += '.';
    text.append(frac_part);
    text += '0';
    if (!exp_digits.empty()) {
        text += exp_negative ? "e-" : "e";
        text.append(exp_digits);
    }
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    if (r.ptr != text.data() + text.size())
        return false;
    if (r.ec == std::errc{})
        return true;
    if (r.ec != std::errc::result_out_of_range)
        return false;

    // Out of range: too large for single precision fails, too small reads as zero. Tell them
    // apart by the decimal position of the first significant digit.
    long magnitude = 0;
    const std::size_t lead_int = int_part.find_first_not_of('0');
    if (lead_int != std::string_view::npos) {
        magnitude = static_cast<long>(int_part.size() - lead_int);
    } else {
        const std::size_t lead_frac = frac_part.find_first_not_of('0');
        magnitude = -static_cast<long>(lead_frac == std::string_view::npos ? 0 : lead_frac);
    }
    long exponent = 0;
    for (char c : exp_digits) {
        exponent = exponent * 10 + (c - '0');
        if (exponent > 1000000)
            break;
    }
    if (exp_negative)
        exponent = -exponent;
    if (magnitude + exponent > 0)
        return false;
    out = negative ? -0.0f : 0.0f;
    return true;
}

template <typename T, typename Parse>
bool read_values(std::string_view stretch, std::span<T> out, Parse parse) {
    ValueScanner scanner(stretch);
    std::vector<T> values(out.size());
    for (T& slot : values) {
        std::string_view value;
        if (!scanner.next(value) || !parse(value, slot))
            return false;
    }
    std::copy(values.begin(), values.end(), out.begin());
    return true;
}

} // namespace

bool read_reals(std::string_view stretch, std::span<float> out) {
    return read_values(stretch, out, parse_real);
}

bool read_integers(std::string_view stretch, std::span<int> out) {
    return read_values(stretch, out, parse_integer);
}

} // namespace komavil
