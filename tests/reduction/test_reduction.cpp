#include "cif_check.h"
#include "komavil_process.h"
#include "reduction/layouts/reflection_layouts.h"
#include "reduction/layouts/usual_fields.h"
#include "reduction/reduction.h"
#include "reduction/streaming/streamed_reduction.h"
#include "reduction/transform.h"
#include "support/number_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <zlib.h>

using namespace komavil;
using namespace komavil::reduction;
namespace fs = std::filesystem;

namespace {

ReflectionData read(int code, const std::string& text) {
    std::istringstream in(text);
    return read_reflections(in, *layout_for(code));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

using testing_process::Outcome;
using testing_process::ScratchDir;
using testing_process::slurp;

// Starts the real program with an argument vector (no shell) in the given directory; the CIF
// files it leaves there are checked.
Outcome run_komavil(const fs::path& dir, const std::vector<std::string>& args) {
    Outcome o = testing_process::run_program(KOMAVIL_EXE, dir, args);
    testing_support::expect_sound_cif_files(dir);
    return o;
}

const std::string cubic_p1 =
    "CELL    10.000000   10.000000   10.000000     90.0000     90.0000     90.0000\nSPGR P 1\n";

// A job on a cubic cell in P 1 unless `extra` says otherwise.
// The first line of NAME.int for a job with a SHELX form, which HKL_T 1 skips.
std::string int_header(const std::string& name) {
    return "# " + name +
           ".int from komavil: merged h k l <I> sigma(<I>) n; not a SHELX file: " + "for SHELX, " +
           name + "-shelx.hkl with " + name + "-shelx.ins\n";
}

std::string job(const std::string& hkl_file, int hkl_type, const std::string& extra = "",
                const std::string& symmetry = cubic_p1) {
    return "TITLE test job\nINPFIL " + hkl_file + "\nOUTFIL result\nHKL_T " +
           std::to_string(hkl_type) + "\n" + symmetry + extra;
}

} // namespace

TEST(ReadReflections, ShelxFixedColumnsUpToTheZeroLine) {
    const auto data = read(0, "   1   2   3  100.50    2.25   1\n"
                              "  -1  -2  -3     250     125\n" // no point: two implied decimals
                              "  10  11  12   7.5\n"           // short line: sigma blank, 0
                              "   1   2  x     12.50    1.20\n"
                              "   1   2   3  1.5e+2    abc\n"
                              "   0   0   0    0.00    0.00   0\n"
                              "   5   5   5   99.00    1.00\n");
    ASSERT_EQ(data.reflections.size(), 3u);
    EXPECT_EQ(data.reflections[0].hkl, (std::array<double, 3>{1, 2, 3}));
    EXPECT_DOUBLE_EQ(data.reflections[0].intensity, 100.5);
    EXPECT_DOUBLE_EQ(data.reflections[0].sigma, 2.25);
    EXPECT_DOUBLE_EQ(data.reflections[1].intensity, 2.5);
    EXPECT_DOUBLE_EQ(data.reflections[1].sigma, 1.25);
    EXPECT_EQ(data.reflections[2].line, 3);
    EXPECT_DOUBLE_EQ(data.reflections[2].sigma, 0);

    ASSERT_EQ(data.rejected.size(), 2u);
    EXPECT_EQ(data.rejected[0].line, 4);
    EXPECT_EQ(data.rejected[0].reason, "l in columns 9-12 is not an integer: \"  x \"");
    EXPECT_EQ(data.rejected[0].text, "   1   2  x     12.50    1.20");
    EXPECT_EQ(data.rejected[1].line, 5);
    EXPECT_NE(data.rejected[1].reason.find("sigma(F^2) in columns 21-28"), std::string::npos);

    EXPECT_EQ(data.lines_read, 5);
    EXPECT_EQ(data.end_line, 6);
    EXPECT_EQ(data.lines_after_end, 1);
}

TEST(ReadReflections, ShelxWithoutZeroLineReadsToTheEndAndABlankLineEndsIt) {
    auto data = read(0, "   1   0   0   10.00    1.00\r\n   2   0   0   20.00    2.00");
    EXPECT_EQ(data.reflections.size(), 2u);
    EXPECT_EQ(data.end_line, 0);
    EXPECT_DOUBLE_EQ(data.reflections[0].sigma, 1.0); // the CR of a CRLF line is not data

    data = read(0, "   1   0   0   10.00    1.00\n\n   2   0   0   20.00    2.00\n");
    EXPECT_EQ(data.reflections.size(), 1u);
    EXPECT_EQ(data.end_line, 2);
    EXPECT_EQ(data.lines_after_end, 1);
}

// A fixed-column file that stops inside a line, with no end line, may have been cut short in
// a copy; a file with either is whole, and free format has no end line to miss.
TEST(ReadReflections, AFixedColumnFileEndingMidLineMayBeCutShort) {
    const std::string line = "   1   0   0   10.00    1.00";
    struct Case {
        int code;
        std::string text;
        bool cut;
    };
    const Case cases[] = {
        {0, line + "\n   2   0   0   20.0", true},
        {0, line + "\r   2   0   0   20.00    2.00", true},
        {0, line + "\n", false},
        {0, line + "\r\n", false},
        {0, line + "\n   0   0   0    0.00    0.00", false},
        {0, "", false},
        {1, "1 0 0 10 1\n2 0 0 20 2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(read(c.code, c.text).may_be_cut_short, c.cut);
    }
    EXPECT_EQ(cut_short_warning(read(0, line + "\n   2   0   0   20.0")),
              "the last line (2) has no line end and no line h = k = l = 0 follows: the file "
              "may have been cut short");
}

// A line of garbage may be megabytes long: its quote is cut at 200 characters, whole
// characters, with the count of those left out; a short line is quoted whole.
TEST(ReadReflections, TheQuoteOfALongLineIsCut) {
    std::string e_acute;
    for (int i = 0; i < 300; ++i)
        e_acute += "\xC3\xA9";
    struct Case {
        std::string field;
        std::string kept;
        int more; // characters of the field left out
    };
    const Case cases[] = {
        {"x" + std::string(9999, 'y'), "x" + std::string(199, 'y'), 9800},
        {e_acute, e_acute.substr(0, 400), 100},
        {std::string(300, '\xE9'), e_acute.substr(0, 400), 100},
        {std::string("a\0b", 3),
         "a\xE2\x90\x80"
         "b",
         0},                                                           // NUL shown by its symbol
        {"z" + std::string(191, 'y'), "z" + std::string(191, 'y'), 0}, // 200 with the rest
    };
    auto mark = [](int more) {
        return more == 0 ? std::string() : " [... " + std::to_string(more) + " more characters]";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field.substr(0, 20));
        const auto data = read(1, c.field + " 2 3 4 5\n");
        ASSERT_EQ(data.rejected.size(), 1u);
        EXPECT_EQ(data.rejected[0].text,
                  c.more == 0 ? c.kept + " 2 3 4 5" : c.kept + mark(c.more + 8));
        // The field quoted in the reason is cut alike.
        EXPECT_EQ(data.rejected[0].reason,
                  "column 1 (h) is not an integer: \"" + c.kept + mark(c.more) + "\"");
    }
}

// Reflection files from older systems end their lines in CR alone; every line must still count.
TEST(ReadReflections, AnyLineEndEndsALine) {
    for (const std::string end : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(end));
        auto data = read(1, "1 0 0 10 1" + end + "2 0 0 20 2" + end + "3 0 0 30 3" + end);
        ASSERT_EQ(data.reflections.size(), 3u);
        EXPECT_EQ(data.reflections[2].line, 3);
        EXPECT_DOUBLE_EQ(data.reflections[2].intensity, 30);

        data = read(0, "   1   0   0   10.00    1.00" + end + "   2   0   0   20.00    2.00" + end +
                           "   0   0   0    0.00    0.00" + end);
        EXPECT_EQ(data.reflections.size(), 2u);
        EXPECT_EQ(data.end_line, 3);
    }
}

