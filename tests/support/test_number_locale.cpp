#include "support/number_format.h"

#include <clocale>
#include <gtest/gtest.h>
#include <string>

using namespace komavil;

// The decimal separator is a point whatever locale the process runs in (Qt sets it from the
// environment). ctest builds a comma locale under LOCPATH when the system
// can; without one the test is skipped.
TEST(NumberFormat, IgnoresACommaDecimalLocale) {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const char* comma_locale = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"}) {
        if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point[0] == ',') {
            comma_locale = name;
            break;
        }
    }
    if (!comma_locale) {
        std::setlocale(LC_ALL, saved.c_str());
        GTEST_SKIP() << "no locale with a decimal comma is available";
    }
    const std::string fixed = format_fixed(-12.5, 12, 4);
    const std::string general = format_general_12_4(0.05);
    const std::string cell = cell_text({5.4f, 5.4f, 5.4f}, {90, 90, 90});
    std::setlocale(LC_ALL, saved.c_str());

    EXPECT_EQ(fixed, "    -12.5000") << comma_locale;
    EXPECT_EQ(general, "  0.5000E-01") << comma_locale;
    EXPECT_EQ(cell, "    5.400000    5.400000    5.400000       90.0000     90.0000     90.0000");
}
