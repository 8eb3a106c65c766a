#include "support/string_utilities.h"

#include "support/text.h"

#include <cmath>
#include <limits>

namespace komavil {

namespace {

constexpr int int_limit = std::numeric_limits<int>::max();
// An exponent this large already takes any mantissa out of the single-precision range (or to
// zero), so counting further digits changes nothing but could overflow.
constexpr int exponent_limit = 100000;

void fail(StringErrorState& state, std::string_view message) {
    state.err_string = true;
    state.err_mess_string = std::string(message);
}

bool is_number_character(char c) {
    return c == 'E' || c == '.' || c == '-' || (c >= '0' && c <= '9');
}

// One word as a number: the real value and the integer part, or false on a malformed word.
// Positions follow the word 1-based, as the rule is stated: s first digit, d the point, e the
// exponent letter, m the end of the mantissa.
bool read_word(std::string_view w, float& real, int& integer, StringErrorState& state) {
    const int n = static_cast<int>(w.size());
    auto at = [&](int pos) { return w[static_cast<std::size_t>(pos - 1)]; };

    const int sign = at(1) == '-' ? -1 : 1;
    const int s = sign < 0 ? 2 : 1;
    const auto dot = w.find('.');
    const auto exp = w.find('E');
    int d = dot == std::string_view::npos ? 0 : static_cast<int>(dot) + 1;
    const int e = exp == std::string_view::npos ? 0 : static_cast<int>(exp) + 1;
    const int m = e != 0 ? e - 1 : n;
    if (d == 0)
        d = m + 1;

    // Long double keeps the sum well beyond single precision; digits far above the range turn
    // it to infinity, which is then refused below rather than rounded into a wrong value.
    long double value = 0;
    int int_part = 0;
    int weight = d - 1 - s;
    for (int j = s; j <= m; ++j) {
        const char c = at(j);
        if (c == '.')
            continue;
        if (c < '0' || c > '9') {
            fail(state, getnum_bad_digits);
            return false;
        }
        const int v = c - '0';
        if (v != 0)
            value += v * std::pow(10.0L, weight);
        if (weight >= 0)
            int_part = int_part > (int_limit - v) / 10 ? int_limit : int_part * 10 + v;
        --weight;
    }

    int exponent = 0;
    bool negative_exponent = false;
    if (e != 0) {
        int start = e + 1;
        if (e < n && at(e + 1) == '-') {
            negative_exponent = true;
            start = e + 2;
        }
        for (int j = start; j <= n; ++j) {
            const char c = at(j);
            if (c < '0' || c > '9') {
                fail(state, getnum_bad_digits);
                return false;
            }
            exponent = exponent >= exponent_limit ? exponent_limit : exponent * 10 + (c - '0');
        }
    }

    if (value != 0 && exponent != 0) {
        const long double scale = std::pow(10.0L, exponent);
        value = negative_exponent ? value / scale : value * scale;
    }
    if (!(value <= std::numeric_limits<float>::max())) {
        fail(state, getnum_bad_digits);
        return false;
    }
    real = static_cast<float>(sign * value);
    integer = sign * int_part;
    return true;
}

} // namespace

void init_err_string(StringErrorState& state) {
    state.err_string = false;
    state.err_mess_string.clear();
}

std::string u_case(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return out;
}

void cutst(std::string& text, int* rest_length, std::string* word, int* word_length,
           std::size_t word_capacity) {
    if (rest_length)
        *rest_length = 0;
    if (word)
        word->clear();
    if (word_length)
        *word_length = 0;

    text = std::string(ltrim(text));
    if (rtrim(text).empty()) {
        text.clear();
        return;
    }

    // Stored texts carry no padding, so a word that fills the text (no blank left) and a text of
    // capacity 1 come out the same way: the whole text is the word.
    const auto blank = text.find(' ');
    const std::string_view found = blank == std::string::npos
                                       ? std::string_view(text)
                                       : std::string_view(text).substr(0, blank);
    if (word)
        *word = std::string(rtrim(cut_chars(found, word_capacity)));
    if (word_length)
        *word_length = static_cast<int>(char_count(found));
    text =
        blank == std::string::npos ? std::string() : std::string(rtrim(ltrim(text.substr(blank))));
    if (rest_length)
        *rest_length = static_cast<int>(char_count(text));
}

int getnum(std::string_view line, std::span<float> vet, std::span<int> ivet,
           StringErrorState& state) {
    init_err_string(state);
    int iv = 0;
    for (float& x : vet)
        x = 0;
    for (int& x : ivet)
        x = 0;

    std::string rest = u_case(line);
    while (true) {
        int rest_length = 0;
        int n = 0;
        std::string word;
        cutst(rest, &rest_length, &word, &n, rest.size());
        if (n < 1)
            return iv;
        for (char c : word) {
            if (!is_number_character(c)) {
                fail(state, getnum_bad_character);
                return iv;
            }
        }
        float real = 0;
        int integer = 0;
        if (!read_word(word, real, integer, state))
            return iv;
        // Every number is counted; only those that fit are stored, so a count above the
        // arrays' size tells the caller there were too many.
        const auto k = static_cast<std::size_t>(iv);
        if (k < vet.size())
            vet[k] = real;
        if (k < ivet.size())
            ivet[k] = integer;
        if (iv < int_limit)
            ++iv;
        if (rest_length < 1)
            return iv;
    }
}

} // namespace komavil
