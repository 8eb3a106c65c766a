/*
 * Checks getnum, init_err_string, u_case and cutst against tables of expected results. Each getnum
 * case goes through check, which compares the count returned, every array slot, the error flag and
 * the message. Other getnum tests cover three things: the error state is reset on each call,
 * numbers beyond the arrays are counted but not stored, and oversized values either saturate or
 * fail. Each cutst test passes the text in, expects it back without its first word, and compares
 * the lengths reported.
 */
#include "support/string_utilities.h"

#include <array>
#include <cfloat>
#include <climits>
#include <gtest/gtest.h>
#include <vector>

using namespace komavil;

namespace {

// The ints hold each number's integer part cut toward zero, taken before any exponent applies, so
// "1.5e-2" gives 1 and "-12.75" gives -12.
struct GetnumCase {
    std::string text;
    std::vector<float> reals; // the numbers read; the rest of the arrays must be zero
    std::vector<int> ints;
    std::string_view message; // empty: no error
};

void check(const GetnumCase& c) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    StringErrorState state;
    std::array<float, 9> vet;
    std::array<int, 9> ivet;
    // Slots past the numbers read must come back zero, so a 99 left anywhere shows that getnum did
    // not clear the whole array.
    vet.fill(99);
    ivet.fill(99);
    const int iv = getnum(c.text, vet, ivet, state);
    // ASSERT returns from check on a wrong count, so the slot-by-slot comparisons below never run
    // against a misaligned table.
    ASSERT_EQ(iv, static_cast<int>(c.reals.size()));
    for (std::size_t k = 0; k < vet.size(); ++k) {
        const float want = k < c.reals.size() ? c.reals[k] : 0.0f;
        const int want_int = k < c.ints.size() ? c.ints[k] : 0;
        EXPECT_FLOAT_EQ(vet[k], want) << "element " << k + 1;
        EXPECT_EQ(ivet[k], want_int) << "element " << k + 1;
    }
    // The flag must be set exactly when a message is expected, and never otherwise.
    EXPECT_EQ(state.err_string, !c.message.empty());
    EXPECT_EQ(state.err_mess_string, c.message);
}

} // namespace

