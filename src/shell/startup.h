// The start-up sequence: the directory separator, the job file named on the command line,
// the job's directory made current, and the main window's status bar.
#pragma once

#include "job/data_param.h"

#include <QStringList>
#include <string>
#include <string_view>

namespace komavil {

class MainWindow;

// A job file path taken apart at its last directory separator. Nothing is cut.
struct JobPath {
    std::string dir;  // up to and with the last separator; empty when the path has none
    std::string file; // the file name without its directory
    std::string code; // the job code: the file name up to its first "."
};
JobPath split_job_path(std::string_view path, std::string_view var_sep);

// dir with a final separator (var_sep) added when it has none.
std::string with_final_separator(std::string_view dir, std::string_view var_sep);

// var_sep = the host's directory separator.
void load_settings(JobParams& p);

// Takes the first of `arguments` (the command line's positional arguments) apart into
// working_dir, file_inp and Codefile and makes the job's directory current; without a
// directory in it, working_dir is the current directory. working_dir always ends with var_sep.
void line_arguments(JobParams& p, const QStringList& arguments);

// Places and sizes the main window and writes the status bar, today's date included.
void main_window(const JobParams& p, MainWindow& window);

} // namespace komavil
