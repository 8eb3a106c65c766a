// The start-up sequence: the directory separator, the job file named on the command line,
// the job's directory made current, and the main window's status bar.
#pragma once

#include "job/data_param.h"

#include <QStringList>

namespace komavil {

class MainWindow;

// var_sep = the host's directory separator.
void load_settings(JobParams& p);

// Takes the first of `arguments` (the command line's positional arguments) apart into
// working_dir, file_inp and Codefile and makes the job's directory current; without a
// directory in it, working_dir is the current directory.
void line_arguments(JobParams& p, const QStringList& arguments);

// Places and sizes the main window and writes the status bar, today's date included.
void main_window(const JobParams& p, MainWindow& window);

} // namespace komavil
