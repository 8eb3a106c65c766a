// komavil on two deposited data sets against what the structure-refinement program reported
// for them (expected.json beside each), read back from the CIF block it writes.
#include "../scratch_dir.h"
#include "cif_check.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gemmi/cif.hpp>
#include <gemmi/numb.hpp>
#include <gemmi/symmetry.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using komavil::testing_support::ScratchDir;
using komavil::testing_support::slurp;

// Runs komavil on a copy of one data set's folder and returns its exit status.
int run_on_copy(const std::string& set, const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(fs::path(DATA_DIR) / set))
        fs::copy_file(entry.path(), dir / entry.path().filename());
    const std::string command =
        "cd '" + dir.string() + "' && '" KOMAVIL_EXE "' " + set + " > komavil.log 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double cif_number(gemmi::cif::Block& block, const std::string& tag) {
    const std::string* value = block.find_value(tag);
    if (!value)
        throw std::runtime_error("no " + tag);
    return gemmi::cif::as_number(*value);
}

class PublicData : public testing::TestWithParam<std::string> {};

} // namespace

TEST_P(PublicData, ReproducesTheFiguresOfTheRefinementProgram) {
    const std::string set = GetParam();
    ScratchDir dir("komavil-data");
    ASSERT_EQ(run_on_copy(set, dir.path()), 0) << slurp(dir.path() / "komavil.log");

    const auto expected = nlohmann::json::parse(slurp(fs::path(DATA_DIR) / set / "expected.json"));
    const auto& want = expected["reported_by_the_refinement_program"];
    komavil::testing_support::expect_sound_cif(dir.path() / (set + ".cif"));
    gemmi::cif::Document doc = gemmi::cif::read_file((dir.path() / (set + ".cif")).string());
    ASSERT_EQ(doc.blocks.size(), 1u);
    gemmi::cif::Block& block = doc.blocks[0];

    // R values to the fourth decimal, theta-max to 0.001 degree, counts and completeness
    // exactly as printed.
    auto rounded = [](double v, double step) { return std::llround(v / step); };
    EXPECT_EQ(rounded(cif_number(block, "_diffrn_reflns_av_R_equivalents"), 1e-4),
              rounded(want["R_int"].get<double>(), 1e-4));
    EXPECT_EQ(rounded(cif_number(block, "_diffrn_reflns_av_unetI/netI"), 1e-4),
              rounded(want["R_sigma"].get<double>(), 1e-4));
    EXPECT_EQ(cif_number(block, "_diffrn_reflns_number"), want["reflns_collected"].get<double>());
    EXPECT_EQ(cif_number(block, "_reflns_number_total"), want["reflns_unique"].get<double>());
    EXPECT_EQ(rounded(cif_number(block, "_diffrn_reflns_theta_max"), 1e-3),
              rounded(want["theta_max"].get<double>(), 1e-3));
    EXPECT_EQ(rounded(cif_number(block, "_diffrn_measured_fraction_theta_max"), 1e-3),
              rounded(want["completeness_theta_max"].get<double>(), 1e-3));

    // The rest of the block reads as well: symmetry, the Friedel coverage where mates were
    // kept apart, and one row of the shell loop per shell.
    const gemmi::SpaceGroup* group =
        gemmi::find_spacegroup_by_name(expected["space_group"].get<std::string>());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(cif_number(block, "_space_group_IT_number"), group->number);
    ASSERT_NE(block.find_value("_space_group_name_H-M_alt"), nullptr);
    EXPECT_NE(block.find_value("_space_group_crystal_system"), nullptr);
    for (const char* tag : {"_cell_length_a", "_cell_angle_gamma", "_diffrn_radiation_wavelength",
                            "_diffrn_reflns_limit_h_min", "_diffrn_reflns_limit_l_max",
                            "_diffrn_reflns_theta_min", "_reflns_number_gt"})
        EXPECT_TRUE(std::isfinite(cif_number(block, tag))) << tag;
    const bool friedel = expected["friedel_law"].get<bool>();
    EXPECT_EQ(block.find_value("_reflns_Friedel_coverage") != nullptr, !friedel);
    gemmi::cif::Table shells = block.find("_reflns_shell_", {"d_res_high", "number_unique_all"});
    ASSERT_EQ(shells.length(), 10u);
    // CC1/2 and Rpim in komavil's own loop, row for row with the shells.
    gemmi::cif::Table own =
        block.find("_komavil_reflns_shell_", {"d_res_high", "CC_half", "Rpim_I_all"});
    ASSERT_EQ(own.length(), 10u);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(own[i][0], shells[i][0]);
    double unique = 0;
    for (auto row : shells)
        unique += gemmi::cif::as_number(row[1]);
    EXPECT_EQ(unique, want["reflns_unique"].get<double>());

    // The listing shows the tables.
    const std::string listing = slurp(dir.path() / (set + ".out"));

    // Rmerge, Rmeas and Rpim as cctbx (and so DIALS and xia2) compute them, to the fourth
    // decimal the listing prints.
    const auto& cctbx = expected["computed_by_cctbx"];
    for (const auto& [label, key] : {std::pair{"Rmerge:", "r_merge"}, std::pair{"Rmeas:", "r_meas"},
                                     std::pair{"Rpim:", "r_pim"}}) {
        const std::size_t at = listing.find(std::string("\n  ") + label);
        ASSERT_NE(at, std::string::npos) << label;
        const double shown = std::stod(listing.substr(at + 3 + std::string(label).size()));
        EXPECT_EQ(rounded(shown, 1e-4), rounded(cctbx[key].get<double>(), 1e-4)) << label;
    }
    for (const char* text : {"Resolution shells", "Systematic absences", "Inconsistent equivalents",
                             "No observation is rejected as an outlier"})
        EXPECT_NE(listing.find(text), std::string::npos) << text;
    // Read in its own layout, nothing points to another.
    EXPECT_EQ(listing.find("may not be in the layout"), std::string::npos);
    EXPECT_EQ(block.find_value("_komavil_reflns_layout_doubt"), nullptr);
}

