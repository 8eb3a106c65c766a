// A messages double for the tests: records what would have been shown.
#pragma once

#include "support/io_messages.h"

#include <string>
#include <vector>

namespace komavil::testing {

class RecordingMessages : public Messages {
public:
    void error_message(std::string_view message) override { errors.emplace_back(message); }
    void info_message(std::string_view message) override { infos.emplace_back(message); }
    std::size_t count() const { return errors.size() + infos.size(); }
    std::vector<std::string> errors;
    std::vector<std::string> infos;
};

} // namespace komavil::testing
