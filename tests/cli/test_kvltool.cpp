#include "test_support.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace komavil;
using namespace komavil::test;
namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Runs kvltool in the current (scratch) directory; arguments are quoted for the shell.
ToolRun kvltool(const std::vector<std::string>& args) {
    std::string command = "'" KVLTOOL_PATH "'";
    for (const auto& a : args)
        command += " '" + a + "'";
    command += " >stdout.txt 2>stderr.txt";
    const int raw = std::system(command.c_str());
    ToolRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_bytes("stdout.txt"),
              read_bytes("stderr.txt")};
    fs::remove("stdout.txt");
    fs::remove("stderr.txt");
    return r;
}

// Runs kvltool as a child whose limits `limit` sets before it starts.
template <typename Limit>
ToolRun kvltool_limited(const std::vector<std::string>& args, Limit limit) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || !limit())
            _exit(126);
        std::vector<char*> argv{const_cast<char*>(KVLTOOL_PATH)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KVLTOOL_PATH, argv.data());
        _exit(127);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    ToolRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_bytes("stdout.txt"),
              read_bytes("stderr.txt")};
    fs::remove("stdout.txt");
    fs::remove("stderr.txt");
    return r;
}

// Runs kvltool as under "ulimit -f": no file it writes may grow past limit bytes. The signal
// sent for passing the limit is given its default action, ending the process, so only
// kvltool's own handling can keep it alive.
ToolRun kvltool_under_size_limit(const std::vector<std::string>& args, rlim_t limit) {
    return kvltool_limited(args, [limit] {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit r{};
        getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = limit;
        return setrlimit(RLIMIT_FSIZE, &r) == 0;
    });
}

// Runs kvltool with 20 seconds and 256 MB of address space: one that waits on a pipe or reads
// a file without end is ended (status -1) rather than hanging the test or filling the memory.
ToolRun kvltool_bounded(const std::vector<std::string>& args) {
    return kvltool_limited(args, [] {
        alarm(20);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        return true; // a sanitizer's shadow memory alone is beyond any limit of address space
#endif
        rlimit r{};
        getrlimit(RLIMIT_AS, &r);
        r.rlim_cur = rlim_t{256} << 20;
        return setrlimit(RLIMIT_AS, &r) == 0;
    });
}

constexpr std::string_view failing_text = "TITLE half read\nCELL 5 5 5 90 90\nPOWDER\n";

class KvltoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory("jobs");
        write_bytes("jobs/good.kvl", worked_example_text);
        write_bytes("jobs/bad.kvl", failing_text);
    }
    ScratchDir dir;
};

TEST_F(KvltoolTest, CheckReportsEveryFile) {
    const ToolRun all = kvltool({"check", "jobs/good.kvl", "jobs/bad.kvl", "jobs/missing.kvl"});
    EXPECT_EQ(all.status, 1);
    // One line per file: the message, then its file and the reason in parentheses.
    const std::string jobs = fs::current_path().string() + "/jobs/";
    EXPECT_EQ(all.out, "jobs/good.kvl: ok\n"
                       "jobs/bad.kvl: Error reading CELL in line 2 of the Input Komavil File! (" +
                           jobs + "bad.kvl)\n" +
                           "jobs/missing.kvl: Cannot Found the Input Komavil File! (" + jobs +
                           "missing.kvl: No such file or directory)\n");
    const ToolRun good = kvltool({"check", "jobs/good.kvl"});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out, "jobs/good.kvl: ok\n");
}