// One file per layout family: the columns are taken where the layout names them.
TEST(ReadReflections, FreeFormatLayoutsTakeTheirNamedColumns) {
    struct Case {
        int code;
        std::string line;
        std::array<double, 3> hkl;
        double intensity;
        double sigma;
    };
    const Case cases[] = {
        {1, "1 2 3 45.5 6.5", {1, 2, 3}, 45.5, 6.5},
        {1, "\t-1  0\t4   1.0E3 2d1  extra", {-1, 0, 4}, 1000, 20},
        {2, "1001 1 2 3 45.5 6.5 10 20 30", {1, 2, 3}, 45.5, 6.5},
        {3, "1 2 3 45.5 6.5 1 20.0 10.0 0.0 45.0", {1, 2, 3}, 45.5, 6.5},
        {4, "77 -1 -2 -3 5 0.5 10 20 30 40", {-1, -2, -3}, 5, 0.5},
        {5, "77 0.5 0 1.25 5 0.5 10 20 30 40", {0.5, 0, 1.25}, 5, 0.5},
        {6, "77 1 0 0 5 0.5 10 20 30 40", {1, 0, 0}, 5, 0.5},
        {7, "1 1 0 12 3 1 0.84 20 0.1 0.05", {1, 1, 0}, 12, 3},
        {8, "2 0 0 1.25 0.01", {2, 0, 0}, 1.25, 0.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto data = read(c.code, "\n" + c.line + "\n   \n");
        ASSERT_EQ(data.reflections.size(), 1u);
        EXPECT_EQ(data.reflections[0].line, 2);
        EXPECT_EQ(data.reflections[0].hkl, c.hkl);
        EXPECT_DOUBLE_EQ(data.reflections[0].intensity, c.intensity);
        EXPECT_DOUBLE_EQ(data.reflections[0].sigma, c.sigma);
        EXPECT_EQ(data.lines_read, 1);
    }
}

TEST(ReadReflections, FreeFormatLinesThatCannotBeUsedAreRejectedWithTheirReason) {
    struct Case {
        int code;
        std::string line;
        std::string reason;
    };
    const Case cases[] = {
        {1, "1 2 3 45.5", "5 columns expected (h, k, l, Int, Sigma (Free Format)), 4 found"},
        {1, "1 2 3.0 45.5 1", "column 3 (l) is not an integer: \"3.0\""},
        {4, "77 1 2 3 5 x 1 1 1 1", "column 6 (Sigma) is not a number: \"x\""},
        {2, "1001 1 2 3 45.5 6.5 10 20 nan", "column 9 (Phi) is not a number: \"nan\""},
        {1, "1,2,3 4 5 6 7", "column 1 (h) is not an integer: \"1,2,3\""},
        {1, "1 2 3 1e999 1", "column 4 (Int) is too large: \"1e999\""},
        {1, "1 2 3 4 1e-401", "column 5 (Sigma) is too small: \"1e-401\""},
        {1, "1 2 3 0.0001e-320 1", "column 4 (Int) is too small: \"0.0001e-320\""},
        {1, "1 2 3 1000e306 1", "column 4 (Int) is too large: \"1000e306\""},
        {1, "1 -131072 3 4 5", "column 2 (k) is an index out of range (|k| > 131071): \"-131072\""},
        {4, "77 1 2 99999999999999999999 5 1 1 1 1 1",
         "column 4 (l) is an index out of range (|l| > 131071): \"99999999999999999999\""},
        {5, "7 0.5 x 1 5 0.5 10 20 30 40", "column 3 (k) is not a number: \"x\""},
        // A '#' begins a comment only at the start of a line.
        {1, "1 # 3 4 5", "column 2 (k) is not an integer: \"#\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto data = read(c.code, "\n" + c.line + "\n");
        ASSERT_EQ(data.rejected.size(), 1u);
        EXPECT_EQ(data.rejected[0].line, 2);
        EXPECT_EQ(data.rejected[0].reason, c.reason);
        EXPECT_EQ(data.rejected[0].text, c.line);
        EXPECT_EQ(data.lines_read, 1);
    }
}

// The usual columns are read by integer arithmetic: the value must be the correctly rounded
// one, bit for bit, as the general rules (from_chars) give, in both layouts, signed zeros too.
TEST(ReadReflections, UsualColumnsReadAsTheGeneralRulesDo) {
    std::mt19937_64 random(7);
    std::vector<std::string> numbers = {
        "-0.0",     "-0",        "0.", ".5", "-.25", "123456789012345", "0.000000000000001",
        "99999.99", "-99999.99", "1.5"};
    for (int i = 0; i < 20000; ++i) {
        const int digits = 1 + static_cast<int>(random() % 15);
        std::string t = random() % 2 ? "-" : "";
        const int point = static_cast<int>(random() % (digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point && d > 0)
                t += '.';
            t += static_cast<char>('0' + random() % 10);
        }
        numbers.push_back(t);
    }
    for (const std::string& t : numbers) {
        SCOPED_TRACE(t);
        double expected = 0;
        std::from_chars(t.data(), t.data() + t.size(), expected);
        const auto free = read(1, "1 2 3 " + t + " 1\n");
        ASSERT_EQ(free.reflections.size(), 1u);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(free.reflections[0].intensity),
                  std::bit_cast<std::uint64_t>(expected));
    }
    // The fixed layout's usual line: F8.2 with the point in place, a batch or none.
    for (int i = 0; i < 20000; ++i) {
        char line[64];
        const double f =
            static_cast<double>(static_cast<std::int64_t>(random() % 1999999) - 999999) / 100;
        std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f%s", i % 9 - 4, 1, 2, f, 1.25,
                      i % 2 ? "  17" : "");
        SCOPED_TRACE(line);
        double expected = 0;
        const std::string field = std::string(line + 12, 8);
        const auto first = field.find_first_not_of(' ');
        std::from_chars(field.data() + first, field.data() + field.size(), expected);
        const auto fixed = read(0, std::string(line) + "\n");
        ASSERT_EQ(fixed.reflections.size(), 1u);
        EXPECT_EQ(fixed.reflections[0].intensity, expected == 0 ? 0.0 : expected);
        EXPECT_EQ(fixed.reflections[0].batch, i % 2 ? 17 : 0);
    }
    // Fields a little off the usual form: the general rules' values, or their rejection.
    struct Odd {
        std::string line;
        bool read;
        double h, k, intensity, sigma;
    };
    const Odd odd[] = {
        {"  -1  -0   3   -0.50    1.20", true, -1, 0, -0.5, 1.2},
        {"   1   0   3     -41    1.20", true, 1, 0, -0.41, 1.2}, // implied decimals
        {"   1   0   31234.5      1.20", true, 1, 0, 1234.5, 1.2},
        {"   1   0   3  +12.50    1.20", true, 1, 0, 12.5, 1.2},
        {"   1   0   3-9999.99   -1.20", true, 1, 0, -9999.99, -1.2},
        {"   1   0   399999.99    0.01", true, 1, 0, 99999.99, 0.01},
        {"  1-   0   3   12.50    1.20", false, 0, 0, 0, 0},
        {"   1 - 2   3   12.50    1.20", true, 1, -2, 12.5, 1.2}, // blanks are ignored
        {"   1   0   3  --2.50    1.20", false, 0, 0, 0, 0},
        {"   1   0   3   1x.50    1.20", false, 0, 0, 0, 0},
    };
    for (const Odd& c : odd) {
        SCOPED_TRACE(c.line);
        const auto data = read(0, c.line + "\n");
        ASSERT_EQ(data.reflections.size(), c.read ? 1u : 0u);
        if (!c.read)
            continue;
        const Reflection& r = data.reflections[0];
        EXPECT_EQ(r.hkl[0], c.h);
        EXPECT_EQ(r.hkl[1], c.k);
        EXPECT_EQ(r.intensity, c.intensity);
        EXPECT_EQ(r.sigma, c.sigma);
    }
}

