// komavil's command line, read in the GNU manner: options before the job code, "--" ends them
// (a job code may then start with "-"), an option unknown is a usage error.
#pragma once

#include "reduction/writers/shelx_writer.h"

#include <string>
#include <vector>

namespace komavil::reduction {

struct CommandLine {
    enum class Action { run, symmetry, help, version, usage_error };
    Action action = Action::run;
    std::string code;
    ShelxOptions shelx;
    std::string error; // for a usage error
};

CommandLine parse_command_line(const std::vector<std::string>& args);

} // namespace komavil::reduction
