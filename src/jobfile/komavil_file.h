// The job file (.kvl): keyword lines, twin-law block last. Writer and readers.
#pragma once

#include "job/data_param.h"
#include "support/io_messages.h"

#include <string>

namespace komavil {

// The job file's text for p, every line ended by LF.
std::string komavil_file_text(const JobParams& p);

// Writes p to the file p.file_inp (relative to the current directory), replacing it only
// once everything is written. On failure: an error message and exit_code = -1.
void write_komavil_file(JobParams& p, Messages& messages);

// Reads the file p.file_inp into p. On failure: an error message and exit_code = -1; the lines
// read before the failure have taken effect.
void read_komavil_file(JobParams& p, Messages& messages);

} // namespace komavil
