// Messages to the user. Every message of the program goes through one of these two calls;
// the front end shows a modal box, a command-line program prints, a test records.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace komavil {

class Messages {
public:
    virtual ~Messages() = default;
    virtual void error_message(std::string_view message) = 0; // caption "Error Message"
    virtual void info_message(std::string_view message) = 0;  // caption "Information Message"
};

// A failure as the user is told of it: the program's own message first, then on a line of its
// own the file concerned and why ("/home/ana/jobs/abc.kvl: Permission denied"), so that the
// message says what and why without losing the words a user may know it by.
std::string with_file_and_reason(std::string_view message, std::string_view file,
                                 std::string_view reason);

// A message of several lines as one: the first line, then the others in parentheses, joined by
// "; " (a command-line tool's one line per file).
std::string one_line(std::string_view message);

// Writes each message as one line to a stream (standard error for the command-line tools),
// after the prefix if one is given (a program's name, say).
class StreamMessages : public Messages {
public:
    explicit StreamMessages(std::ostream& out, std::string prefix = {})
        : out_(out), prefix_(std::move(prefix)) {}
    void error_message(std::string_view message) override;
    void info_message(std::string_view message) override;

private:
    std::ostream& out_;
    std::string prefix_;
};

} // namespace komavil
