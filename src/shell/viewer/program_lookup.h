// Where the front end finds the reduction program.
#pragma once

#include <QString>

namespace komavil {

// The reduction program's file name.
inline constexpr const char* reduction_program_name = "komavil";

// The executable `name` in `app_dir` (the running front end's folder), else in the first
// absolute folder of the search path `path` (as in $PATH) that holds it; empty when none does.
// Relative entries of the search path (".", "") are skipped, so a program in the job's folder,
// which is the current one, is never picked.
QString find_program(const QString& name, const QString& app_dir, const QString& path);

} // namespace komavil
