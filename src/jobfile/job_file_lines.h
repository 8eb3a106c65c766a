// The lines of an open job file, one at a time, as UTF-8 text. Shared by the job file reader
// and the twin-law reader, which goes on reading the same file.
#pragma once

#include <deque>
#include <istream>
#include <string>
#include <string_view>

namespace komavil {

class JobFileLines {
public:
    explicit JobFileLines(std::istream& in) : in_(in) {}

    // The next line without its line end (LF, CRLF or CR). A line that is not valid UTF-8 is
    // taken as Latin-1 and converted; a UTF-8 byte order mark before the first line is
    // dropped. False at the end of the input and when the input cannot be read further.
    bool next(std::string& line);

    // Number of the line last returned by next(), counting from 1.
    int line_number() const { return line_number_; }

    // True when reading stopped on an input error rather than at the end of the input.
    bool failed() const { return in_.bad(); }

private:
    std::istream& in_;
    std::deque<std::string> pending_; // lines split off at a CR, not yet returned
    int line_number_ = 0;
    bool at_start_ = true;
};

bool is_valid_utf8(std::string_view s);
std::string latin1_to_utf8(std::string_view s);

} // namespace komavil