TEST(Getnum, ReadsNumbersAsTheRuleGivesThem) {
    // Loose forms still read: a lone "-", "." or "E" gives 0, a dangling "1E-" gives 1, and a
    // second point is skipped, so "1.2.3" reads as 1.23.
    const GetnumCase cases[] = {
        {"5.4 5.4 5.4 90 90 90", {5.4f, 5.4f, 5.4f, 90, 90, 90}, {5, 5, 5, 90, 90, 90}, ""},
        {"-12.75", {-12.75f}, {-12}, ""},
        {"1.5e-2", {0.015f}, {1}, ""},
        {"2E3", {2000}, {2}, ""},
        {".5", {0.5f}, {0}, ""},
        {"", {}, {}, ""},
        {"      ", {}, {}, ""},
        {"   1    2  3   ", {1, 2, 3}, {1, 2, 3}, ""},
        {"-", {0}, {0}, ""},
        {".", {0}, {0}, ""},
        {"E", {0}, {0}, ""},
        {"1E-", {1}, {1}, ""},
        {"1e3 1E3", {1000, 1000}, {1, 1}, ""},
        {"3.7 -3.7", {3.7f, -3.7f}, {3, -3}, ""},
        {"1.2.3", {1.23f}, {1}, ""},
        {"5.", {5}, {5}, ""},
        {"-.25", {-0.25f}, {0}, ""},
        {"0.000001", {1e-6f}, {0}, ""},
        {"123456.5", {123456.5f}, {123456}, ""},
        {"-2.5E-1", {-0.25f}, {-2}, ""},
        {"007", {7}, {7}, ""},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(Getnum, StopsAtTheFirstWordThatIsNotANumber) {
    // A character outside digits, point, minus, E and blank gives getnum_bad_character, while a
    // misplaced minus or E gives getnum_bad_digits; the words before the bad one keep their values
    // and count.
    const GetnumCase cases[] = {
        {"5.4,5.4,5.4", {}, {}, getnum_bad_character},
        {"1 2 3 4 5 6 abc", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, getnum_bad_character},
        {"1 2 x 3", {1, 2}, {1, 2}, getnum_bad_character},
        {"1/2", {}, {}, getnum_bad_character},
        {"+1", {}, {}, getnum_bad_character},
        {"1E+2", {}, {}, getnum_bad_character},
        {"1D3", {}, {}, getnum_bad_character},
        {"1\t2", {}, {}, getnum_bad_character},
        {"2 \xc3\xa9", {2}, {2}, getnum_bad_character},
        {"1-2", {}, {}, getnum_bad_digits},
        {"--5", {}, {}, getnum_bad_digits},
        {"7 1E2.5 8", {7}, {7}, getnum_bad_digits},
        {"1E2E3", {}, {}, getnum_bad_digits},
        {"1E--2", {}, {}, getnum_bad_digits},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(Getnum, ResetsTheErrorStateOnEveryCall) {
    StringErrorState state;
    std::array<float, 3> vet{};
    std::array<int, 3> ivet{};
    EXPECT_EQ(getnum("x", vet, ivet, state), 0);
    EXPECT_TRUE(state.err_string);
    EXPECT_EQ(getnum("1 2 3", vet, ivet, state), 3);
    EXPECT_FALSE(state.err_string);
    EXPECT_TRUE(state.err_mess_string.empty());

    state.err_string = true;
    state.err_mess_string = "old";
    // init_err_string clears both the flag and the message, whatever they held.
    init_err_string(state);
    EXPECT_FALSE(state.err_string);
    EXPECT_TRUE(state.err_mess_string.empty());
}

TEST(Getnum, CountsNumbersBeyondTheArraysWithoutStoringThem) {
    StringErrorState state;
    // Guards around the arrays catch a write past their end.
    std::array<float, 5> vet_mem;
    std::array<int, 5> ivet_mem;
    vet_mem.fill(-7);
    ivet_mem.fill(-7);
    // The spans start one element in, so the -7 guards at both ends stay unchanged only if getnum
    // writes strictly inside the three slots it is given.
    const std::span<float> vet(vet_mem.data() + 1, 3);
    const std::span<int> ivet(ivet_mem.data() + 1, 3);

    // The count is 7 although only three values fit, so callers can see how many numbers were
    // lost.
    EXPECT_EQ(getnum("1 2 3 4 5 6 7", vet, ivet, state), 7);
    EXPECT_FALSE(state.err_string);
    EXPECT_EQ(vet_mem, (std::array<float, 5>{-7, 1, 2, 3, -7}));
    EXPECT_EQ(ivet_mem, (std::array<int, 5>{-7, 1, 2, 3, -7}));

    // A bad word after the capacity still counts what came before it.
    EXPECT_EQ(getnum("1 2 3 4 x", vet, ivet, state), 4);
    EXPECT_TRUE(state.err_string);

    std::string sixty;
    for (int i = 0; i < 60; ++i)
        sixty += "1 ";
    // The count has no cap: sixty numbers through three slots still return 60.
    EXPECT_EQ(getnum(sixty, vet, ivet, state), 60);
}

// Integer parts saturate at the 32-bit limit (the real value stays right); an exponent or a
// value beyond the single-precision range fails the word, as a number out of limits.
TEST(Getnum, OversizedNumbersSaturateTheIntegerAndFailOutOfRangeReals) {
    // 1E39 lies above the float maximum of about 3.4E38 and fails, but a huge negative exponent
    // underflows to 0 without an error; leading zeros, even 404 of them, are not digits that
    // overflow.
    const GetnumCase cases[] = {
        {"99999999999", {1e11f}, {INT_MAX}, ""},
        {"-99999999999.5", {-1e11f}, {-INT_MAX}, ""},
        {"2147483647", {2147483647.0f}, {INT_MAX}, ""},
        {"2147483648", {2147483648.0f}, {INT_MAX}, ""},
        {"1E38", {1e38f}, {1}, ""},
        {"1 1E39", {1}, {1}, getnum_bad_digits},
        {"1E99999999999999999999", {}, {}, getnum_bad_digits},
        {"1E-99999999999999999999", {0}, {1}, ""},
        {"0E99999999999999999999", {0}, {0}, ""},
        {std::string(400, '9') + " 2", {}, {}, getnum_bad_digits},
        {"0." + std::string(400, '0') + "1", {0}, {0}, ""},
        {std::string(404, '0') + "5", {5}, {5}, ""},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(UCase, UpperCasesAsciiLettersOnly) {
    EXPECT_EQ(u_case("abc-xyz 123"), "ABC-XYZ 123");
    // The bytes of UTF-8 letters pass unchanged; only a to z are raised.
    EXPECT_EQ(u_case("Caf\xc3\xa9 \xc3\xa0 z{"), "CAF\xc3\xa9 \xc3\xa0 Z{");
    EXPECT_EQ(u_case(""), "");
}

TEST(Cutst, CutsTheFirstBlankDelimitedWord) {
    struct Case {
        const char* text;
        const char* word;
        int word_length;
        const char* rest;
        int rest_length;
    };
    // Only blanks split words, so commas, semicolons and tabs stay inside one. Lengths count
    // characters rather than bytes, as the five-byte word of three letters shows, and blanks
    // trailing the rest are dropped.
    const Case cases[] = {
        {"  alpha  beta gamma", "alpha", 5, "beta gamma", 10},
        {"alpha", "alpha", 5, "", 0},
        {"x", "x", 1, "", 0},
        {"", "", 0, "", 0},
        {"     ", "", 0, "", 0},
        {"a,b;c\td e", "a,b;c\td", 7, "e", 1},
        {"\xc3\xa9t\xc3\xa9 hiver ", "\xc3\xa9t\xc3\xa9", 3, "hiver", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        // The junk and -1 presets show that cutst writes every output, even for an empty or blank
        // text.
        std::string word = "junk";
        int word_length = -1;
        int rest_length = -1;
        cutst(text, &rest_length, &word, &word_length);
        EXPECT_EQ(word, c.word);
        EXPECT_EQ(word_length, c.word_length);
        EXPECT_EQ(text, c.rest);
        EXPECT_EQ(rest_length, c.rest_length);
    }
}

TEST(Cutst, CutsTheWordToItsCapacityButReportsItsWholeLength) {
    std::string text = "abcdefgh rest";
    std::string word;
    int word_length = 0;
    // With a capacity of 3 the word is cut to "abc", but its length reports all 8 characters, and
    // the rest-length pointer may be null.
    cutst(text, nullptr, &word, &word_length, 3);
    EXPECT_EQ(word, "abc");
    EXPECT_EQ(word_length, 8);
    EXPECT_EQ(text, "rest");
}
