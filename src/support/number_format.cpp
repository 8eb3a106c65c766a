#include "support/number_format.h"

namespace komavil {

std::string format_fixed(double, int width, int) {
    return std::string(width, '*');
}
std::string format_integer(int, int width) {
    return std::string(width, '*');
}
std::string format_general_12_4(double) {
    return std::string(12, '*');
}
std::string format_matrix(const Mat3&, int width, int) {
    return std::string(9 * width, '*');
}
std::string cell_text(const Vec3&, const Vec3&) {
    return {};
}
std::string transf_text(const Mat3&) {
    return {};
}
std::string matrix10_text(const Mat3&) {
    return {};
}
std::string kvector_text(const Vec3&) {
    return {};
}
std::string wave_text(float) {
    return {};
}
std::string scale_text(float) {
    return {};
}

} // namespace komavil
