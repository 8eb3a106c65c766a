// A chemical formula as a user types it, for the SHELX instruction file's SFAC and UNIT.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace komavil {

// A chemical formula as the command line gives it ("C12 H10 N2 O4", "C12H10N2O4"): each
// element once, in the order first met, with its count. Empty with `why` set when a symbol is
// no element or a count is no positive number.
using Formula = std::vector<std::pair<std::string, double>>;
std::optional<Formula> parse_formula(const std::string& text, std::string& why);

} // namespace komavil