// A UTF-16 job reads as the job it holds; a file that is not text is not taken for an empty job.
TEST_F(KvltoolTest, CheckTellsTextFromWhatIsNot) {
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string_view("TITLE a\r\nCELL 5 5 5 90 90\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    write_bytes("jobs/utf16.kvl", utf16);
    write_bytes("jobs/picture.kvl", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    const ToolRun r = kvltool({"check", "jobs/utf16.kvl", "jobs/picture.kvl"});
    EXPECT_EQ(r.status, 1);
    const std::string jobs = fs::current_path().string() + "/jobs/";
    EXPECT_EQ(r.out, "jobs/utf16.kvl: Error reading CELL in line 2 of the Input Komavil File! (" +
                         jobs + "utf16.kvl)\n" +
                         "jobs/picture.kvl: The Input Komavil File is not a text file: line 3 "
                         "holds a NUL byte! (" +
                         jobs + "picture.kvl)\n");
}

// What is no job file is refused at once with its reason: a pipe no one writes to, a device
// without end, a folder, 1 GB of NUL bytes (a sparse file, on no disk), good lines and then
// NUL bytes.
TEST_F(KvltoolTest, CheckAndDumpRefuseWhatIsNoJobFileAtOnce) {
    ASSERT_EQ(mkfifo("jobs/pipe.kvl", 0644), 0);
    write_bytes("jobs/zeros.kvl", "");
    fs::resize_file("jobs/zeros.kvl", std::uintmax_t{1} << 30);
    write_bytes("jobs/late.kvl", std::string(worked_example_text) + std::string(300000, '\0'));
    const std::string cannot_open = "Open procedure was impossible for the Input Komavil File! (";
    const ToolRun r = kvltool_bounded({"check", "jobs/pipe.kvl", "/dev/zero", "jobs",
                                       "jobs/zeros.kvl", "jobs/late.kvl", "jobs/good.kvl"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::size_t late_line = lines_of(std::string(worked_example_text)).size() + 1;
    const std::string jobs = fs::current_path().string() + "/jobs";
    EXPECT_EQ(r.out,
              "jobs/pipe.kvl: " + cannot_open + jobs +
                  "/pipe.kvl: it is a pipe (FIFO), not a file)\n" + "/dev/zero: " + cannot_open +
                  "/dev/zero: it is a device, not a file)\n" + "jobs: " + cannot_open + jobs +
                  ": it is a folder)\n" +
                  "jobs/zeros.kvl: The Input Komavil File is not a job file: it is larger than 1 "
                  "MB, which no job file reaches! (" +
                  jobs + "/zeros.kvl)\n" +
                  "jobs/late.kvl: The Input Komavil File is not a text file: line " +
                  std::to_string(late_line) + " holds a NUL byte! (" + jobs + "/late.kvl)\n" +
                  "jobs/good.kvl: ok\n");
    for (const char* file : {"jobs/pipe.kvl", "/dev/zero"}) {
        SCOPED_TRACE(file);
        const ToolRun dump = kvltool_bounded({"dump", file});
        EXPECT_EQ(dump.status, 1) << dump.err;
        const auto j = nlohmann::ordered_json::parse(dump.out);
        EXPECT_TRUE(j["error"].get<std::string>().starts_with(
            "Open procedure was impossible for the Input Komavil File!\n"))
            << dump.out;
    }
}

TEST_F(KvltoolTest, DumpPrintsTheRecordAsOpenLeavesIt) {
    const ToolRun r = kvltool({"dump", "jobs/good.kvl"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::ordered_json::parse(r.out);
    std::vector<std::string> keys;
    for (const auto& item : j.items())
        keys.push_back(item.key());
    const std::vector<std::string> expected_keys = {
        "Codefile",  "file_inp",   "file_dat", "file_out",  "title",       "cel",
        "ang",       "cell_given", "spgr",     "wavel",     "wave_given",  "hkl_type",
        "transhkl",  "transf_ind", "Friedel",  "scal_fact", "scale_given", "epsg",
        "eps_given", "kv",         "prop",     "domain",    "powder",      "twinned",
        "twin_name", "itwin",      "twin_SpG", "iSPg",      "machine",     "nmat",
        "twin",      "ubm",        "iubm",     "tr",        "itransf"};
    EXPECT_EQ(keys, expected_keys);

    // The code and file name come from the path, as Open takes them; OUTFIL goes to file_out.
    EXPECT_EQ(j["Codefile"], "good");
    EXPECT_EQ(j["file_inp"], "good.kvl");
    EXPECT_EQ(j["file_out"], "crystal");
    EXPECT_EQ(j["title"], "Twinned sample test");
    EXPECT_EQ(j["spgr"], "P 3 2 1");
    EXPECT_EQ(j["hkl_type"], 1);
    EXPECT_EQ(j["Friedel"], true);
    EXPECT_EQ(j["twinned"], true);
    EXPECT_EQ(j["nmat"], 2);
    ASSERT_EQ(j["twin"].size(), 2u);
    EXPECT_EQ(j["twin"][1],
              nlohmann::ordered_json::parse("[[0.0,1.0,0.0],[1.0,0.0,0.0],[0.0,0.0,-1.0]]"));
    // Reals read back to the very single-precision values the reader stored.
    EXPECT_EQ(j["cel"][2].get<float>(), 12.3456f);
    EXPECT_EQ(j["wavel"].get<float>(), 1.5406f);
    EXPECT_EQ(j["epsg"].get<float>(), 0.01f);
    EXPECT_NE(r.out.find("\"wavel\": 1.5406,"), std::string::npos);
}

TEST_F(KvltoolTest, DumpOfFailedReadAddsTheError) {
    const ToolRun bad = kvltool({"dump", "jobs/bad.kvl"});
    EXPECT_EQ(bad.status, 1);
    const auto j = nlohmann::ordered_json::parse(bad.out);
    EXPECT_EQ(j["title"], "half read"); // the line before the failure took effect
    EXPECT_EQ(j["cell_given"], false);
    EXPECT_EQ(j["powder"], false);
    const std::string jobs = fs::current_path().string() + "/jobs/";
    EXPECT_EQ(j.back(),
              "Error reading CELL in line 2 of the Input Komavil File!\n" + jobs + "bad.kvl");

    const ToolRun missing = kvltool({"dump", "jobs/a.b.kvl"});
    EXPECT_EQ(missing.status, 1);
    const auto m = nlohmann::ordered_json::parse(missing.out);
    EXPECT_EQ(m["Codefile"], "a");
    EXPECT_EQ(m["file_inp"], "a.b.kvl");
    EXPECT_EQ(m["error"], "Cannot Found the Input Komavil File!\n" + jobs +
                              "a.b.kvl: No such file or directory");
}

TEST_F(KvltoolTest, FormatWritesTheJobAsSaveWould) {
    const ToolRun r = kvltool({"format", "jobs/good.kvl"});
    EXPECT_EQ(r.status, 0);
    std::string expected(worked_example_text);
    expected.replace(expected.find("OUTFIL crystal"), 14, "OUTFIL good");
    EXPECT_EQ(r.out, expected);

    const ToolRun to_file = kvltool({"format", "jobs/good.kvl", "-o", "jobs/out.kvl"});
    EXPECT_EQ(to_file.status, 0);
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(read_bytes("jobs/out.kvl"), expected);
}

TEST_F(KvltoolTest, FormatOfFailedReadWritesNothing) {
    write_bytes("jobs/out.kvl", "keep me\n");
    const ToolRun r = kvltool({"format", "jobs/bad.kvl", "-o", "jobs/out.kvl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string here = fs::current_path().string() + "/";
    EXPECT_EQ(r.err, "jobs/bad.kvl: Error reading CELL in line 2 of the Input Komavil File! (" +
                         here + "jobs/bad.kvl)\n");
    EXPECT_EQ(read_bytes("jobs/out.kvl"), "keep me\n");

    const ToolRun no_dir = kvltool({"format", "jobs/good.kvl", "-o", "nowhere/out.kvl"});
    EXPECT_EQ(no_dir.status, 1);
    EXPECT_EQ(no_dir.err, "Save procedure was impossible for the Input Komavil File!\n" + here +
                              "nowhere/out.kvl: No such file or directory\n");
}

// A value that its field of the written file cannot hold, or a wavelength that is not
// positive: nothing is written, and the form's message for that field says why.
TEST_F(KvltoolTest, FormatRefusesValuesItsFieldsCannotHold) {
    const std::pair<const char*, const char*> cases[] = {
        {"WAVE 1234567\n", "Bad Wavelength parameter!"},
        {"WAVE 0\n", "Bad Wavelength parameter!"},
        {"WAVE -1.5\n", "Bad Wavelength parameter!"},
        {"CELL 100000 5 5 90 90 90\n", "Bad Cell Parameters were introduced!"},
        {"KVEC 0 0 1234567\n", "Incorrect Propagation Vector!"},
        {"TRANSF 1 0 0 0 1 0 0 0 1e9\n", "Incorrect Transformation Matrix!"},
        {"EPSIL 1e9\n", "Bad EPSIL parameter!"},
        {"TWIN\nTWIN_typ 1\nTWIN_mat 1 0 0 0 1 0 0 0 1e9\nTWIN_end\n",
         "Bad TWIN Matrix parameters!"},
        {"HKL_T 12345\n", "Bad HKL Format parameter!"},
        {"HKL_T -1000\n", "Bad HKL Format parameter!"},
        // Too small for single precision: it reads as 0, which would reject every observation.
        {"SCALE 1e-300\n", "Bad Scale Factor parameter!"},
        {"SCALE 0\n", "Bad Scale Factor parameter!"},
    };
    for (const auto& [line, message] : cases) {
        write_bytes("jobs/wide.kvl", std::string("TITLE wide\n") + line);
        write_bytes("jobs/out.kvl", "keep me\n");
        const ToolRun r = kvltool({"format", "jobs/wide.kvl", "-o", "jobs/out.kvl"});
        EXPECT_EQ(r.status, 1) << line;
        EXPECT_EQ(r.err, std::string("jobs/wide.kvl: ") + message + "\n") << line;
        EXPECT_EQ(read_bytes("jobs/out.kvl"), "keep me\n") << line;
        EXPECT_EQ(kvltool({"format", "jobs/wide.kvl"}).out, "") << line;
    }
    write_bytes("jobs/wide.kvl",
                "TITLE fits\nWAVE 123456\nCELL 10000 5 5 90 90 90\nHKL_T 9999\nSCALE -1e-9\n");
    EXPECT_EQ(kvltool({"format", "jobs/wide.kvl"}).status, 0);
}

// A file-size limit is a full disk, not the end of the program: the message, the old file as
// it was, no temporary file left.
TEST_F(KvltoolTest, FormatUnderFileSizeLimitFailsLikeAFullDisk) {
    write_bytes("jobs/out.kvl", "old content\n");
    const ToolRun to_file =
        kvltool_under_size_limit({"format", "jobs/good.kvl", "-o", "jobs/out.kvl"}, 300);
    EXPECT_EQ(to_file.status, 1);
    EXPECT_EQ(to_file.err, "Save procedure was impossible for the Input Komavil File!\n" +
                               fs::current_path().string() + "/jobs/out.kvl: File too large\n");
    EXPECT_EQ(read_bytes("jobs/out.kvl"), "old content\n");
    EXPECT_EQ(names_in("jobs"), (std::set<std::string>{"bad.kvl", "good.kvl", "out.kvl"}));

    const ToolRun to_stdout = kvltool_under_size_limit({"format", "jobs/good.kvl"}, 300);
    EXPECT_EQ(to_stdout.status, 1);
    EXPECT_EQ(to_stdout.err, "kvltool: cannot write to standard output\n");
}

TEST_F(KvltoolTest, HelpVersionAndUsageErrors) {
    const ToolRun help = kvltool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("format FILE [-o OUT]"), std::string::npos);
    const ToolRun version = kvltool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), "kvltool " KOMAVIL_VERSION "\n");
    EXPECT_NE(version.out.find("License GPLv3+"), std::string::npos) << version.out;
    EXPECT_EQ(kvltool({"-h"}).status, 0);
    EXPECT_EQ(kvltool({"check", "jobs/good.kvl", "--help"}).status, 0);
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"frobnicate"},
                                                 {"check"},
                                                 {"dump"},
                                                 {"dump", "a", "b"},
                                                 {"format", "jobs/good.kvl", "-o"},
                                                 {"--bogus", "check", "jobs/good.kvl"},
                                                 {"check", "-x"},
                                                 {"dump", "-o", "x", "jobs/good.kvl"},
                                                 {"--"}}) {
        const ToolRun r = kvltool(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(r.err.find("kvltool --help"), std::string::npos);
    }
}

// After "--" nothing is an option: a job file whose name starts with "-" is read as a file.
TEST_F(KvltoolTest, AFileThatStartsWithADashGoesAfterDoubleDash) {
    fs::copy_file("jobs/good.kvl", "-good.kvl");
    const ToolRun r = kvltool({"check", "--", "-good.kvl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "-good.kvl: ok\n");
    const ToolRun to_file = kvltool({"format", "--output=copy.kvl", "--", "-good.kvl"});
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_TRUE(fs::exists("copy.kvl"));
}

} // namespace
