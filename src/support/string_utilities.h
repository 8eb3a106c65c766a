// Text routines on the program's texts: upper-casing, cutting off words, and reading all the
// numbers of a line of free text (the rule used for every numeric field of the job form).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace komavil {

inline constexpr std::string_view getnum_bad_character =
    "The variable cannot be computed as a number in GETNUM";
inline constexpr std::string_view getnum_bad_digits = "Limits of digit variable exceeded in GETNUM";

// The error state of getnum. The application owns one; each getnum call resets it first.
struct StringErrorState {
    bool err_string = false;
    std::string err_mess_string; // capacity 150, empty when there is no error
};

void init_err_string(StringErrorState& state);

// A copy of s with a to z made upper case; every other byte unchanged.
std::string u_case(std::string_view s);

// Cuts the first blank-delimited word off text (left-adjusting it before and after).
// Each output is optional. word_capacity cuts the word as a fixed-capacity word would be.
void cutst(std::string& text, int* rest_length = nullptr, std::string* word = nullptr,
           int* word_length = nullptr, std::size_t word_capacity = 4096);

// Reads the numbers of line (words separated by blanks) into vet and ivet and returns how
// many it read. Every number is counted, but no more are stored than the arrays hold, so a
// count above their size means "too many". Stops at the first word that is not a number and
// reports it through state. An integer part beyond 32 bits saturates at +-2147483647 (the
// real keeps its value); a value beyond the single-precision range fails its word with
// getnum_bad_digits.
int getnum(std::string_view line, std::span<float> vet, std::span<int> ivet,
           StringErrorState& state);

} // namespace komavil