// The usual lines read sixteen bytes at a time give what a line at a time gives, and stop at
// the same line: lines of the usual form with a character here and there changed (a blank, a
// sign, a point, a digit, a letter), of 28 or 32 columns, now and then a CR LF or the end line.
TEST(ReadReflections, UsualLinesInBatchesAsOneAtATime) {
    if (!has_ssse3())
        GTEST_SKIP() << "no SSSE3 on this processor";
    std::mt19937_64 random(5);
    std::string text;
    for (int i = 0; i < 200000; ++i) {
        char line[64];
        const auto value = [&](int range) {
            return static_cast<int>(random() % (2 * range + 1)) - range;
        };
        std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f", value(999), value(99), value(9),
                      value(999999) / 100.0, static_cast<int>(random() % 100000) / 100.0);
        std::string l(line, 28);
        if (random() % 2)
            l += random() % 4 ? "   1" : "  -7";
        if (random() % 5 == 0) {
            static const char changes[] = " -.0123456789x+\t";
            l[random() % l.size()] = changes[random() % (sizeof changes - 1)];
        }
        // Now and then a line just off the form, or just on it.
        static const char* const edges[] = {
            "   0   0   0    0.00    0.00",     "   1   2   3     .50    1.20",
            "   1   2   3    -.50    1.20",     "   1   2   3    0.50     .20",
            "  -0   0   1   -0.00    1.00",     "   1   2   3    1.50    1.20  -0",
            "   1   2   3    1.50    1.20   -", "   1   2   3-9999.99    1.20",
            "-999-999-999 -999.99 9999.99",     "   1   2   3    1.5-    1.20",
            "   1   2   3    1.50    1.2 ",     "   1   2  -    1.50    1.20",
            "9999   2   3    1.50    1.20",     "   1   2   3   1.500    1.20",
            "   1   2   3  - 1.50    1.20",     "   1   2   3    1.50    1.20  1 "};
        if (random() % 100 == 0)
            l = edges[random() % std::size(edges)];
        text += l;
        text += random() % 300 == 0 ? "\r\n" : "\n";
    }
    std::size_t pos = 0, lines = 0, stops = 0;
    UsualLine plain[7], quick[7];
    while (pos < text.size()) {
        std::size_t plain_count = 0, quick_count = 0;
        const std::size_t plain_pos =
            usual_line_batch_plain(text.data(), text.size(), pos, plain, 7, plain_count);
        const std::size_t quick_pos =
            usual_line_batch_ssse3(text.data(), text.size(), pos, quick, 7, quick_count);
        ASSERT_EQ(quick_pos, plain_pos) << text.substr(pos, 40);
        ASSERT_EQ(quick_count, plain_count);
        for (std::size_t i = 0; i < plain_count; ++i) {
            const UsualLine &a = plain[i], &b = quick[i];
            ASSERT_TRUE(a.h == b.h && a.k == b.k && a.l == b.l && a.intensity == b.intensity &&
                        a.sigma == b.sigma && a.batch == b.batch)
                << text.substr(pos, 40);
        }
        lines += plain_count;
        pos = plain_pos;
        if (plain_count < 7) {
            // Past the line that stopped them.
            ++stops;
            const std::size_t end = text.find('\n', pos);
            pos = end == std::string::npos ? text.size() : end + 1;
        }
    }
    // Most lines read, and many a stop.
    EXPECT_GT(lines, 150000u);
    EXPECT_GT(stops, 10000u);
}

// A reflection as the result files quote it: the usual values written straight, the same text
// as the general way (indices I5 with a blank before a fifth character, values F14.4 with a
// blank before a fifteenth, no sign on a value that rounds to zero).
TEST(ReflectionText, QuotesAsTheGeneralFormatDoes) {
    auto column = [](double v) {
        const std::string fixed = format_fixed(v, 14, 4);
        if (fixed.find('*') != std::string::npos) {
            char buf[64];
            const auto end =
                std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 6);
            const std::string s(buf, end.ptr);
            return std::string(s.size() < 14 ? 14 - s.size() : 1, ' ') + s;
        }
        return fixed.front() == ' ' ? fixed : ' ' + fixed;
    };
    auto index = [](double v) {
        const std::string s = std::to_string(std::lround(v));
        return std::string(s.size() < 5 ? 5 - s.size() : 1, ' ') + s;
    };
    std::vector<double> values = {0.0,       -0.0,    0.5,      -0.5,     1e-5,
                                  -1e-5,     0.03125, -0.03125, 99999.99, -99999.99,
                                  9999999.9, 1e7,     -1e7,     123.4567, 123.45678,
                                  0.1 * 3,   1e300,   3e-300,   -9999999, 12.5 * 0.37};
    std::mt19937_64 random(11);
    for (int i = 0; i < 20000; ++i)
        values.push_back(
            static_cast<double>(static_cast<std::int64_t>(random() % 20000001) - 10000000) /
            (i % 3 == 0   ? 100
             : i % 3 == 1 ? 10000
                          : 7));
    const double indices[] = {0, -1, 7, 999, -999, 1000, -1000, 99999, 131071, 2.5, -2.5};
    for (std::size_t i = 0; i < values.size(); ++i) {
        Reflection r;
        r.hkl = {indices[i % 11], indices[(i + 3) % 11], indices[(i + 7) % 11]};
        r.intensity = values[i];
        r.sigma = values[(i * 7 + 1) % values.size()];
        SCOPED_TRACE(std::to_string(r.intensity) + " " + std::to_string(r.sigma));
        EXPECT_EQ(reflection_text(r, true), index(r.hkl[0]) + index(r.hkl[1]) + index(r.hkl[2]) +
                                                column(r.intensity) + column(r.sigma));
    }
}

