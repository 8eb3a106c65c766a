// The lines of an open job file, one at a time, as UTF-8 text. Shared by the job file reader
// and the twin-law reader, which goes on reading the same file, and by the reduction program
// for its reflection files.
#pragma once

#include <istream>
#include <string>
#include <string_view>

namespace komavil {

class JobFileLines {
public:
    explicit JobFileLines(std::istream& in) : in_(in) {}

    // The next line without its line end (LF, CRLF or CR). The input is taken as UTF-16 when
    // it begins with a UTF-16 byte order mark (either byte order), otherwise as UTF-8, where
    // a line that is not valid UTF-8 is taken as Latin-1 and converted; a UTF-8 byte order
    // mark is dropped. A NUL character is passed on as a NUL byte. Only the line being read
    // is held, whatever the line ends. False at the end of the input and when the input cannot
    // be read further.
    bool next(std::string& line);

    // Number of the line last returned by next(), counting from 1.
    int line_number() const { return line_number_; }

    // True when reading stopped on an input error rather than at the end of the input.
    bool failed() const { return in_.bad(); }

private:
    enum class Encoding { utf8, utf16le, utf16be };
    static constexpr long none = -1;

    void detect_encoding();
    long stream_byte();
    long byte();
    long utf16_unit();
    long character();

    std::istream& in_;
    Encoding encoding_ = Encoding::utf8;
    bool started_ = false;
    std::string head_;           // bytes looked at for a byte order mark, not yet taken
    std::size_t head_taken_ = 0; // how many of them are taken
    long held_unit_ = none;      // a UTF-16 unit read after a high surrogate it does not pair
    long held_char_ = none;      // the character read after a CR that was not an LF
    int line_number_ = 0;
};

bool is_valid_utf8(std::string_view s);
std::string latin1_to_utf8(std::string_view s);

} // namespace komavil
