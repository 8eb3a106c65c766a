// Jobs that cannot describe the data stop with a clear message: a cell that does not fit the
// space group's crystal system, a wavelength that is no wavelength; reflections beyond the
// reach of the wavelength are rejected rather than merged.
#include "komavil_process.h"
#include "reduction/symmetry_check/cell_fit.h"

#include <gtest/gtest.h>

using namespace komavil;
using namespace komavil::reduction;
using namespace komavil::testing_process;

namespace {

// Tests that a job whose cell or numbers cannot describe the data is stopped with a clear reason.
// The cell checks find the group with Symmetry::find, take its crystal system with cell_system_of,
// and pass that with the cell to check_cell; cell_misfit_message turns a failed fit into text that
// also names the systems the cell does fit. The whole-program cases write a job and its data into
// a fresh ScratchDir, run KOMAVIL_EXE there through run_program, and read back result.out, .int,
// .rej and .cif. A refused job must end with status 1 and its reason in the listing, while a
// reflection beyond the wavelength's reach must only be rejected in a run that ends with status 0.
// The group helper throws with Symmetry::find's reason, so a case with an unknown group name fails
// with that reason.
SpaceGroupInfo group(const std::string& name, const CellParameters& cell) {
    std::string why;
    auto s = Symmetry::find(name, cell, why);
    if (!s)
        throw std::runtime_error(why);
    return s->info();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Builds a layout-1 (HKL_T 1) job that reads data.hkl and writes result.*; extra lines such as
// WAVE or SCALE come after SPGR and must end with their own newline.
std::string job(const std::string& cell, const std::string& group, const std::string& extra = "") {
    return "TITLE sanity\nINPFIL data.hkl\nOUTFIL result\nHKL_T 1\nCELL " + cell + "\nSPGR " +
           group + "\n" + extra;
}

} // namespace

TEST(CellFit, TheCellMustFitTheSystemOfTheGroupInItsSetting) {
    struct Case {
        std::string group;
        CellParameters cell;
        bool fits;
        int warnings;
        std::string says; // part of the failure or warning
    };
    // A small deviation (0.3 degrees in an angle, 0.5 % between lengths that should be equal) fits
    // with one warning, while a larger one (1 % or more, 0.5 degrees or more) is a failure.
    const Case cases[] = {
        {"P 21 21 21", {8.65, 8.65, 12.35, 90, 90, 120}, false, 0, "gamma = 120.000 should be 90"},
        {"P 3 1 c", {8.65, 8.65, 12.35, 90, 90, 120}, true, 0, ""},
        // The unique axis of P 1 1 21/b is c: gamma is free, beta is not.
        {"P 1 1 21/b", {5, 6, 7, 90, 90, 100}, true, 0, ""},
        {"P 21/c", {5, 6, 7, 90, 90, 100}, false, 0, "gamma = 100.000 should be 90"},
        {"P 21/c", {5, 6, 7, 90, 100, 90.3}, true, 1, "0.300 degrees off"},
        {"P 43 21 2", {10, 10.05, 12, 90, 90, 90}, true, 1, "differ by 0.50 %"},
        {"P 43 21 2", {10, 10.2, 12, 90, 90, 90}, false, 0, "should be equal (within 1 %)"},
        {"R -3", {7, 7, 7, 80, 80, 80}, true, 0, ""},
        {"R 3:R", {7, 7, 7, 80, 80, 81}, false, 0, "should be equal (within 0.5 degrees)"},
        {"R 3:H", {7, 7, 18, 90, 90, 120}, true, 0, ""},
        {"F m -3 m", {5.43, 5.43, 5.43, 90, 90, 90.03}, true, 0, ""},
        {"F m -3 m", {5.43, 5.43, 5.44, 90, 90, 90}, true, 1, "c = 5.4400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        const SpaceGroupInfo g = group(c.group, c.cell);
        // The system follows the group in its setting, so P 21/c leaves beta free and P 1 1 21/b
        // leaves gamma free for the same cell.
        const CellFit fit = check_cell(cell_system_of(g), c.cell);
        EXPECT_EQ(fit.fits(), c.fits);
        // The warning count and text are checked only on a fit, and only the first failure is
        // checked on a misfit.
        if (c.fits) {
            EXPECT_EQ(fit.warnings.size(), static_cast<std::size_t>(c.warnings));
            if (c.warnings) {
                EXPECT_TRUE(contains(fit.warnings[0], c.says)) << fit.warnings[0];
            }
        } else {
            ASSERT_FALSE(fit.failures.empty());
            EXPECT_TRUE(contains(fit.failures[0], c.says)) << fit.failures[0];
        }
    }
}

TEST(CellFit, TheMessageNamesTheSystemsTheCellDoesFit) {
    const CellParameters hexagonal{8.65, 8.65, 12.35, 90, 90, 120};
    const SpaceGroupInfo g = group("P 21 21 21", hexagonal);
    const std::string message =
        cell_misfit_message(g, hexagonal, check_cell(cell_system_of(g), hexagonal));
    EXPECT_TRUE(contains(message, "does not fit the orthorhombic system of the space group P 21 "
                                  "21 21: gamma = 120.000 should be 90"))
        << message;
    EXPECT_TRUE(contains(message, "fits the triclinic, monoclinic (unique axis c) and trigonal or "
                                  "hexagonal (hexagonal axes) systems"))
        << message;
}

TEST(Komavil, AHexagonalCellInAnOrthorhombicGroupStopsAndLeavesNoEarlierResult) {
    ScratchDir dir;
    dir.write("data.hkl", "1 0 0 100 5\n0 1 0 100 5\n");
    dir.write("job.kvl", job("8.65 8.65 12.35 90 90 120", "P 21 21 21"));
    // The stale outputs are there to show that a stopped run removes them rather than leaving them
    // to look like its own results.
    for (const char* file : {"result.int", "result.rej", "result.cif"})
        dir.write(file, "an earlier run\n");
    const Outcome o = run_program(KOMAVIL_EXE, dir.path(), {"job"});
    EXPECT_EQ(o.status, 1);
    const std::string listing = dir.read("result.out");
    EXPECT_TRUE(contains(listing, "gamma = 120.000 should be 90")) << listing;
    EXPECT_TRUE(contains(listing, "trigonal or hexagonal")) << listing;
    EXPECT_FALSE(dir.exists("result.int") || dir.exists("result.rej") || dir.exists("result.cif"));
}

TEST(Komavil, AWavelengthMustBePositiveAndFinite) {
    // Both a negative and a zero wavelength must stop the run with the same message.
    for (const char* wave : {"-1.5406", "0"}) {
        SCOPED_TRACE(wave);
        ScratchDir dir;
        dir.write("data.hkl", "1 0 0 100 5\n");
        dir.write("job.kvl", job("10 10 10 90 90 90", "P 1", std::string("WAVE ") + wave + "\n"));
        const Outcome o = run_program(KOMAVIL_EXE, dir.path(), {"job"});
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(dir.read("result.out"), "the wavelength (WAVE) must be a positive"))
            << dir.read("result.out") << o.err;
    }
}

// A scale that leaves the intensities nothing but zeros (1e-300 reads as 0) stops the run with
// its reason rather than rejecting every observation; one just large enough runs.
TEST(Komavil, AScaleTooSmallForTheIntensitiesStopsTheRun) {
    const struct {
        const char* scale;
        const char* shown;
    } refused[] = {{"1e-300", "not 0.000:"}, {"0", "not 0.000:"}, {"-1e-12", "not -0.1000E-11:"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.scale);
        ScratchDir dir;
        dir.write("data.hkl", "1 0 0 100 5\n");
        dir.write("job.kvl",
                  job("10 10 10 90 90 90", "P 1", std::string("SCALE ") + c.scale + "\n"));
        const Outcome o = run_program(KOMAVIL_EXE, dir.path(), {"job"});
        EXPECT_EQ(o.status, 1);
        const std::string listing = dir.read("result.out");
        EXPECT_TRUE(
            contains(listing, "the scale factor (SCALE) must be at least 1E-9 in magnitude, " +
                                  std::string(c.shown)))
            << listing << o.err;
        EXPECT_FALSE(dir.exists("result.int") || dir.exists("result.rej"));
    }
    // 1e-9 is the smallest magnitude accepted, and 100000 times 1e-9 gives 0.0001, which must
    // reach result.int.
    ScratchDir dir;
    dir.write("data.hkl", "1 0 0 100000 5000\n");
    dir.write("job.kvl", job("10 10 10 90 90 90", "P 1", "SCALE 1e-9\n"));
    const Outcome o = run_program(KOMAVIL_EXE, dir.path(), {"job"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(contains(dir.read("result.int"), "0.0001")) << dir.read("result.int");
}

TEST(Komavil, AReflectionBeyondTheWavelengthsReachIsRejectedNotMerged) {
    // lambda / 2 = 0.7703 Angstrom; 13 0 0 of a 10 Angstrom cell has d = 0.769.
    ScratchDir dir;
    dir.write("data.hkl", "1 0 0 100 5\n12 0 0 50 5\n13 0 0 900 5\n-1 0 0 110 5\n");
    dir.write("job.kvl", job("10 10 10 90 90 90", "P 1", "WAVE 1.5406\n"));
    const Outcome o = run_program(KOMAVIL_EXE, dir.path(), {"job"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string rej = dir.read("result.rej");
    EXPECT_TRUE(contains(rej, "line 3: beyond the reach of the wavelength: d = 0.7692 < lambda / "
                              "2 = 0.7703"))
        << rej;
    EXPECT_FALSE(contains(dir.read("result.int"), "   13    0    0"));
    const std::string listing = dir.read("result.out");
    EXPECT_TRUE(contains(listing, "1 beyond the wavelength's reach")) << listing;
    // theta-max comes from 12 0 0, d = 0.8333: sin(theta) = 0.9244.
    EXPECT_TRUE(contains(dir.read("result.cif"), "_diffrn_reflns_theta_max")) << listing;
    // Here sin(theta) = 1.5406 / (2 × 0.8333) = 0.9244, which gives theta of about 67.6 degrees,
    // hence the search for the prefix "67.".
    EXPECT_TRUE(contains(dir.read("result.cif"), "67.")) << dir.read("result.cif");
}
