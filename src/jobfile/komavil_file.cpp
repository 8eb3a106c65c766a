/*
 * Gives empty text for any job, and makes both the write and the read report an error and set
 * exit_code to -1 without opening a file.
 */
#include "jobfile/komavil_file.h"

namespace komavil {

std::string komavil_file_text(const JobParams&) {
    return {};
}

void write_komavil_file(JobParams& p, Messages& messages) {
    messages.error_message("Save procedure was impossible for the Input Komavil File!");
    p.exit_code = -1;
}

void read_komavil_file(JobParams& p, Messages& messages) {
    messages.error_message("Cannot Found the Input Komavil File!");
    p.exit_code = -1;
}

} // namespace komavil