// The fixed-column file read as free format: the run drops the weak reflections whose negative
// intensity runs into l and meets the instruction lines after 0 0 0, a small share of the
// lines. The listing and the CIF (for the run summary) say in one line that the layout may be
// wrong, whatever that share.
TEST(PublicDataInAnotherLayout, TheRunSaysTheLayoutMayBeWrong) {
    ScratchDir dir("komavil-data");
    const std::string set = "sh2185_cu";
    for (const auto& entry : fs::directory_iterator(fs::path(DATA_DIR) / set))
        fs::copy_file(entry.path(), dir.path() / entry.path().filename());
    std::string job = slurp(dir.path() / (set + ".kvl"));
    job.replace(job.find("HKL_T    0"), 10, "HKL_T    1");
    std::ofstream(dir.path() / (set + ".kvl"), std::ios::binary) << job;
    const std::string command =
        "cd '" + dir.path().string() + "' && '" KOMAVIL_EXE "' " + set + " > komavil.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << slurp(dir.path() / "komavil.log");

    const std::string doubt =
        "The reflection file may not be in the layout HKL_T 1: 106 lines hold numbers run "
        "together (line 2: \"3-5.76448\"), 13 lines of text follow the end line h = k = l = 0 of "
        "a fixed-column file (line 17408), and its first lines read better as HKL_T 0. Lines a "
        "wrong layout cannot read are seldom random: check the layout.";
    const std::string listing = slurp(dir.path() / (set + ".out"));
    EXPECT_NE(listing.find("\n  Warning: " + doubt + "\n"), std::string::npos) << listing;
    gemmi::cif::Document doc = gemmi::cif::read_file((dir.path() / (set + ".cif")).string());
    const std::string* value = doc.blocks.at(0).find_value("_komavil_reflns_layout_doubt");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(gemmi::cif::as_string(*value), doubt);
    komavil::testing_support::expect_sound_cif(dir.path() / (set + ".cif"));
}

INSTANTIATE_TEST_SUITE_P(Reflections, PublicData, testing::Values("p21c", "sh2185_cu"));
