#include "support/number_format.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace komavil;

namespace {

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, sep))
        out.push_back(field);
    return out;
}

// gfortran writes "-0.0000" for a negative value that rounds to zero; our layouts write it
// unsigned, right-aligned just the same.
std::string unsigned_zero(std::string s) {
    const auto minus = s.find('-');
    if (minus != std::string::npos && s.find_first_of("123456789") == std::string::npos)
        s[minus] = ' ';
    return s;
}

// Where gfortran's choice between the fixed and the exponent form of G12.4 is off. The float
// nearest 0.99995 lies just below it (0.99994999...), so it rounds to four digits as 0.9999;
// gfortran compares it with the bound 0.99995 computed in single precision, which is the same
// float, and writes 1.000.
std::string general_oracle(const std::string& bits, const std::string& gfortran) {
    if (bits == "3F7FFCB9")
        return "  0.9999    ";
    return unsigned_zero(gfortran);
}

float float_from_bits(const std::string& hex) {
    const auto bits = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

} // namespace

TEST(NumberFormat, MatchesGfortranOnTheGeneratedTable) {
    std::ifstream in(FORTRAN_LAYOUTS);
    ASSERT_TRUE(in) << FORTRAN_LAYOUTS;
    std::string line;
    int reals = 0;
    int integers = 0;
    while (std::getline(in, line)) {
        const auto f = split(line, '|');
        if (f.size() == 7 && f[0] == "R") {
            const float x = float_from_bits(f[1]);
            SCOPED_TRACE(line);
            EXPECT_EQ(format_fixed(x, 12, 4), unsigned_zero(f[2]));
            EXPECT_EQ(format_fixed(x, 12, 5), unsigned_zero(f[3]));
            EXPECT_EQ(format_fixed(x, 12, 6), unsigned_zero(f[4]));
            EXPECT_EQ(format_fixed(x, 10, 4), unsigned_zero(f[5]));
            EXPECT_EQ(format_general_12_4(x), general_oracle(f[1], f[6]));
            ++reals;
        } else if (f.size() == 3 && f[0] == "I") {
            EXPECT_EQ(format_integer(std::stoi(f[1]), 4), f[2]) << line;
            ++integers;
        } else {
            ADD_FAILURE() << "unreadable row: " << line;
        }
    }
    EXPECT_GT(reals, 1000);
    EXPECT_GT(integers, 5);
}

