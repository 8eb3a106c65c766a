// The free-form number list of job file lines: values separated by blanks (tabs count as
// blanks) or by a comma with blanks around it. Exactly the needed count is taken from the
// start of the stretch; whatever follows is ignored.
#pragma once

#include <span>
#include <string_view>

namespace komavil {

// Reals: optional sign, digits with or without a point, optional exponent E or D in either
// case (1.5, -.5, 5., 2E3, 1.5d-2). Integers: optional sign and digits only.
//
// Each reads out.size() values from the start of stretch. False when the stretch ends before
// that, when a value is malformed, when a value is empty (a leading comma, two commas in a
// row), or when it does not fit the type (a real beyond single precision, an integer beyond
// 32 bits; a real too small for single precision reads as zero). Repeat counts (3*0) and a
// slash are not accepted. out is changed only when the read succeeds.
bool read_reals(std::string_view stretch, std::span<float> out);
bool read_integers(std::string_view stretch, std::span<int> out);

} // namespace komavil
