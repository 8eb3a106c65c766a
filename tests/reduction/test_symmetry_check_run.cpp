// Every run checks the job's group against the data: its absence conditions (judged so that a
// few strays do not break them), the lattice's rotations it lacks, and the intensity
// statistics; the judgement reaches NAME.cif for the run summary.
#include "hkl_line_edits.h"
#include "komavil_process.h"

#include <gtest/gtest.h>

using namespace komavil::testing_process;

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The public data set with the job's space group replaced.
std::string run_with_group(const ScratchDir& dir, const std::string& code,
                           const std::string& group) {
    std::string job = slurp(fs::path(DATA_DIR) / code / (code + ".kvl"));
    const auto at = job.find("SPGR");
    job.replace(at, job.find('\n', at) - at, "SPGR " + group);
    dir.write(code + ".kvl", job);
    fs::copy_file(fs::path(DATA_DIR) / code / (code + ".hkl"), dir.path() / (code + ".hkl"),
                  fs::copy_options::overwrite_existing);
    const Outcome o = run_program(KOMAVIL_EXE, dir.path(), {code});
    EXPECT_EQ(o.status, 0) << o.err;
    return dir.read(code + ".out");
}

} // namespace

TEST(SymmetryCheck, TheRightGroupPassesDespiteAFewStrongAbsences) {
    ScratchDir dir;
    const std::string listing = run_with_group(dir, "p21c", "P 21/c");
    EXPECT_TRUE(contains(listing, "Symmetry check")) << listing;
    EXPECT_TRUE(contains(listing, "every condition holds")) << listing;
    EXPECT_TRUE(contains(listing, "The data agree with the job's space group.")) << listing;
    // 6 of the 730 absences are above 3 sigma, yet the conditions hold.
    const std::string cif = dir.read("p21c.cif");
    EXPECT_TRUE(contains(cif, "_komavil_absences_number_gt_3sigma        6")) << cif;
    EXPECT_TRUE(contains(cif, "_komavil_absence_conditions               hold")) << cif;
}

TEST(SymmetryCheck, WarnsOfABrokenConditionAMissingAxisLackingAbsencesAndWrongStatistics) {
    struct Case {
        std::string code;
        std::string group;
        std::string warning;
        std::string cif; // the judgement in NAME.cif, or empty
    };
    const Case cases[] = {
        {"p21c", "P 21/n", "the data break an absence condition of P 1 21/n 1", "broken"},
        {"sh2185_cu", "P 1 21 1", "that P 1 21 1 lacks", "hold"},
        {"sh2185_cu", "P 21 21 21", "", "hold"},
        {"p21c", "P 21", "the intensity statistics look centric", "hold"},
        // Groups that lack absences the data show: told which group has them.
        {"p21c", "P 2/c", "the data show absences that P 1 2/c 1 lacks: 0k0 absent unless k = 2n",
         "hold"},
        {"sh2185_cu", "P 21 21 2", "00l absent unless l = 2n (P 0.99); P 21 21 21 has them",
         "hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        ScratchDir dir;
        const std::string listing = run_with_group(dir, c.code, c.group);
        if (c.warning.empty()) {
            EXPECT_FALSE(contains(listing, "  Warning: ")) << listing;
        } else {
            EXPECT_TRUE(contains(listing, c.warning)) << listing;
        }
        EXPECT_TRUE(contains(dir.read(c.code + ".cif"),
                             "_komavil_absence_conditions               " + c.cif));
    }
}

// An absurd line, or two lines with an absurd sigma, change nothing in the check's judgement and
// leave no "nan" in it; the outlier is left out and said to be.
TEST(SymmetryCheck, AnAbsurdLineChangesNothing) {
    struct Case {
        const char* name;
        std::vector<LineEdit> lines;
        bool outlier_noted;
    };
    const Case cases[] = {
        {"I = 9.7e12", {{1000, "9.7e12", nullptr}}, true},
        // Two absences measured once each: their own means are all there is of them.
        {"two sigmas of 1e300", {{15850, nullptr, "1.0e300"}, {19960, nullptr, "1.0e300"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fs::copy_file(fs::path(DATA_DIR) / "p21c" / "p21c.kvl", dir.path() / "p21c.kvl");
        dir.write("p21c.hkl", with_edits(slurp(fs::path(DATA_DIR) / "p21c" / "p21c.hkl"), c.lines));
        const Outcome o = run_program(KOMAVIL_EXE, dir.path(), {"p21c"});
        ASSERT_EQ(o.status, 0) << o.err;
        const std::string listing = dir.read("p21c.out");
        const auto at = listing.find("\nSymmetry check\n");
        ASSERT_NE(at, std::string::npos) << listing;
        const std::string section = listing.substr(at, listing.find("komavil --symmetry", at) - at);
        EXPECT_TRUE(contains(section, "every condition holds")) << section;
        EXPECT_TRUE(contains(section, "The data agree with the job's space group.")) << section;
        EXPECT_FALSE(contains(section, "nan") || contains(section, "inf") ||
                     contains(section, "P(holds) -"))
            << section;
        EXPECT_EQ(contains(section, "Wilson outliers left out"), c.outlier_noted) << section;
    }
}
