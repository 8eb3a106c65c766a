/*
 * Parses a typed chemical formula into element symbols with counts. It walks the text one element
 * at a time (a symbol, checked against gemmi's element table, then an optional count) and sums
 * repeated elements into their first entry. On failure it returns nothing and puts a user-facing
 * reason in `why`.
 */
#include "support/chemical_formula.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <gemmi/elem.hpp>

namespace komavil {

std::optional<Formula> parse_formula(const std::string& text, std::string& why) {
    Formula formula;
    std::size_t i = 0;
    const auto space = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
    };
    space();
    while (i < text.size()) {
        std::string symbol;
        // Every element must begin with a capital, so "c12" fails here.
        if (!std::isupper(static_cast<unsigned char>(text[i]))) {
            why = "the formula \"" + text + "\" is not elements with counts (\"C12 H10 N2 O4\")";
            return std::nullopt;
        }
        symbol += text[i++];
        // At most one lowercase letter is taken: "CO" is carbon then oxygen, "Co" is cobalt.
        if (i < text.size() && std::islower(static_cast<unsigned char>(text[i])))
            symbol += text[i++];
        // gemmi answers El::X for a symbol it does not know.
        if (gemmi::find_element(symbol.c_str()) == gemmi::El::X) {
            why = "\"" + symbol + "\" in the formula \"" + text + "\" is no element";
            return std::nullopt;
        }
        double count = 1;
        // A count starts with a digit or a point ("C1.5" gives 1.5); with none, the count is 1.
        if (i < text.size() &&
            (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) {
            const auto res = std::from_chars(text.data() + i, text.data() + text.size(), count);
            // The `!(count > 0)` test rejects zero as well as NaN.
            if (res.ec != std::errc() || !(count > 0) || !std::isfinite(count)) {
                why = "the count of " + symbol + " in the formula \"" + text +
                      "\" is no positive number";
                return std::nullopt;
            }
            i = static_cast<std::size_t>(res.ptr - text.data());
        }
        // A repeated element is added to its first entry: "C6 H5 C6" gives C 12, H 5.
        const auto at = std::find_if(formula.begin(), formula.end(),
                                     [&](const auto& e) { return e.first == symbol; });
        if (at == formula.end())
            formula.emplace_back(symbol, count);
        else
            at->second += count;
        space();
    }
    // Text that is empty or only blanks.
    if (formula.empty()) {
        why = "the formula is empty";
        return std::nullopt;
    }
    return formula;
}

} // namespace komavil
