// The fixed-width number layouts of the job file and the job form. Independent of the
// process locale: the decimal separator is always a point.
#pragma once

#include "job/data_param.h"

#include <string>

namespace komavil {

// Fortran-style F(width.decimals): rounded, right-aligned, asterisks when it does not fit,
// and no sign on a value that rounds to zero.
std::string format_fixed(double value, int width, int decimals);
// I(width): asterisks when it does not fit.
std::string format_integer(int value, int width);
// G12.4 (the scale factor): see the job file layout.
std::string format_general_12_4(double value);

// Nine fields fixed(width, decimals), row by row.
std::string format_matrix(const Mat3& m, int width, int decimals);

// Texts shown in the job form.
std::string cell_text(const Vec3& cel, const Vec3& ang); // 3 x F12.6, 2 blanks, 3 x F12.4
std::string transf_text(const Mat3& m);                  // 9 x F12.4
std::string matrix10_text(const Mat3& m);                // 9 x F10.4: UB, UB transf., domains
std::string kvector_text(const Vec3& kv);                // 3 x F10.4
std::string wave_text(float wavel);                      // (f12.5)
std::string scale_text(float scal_fact);                 // (g12.4)

} // namespace komavil
