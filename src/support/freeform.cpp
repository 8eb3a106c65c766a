#include "support/freeform.h"

namespace komavil {

bool read_reals(std::string_view, std::span<float>) {
    return false;
}
bool read_integers(std::string_view, std::span<int>) {
    return false;
}

} // namespace komavil