// A file is read in blocks, on two cores: lines, line ends (a CRLF may straddle two blocks),
// a byte order mark, a line longer than a block and the end line of the fixed layout
// anywhere read as the same text in memory does, line by line, whether the file is plain or
// compressed with gzip (in one member or several).
TEST(ReadReflections, AFileReadsInBlocksAsTheSameTextInMemory) {
    ScratchDir dir;
    std::string text = "\xEF\xBB\xBF";
    const char* const ends[] = {"\n", "\r\n", "\r"};
    for (int i = 0; i < 120000; ++i)
        text += std::to_string(i % 7) + " 2 3 " + std::to_string(i) + " 1.5" +
                ends[i % 3 == 0    ? 1
                     : i % 11 == 0 ? 2
                                   : 0];
    text += "1 2 3 4 " + std::string(5 << 20, '5') + "\n"; // longer than a block
    text += "x 2 3 4 5";                                   // no line end
    std::string fixed;
    for (int i = 0; i < 400000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f%4d\n", i % 13 - 6, i % 5, i % 3 + 1,
                      i * 0.25, 1.5, i % 100);
        fixed += i % 1000 == 7 ? "   1   2   x   12.50    1.20\n" : line;
    }
    fixed.replace(fixed.find("\n", fixed.size() * 7 / 10) + 1, 0, "   0   0   0    0.00    0.00\n");
    struct Case {
        int code;
        const std::string& text;
    };
    const Case cases[] = {{0, text}, {1, text}, {0, fixed}};
    auto gzip = [&](const std::string& name, const std::string& data, int members) {
        gzFile out = gzopen((dir.path() / name).c_str(), "wb");
        std::size_t at = 0;
        for (int m = 0; m < members; ++m) {
            const std::size_t n = m + 1 == members ? data.size() - at : data.size() / members;
            gzwrite(out, data.data() + at, static_cast<unsigned>(n));
            at += n;
            if (m + 1 < members) {
                gzclose(out);
                out = gzopen((dir.path() / name).c_str(), "ab");
            }
        }
        gzclose(out);
    };
    for (const auto& c : cases) {
        dir.write("d.hkl", c.text);
        gzip("one.gz", c.text, 1);
        gzip("three.gz", c.text, 3);
        const auto memory = read_reflections(std::string_view(c.text), *layout_for(c.code));
        for (const char* name : {"d.hkl", "one.gz", "three.gz"}) {
            SCOPED_TRACE(std::string(name) + " as HKL_T " + std::to_string(c.code));
            std::string error;
            std::vector<int> percents;
            const auto file =
                read_reflection_file((dir.path() / name).string(), *layout_for(c.code), error,
                                     [&](int percent) { percents.push_back(percent); });
            ASSERT_TRUE(file.has_value()) << error;
            // Progress through the file, compressed or not, rising to the whole.
            EXPECT_GE(percents.size(), 5u);
            EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()) &&
                        std::adjacent_find(percents.begin(), percents.end()) == percents.end());
            EXPECT_EQ(percents.empty() ? 0 : percents.back(), 100);
            ASSERT_EQ(file->reflections.size(), memory.reflections.size());
            ASSERT_EQ(file->rejected.size(), memory.rejected.size());
            EXPECT_EQ(file->lines_read, memory.lines_read);
            EXPECT_EQ(file->end_line, memory.end_line);
            EXPECT_EQ(file->lines_after_end, memory.lines_after_end);
            EXPECT_EQ(file->may_be_cut_short, memory.may_be_cut_short);
            for (std::size_t i = 0; i < memory.reflections.size(); ++i) {
                ASSERT_EQ(file->reflections[i].line, memory.reflections[i].line);
                ASSERT_EQ(file->reflections[i].hkl, memory.reflections[i].hkl);
                ASSERT_EQ(file->reflections[i].intensity, memory.reflections[i].intensity);
                ASSERT_EQ(file->reflections[i].batch, memory.reflections[i].batch);
            }
            for (std::size_t i = 0; i < memory.rejected.size(); ++i) {
                EXPECT_EQ(file->rejected[i].line, memory.rejected[i].line);
                EXPECT_EQ(file->rejected[i].reason, memory.rejected[i].reason);
                EXPECT_EQ(file->rejected[i].text, memory.rejected[i].text);
            }
        }
    }
    std::string error;
    EXPECT_FALSE(read_reflection_file((dir.path() / "none.hkl").string(), *layout_for(1), error));
    EXPECT_EQ(error, "not found");
}

// A file written to while it is read (here as soon as reading has begun) is not taken: the
// two passes would not have read the same file.
TEST(ReadReflections, AFileThatChangesWhileItIsReadIsNotTaken) {
    ScratchDir dir;
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += std::to_string(i) + " 0 0 1.5 0.5\n";
    dir.write("d.hkl", text);
    std::string error;
    bool appended = false;
    const auto data =
        read_reflection_file((dir.path() / "d.hkl").string(), *layout_for(1), error, [&](int) {
            if (!std::exchange(appended, true))
                std::ofstream(dir.path() / "d.hkl", std::ios::app) << "1 0 0 2.5 0.5\n";
        });
    EXPECT_TRUE(appended);
    EXPECT_FALSE(data.has_value());
    EXPECT_EQ(error, "changed while it was read; run again once it is written");
}

// NUL bytes after good lines stop the read where they begin, in the reading for the passes
// (a sink) as in the reading whole, and however the text comes; what follows is neither read
// nor held: 400 MB of NULs (a sparse file, on no disk) would otherwise be held as one line.
TEST(ReadReflections, NulBytesAfterGoodLinesStopTheReadWhereTheyBegin) {
    ScratchDir dir;
    std::string lines;
    for (int i = 0; i < 20000; ++i)
        lines += "   1   0   0   10.00    1.00\n";
    dir.write("plain.hkl", lines);
    fs::resize_file(dir.path() / "plain.hkl", lines.size() + (std::uintmax_t{400} << 20));
    const fs::path gz = dir.path() / "packed.hkl.gz";
    gzFile out = gzopen(gz.c_str(), "wb");
    const std::string packed = lines + std::string(std::size_t{1} << 20, '\0');
    gzwrite(out, packed.data(), static_cast<unsigned>(packed.size()));
    gzclose(out);
    // UTF-16 little-endian: "1 0 0 5 1\n", then the character U+0000.
    std::string wide = "\xFF\xFE";
    for (char c : std::string_view("1 0 0 5 1\n\0", 11)) {
        wide += c;
        wide += '\0';
    }
    dir.write("wide.hkl", wide);

    const std::string at_end_of_lines = std::to_string(lines.size() + 1);
    struct Case {
        std::string file;
        bool sink;
        std::string error;
    };
    const Case cases[] = {
        {"plain.hkl", false, "the first at byte " + at_end_of_lines},
        {"plain.hkl", true, "the first at byte " + at_end_of_lines},
        {"packed.hkl.gz", true,
         "the first at byte " + at_end_of_lines + " of the text it inflates to"},
        {"wide.hkl", false, "the first at byte 11 of its text converted from UTF-16"},
    };
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (c.sink ? " to a sink" : ""));
        std::string error;
        int reflections = 0;
        const BlockSink sink = [&](ReflectionData& block) {
            reflections += static_cast<int>(block.reflections.size());
            block.reflections.clear();
        };
        const auto data = read_reflection_file((dir.path() / c.file).string(), *layout_for(0),
                                               error, {}, c.sink ? sink : BlockSink());
        EXPECT_FALSE(data.has_value());
        EXPECT_EQ(error, "is not a text file: it holds NUL bytes, " + c.error);
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024) << "kB more at the peak";
}

