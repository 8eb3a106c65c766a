#include "support/string_utilities.h"

namespace komavil {

void init_err_string(StringErrorState& state) {
    state.err_string = false;
    state.err_mess_string.clear();
}

std::string u_case(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return out;
}

void cutst(std::string&, int*, std::string*, int*, std::size_t) {}

int getnum(std::string_view, std::span<float>, std::span<int>, StringErrorState& state) {
    init_err_string(state);
    return 0;
}

} // namespace komavil
