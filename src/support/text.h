// Helpers for the program's texts: UTF-8 strings kept without blank padding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace komavil {

// Number of characters (code points) in a UTF-8 text. A byte that cannot start a character
// (a stray continuation byte) counts with the character before it.
std::size_t char_count(std::string_view s);

// The first n characters of s; never splits a multi-byte character.
std::string cut_chars(std::string_view s, std::size_t n);

// s without its trailing blanks.
std::string_view rtrim(std::string_view s);
// s without its leading blanks.
std::string_view ltrim(std::string_view s);

// A text field of fixed capacity in characters. The stored value carries no blank padding:
// a value is cut to the capacity and then loses its trailing blanks, so an empty field is "".
template <std::size_t N> class FixedText {
public:
    static constexpr std::size_t capacity = N;

    FixedText() = default;
    explicit FixedText(std::string_view s) { assign(s); }
    explicit FixedText(const char* s) { assign(s); }
    explicit FixedText(const std::string& s) { assign(s); }

    FixedText& operator=(std::string_view s) {
        assign(s);
        return *this;
    }
    FixedText& operator=(const char* s) { return *this = std::string_view(s); }
    FixedText& operator=(const std::string& s) { return *this = std::string_view(s); }

    const std::string& str() const { return value_; }
    const char* c_str() const { return value_.c_str(); }
    bool empty() const { return value_.empty(); }
    operator std::string_view() const { return value_; }

    friend bool operator==(const FixedText& a, const FixedText& b) = default;
    friend bool operator==(const FixedText& a, std::string_view b) { return a.value_ == b; }

private:
    void assign(std::string_view s) { value_ = std::string(rtrim(cut_chars(s, N))); }
    std::string value_;
};

} // namespace komavil