TEST(NumberFormat, FixedLayoutCases) {
    struct Case {
        double value;
        int width;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {-0.00001, 12, 4, "      0.0000"},
        {-0.00004999, 12, 4, "      0.0000"},
        {-0.00005001, 12, 4, "     -0.0001"},
        {0.8, 12, 5, "     0.80000"},
        {100000, 12, 6, "************"},
        {99999.9999994, 12, 6, "99999.999999"},
        {-9999.999999, 12, 6, "-9999.999999"},
        {-10000, 12, 6, "************"},
        // Exact binary ties round away from zero.
        {0.03125, 12, 4, "      0.0313"},
        {-0.03125, 12, 4, "     -0.0313"},
        {2.5, 12, 0, "          3."},
        {0.25, 12, 0, "          0."},
        // The 0 before the point goes only when the field is too narrow for it.
        {0.5, 5, 4, ".5000"},
        {-0.5, 6, 4, "-.5000"},
        {-0.5, 5, 4, "*****"},
        // Short decimals, as read from files, and where their shortest form is no longer the
        // rounded value: too many places asked for a value this large, or too many written.
        {123.45, 14, 4, "      123.4500"},
        {-123.45, 14, 4, "     -123.4500"},
        {-0.0, 12, 4, "      0.0000"},
        {999999999.875, 20, 6, "    999999999.875000"},
        {1000000000.25, 20, 4, "     1000000000.2500"},
        {100000000.1, 20, 6, "    100000000.100000"},
        {100000000.1, 20, 8, "  100000000.09999999"},
        {0.1 + 0.2, 12, 4, "      0.3000"},
        {1e-5, 12, 6, "    0.000010"},
        {std::numeric_limits<double>::infinity(), 10, 4, "**********"},
        {-std::numeric_limits<double>::infinity(), 10, 4, "**********"},
        {std::numeric_limits<double>::quiet_NaN(), 12, 5, "************"},
        {1e300, 12, 4, "************"},
        {4.9e-324, 12, 4, "      0.0000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_fixed(c.value, c.width, c.decimals), c.text)
            << c.value << " in F" << c.width << "." << c.decimals;
}

TEST(NumberFormat, GeneralLayoutGivesTheScaleLines) {
    struct Case {
        float value;
        const char* line;
    };
    const Case cases[] = {
        {1.0f, "SCALE    1.000    "},      {0.5f, "SCALE   0.5000    "},
        {0.05f, "SCALE   0.5000E-01"},     {0.0f, "SCALE    0.000    "},
        {-0.0f, "SCALE    0.000    "},     {-0.5f, "SCALE  -0.5000    "},
        {1234.4f, "SCALE    1234.    "},   {9999.6f, "SCALE   0.1000E+05"},
        {0.099996f, "SCALE   0.1000    "}, {-1e-30f, "SCALE  -0.1000E-29"},
        {12345.0f, "SCALE   0.1235E+05"},
    };
    for (const auto& c : cases)
        EXPECT_EQ("SCALE " + format_general_12_4(c.value), c.line) << c.value;
    EXPECT_EQ(scale_text(1.0f), "   1.000    ");
    // Doubles reach exponents that no float has.
    EXPECT_EQ(format_general_12_4(1.5e-120), "  0.1500-119");
    EXPECT_EQ(format_general_12_4(1e300), "  0.1000+301");
    EXPECT_EQ(format_general_12_4(1e-310), "  0.1000-309");
    EXPECT_EQ(format_general_12_4(std::numeric_limits<double>::quiet_NaN()), "************");
}

TEST(NumberFormat, IntegerLayout) {
    EXPECT_EQ(format_integer(1, 4), "   1");
    EXPECT_EQ(format_integer(-999, 4), "-999");
    EXPECT_EQ(format_integer(-1000, 4), "****");
    EXPECT_EQ(format_integer(std::numeric_limits<int>::min(), 11), "-2147483648");
    EXPECT_EQ("HKL_T " + format_integer(1, 4), "HKL_T    1");
}

TEST(NumberFormat, FormAndJobFileTexts) {
    EXPECT_EQ(cell_text({5.4f, 5.4f, 5.4f}, {90, 90, 90}),
              "    5.400000    5.400000    5.400000       90.0000     90.0000     90.0000");
    EXPECT_EQ(cell_text({8.6543f, 8.6543f, 12.3456f}, {90, 90, 120}).size(), 74u);

    const Mat3 unit{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    EXPECT_EQ(transf_text(unit),
              "      1.0000      0.0000      0.0000      0.0000      1.0000      "
              "0.0000      0.0000      0.0000      1.0000");
    // Row by row: m[row][column].
    const Mat3 m{{{1, 2, 3}, {4, 5, 6}, {7, 8, -0.00001f}}};
    EXPECT_EQ(matrix10_text(m), "    1.0000    2.0000    3.0000    4.0000    5.0000    6.0000"
                                "    7.0000    8.0000    0.0000");
    EXPECT_EQ(format_matrix(m, 12, 4), transf_text(m));

    EXPECT_EQ(kvector_text({0, 0, 0.5f}), "    0.0000    0.0000    0.5000");
    std::string kvec = "KVEC ";
    for (float x : {0.5f, 0.0f, -0.25f})
        kvec += format_fixed(x, 12, 4);
    EXPECT_EQ(kvec, "KVEC       0.5000      0.0000     -0.2500");

    EXPECT_EQ(wave_text(1.0f), "     1.00000");
    EXPECT_EQ("WAVE " + wave_text(1.5406f), "WAVE      1.54060");
}
