// The free-form number list of job file lines: values separated by blanks (tabs count as
// blanks) or by a comma with blanks around it. Exactly the needed count is taken from the
// start of the stretch; whatever follows is ignored.
#pragma once

#include <span>
#include <string_view>

namespace komavil {

// Reals: optional sign, digits with or without a point, optional exponent E or D.
// False when the stretch ends early or a value is malformed.
bool read_reals(std::string_view stretch, std::span<float> out);
// Integers: optional sign and digits only.
bool read_integers(std::string_view stretch, std::span<int> out);

} // namespace komavil
