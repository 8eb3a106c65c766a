#include "reduction/layouts/reflection_layouts.h"
#include "reduction/reduction.h"
#include "reduction/transform.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace komavil;
using namespace komavil::reduction;
namespace fs = std::filesystem;

extern char** environ;

namespace {

ReflectionData read(int code, const std::string& text) {
    std::istringstream in(text);
    return read_reflections(in, *layout_for(code));
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A fresh directory for one test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "komavil-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ / name, std::ios::binary) << text;
    }
    std::string read(const std::string& name) const { return slurp(path_ / name); }

private:
    fs::path path_;
};

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts the real program with an argument vector (no shell) in the given directory.
Outcome run_komavil(const fs::path& dir, const std::vector<std::string>& args) {
    const fs::path out_file = dir / ".stdout";
    const fs::path err_file = dir / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> all{KOMAVIL_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome o;
    if (posix_spawn(&pid, KOMAVIL_EXE, &actions, nullptr, argv.data(), environ) == 0) {
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    o.out = slurp(out_file);
    o.err = slurp(err_file);
    fs::remove(out_file);
    fs::remove(err_file);
    return o;
}

const std::string cubic_p1 =
    "CELL    10.000000   10.000000   10.000000     90.0000     90.0000     90.0000\nSPGR P 1\n";

// A job on a cubic cell in P 1 unless `extra` says otherwise.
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
        {1, "1 2 3 1e999 1", "column 4 (Int) is not a number: \"1e999\""},
        {5, "7 0.5 x 1 5 0.5 10 20 30 40", "column 3 (k) is not a number: \"x\""},
        {1, "# h k l I sigma", "column 1 (h) is not an integer: \"#\""},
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

// A file is read in blocks: lines, line ends (a CRLF may straddle two blocks), a byte order
// mark and a line longer than a block read as the same text in memory does.
TEST(ReadReflections, AFileReadsInBlocksAsTheSameTextInMemory) {
    TempDir dir;
    std::string text = "\xEF\xBB\xBF";
    const char* const ends[] = {"\n", "\r\n", "\r"};
    for (int i = 0; i < 120000; ++i)
        text += std::to_string(i % 7) + " 2 3 " + std::to_string(i) + " 1.5" +
                ends[i % 3 == 0    ? 1
                     : i % 11 == 0 ? 2
                                   : 0];
    text += "1 2 3 4 " + std::string(3 << 20, '5') + "\n"; // longer than a block
    text += "x 2 3 4 5";                                   // no line end
    for (int code : {0, 1}) {
        dir.write("d.hkl", text);
        const auto file = read_reflection_file((dir.path() / "d.hkl").string(), *layout_for(code));
        ASSERT_TRUE(file.has_value());
        const auto memory = read_reflections(std::string_view(text), *layout_for(code));
        ASSERT_EQ(file->reflections.size(), memory.reflections.size());
        ASSERT_EQ(file->rejected.size(), memory.rejected.size());
        EXPECT_EQ(file->lines_read, memory.lines_read);
        EXPECT_EQ(file->end_line, memory.end_line);
        for (std::size_t i = 0; i < memory.reflections.size(); ++i) {
            ASSERT_EQ(file->reflections[i].line, memory.reflections[i].line);
            ASSERT_EQ(file->reflections[i].hkl, memory.reflections[i].hkl);
            ASSERT_EQ(file->reflections[i].intensity, memory.reflections[i].intensity);
        }
        for (std::size_t i = 0; i < memory.rejected.size(); ++i) {
            EXPECT_EQ(file->rejected[i].line, memory.rejected[i].line);
            EXPECT_EQ(file->rejected[i].reason, memory.rejected[i].reason);
        }
    }
    EXPECT_FALSE(read_reflection_file((dir.path() / "none.hkl").string(), *layout_for(1)));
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
    TempDir dir;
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
    EXPECT_NE(dir.read("twinned.cif").find("\n2 0.2"), std::string::npos);

    // The merged reflections read back as HKL_T 1, each with its number of observations.
    std::istringstream merged(dir.read("twinned.int"));
    const auto back = read_reflections(merged, *layout_for(1));
    EXPECT_TRUE(back.rejected.empty());
    ASSERT_FALSE(back.reflections.empty());
    int observations = 0;
    for (const auto& line : lines_of(dir.read("twinned.int")))
        observations += std::stoi(line.substr(line.find_last_of(' ') + 1));
    EXPECT_EQ(observations, 558);
    EXPECT_TRUE(fs::exists(dir.path() / "twinned.cif"));
}

TEST(Komavil, WritesTheTransformedAndScaledReflectionsUnderTheOutputName) {
    TempDir dir;
    dir.write("data.hkl", "   1   2   3  100.00   10.00\n   0   0   0    0.00    0.00\n");
    dir.write("job.kvl", job("data.hkl", 0,
                             "TRANSF       0.0000      1.0000      0.0000      1.0000      0.0000"
                             "      0.0000      0.0000      0.0000     -1.0000\n"
                             "SCALE    2.000    \nNFRDL\n"));
    const Outcome o = run_komavil(dir.path(), {"job"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(dir.read("result.int"), "    2    1   -3      200.0000       20.0000    1\n");
    EXPECT_EQ(dir.read("result.rej"), "");
    EXPECT_TRUE(fs::exists(dir.path() / "result.out"));
    EXPECT_FALSE(fs::exists(dir.path() / "job.out"));
}

TEST(Komavil, FailsClearlyWithoutItsInputs) {
    TempDir dir;
    Outcome o = run_komavil(dir.path(), {"absent"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("\"absent.kvl\" not found"), std::string::npos) << o.err;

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
    TempDir dir;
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
    TempDir dir;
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
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[1], "    1    1    1       95.2632        7.0711    2");
    const std::string listing = dir.read("result.out");
    EXPECT_NE(listing.find("Systematically absent: 1"), std::string::npos) << listing;
    EXPECT_NE(listing.find("With I > 3 sigma:      1"), std::string::npos) << listing;
}

// Flipping ratios are no intensities: a job for them needs no space group or cell, and a
// reflection and its Friedel mate stay apart (the field breaks the symmetry).
TEST(Komavil, FlippingRatiosNeedNoSymmetryAndKeepEquivalentsApart) {
    TempDir dir;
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
    TempDir dir;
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
    TempDir dir;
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

TEST(Komavil, ValuesTooWideForTheirColumnAreWrittenWhole) {
    TempDir dir;
    dir.write("d.hkl", "123456 0 -2 1.5e9 25\n");
    dir.write("job.kvl", job("d.hkl", 1, "NFRDL\n"));
    const Outcome o = run_komavil(dir.path(), {"job"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(dir.read("result.int"), " 123456    0   -2  1.500000e+09       25.0000    1\n");
}

// One stray index far out makes the sphere to d-min hold millions of possible reflections:
// they are counted, not held (held, they took 266 MB here).
TEST(Komavil, CompletenessOfAStrayIndexFarOutNeedsLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space, so no limit of it can tell.
    GTEST_SKIP() << "a limit of address space means nothing under AddressSanitizer";
#endif
    TempDir dir;
    dir.write("d.hkl", "1 0 0 100 10\n0 0 200 5 1\n");
    dir.write("job.kvl", job("d.hkl", 1));
    const std::string command = "cd '" + dir.path().string() + "' && ulimit -v 150000 && '" +
                                KOMAVIL_EXE + "' job >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_NE(dir.read("result.out").find("Resolution shells"), std::string::npos);
}

TEST(Komavil, RefusesToOverwriteItsInputs) {
    TempDir dir;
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
    TempDir dir;
    const std::string code = "my job 'x'; touch pwned";
    dir.write("d.hkl", "1 0 0 5 1\n");
    dir.write(code + ".kvl",
              "TITLE odd\nINPFIL d.hkl\nOUTFIL " + code + "\nHKL_T    1\n" + cubic_p1);
    const Outcome o = run_komavil(dir.path(), {code});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::exists(dir.path() / (code + ".int")));
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));

    dir.write("-x.kvl", "TITLE dash\nINPFIL d.hkl\nOUTFIL dash\nHKL_T    1\n" + cubic_p1);
    EXPECT_EQ(run_komavil(dir.path(), {"-x"}).status, 0);
    EXPECT_TRUE(fs::exists(dir.path() / "dash.int"));
}

TEST(Komavil, HelpAndVersion) {
    std::ostringstream out, err;
    EXPECT_EQ(run({"--version"}, out, err), 0);
    EXPECT_EQ(out.str(), std::string("komavil ") + KOMAVIL_VERSION + "\n");
    out.str("");
    EXPECT_EQ(run({"--help"}, out, err), 0);
    EXPECT_NE(out.str().find("Usage: komavil CODE"), std::string::npos);
    EXPECT_EQ(err.str(), "");
}