// A compressed file that ends early or whose data are damaged is not read in part.
TEST(ReadReflections, ADamagedCompressedFileFailsWithItsReason) {
    ScratchDir dir;
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += std::to_string(i) + " 0 0 " + std::to_string(i % 977) + ".5 1.5\n";
    const fs::path gz = dir.path() / "d.hkl.gz";
    gzFile out = gzopen(gz.c_str(), "wb");
    gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
    gzclose(out);
    const std::string whole = dir.read("d.hkl.gz");
    struct Case {
        std::string bytes;
        std::string error;
    };
    std::string damaged = whole;
    for (std::size_t i = whole.size() / 3; i < whole.size() / 3 + 64; ++i)
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    const Case cases[] = {
        {whole.substr(0, whole.size() / 2),
         "cannot be read: the compressed file ends before its data do"},
        {damaged, "cannot be read: the compressed data are damaged"},
    };
    for (const auto& c : cases) {
        dir.write("d.hkl.gz", c.bytes);
        std::string error;
        EXPECT_FALSE(read_reflection_file(gz.string(), *layout_for(1), error));
        EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
}

// A UTF-16 file with its byte order mark reads as the same text in UTF-8, in either byte
// order, characters beyond 16 bits and the mark itself included.
TEST(ReadReflections, AUtf16FileReadsAsItsText) {
    ScratchDir dir;
    std::string text;
    for (int i = 1; i <= 3000; ++i)
        text += std::to_string(i % 9 + 1) + " 2 3 " + std::to_string(i) + ".5 1.5\r\n";
    text += "1 2 \xC3\xA9 4 5\n\xF0\x9D\x84\x9E 2 3 4 5\n";
    // UTF-8 to UTF-16 by hand: the test needs no converter of its own to trust.
    std::u16string wide;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        cp = more == 3 ? c & 0x07 : more == 2 ? c & 0x0F : more == 1 ? c & 0x1F : c;
        for (++i; more > 0; --more, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        if (cp >= 0x10000) {
            wide += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<char16_t>(cp);
        }
    }
    const auto expected = read_reflections(std::string_view(text), *layout_for(1));
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "LE" : "BE");
        std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
        for (char16_t u : wide) {
            const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
            bytes += little ? std::string{lo, hi} : std::string{hi, lo};
        }
        dir.write("wide.hkl", bytes);
        std::string error;
        const auto data =
            read_reflection_file((dir.path() / "wide.hkl").string(), *layout_for(1), error);
        ASSERT_TRUE(data.has_value()) << error;
        ASSERT_EQ(data->reflections.size(), expected.reflections.size());
        EXPECT_EQ(data->reflections.back().intensity, 3000.5);
        EXPECT_EQ(data->reflections.back().line, 3000);
        ASSERT_EQ(data->rejected.size(), 2u);
        EXPECT_EQ(data->rejected[0].text, "1 2 \xC3\xA9 4 5");
        EXPECT_EQ(data->rejected[1].text, "\xF0\x9D\x84\x9E 2 3 4 5");
        EXPECT_EQ(data->rejected[1].line, 3002);
    }
}

// A field that does not read is quoted in UTF-8 whatever the file's encoding, and a fixed
// column that ends inside a UTF-8 character is quoted with the whole character.
TEST(ReadReflections, RejectionReasonsQuoteTheFieldAsUtf8) {
    struct Case {
        int code;
        std::string line;
        std::string reason;
    };
    const Case cases[] = {
        {0, "   \xC3\xA9   2   3   12.50    1.20",
         "h in columns 1-4 is not an integer: \"   \xC3\xA9\""},
        {0, "   1  \xE2\x82\xAC   3   12.50    1.20",
         "k in columns 5-8 is not an integer: \"  \xE2\x82\xAC\""},
        {0, "   1   2   3   12.50  1.2\xB0",
         "sigma(F^2) in columns 21-28 is not a number: \"  1.2\xC2\xB0\""},
        {1, "1 2 \xE9 4 5", "column 3 (l) is not an integer: \"\xC3\xA9\""},
        {1, "1 2 \xC3\xA9 4 5", "column 3 (l) is not an integer: \"\xC3\xA9\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto data = read(c.code, c.line + "\n");
        ASSERT_EQ(data.rejected.size(), 1u);
        EXPECT_EQ(data.rejected[0].reason, c.reason);
    }
}

// The result files quote reflections in columns read back by blanks: a value that fills its
// column exactly still has a blank before it.
// I/sigma of an absence with two decimals: one that rounds to zero has no sign, whichever side
// of zero it came from, in the reason that NAME.rej gives of either reduction and either
// kind of indices.
TEST(ReflectionText, AnAbsencesIOverSigmaThatRoundsToZeroHasNoSign) {
    const struct {
        double intensity, sigma;
        std::string ratio;
    } cases[] = {
        {-0.001, 1, "0.00"},  {-0.0049, 1, "0.00"},
        {-0.0, 1, "0.00"},    {0.001, 1, "0.00"},
        {-0.006, 1, "-0.01"}, {-50, 2, "-25.00"},
        {50, 2, "25.00"},     {1e22, 1, "1" + std::string(22, '0') + ".00"},
    };
    for (bool integer : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.ratio);
            const Reflection x{7, 0, {0, 1, 0}, c.intensity, c.sigma};
            const RejectedLine r = absence_rejection(x, integer);
            EXPECT_EQ(r.reason, "systematically absent, I/sigma = " + c.ratio);
            std::string written;
            append_absence_text(x, integer, written);
            EXPECT_EQ(written, r.reason + " | " + r.text);
        }
}

