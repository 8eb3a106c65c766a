// The job form's look at a reflection file: the first reflections in the chosen layout, the
// lines it cannot read and the layouts that read them better, over the first lines only.
#include "../scratch_dir.h"
#include "reduction/layouts/layout_preview.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

using namespace komavil::reduction;

namespace {

using Cells = std::vector<std::string>;

LayoutPreview preview(const std::string& text, int code, std::size_t rows = 5) {
    return preview_layout(text, *layout_for(code), rows);
}

using komavil::testing_support::ScratchDir;

} // namespace

// One line in each layout, read in that layout: the columns as the layout names them, every
// column as the file writes it (339.50 stays 339.50) where that is the value read; nothing
// better.
TEST(LayoutPreview, ShowsALineOfEachLayoutAsItReadsIt) {
    struct Case {
        int code;
        std::string line;
        Cells columns;
        Cells cells;
    };
    const std::vector<Case> cases = {
        {0,
         "   1  -2   3  123.40    6.78",
         {"h", "k", "l", "F^2", "sigma(F^2)"},
         {"1", "-2", "3", "123.40", "6.78"}},
        {1,
         "1 2 3 339.50 2.50",
         {"h", "k", "l", "Int", "Sigma"},
         {"1", "2", "3", "339.50", "2.50"}},
        {2,
         "1001 1 2 3 1.005E2 2.5 10.0 20.0 30.0",
         {"Numor", "h", "k", "l", "Int", "Sigma", "Gamma", "Nu", "Phi"},
         {"1001", "1", "2", "3", "1.005E2", "2.5", "10.0", "20.0", "30.0"}},
        {3,
         "1 2 3 100.5 2.5 1 20.0 10.0 45.0 90.0",
         {"h", "k", "l", "Int", "Sigma", "Code", "2Theta", "Omega", "Chi", "Phi"},
         {"1", "2", "3", "100.5", "2.5", "1", "20.0", "10.0", "45.0", "90.0"}},
        {4,
         "1001 1 2 3 100.5 2.5 10.0 20.0 45.0 90.0",
         {"Numor", "h", "k", "l", "Int", "Sigma", "Theta", "Omega", "Chi", "Phi"},
         {"1001", "1", "2", "3", "100.5", "2.5", "10.0", "20.0", "45.0", "90.0"}},
        {5,
         "1001 0.5 1 -2.50 100.5 2.5 10.0 20.0 45.0 90.0",
         {"Numor", "h", "k", "l", "Int", "Sigma", "Theta", "Omega", "Chi", "Phi"},
         {"1001", "0.5", "1", "-2.50", "100.5", "2.5", "10.0", "20.0", "45.0", "90.0"}},
        {6,
         "1001 1 2 3 100.5 2.5 10.0 20.0 45.0 90.0",
         {"Numor", "h", "k", "l", "Int", "Sigma", "Theta", "Omega", "Chi", "Phi"},
         {"1001", "1", "2", "3", "100.5", "2.5", "10.0", "20.0", "45.0", "90.0"}},
        {7,
         "1 2 3 100.5 2.5 1 0.8 20.0 0.9 0.05",
         {"h", "k", "l", "F^2", "Sigma(F^2)", "Code", "Lambda", "2Theta", "Absorpt", "Tbar"},
         {"1", "2", "3", "100.5", "2.5", "1", "0.8", "20.0", "0.9", "0.05"}},
        {8, "1 2 3 1.05 0.02", {"h", "k", "l", "R", "Sigma(R)"}, {"1", "2", "3", "1.05", "0.02"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("layout " + std::to_string(c.code));
        // A comment (the first line of NAME.int) and a blank line first: free formats pass
        // over them, and the rows keep the file's line numbers. (In the fixed layout a blank
        // line would end the data, and SHELX files have no comments.)
        const std::string skipped = c.code == 0 ? "" : "# res.int from komavil\n\n";
        const LayoutPreview p = preview(skipped + c.line + "\n", c.code);
        EXPECT_EQ(p.columns, c.columns);
        ASSERT_EQ(p.rows.size(), 1u);
        EXPECT_EQ(p.rows[0].line, c.code == 0 ? 1 : 3);
        EXPECT_EQ(p.rows[0].cells, c.cells);
        EXPECT_TRUE(p.rejected.empty());
        EXPECT_TRUE(p.better.empty()) << p.better.front();
    }
}

// A '#' is a comment only at the start of a line (after blanks) of a free layout: in the
// fixed columns of SHELX it is a line that does not read.
TEST(LayoutPreview, CommentsOnlyInTheFreeLayouts) {
    const LayoutPreview free = preview("  # indented\n1 2 3 4 5\n1 2 3 4 # 5\n", 1);
    EXPECT_EQ(free.rows.size(), 1u);
    ASSERT_EQ(free.rejected.size(), 1u);
    EXPECT_EQ(free.rejected[0].line, 3);
    const LayoutPreview fixed = preview("# a comment\n   1   2   3    4.00    5.00\n", 0);
    EXPECT_EQ(fixed.rows.size(), 1u);
    ASSERT_EQ(fixed.rejected.size(), 1u);
    EXPECT_EQ(fixed.rejected[0].line, 1);
}

// The fixed layout reads a real written without a point with two implied decimals, and ends
// at h = k = l = 0 as komavil does.
TEST(LayoutPreview, FixedLayoutAsKomavilReadsIt) {
    const LayoutPreview p = preview("   1   2   3    1234     567\n"
                                    "   0   0   0    0.00    0.00\n"
                                    "not a reflection\n",
                                    0);
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.rows[0].cells, (Cells{"1", "2", "3", "12.34", "5.67"}));
    EXPECT_EQ(p.end_line, 2);
    EXPECT_TRUE(p.rejected.empty());
    EXPECT_TRUE(p.better.empty());
}

TEST(LayoutPreview, ShowsTheFirstRowsAndEveryLineThatDoesNotRead) {
    std::string text;
    for (int i = 1; i <= 8; ++i)
        text += std::to_string(i) + " 0 0 " + (i == 3 || i == 7 ? "x" : "10.0") + " 1.0\n";
    const LayoutPreview p = preview(text, 1, 5);
    ASSERT_EQ(p.rows.size(), 5u);
    EXPECT_EQ(p.rows[2].line, 4);
    EXPECT_EQ(p.rows[4].line, 6);
    EXPECT_EQ(p.reflections, 6);
    ASSERT_EQ(p.rejected.size(), 2u);
    EXPECT_EQ(p.rejected[0].line, 3);
    EXPECT_EQ(p.rejected[0].reason, "column 4 (Int) is not a number: \"x\"");
    EXPECT_EQ(p.rejected[1].line, 7);
}

// Which layouts read the lines better than the chosen one. The reader cannot tell layouts of
// the same columns apart, so all of them are named.
TEST(LayoutPreview, NamesTheLayoutsThatReadTheLinesBetter) {
    const std::string free5 = "1 2 3 100.0 5.0\n-1 0 2 55.5 2.1\n";
    const std::string hklf4_batch = "   1   2   3  123.45    6.78   1\n"
                                    "  -1   0   4   12.00    1.50   2\n"
                                    "   0   0   0    0.00    0.00\n";
    const std::string numor10 = "1001 1 2 3 100.5 2.5 10.0 20.0 45.0 90.0\n"
                                "1002 1 2 4 80.5 2.0 11.0 21.0 46.0 91.0\n";
    const std::string real_indices = "1001 0.5 1 -2.5 100.5 2.5 10.0 20.0 45.0 90.0\n";
    struct Case {
        const char* what;
        std::string text;
        int chosen;
        std::vector<int> better;
    };
    const std::vector<Case> cases = {
        {"free format read by fixed columns", free5, 0, {1, 8}},
        {"five columns where nine are wanted", free5, 2, {1, 8}},
        {"fixed columns with batches read as free format", hklf4_batch, 1, {0}},
        {"ten columns read as five", numor10, 1, {3, 4, 5, 6, 7}},
        {"ten columns in a ten-column layout", numor10, 3, {}},
        {"real indices where integers are wanted", real_indices, 4, {5}},
        {"nothing reads better", "a b c\n", 1, {}},
        {"an empty file", "", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(preview(c.text, c.chosen).better, c.better);
    }
}

TEST(LayoutPreview, ReadsOnlyTheHeadOfAFile) {
    using Status = FileHead::Status;
    ScratchDir dir("layout-preview");
    std::string big;
    for (int i = 1; i <= 1000; ++i)
        big += std::to_string(i) + " 0 0 1.0 0.1\n";
    const std::string big_file = dir.write("big.hkl", big).string();

    FileHead head = read_file_head(big_file, 50, 1 << 16);
    EXPECT_EQ(head.status, Status::ok);
    EXPECT_FALSE(head.whole_file);
    EXPECT_TRUE(head.text.ends_with("\n50 0 0 1.0 0.1\n"));
    EXPECT_TRUE(head.text.starts_with("1 0 0 1.0 0.1\n"));

    // Cut by bytes in the middle of line 3: the piece of it is left out.
    head = read_file_head(big_file, 50, 35);
    EXPECT_EQ(head.text, "1 0 0 1.0 0.1\n2 0 0 1.0 0.1\n");
    EXPECT_FALSE(head.whole_file);

    head = read_file_head(dir.write("small.hkl", "1 0 0 1 1\n2 0 0 1 1").string(), 50, 1 << 16);
    EXPECT_EQ(head.text, "1 0 0 1 1\n2 0 0 1 1");
    EXPECT_TRUE(head.whole_file);

    // Exactly the lines wanted: the whole file.
    head = read_file_head(dir.write("two.hkl", "1 0 0 1 1\n2 0 0 1 1\n").string(), 2, 1 << 16);
    EXPECT_TRUE(head.whole_file);

    // Line ends of CR alone count as well.
    head = read_file_head(dir.write("cr.hkl", "1 0 0 1 1\r2 0 0 1 1\r3 0 0 1 1\r").string(), 2,
                          1 << 16);
    EXPECT_EQ(head.text, "1 0 0 1 1\r2 0 0 1 1\r");

    // A compressed file previews as its text, as komavil reads it.
    const std::string gz = (dir.path() / "big.hkl.gz").string();
    gzFile out = gzopen(gz.c_str(), "wb");
    gzwrite(out, big.data(), static_cast<unsigned>(big.size()));
    gzclose(out);
    head = read_file_head(gz, 2, 1 << 16);
    EXPECT_EQ(head.status, Status::ok);
    EXPECT_EQ(head.text, "1 0 0 1.0 0.1\n2 0 0 1.0 0.1\n");
    EXPECT_FALSE(head.whole_file);

    EXPECT_EQ(read_file_head((dir.path() / "none.hkl").string(), 50, 1 << 16).status,
              Status::missing);
    EXPECT_EQ(read_file_head(dir.path().string(), 50, 1 << 16).status, Status::not_a_file);
    EXPECT_EQ(read_file_head("/dev/zero", 50, 1 << 16).status, Status::not_a_file);
}

// What a run's rejected lines say of its layout: numbers run together, text after the end line
// of a fixed-column file, and what the head reads better as. The right layout, a minus sign
// of an exponent or a line 0 0 0 with reflections after it say nothing.
TEST(LayoutDoubt, SeesTheSignsOfAnotherLayoutInTheRejectedLines) {
    const std::string head = "   0   0   2 144.235 23.5309   2\n   0   0   3-5.76448 28.3280   1\n"
                             "   0   0   4 1958.07 107.925   2\n";
    const RejectedLine glued{2, "column 3 (l) is not an integer",
                             "   0   0   3-5.76448 28.3280   1"};
    const RejectedLine exponent{3, "sigma is not positive", "1 2 3 1.5E-03 -1.0E-04"};
    const RejectedLine end{9, "sigma is not positive",
                           "     0    0    0        0.0000        0.0000"};
    const RejectedLine titl{10, "5 columns expected", "TITL a test"};
    const RejectedLine hklf{11, "5 columns expected", "HKLF 4"};
    struct Case {
        const char* what;
        int code;
        std::vector<RejectedLine> rejected;
        bool all_kept;
        int last_reflection_line;
        int glued, after_end;
        std::vector<int> better;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"fixed columns read as free format",
         1,
         {glued, end, titl, hklf},
         true,
         8,
         1,
         2,
         {0},
         "The reflection file may not be in the layout HKL_T 1: 1 line holds numbers run "
         "together (line 2: \"3-5.76448\"), 2 lines of text follow the end line h = k = l = 0 "
         "of a fixed-column file (line 9), and its first lines read better as HKL_T 0. Lines a "
         "wrong layout cannot read are seldom random: check the layout."},
        {"only the rejections kept were counted",
         1,
         {glued},
         false,
         0,
         1,
         0,
         {0},
         "The reflection file may not be in the layout HKL_T 1: at least 1 line holds numbers "
         "run together (line 2: \"3-5.76448\") and its first lines read better as HKL_T 0. Lines "
         "a wrong layout cannot read are seldom random: check the layout."},
        {"reflections after the line 0 0 0", 1, {end, titl}, true, 12, 0, 0, {0}, ""},
        {"the last line read is not known", 1, {end, titl}, true, 0, 0, 0, {0}, ""},
        {"an exponent's sign is no glued number", 1, {exponent}, true, 8, 0, 0, {0}, ""},
        {"the fixed layout holds numbers run together", 0, {glued}, true, 8, 0, 0, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LayoutDoubt d =
            layout_doubt(*layout_for(c.code), head, c.rejected, c.all_kept, c.last_reflection_line);
        EXPECT_EQ(d.glued_lines, c.glued);
        EXPECT_EQ(d.lines_after_end, c.after_end);
        EXPECT_EQ(d.better, c.better);
        if (!c.text.empty()) {
            EXPECT_EQ(layout_doubt_text(d, *layout_for(c.code)), c.text);
        }
    }
    EXPECT_EQ(layout_doubt_text(LayoutDoubt{}, *layout_for(1)), "");
}
