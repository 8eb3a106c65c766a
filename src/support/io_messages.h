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
