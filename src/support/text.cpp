/*
 * Treats texts as UTF-8: characters are counted and cut by their lead bytes, skipping continuation
 * bytes, and trimming returns views into the given text.
 */
#include "support/text.h"

namespace komavil {

namespace {
bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}
} // namespace

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if (!is_continuation(c))
            ++n;
    return n;
}

std::string cut_chars(std::string_view s, std::size_t n) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!is_continuation(static_cast<unsigned char>(s[i]))) {
            // Cuts just before the lead byte of character n+1, so the continuation bytes of
            // character n stay with it; an n of 0 gives an empty text.
            if (chars == n)
                return std::string(s.substr(0, i));
            ++chars;
        }
    }
    return std::string(s);
}

std::string_view rtrim(std::string_view s) {
    const auto end = s.find_last_not_of(' ');
    // A text of blanks only, or an empty one, gives an empty view.
    return end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1);
}

std::string_view ltrim(std::string_view s) {
    const auto start = s.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string_view{} : s.substr(start);
}

} // namespace komavil
