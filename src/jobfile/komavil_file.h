// The job file (.kvl): keyword lines, twin-law block last. Writer and readers.
#pragma once

#include "job/data_param.h"
#include "jobfile/job_file_lines.h"
#include "support/io_messages.h"

#include <filesystem>
#include <initializer_list>
#include <istream>
#include <string>
#include <string_view>

namespace komavil {

// The job code that a job file name (without its directory) gives: the name up to its first ".".
std::string_view job_code_of(std::string_view file_name);

// The job file's text for p, every line ended by LF.
std::string komavil_file_text(const JobParams& p);

// Whether values laid side by side in fixed(12, decimals) fields read back as they were:
// finite, not a field of asterisks, and (from the second on, or from the first when
// `after_field`) not filling its field and so running into the one before it.
bool fits_fixed_fields(std::initializer_list<float> values, int decimals, bool after_field = false);
bool fits_matrix_fields(const Mat3& m);

// Whether a layout code (HKL_T) fits the four columns the job file gives it.
bool fits_layout_code(int hkl_type);

// The smallest magnitude of a scale factor (SCALE): below it even the largest intensity that
// the usual F8.2 columns hold, 99999.99, is written with four decimals as 0.0000, and so is
// every other; a scale too small for single precision reads as 0. komavil's message says 1E-9.
inline constexpr float min_scale_factor = 1e-9f;
bool usable_scale_factor(float scale);

// The form's message for the first value of p that its job file field cannot hold, or the
// empty string when every value fits. A wavelength must also be positive, and a scale factor
// usable.
std::string unwritable_value_message(const JobParams& p);

// Writes p to the file p.file_inp (relative to the current directory), replacing it only
// once everything is written. On failure: an error message and exit_code = -1, and an
// existing file is left as it was. A job with a value that unwritable_value_message refuses
// is not written: its file could not be read back as the same job.
void write_komavil_file(JobParams& p, Messages& messages);
// The same onto any path; p.file_inp is not looked at.
void write_komavil_file_at(const std::filesystem::path& path, JobParams& p, Messages& messages);

// A job file is a few kB; a file this large is something else, and is refused before it is
// read rather than held whole.
inline constexpr std::size_t max_job_file_bytes = std::size_t{1} << 20;

// Reads the file p.file_inp into p. Only a regular file is read: a folder, a pipe or a device
// is refused without waiting on it, as is a file of more than max_job_file_bytes. On failure: an
// error message and exit_code = -1; the lines read before the failure have taken effect.
void read_komavil_file(JobParams& p, Messages& messages);
// The same from any path; p.file_inp is neither looked at nor changed.
void read_komavil_file_at(const std::filesystem::path& path, JobParams& p, Messages& messages);
// The same from job file text already open (the file reader and the fuzz target use it).
void read_komavil_stream(std::istream& in, JobParams& p, Messages& messages);

// Reads a twin-law block, its opening "TWIN" line already read from lines, up to and including
// "TWIN_end" or to the end of the input. On failure: an error message, exit_code = -1 and
// false. The caller sets twinned after a success.
bool read_twinlaw(JobFileLines& lines, JobParams& p, Messages& messages);

} // namespace komavil