TEST(ReflectionText, KeepsABlankBetweenColumnsAndReadsBack) {
    struct Case {
        std::array<double, 3> hkl;
        double intensity, sigma;
        bool integer;
    };
    const Case cases[] = {
        {{1, 2, 3}, 999999999.5, 1, true},          {{1, 2, 3}, 1e9, 12345678.25, true},
        {{1, 2, 3}, -9999999.5, -12345678.5, true}, {{-99999, 99999, 3}, 1, 1, true},
        {{12345.5, -1234.5, 9999.25}, 1, 1, false}, {{-12345.5, 1, 2}, 99999999.5, 1, false},
    };
    for (const auto& c : cases) {
        Reflection r;
        r.hkl = c.hkl;
        r.intensity = c.intensity;
        r.sigma = c.sigma;
        const std::string text = reflection_text(r, c.integer);
        SCOPED_TRACE(text);
        const std::string line = c.integer ? text : "1 " + text + " 0 0 0 0";
        const auto back = read(c.integer ? 1 : 5, line + "\n");
        ASSERT_EQ(back.reflections.size(), 1u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(back.reflections[0].hkl[i], c.hkl[i], 1e-4);
        EXPECT_NEAR(back.reflections[0].intensity, c.intensity, 1e-4 * std::fabs(c.intensity));
        EXPECT_NEAR(back.reflections[0].sigma, c.sigma, 1e-4 * std::fabs(c.sigma));
    }
}

TEST(ApplyJob, TransformsIndicesAndScalesIntensitiesAndSigmas) {
    JobParams p;
    p.transf_ind = true;
    p.transhkl = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}}; // rows give the new h, k, l
    p.scale_given = true;
    p.scal_fact = 0.5f;
    auto data = read(1, "1 2 3 100 10\n-4 0 7 -8 2\n");
    apply_job(p, *layout_for(1), data);
    ASSERT_EQ(data.reflections.size(), 2u);
    EXPECT_EQ(data.reflections[0].hkl, (std::array<double, 3>{2, 1, -3}));
    EXPECT_DOUBLE_EQ(data.reflections[0].intensity, 50);
    EXPECT_DOUBLE_EQ(data.reflections[0].sigma, 5);
    EXPECT_EQ(data.reflections[1].hkl, (std::array<double, 3>{0, -4, -7}));
    EXPECT_DOUBLE_EQ(data.reflections[1].intensity, -4);

    // A scale factor not given leaves the values; a negative one keeps sigmas positive.
    p.transf_ind = false;
    p.scale_given = false;
    data = read(1, "1 2 3 100 10\n");
    apply_job(p, *layout_for(1), data);
    EXPECT_DOUBLE_EQ(data.reflections[0].intensity, 100);
    p.scale_given = true;
    p.scal_fact = -2;
    apply_job(p, *layout_for(1), data);
    EXPECT_DOUBLE_EQ(data.reflections[0].intensity, -200);
    EXPECT_DOUBLE_EQ(data.reflections[0].sigma, 20);
}

