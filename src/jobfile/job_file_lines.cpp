#include "jobfile/job_file_lines.h"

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

bool JobFileLines::next(std::string& line) {
    if (pending_.empty()) {
        std::string chunk;
        if (!std::getline(in_, chunk))
            return false;
        if (at_start_ && chunk.starts_with("\xEF\xBB\xBF"))
            chunk.erase(0, 3);
        at_start_ = false;
        // getline stops at LF only; a CR inside the chunk ends a line as well, and a CR at its
        // end is the first half of a CRLF (or a CR line end before the end of the input).
        std::size_t start = 0;
        for (;;) {
            const std::size_t cr = chunk.find('\r', start);
            if (cr == std::string::npos) {
                if (start == 0 || start < chunk.size())
                    pending_.push_back(chunk.substr(start));
                break;
            }
            pending_.push_back(chunk.substr(start, cr - start));
            start = cr + 1;
        }
    }
    std::string raw = std::move(pending_.front());
    pending_.pop_front();
    ++line_number_;
    line = is_valid_utf8(raw) ? std::move(raw) : latin1_to_utf8(raw);
    return true;
}

} // namespace komavil
