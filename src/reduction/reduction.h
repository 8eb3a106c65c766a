// The console reduction program: reads a job file and its reflection file, applies the index
// transformation and the scale factor, and writes the output listing, the reflections kept and
// the lines rejected.
#pragma once

#include "job/data_param.h"

#include <array>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace komavil::reduction {

// The column layout of a reflection file, by the job's "HKL_T" code.
struct Layout {
    int code = 0;
    std::string_view description;          // the columns as the job form names them
    std::vector<std::string_view> columns; // whitespace-separated layouts; empty for code 0
    int h_column = 0;                      // index of h (k and l follow)
    int intensity_column = 0;              // index of the intensity (its sigma follows)
    bool integer_indices = true;
};

// The layout of a code, or nullptr for a code outside 0 to 8.
const Layout* layout_for(int hkl_type);

struct Reflection {
    int line = 0; // line number in the reflection file, from 1
    std::array<double, 3> hkl{};
    double intensity = 0;
    double sigma = 0;
};

struct RejectedLine {
    int line = 0;
    std::string reason;
    std::string text;
};

struct ReflectionData {
    std::vector<Reflection> reflections;
    std::vector<RejectedLine> rejected;
    int lines_read = 0;      // lines that held (or should have held) a reflection
    int end_line = 0;        // code 0: the line h = k = l = 0 that ended the data, 0 if none
    int lines_after_end = 0; // code 0: lines after that one, not read
};

// Reads the reflections of a file in the given layout. Lines that cannot be used are kept in
// `rejected` with the reason; they do not stop the reading.
ReflectionData read_reflections(std::istream& in, const Layout& layout);

// Applies the job's index transformation (when given) and scale factor (when given) to the
// reflections; a reflection whose transformed indices are no longer whole numbers, in a layout
// of integer indices, moves to `rejected`.
void apply_job(const JobParams& p, const Layout& layout, ReflectionData& data);

// The program itself: arguments without the program name, the current directory holding the
// job. Returns the exit status.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace komavil::reduction
