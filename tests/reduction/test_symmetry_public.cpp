// komavil --symmetry on the two public data sets, whose groups are certain: the published group
// comes first, the files hold what scripts read, and the figures agree with the field's
// reference code (cctbx/mmtbx gave <|E^2-1|> 1.009 and 0.828, <|L|> 0.520, <L^2> 0.360).
#include "hkl_line_edits.h"
#include "komavil_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>

using namespace komavil::testing_process;

namespace {

struct Expected {
    std::string code;
    std::string group;
    int number;
    std::string laue;
    double mean_abs_e2_minus_1;
};

// "nan" or "inf" as a word, as printf writes them ("enantiomorph" is no number).
bool has_nan(const std::string& text) {
    static const std::regex number(R"((^|[^a-z])(nan|inf)([^a-z]|$))", std::regex::icase);
    return std::regex_search(text, number);
}

} // namespace

TEST(SymmetryCommand, PutsThePublishedGroupFirst) {
    const Expected cases[] = {
        {"p21c", "P 1 21/c 1", 14, "2/m", 1.00},
        {"sh2185_cu", "P 21 21 21", 19, "mmm", 0.82},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.code);
        ScratchDir dir;
        for (const char* ext : {".kvl", ".hkl"})
            fs::copy_file(fs::path(DATA_DIR) / e.code / (e.code + ext),
                          dir.path() / (e.code + ext));
        const Outcome o = run_program(KOMAVIL_EXE, dir.path(), {"--symmetry", e.code});
        ASSERT_EQ(o.status, 0) << o.err;
        // The other result files are not touched.
        EXPECT_FALSE(dir.exists(e.code + ".out") || dir.exists(e.code + ".int"));
        const auto j = nlohmann::json::parse(dir.read(e.code + ".sym.json"));

        ASSERT_FALSE(j["space_groups"].empty());
        const auto& best = j["space_groups"][0];
        EXPECT_EQ(best["name"], e.group);
        EXPECT_EQ(best["number"], e.number);
        EXPECT_GT(best["score"].get<double>(), 0.8);
        EXPECT_TRUE(best.contains("absence_violations"));
        EXPECT_EQ(j["laue_classes"][0]["symbol"], e.laue);
        EXPECT_GT(j["laue_classes"][0]["score"].get<double>(), 0.95);
        EXPECT_EQ(j["centring"], "P");
        const auto& s = j["intensity_statistics"];
        EXPECT_NEAR(s["mean_abs_E2_minus_1"].get<double>(), e.mean_abs_e2_minus_1, 0.03);
        for (const char* key : {"mean_abs_L", "mean_L2", "wilson_B"})
            EXPECT_TRUE(s.contains(key)) << key;
        EXPECT_TRUE(j["twin_laws"].is_array());
        EXPECT_NE(j["verdict"].get<std::string>().find(e.group), std::string::npos);
        EXPECT_NE(dir.read(e.code + ".sym").find(j["verdict"].get<std::string>()),
                  std::string::npos);
    }
}

TEST(SymmetryCommand, TheLTestOfTheAcentricDataAgreesWithTheReference) {
    ScratchDir dir;
    for (const char* ext : {".kvl", ".hkl"})
        fs::copy_file(fs::path(DATA_DIR) / "sh2185_cu" / (std::string("sh2185_cu") + ext),
                      dir.path() / (std::string("sh2185_cu") + ext));
    ASSERT_EQ(run_program(KOMAVIL_EXE, dir.path(), {"--symmetry", "sh2185_cu"}).status, 0);
    const auto s = nlohmann::json::parse(dir.read("sh2185_cu.sym.json"))["intensity_statistics"];
    // On E^2 of the reflections merged in mmm, each local pair once and no reflection paired
    // with its own equivalent. mmtbx's l_test on the merged data gives 0.520 and 0.360 on raw
    // intensities and Xtriage 0.489 and 0.331 on normalised ones (pairs up to eight parity
    // steps apart, no sigma cut); an untwinned crystal gives 0.5 and 1/3.
    EXPECT_NEAR(s["mean_abs_L"].get<double>(), 0.504, 0.01);
    EXPECT_NEAR(s["mean_L2"].get<double>(), 0.337, 0.01);
}