TEST(ApplyJob, IndicesThatAreNoLongerWholeAreRejectedInIntegerLayouts) {
    JobParams p;
    p.transf_ind = true;
    p.transhkl = {{{0.5f, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    auto data = read(1, "2 0 0 1 1\n1 0 0 1 1\n4 1 1 1 1\n");
    apply_job(p, *layout_for(1), data);
    ASSERT_EQ(data.reflections.size(), 2u);
    EXPECT_EQ(data.reflections[1].hkl, (std::array<double, 3>{2, 1, 1}));
    ASSERT_EQ(data.rejected.size(), 1u);
    EXPECT_EQ(data.rejected[0].line, 2);
    EXPECT_NE(data.rejected[0].reason.find("not whole"), std::string::npos);

    data = read(5, "1 1 0 0 1 1 0 0 0 0\n");
    apply_job(p, *layout_for(5), data);
    ASSERT_EQ(data.reflections.size(), 1u);
    EXPECT_EQ(data.reflections[0].hkl, (std::array<double, 3>{0.5, 0, 0}));
}

TEST(Komavil, RunsTheExampleJobEndToEnd) {
    ScratchDir dir;
    // The example's reflections with an unreadable line 8, so that a rejection shows too.
    fs::copy_file(fs::path(EXAMPLES_DIR) / "twinned.kvl", dir.path() / "twinned.kvl");
    fs::copy_file(fs::path(GOLDEN_DIR) / "twinned-with-a-bad-line.hkl", dir.path() / "twinned.hkl");
    const Outcome o = run_komavil(dir.path(), {"twinned"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("reflections read"), std::string::npos);

    const auto out = dir.read("twinned.out");
    for (const char* text :
         {"Twinned sample test", "Merohedral twin", "P 3 2 1 (No. 150", "Laue class:          -3m",
          "Resolution shells", " overall ", "Time per stage", "Twin law", "a twin law",
          "P 6 2 2 (P 6 2 2): contains the crystal's operations and every law"})
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;

    const auto rejected = lines_of(dir.read("twinned.rej"));
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].rfind("line 8: l in columns 9-12 is not an integer", 0), 0u)
        << rejected[0];
    EXPECT_NE(out.find("Read:     559"), std::string::npos) << out;

    // The example is twinned by (-h, -k, l) with a fraction of 0.25.
    const auto yeates = out.find("alpha = 1/2 - <H> = ");
    ASSERT_NE(yeates, std::string::npos) << out;
    EXPECT_NEAR(std::stod(out.substr(yeates + 20, 6)), 0.25, 0.05) << out;
    EXPECT_NE(dir.read("twinned.cif").find("_komavil_twin_fraction_estimated          0.2"),
              std::string::npos);

    // The merged reflections read back as HKL_T 1, each with its number of observations.
    std::istringstream merged(dir.read("twinned.int"));
    const auto back = read_reflections(merged, *layout_for(1));
    EXPECT_TRUE(back.rejected.empty());
    ASSERT_FALSE(back.reflections.empty());
    int observations = 0;
    const auto lines = lines_of(dir.read("twinned.int"));
    EXPECT_EQ(lines.front() + "\n", int_header("twinned"));
    for (std::size_t i = 1; i < lines.size(); ++i)
        observations += std::stoi(lines[i].substr(lines[i].find_last_of(' ') + 1));
    EXPECT_EQ(observations, 558);
    EXPECT_TRUE(fs::exists(dir.path() / "twinned.cif"));
}

TEST(Komavil, WritesTheTransformedAndScaledReflectionsUnderTheOutputName) {
    ScratchDir dir;
    dir.write("data.hkl", "   1   2   3  100.00   10.00\n   0   0   0    0.00    0.00\n");
    dir.write("job.kvl", job("data.hkl", 0,
                             "TRANSF       0.0000      1.0000      0.0000      1.0000      0.0000"
                             "      0.0000      0.0000      0.0000     -1.0000\n"
                             "SCALE    2.000    \nNFRDL\n"));
    const Outcome o = run_komavil(dir.path(), {"job"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(dir.read("result.int"),
              int_header("result") + "    2    1   -3      200.0000       20.0000    1\n");
    EXPECT_EQ(dir.read("result.rej"), "");
    EXPECT_TRUE(fs::exists(dir.path() / "result.out"));
    EXPECT_FALSE(fs::exists(dir.path() / "job.out"));
}

TEST(Komavil, FailsClearlyWithoutItsInputs) {
    ScratchDir dir;
    Outcome o = run_komavil(dir.path(), {"absent"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("\"absent.kvl\" not found"), std::string::npos) << o.err;

    // A job file that is no file is refused with what it is, not waited on.
    ASSERT_EQ(mkfifo((dir.path() / "pipe.kvl").c_str(), 0644), 0);
    o = run_komavil(dir.path(), {"pipe"});
    EXPECT_EQ(o.status, 1);
    // Each line of the reader's message as komavil's own: what, then which file and why.
    EXPECT_NE(o.err.find("komavil: Open procedure was impossible for the Input Komavil File!\n"
                         "komavil: " +
                         (fs::canonical(dir.path()) / "pipe.kvl").string() +
                         ": it is a pipe (FIFO), not a file\n"),
              std::string::npos)
        << o.err;

    dir.write("job.kvl", job("missing.hkl", 1));
    o = run_komavil(dir.path(), {"job"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("\"missing.hkl\" not found"), std::string::npos) << o.err;

    dir.write("job.kvl", job("", 1));
    o = run_komavil(dir.path(), {"job"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("no reflection file"), std::string::npos) << o.err;

    EXPECT_EQ(run_komavil(dir.path(), {}).status, 2);
    EXPECT_EQ(run_komavil(dir.path(), {"a", "b"}).status, 2);
}

// Merging needs the space group and the cell: without them the run stops, and the listing
// says why with the forms a space group may take.
TEST(Komavil, FailsWithoutAUsableSpaceGroupOrCell) {
    ScratchDir dir;
    dir.write("d.hkl", "1 0 0 5 1\n");
    struct Case {
        std::string symmetry;
        std::string message;
    };
    const std::string cell =
        "CELL    10.000000   10.000000   10.000000     90.0000     90.0000     90.0000\n";
    const Case cases[] = {
        {cell, "the job gives no space group (SPGR)"},
        {"SPGR P 21/c\n", "the job gives no cell (CELL)"},
        {cell + "SPGR P 7 q\n", "the space group \"P 7 q\" is not known"},
        {"CELL    10.000000   10.000000   10.000000     90.0000    200.0000     90.0000\n"
         "SPGR P 1\n",
         "the cell is not a cell"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symmetry);
        dir.write("job.kvl", job("d.hkl", 1, "", c.symmetry));
        const Outcome o = run_komavil(dir.path(), {"job"});
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        const std::string listing = dir.read("result.out");
        EXPECT_NE(listing.find("The reduction failed: " + c.message), std::string::npos) << listing;
        if (c.message.find("not known") != std::string::npos) {
            EXPECT_NE(listing.find("\"P2(1)/c\""), std::string::npos) << listing;
        }
    }
}

// Absences and observations without a positive sigma are left out of the merge and listed
// with their reason, in the order of the file.
TEST(Komavil, AbsencesAndSigmasNotPositiveGoToTheRejectionFile) {
    ScratchDir dir;
    dir.write("d.hkl", "0 1 0 50 2\n" // 0k0, k odd: absent in P 21/c
                       "1 1 1 80 0\n" // no sigma
                       "1 1 1 100 10\n"
                       "-1 -1 -1 90 10\n" // the Friedel mate, merged
                       "0 2 0 -4 2\n");
    dir.write("job.kvl",
              job("d.hkl", 1, "",
                  "CELL     5.000000    6.000000    7.000000     90.0000    100.0000     90.0000\n"
                  "SPGR P21/c\n"));
    const Outcome o = run_komavil(dir.path(), {"job"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto rejected = lines_of(dir.read("result.rej"));
    ASSERT_EQ(rejected.size(), 2u);
    EXPECT_EQ(rejected[0], "line 1: systematically absent, I/sigma = 25.00 |     0    1    0"
                           "       50.0000        2.0000");
    EXPECT_EQ(rejected[1].rfind("line 2: sigma is not positive: 0.0000 |", 0), 0u) << rejected[1];
    const auto merged = lines_of(dir.read("result.int"));
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[2], "    1    1    1       95.2632        7.0711    2");
    const std::string listing = dir.read("result.out");
    EXPECT_NE(listing.find("Systematically absent: 1"), std::string::npos) << listing;
    EXPECT_NE(listing.find("With I > 3 sigma:      1"), std::string::npos) << listing;
}

// Flipping ratios are no intensities: a job for them needs no space group or cell, and a
// reflection and its Friedel mate stay apart (the field breaks the symmetry).
TEST(Komavil, FlippingRatiosNeedNoSymmetryAndKeepEquivalentsApart) {
    ScratchDir dir;
    dir.write("d.hkl", "1 0 0 1.25 0.01\n-1 0 0 1.5 0.02\n");
    dir.write("job.kvl", job("d.hkl", 8, "", ""));
    const Outcome o = run_komavil(dir.path(), {"job"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(dir.read("result.int"), "   -1    0    0        1.5000        0.0200    1\n"
                                      "    1    0    0        1.2500        0.0100    1\n");
    EXPECT_FALSE(fs::exists(dir.path() / "result.cif"));
}

// The intensity, rejection and CIF files of a dozen reflections, worked by hand (see the
// README beside them).
TEST(Komavil, WritesTheGoldenFilesOfADozenReflections) {
    ScratchDir dir;
    const fs::path golden = fs::path(GOLDEN_DIR);
    for (const char* name : {"small.kvl", "small.hkl"})
        fs::copy_file(golden / name, dir.path() / name);
    const Outcome o = run_komavil(dir.path(), {"small"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(dir.read("small.int"), slurp(golden / "small.int.expected"));
    EXPECT_EQ(dir.read("small.rej"), slurp(golden / "small.rej.expected"));
    std::string cif = slurp(golden / "small.cif.expected");
    for (std::size_t at; (at = cif.find("@VERSION@")) != std::string::npos;)
        cif.replace(at, 9, KOMAVIL_VERSION);
    EXPECT_EQ(dir.read("small.cif"), cif);
}

// The front end shows the listing after every run: after a failure it must tell of that
// failure, not show an earlier run's results.
TEST(Komavil, AFailedRunReplacesEarlierResultsWithItsReason) {
    ScratchDir dir;
    dir.write("data.hkl", "   1   2   3  100.00   10.00\n   0   0   0    0.00    0.00\n");
    dir.write("job.kvl", job("data.hkl", 0));
    ASSERT_EQ(run_komavil(dir.path(), {"job"}).status, 0);
    ASSERT_TRUE(fs::exists(dir.path() / "result.cif"));

    dir.write("job.kvl", job("missing.hkl", 0));
    const Outcome o = run_komavil(dir.path(), {"job"});
    EXPECT_EQ(o.status, 1);
    const std::string listing = dir.read("result.out");
    EXPECT_NE(listing.find("The reduction failed: reflection file \"missing.hkl\" not found"),
              std::string::npos)
        << listing;
    for (const char* name : {"result.int", "result.rej", "result.cif"})
        EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
}

// What cannot be read as a reflection file stops the run with the system's reason, in the
// messages and the listing: a folder, a pipe, a device, a file whose mode forbids reading
// (refused by the mode bits, so also to root), data with NUL bytes.
TEST(Komavil, AReflectionFileThatCannotBeReadStopsTheRunWithItsReason) {
    ScratchDir dir;
    fs::create_directory(dir.path() / "folder.hkl");
    ASSERT_EQ(mkfifo((dir.path() / "pipe.hkl").c_str(), 0644), 0);
    dir.write("locked.hkl", "1 0 0 5 1\n");
    fs::permissions(dir.path() / "locked.hkl", fs::perms::none);
    dir.write("binary.hkl", std::string("1 0 0 5 1\n\x00\x01\x02\xFF\x00 2 0 0 5 1\n", 20));
    // Good lines and then NULs, in a file large enough to be reduced in passes, the NULs
    // beyond the start that is looked at before the passes.
    std::string lines;
    for (int i = 0; i < 100000; ++i)
        lines += "1 0 0 5 1\n";
    dir.write("late.hkl", lines);
    fs::resize_file(dir.path() / "late.hkl", lines.size() + (std::uintmax_t{400} << 20));
    struct Case {
        std::string file;
        std::string reason;
    };
    const Case cases[] = {
        {"folder.hkl", "reflection file \"folder.hkl\" cannot be read: Is a directory"},
        {"pipe.hkl",
         "reflection file \"pipe.hkl\" cannot be read: it is a pipe (FIFO), not a file"},
        {"/dev/null", "reflection file \"/dev/null\" cannot be read: it is a device, not a file"},
        {"locked.hkl", "reflection file \"locked.hkl\" cannot be read: Permission denied"},
        {"binary.hkl", "reflection file \"binary.hkl\" is not a text file: it holds NUL bytes, "
                       "the first at byte 11"},
        {"late.hkl", "reflection file \"late.hkl\" is not a text file: it holds NUL bytes, the "
                     "first at byte 1000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        dir.write("job.kvl", job(c.file, 1));
        const Outcome o = run_komavil(dir.path(), {"job"});
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(c.reason), std::string::npos) << o.err;
        EXPECT_NE(dir.read("result.out").find("The reduction failed: " + c.reason),
                  std::string::npos)
            << dir.read("result.out");
        EXPECT_FALSE(fs::exists(dir.path() / "result.rej"));
    }
    fs::permissions(dir.path() / "locked.hkl", fs::perms::owner_all);
}

// What a person must know of the file read is said where they look: a file that may be cut
// short in the listing and the messages, a long line's quote cut in both result files, and
// the progress of a long read as lines of its own, flushed as they come.
TEST(Komavil, TellsOfTheFileAsItIsRead) {
    ScratchDir dir;
    std::string text = "x" + std::string(1 << 20, 'y') + "\n";
    for (int i = 0; i < 200000; ++i)
        text += "   1   0   0   10.00    1.00\n";
    text += "   2   0   0   20.00";
    dir.write("d.hkl", text);
    dir.write("job.kvl", job("d.hkl", 0));
    const Outcome o = run_komavil(dir.path(), {"job"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string warning = "the last line (200002) has no line end and no line h = k = l = 0 "
                                "follows: the file may have been cut short";
    EXPECT_NE(o.err.find("komavil: warning: " + warning), std::string::npos) << o.err;
    const std::string listing = dir.read("result.out");
    EXPECT_NE(listing.find("  Warning: " + warning + ".\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("[... 1048377 more characters]"), std::string::npos);
    EXPECT_LT(listing.size(), 20000u);
    EXPECT_LT(dir.read("result.rej").size(), 1000u);

    std::vector<int> percents;
    for (const auto& line : lines_of(o.out))
        if (line.starts_with("komavil: reading reflections ") && line.ends_with("%"))
            percents.push_back(std::stoi(line.substr(line.find_last_of(' ') + 1)));
    ASSERT_GE(percents.size(), 5u) << o.out;
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << o.out;
    EXPECT_EQ(percents.back(), 100);
    for (int p : percents)
        EXPECT_EQ(p % 10, 0);
}

TEST(Komavil, ValuesTooWideForTheirColumnAreWrittenWhole) {
    ScratchDir dir;
    dir.write("d.hkl", "123456 0 -2 1.5e9 25\n");
    dir.write("job.kvl", job("d.hkl", 1, "NFRDL\n"));
    const Outcome o = run_komavil(dir.path(), {"job"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(dir.read("result.int"),
              int_header("result") + " 123456    0   -2  1.500000e+09       25.0000    1\n");
}

// One stray index far out makes the sphere to d-min hold millions of possible reflections:
// they are counted, not held (held, they took 266 MB here).
TEST(Komavil, CompletenessOfAStrayIndexFarOutNeedsLittleMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // AddressSanitizer reserves terabytes of address space, so no limit of it can tell.
    GTEST_SKIP() << "a limit of address space means nothing under a sanitizer";
#endif
    ScratchDir dir;
    dir.write("d.hkl", "1 0 0 100 10\n0 0 200 5 1\n");
    dir.write("job.kvl", job("d.hkl", 1));
    const std::string command = "cd '" + dir.path().string() + "' && ulimit -v 150000 && '" +
                                KOMAVIL_EXE + "' job >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_NE(dir.read("result.out").find("Resolution shells"), std::string::npos);
}

TEST(Komavil, RefusesToOverwriteItsInputs) {
    ScratchDir dir;
    const std::string data = "1 0 0 5 1\n";
    dir.write("result.int", data);
    dir.write("job.kvl", job("result.int", 1));
    Outcome o = run_komavil(dir.path(), {"job"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("would overwrite the input file \"result.int\""), std::string::npos)
        << o.err;
    EXPECT_EQ(dir.read("result.int"), data);
    EXPECT_FALSE(fs::exists(dir.path() / "result.out"));
}

TEST(Komavil, AJobCodeWithBlanksQuotesAndSemicolonsIsJustAName) {
    ScratchDir dir;
    const std::string code = "my job 'x'; touch pwned";
    dir.write("d.hkl", "1 0 0 5 1\n");
    dir.write(code + ".kvl",
              "TITLE odd\nINPFIL d.hkl\nOUTFIL " + code + "\nHKL_T    1\n" + cubic_p1);
    const Outcome o = run_komavil(dir.path(), {code});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::exists(dir.path() / (code + ".int")));
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));

    dir.write("-x.kvl", "TITLE dash\nINPFIL d.hkl\nOUTFIL dash\nHKL_T    1\n" + cubic_p1);
    // A code that starts with "-" goes after "--"; alone it is an option unknown.
    EXPECT_EQ(run_komavil(dir.path(), {"-x"}).status, 2);
    EXPECT_FALSE(fs::exists(dir.path() / "dash.int"));
    EXPECT_EQ(run_komavil(dir.path(), {"--", "-x"}).status, 0);
    EXPECT_TRUE(fs::exists(dir.path() / "dash.int"));
}

TEST(Komavil, HelpAndVersion) {
    std::ostringstream out, err;
    EXPECT_EQ(run({"--version"}, out, err), 0);
    EXPECT_EQ(out.str().substr(0, out.str().find('\n') + 1),
              std::string("komavil ") + KOMAVIL_VERSION + "\n");
    EXPECT_NE(out.str().find("License GPLv3+"), std::string::npos);
    for (const char* help : {"--help", "-h"}) {
        out.str("");
        EXPECT_EQ(run({help}, out, err), 0);
        EXPECT_NE(out.str().find("Usage: komavil [--formula FORMULA] [--z Z] [--] CODE"),
                  std::string::npos);
    }
    EXPECT_EQ(err.str(), "");
    // Taken as job codes before: an option unknown is a usage error, and nothing is read.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, {"--bogus", "job"}, {"--"}, {"--z", "x", "job"}}) {
        err.str("");
        EXPECT_EQ(run(args, out, err), 2) << args[0];
        EXPECT_NE(err.str().find("see komavil --help"), std::string::npos) << err.str();
    }
}
