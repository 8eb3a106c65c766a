/*
 * Builds the text of user messages and writes them to a stream. with_file_and_reason and one_line
 * only shape strings; StreamMessages prints a message line by line, each line after its prefix.
 */
#include "support/io_messages.h"

#include <ostream>
#include <string>

namespace komavil {

// For example, ("Cannot open", "/x/a.kvl", "Permission denied") gives "Cannot open\n/x/a.kvl:
// Permission denied". An empty file leaves the reason alone on the second line.
std::string with_file_and_reason(std::string_view message, std::string_view file,
                                 std::string_view reason) {
    std::string out(message);
    out += '\n';
    out += file;
    if (!reason.empty()) {
        out += file.empty() ? "" : ": ";
        out += reason;
    }
    return out;
}

// For example, "Cannot save\n/a.kvl: denied" becomes "Cannot save (/a.kvl: denied)"; empty lines
// are dropped.
std::string one_line(std::string_view message) {
    const std::size_t end = message.find('\n');
    if (end == std::string_view::npos)
        return std::string(message);
    std::string out(message.substr(0, end));
    std::string rest;
    // Going up to and including size() also visits the last line when no newline ends it.
    for (std::size_t pos = end + 1; pos <= message.size();) {
        std::size_t next = message.find('\n', pos);
        if (next == std::string_view::npos)
            next = message.size();
        const std::string_view line = message.substr(pos, next - pos);
        if (!line.empty())
            rest += (rest.empty() ? "" : "; ") + std::string(line);
        pos = next + 1;
    }
    if (!rest.empty())
        out += " (" + rest + ")";
    return out;
}

namespace {
// Every line of a message after the prefix, so that each reads as the program's own.
void write_lines(std::ostream& out, const std::string& prefix, std::string_view message) {
    for (std::size_t pos = 0;;) {
        const std::size_t end = message.find('\n', pos);
        // When no newline is left, end is npos, so substr takes the rest of the message.
        out << prefix << message.substr(pos, end - pos) << '\n';
        if (end == std::string_view::npos)
            return;
        pos = end + 1;
    }
}
} // namespace

// Errors and information print alike; the stream does not tell them apart.
void StreamMessages::error_message(std::string_view message) {
    write_lines(out_, prefix_, message);
}
void StreamMessages::info_message(std::string_view message) {
    write_lines(out_, prefix_, message);
}

} // namespace komavil
