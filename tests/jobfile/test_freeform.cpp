/*
 * Checks the free-form list readers read_reals and read_integers. Each call asks for as many
 * values as the output span holds. Values are separated by blanks, tabs or one comma, and a !
 * starts a comment. Text after the last value asked for is not looked at. Too few values, a
 * malformed token, an empty list item, or a value out of range for float or int makes the call
 * fail without touching the output. Reals take E or D exponents in either case, while integers
 * refuse points and exponents.
 */
#include "support/freeform.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string_view>
#include <vector>

using komavil::read_integers;
using komavil::read_reals;

namespace {

// One row of the real-number table: the text, how many values to ask for, whether the read should
// succeed, and the values expected if it does.
struct RealCase {
    std::string_view stretch;
    std::size_t count;
    bool ok;
    std::vector<float> expected; // checked when ok
};

// "1 2 3x" passes when two values are asked for but fails when three are, because only the
// requested tokens are parsed. "1e-50" underflows to zero and succeeds, while "1e39" overflows
// float and fails.
const RealCase real_cases[] = {
    {"5 5 5 90 90 90", 6, true, {5, 5, 5, 90, 90, 90}},
    {"5,5,5, 90,90,90", 6, true, {5, 5, 5, 90, 90, 90}},
    {"1 , 2 ,3", 3, true, {1, 2, 3}},
    {"  1.5\t-2 ,\t3   ", 3, true, {1.5f, -2, 3}},
    {"0.5 0 0.25 ! comment", 3, true, {0.5f, 0, 0.25f}},
    {"1 2 3 4 5 6 7 8 9 10", 9, true, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"1 2 3x", 2, true, {1, 2}},
    {"5. .5 -.5 +5", 4, true, {5, 0.5f, -0.5f, 5}},
    {"1E3 1e-3 1D2 1d+2 -2.5E+01", 5, true, {1000, 0.001f, 100, 100, -25}},
    {"8.654300    8.654300   12.345600", 3, true, {8.6543f, 8.6543f, 12.3456f}},
    {"1e-50 -1e-50", 2, true, {0, 0}}, // below single precision: zero
    {"3.4e38", 1, true, {3.4e38f}},
    {"", 1, false, {}},
    {"   ", 1, false, {}},
    {"0.5", 3, false, {}},
    {"0.5 ! 1 2", 3, false, {}},
    {"1 2 3x", 3, false, {}},
    {"5!", 1, false, {}},
    {".", 1, false, {}},
    {"-", 1, false, {}},
    {"E5", 1, false, {}},
    {"1E", 1, false, {}},
    {"1E+", 1, false, {}},
    {"1.2.3", 1, false, {}},
    {"1-2", 1, false, {}},
    {"--5", 1, false, {}},
    {"1/2", 1, false, {}},
    {"3*0", 1, false, {}},
    {"1 /", 2, false, {}},
    {"abc", 1, false, {}},
    {"1,,2", 2, false, {}},
    {",1", 1, false, {}},
    {"1 , , 2", 2, false, {}},
    {"1e39", 1, false, {}},
    {"123456789e40", 1, false, {}},
    {"1E2.5", 1, false, {}},
};

TEST(FreeFormNumbers, RealsFollowTheListRules) {
    for (const auto& c : real_cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.stretch << "\" count " << c.count);
        // Prefilling with -7 shows whether a failed read wrote any value before giving up.
        std::vector<float> out(c.count, -7.0f);
        const bool ok = read_reals(c.stretch, out);
        ASSERT_EQ(ok, c.ok);
        // On success only the first count values are compared, since count always equals the size
        // of out.
        if (ok) {
            for (std::size_t i = 0; i < c.count; ++i)
                EXPECT_FLOAT_EQ(out[i], c.expected[i]) << "value " << i;
        } else {
            // A failed read leaves the caller's values alone.
            for (float v : out)
                EXPECT_EQ(v, -7.0f);
        }
    }
}

TEST(FreeFormNumbers, IntegersRejectPointsAndExponents) {
    struct Case {
        std::string_view stretch;
        std::size_t count;
        bool ok;
        std::vector<int> expected;
    };
    // Both int limits are accepted exactly, and 2147483648, one past the largest, fails.
    const Case cases[] = {
        {"3", 1, true, {3}},
        {"   1 ! format", 1, true, {1}},
        {"-12,+7", 2, true, {-12, 7}},
        {"-2147483648 2147483647", 2, true, {-2147483648, 2147483647}},
        {"3.0", 1, false, {}},
        {"3.", 1, false, {}},
        {"3e0", 1, false, {}},
        {"+", 1, false, {}},
        {"2147483648", 1, false, {}},
        {"", 1, false, {}},
        {"7", 2, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.stretch << "\" count " << c.count);
        // A prefill of 99 plays the same role as -7 in the real-number test.
        std::vector<int> out(c.count, 99);
        ASSERT_EQ(read_integers(c.stretch, out), c.ok);
        if (c.ok)
            EXPECT_EQ(out, c.expected);
        else
            EXPECT_EQ(out, std::vector<int>(c.count, 99));
    }
}

TEST(FreeFormNumbers, NoValuesNeededAlwaysSucceeds) {
    // An empty span needs no tokens, so even text holding no number succeeds.
    EXPECT_TRUE(read_reals("anything", {}));
    EXPECT_TRUE(read_integers("", {}));
}

} // namespace