TEST(SymmetryCommand, NeedsACellButNoSpaceGroup) {
    ScratchDir dir;
    dir.write("data.hkl", "1 0 0 100 5\n0 1 0 90 5\n0 0 1 80 5\n1 1 0 70 5\n");
    dir.write("nocell.kvl", "INPFIL data.hkl\nHKL_T 1\nSPGR P 1\n");
    Outcome o = run_program(KOMAVIL_EXE, dir.path(), {"--symmetry", "nocell"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("no cell"), std::string::npos) << o.err;
    dir.write("nogroup.kvl", "INPFIL data.hkl\nHKL_T 1\nCELL 10 11 12 90 90 90\n");
    o = run_program(KOMAVIL_EXE, dir.path(), {"--symmetry", "nogroup"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(dir.exists("nogroup.sym") && dir.exists("nogroup.sym.json"));
}

// One absurd line, or two with an absurd sigma, leave the published group first and every
// figure a number. I = 1e300 with its sigma of 0.72 is beyond what a run merges and is refused;
// 9.7e12 is a Wilson outlier, left out and counted.
TEST(SymmetryCommand, AnAbsurdLineOverturnsNothing) {
    struct Case {
        const char* name;
        std::vector<LineEdit> lines;
        long outliers;
    };
    const Case cases[] = {
        {"I = 1e300", {{1000, "1.0e300", nullptr}}, 0},
        {"I = 9.7e12", {{1000, "9.7e12", nullptr}}, 1},
        {"I = -9.7e12", {{20000, "-9.7e12", nullptr}}, 1},
        {"two sigmas of 1e300", {{1000, nullptr, "1.0e300"}, {2000, nullptr, "1.0e300"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fs::copy_file(fs::path(DATA_DIR) / "p21c" / "p21c.kvl", dir.path() / "p21c.kvl");
        dir.write("p21c.hkl", with_edits(slurp(fs::path(DATA_DIR) / "p21c" / "p21c.hkl"), c.lines));
        const Outcome o = run_program(KOMAVIL_EXE, dir.path(), {"--symmetry", "p21c"});
        ASSERT_EQ(o.status, 0) << o.err;
        const std::string text = dir.read("p21c.sym");
        const std::string json = dir.read("p21c.sym.json");
        EXPECT_FALSE(has_nan(text)) << text;
        EXPECT_FALSE(has_nan(json));
        const auto j = nlohmann::json::parse(json);
        ASSERT_FALSE(j["space_groups"].empty());
        EXPECT_EQ(j["space_groups"][0]["name"], "P 1 21/c 1");
        EXPECT_EQ(j["laue_classes"][0]["symbol"], "2/m");
        EXPECT_EQ(j["job_space_group_rank"], 1);
        EXPECT_EQ(j["wilson_outliers"], c.outliers);
        for (const auto& g : j["space_groups"])
            EXPECT_TRUE(g["score"].is_number() && g["absences_mean_I_over_sigma"].is_number())
                << g["name"];
        for (const auto& l : j["laue_classes"])
            EXPECT_TRUE(l["score"].is_number()) << l["symbol"];
        for (const auto& r : j["rotations"])
            for (const char* key : {"cc", "r", "likelihood"})
                EXPECT_TRUE(r[key].is_number()) << key;
        for (const auto& a : j["absence_conditions"])
            EXPECT_TRUE(a["probability"].is_number() && a["mean_I_over_sigma"].is_number());
        const auto& s = j["intensity_statistics"];
        for (const char* key : {"mean_abs_E2_minus_1", "mean_E4", "centrosymmetric_probability",
                                "anomalous_signal", "mean_abs_L", "wilson_B"})
            EXPECT_TRUE(s[key].is_number()) << key;
        EXPECT_FALSE(s["anomalous_significant"].get<bool>());
    }
}

// A file of which the run would use no line fails as a run does, rather than naming P 1.
TEST(SymmetryCommand, FailsWhenNoObservationCanBeUsed) {
    struct Case {
        const char* name;
        std::string data;
        std::string reason;
    };
    const Case cases[] = {
        {"sigmas not positive", "1 0 0 100 0\n0 1 0 90 -5\n", "2 with a sigma not positive"},
        {"values beyond 1e300", "1 0 0 1e301 5\n0 1 0 90 1e301\n",
         "2 too large to merge (beyond 1e300)"},
        {"beyond the wavelength's reach", "40 0 0 100 5\n0 40 0 90 5\n",
         "2 beyond the reach of the wavelength"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write("data.hkl", c.data);
        dir.write("none.kvl", "INPFIL data.hkl\nHKL_T 1\nCELL 10 11 12 90 90 90\nWAVE 0.71073\n");
        const Outcome o = run_program(KOMAVIL_EXE, dir.path(), {"--symmetry", "none"});
        EXPECT_NE(o.status, 0);
        EXPECT_NE(o.err.find("komavil: no observation of \"data.hkl\" can be used"),
                  std::string::npos)
            << o.err;
        EXPECT_NE(o.err.find(c.reason), std::string::npos) << o.err;
        EXPECT_FALSE(dir.exists("none.sym") || dir.exists("none.sym.json"));
    }
}
