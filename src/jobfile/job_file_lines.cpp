#include "jobfile/job_file_lines.h"

#include <utility>

namespace komavil {

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (s.size() - i < len)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

void append_utf8(std::string& out, long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr long replacement_character = 0xFFFD;

} // namespace

// The next byte, or none at the end of the input. The stream buffer is read directly, a byte
// at a time, so that nothing beyond the current line is taken from it; an error that the
// buffer throws becomes the stream's bad state, as the stream's own reads would make it.
long JobFileLines::stream_byte() {
    if (!in_.good())
        return none;
    std::streambuf* buffer = in_.rdbuf();
    if (buffer == nullptr) {
        in_.setstate(std::ios::badbit);
        return none;
    }
    using traits = std::istream::traits_type;
    try {
        const traits::int_type c = buffer->sbumpc();
        if (traits::eq_int_type(c, traits::eof())) {
            in_.setstate(std::ios::eofbit);
            return none;
        }
        return static_cast<unsigned char>(traits::to_char_type(c));
    } catch (...) {
        in_.setstate(std::ios::badbit);
        return none;
    }
}

long JobFileLines::byte() {
    if (head_taken_ < head_.size())
        return static_cast<unsigned char>(head_[head_taken_++]);
    return stream_byte();
}

void JobFileLines::detect_encoding() {
    for (int i = 0; i < 3; ++i) {
        const long b = stream_byte();
        if (b == none)
            break;
        head_ += static_cast<char>(b);
    }
    if (head_.starts_with("\xEF\xBB\xBF")) {
        head_taken_ = 3;
    } else if (head_.starts_with("\xFF\xFE")) {
        encoding_ = Encoding::utf16le;
        head_taken_ = 2;
    } else if (head_.starts_with("\xFE\xFF")) {
        encoding_ = Encoding::utf16be;
        head_taken_ = 2;
    }
}

long JobFileLines::utf16_unit() {
    if (held_unit_ != none)
        return std::exchange(held_unit_, none);
    const long first = byte();
    if (first == none)
        return none;
    const long second = byte();
    if (second == none)
        return replacement_character; // half a unit at the end
    return encoding_ == Encoding::utf16le ? first | (second << 8) : (first << 8) | second;
}

// The next character: a byte of UTF-8 (or Latin-1) text, or a whole UTF-16 character.
long JobFileLines::character() {
    if (held_char_ != none)
        return std::exchange(held_char_, none);
    if (encoding_ == Encoding::utf8)
        return byte();
    const long unit = utf16_unit();
    if (unit < 0xD800 || unit > 0xDFFF)
        return unit;
    if (unit >= 0xDC00)
        return replacement_character; // a low surrogate without its high one
    const long low = utf16_unit();
    if (low >= 0xDC00 && low <= 0xDFFF)
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    held_unit_ = low;
    return replacement_character;
}

bool JobFileLines::next(std::string& line) {
    if (!started_) {
        started_ = true;
        detect_encoding();
    }
    std::string raw;
    long c = character();
    if (c == none)
        return false;
    for (; c != none && c != '\n' && c != '\r'; c = character()) {
        if (encoding_ == Encoding::utf8)
            raw += static_cast<char>(c);
        else
            append_utf8(raw, c);
    }
    // A line cut short by an input error is not a line.
    if (c == none && failed())
        return false;
    if (c == '\r') {
        const long after = character();
        if (after != '\n')
            held_char_ = after;
    }
    ++line_number_;
    line =
        encoding_ == Encoding::utf8 && !is_valid_utf8(raw) ? latin1_to_utf8(raw) : std::move(raw);
    return true;
}

} // namespace komavil
