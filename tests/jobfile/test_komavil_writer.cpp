/*
 * Tests the text komavil_file_text builds from a JobParams and how write_komavil_file saves that
 * text to disk. The first group compares generated text with fixed strings: the worked example
 * byte for byte, one option at a time, the full keyword order, and how line breaks inside texts
 * are flattened. The SaveTest fixture saves the worked example under relative names beside a
 * ScratchDir. It then checks the content, permissions, symbolic links and the names left in each
 * folder, after both success and failure. The DirectoryWriteError tests check that
 * directory_write_error and may_write_directory report the errno the system gives.
 */
#include "jobfile/komavil_file.h"
#include "jobfile/safe_file.h"
#include "test_support.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace komavil;
using namespace komavil::test;
namespace fs = std::filesystem;

namespace {

// The first line of every failed-save message; expect_failed_save joins it to the path and reason
// with a newline.
constexpr std::string_view save_failed =
    "Save procedure was impossible for the Input Komavil File!";

// Splits the generated text with lines_of so single lines can be indexed; each call builds the
// text again from p.
std::vector<std::string> job_lines(const JobParams& p) {
    return lines_of(komavil_file_text(p));
}

TEST(JobFileText, WorkedExampleByteForByte) {
    EXPECT_EQ(komavil_file_text(worked_example_job()), worked_example_text);
}

TEST(JobFileText, JobWithNothingGivenHasFourLines) {
    JobParams p;
    EXPECT_EQ(komavil_file_text(p), "TITLE \nINPFIL \nOUTFIL \nHKL_T    0\n");
    // Leading spaces in the title are kept, so two spaces of indent after the keyword's single
    // space give three; spaces inside the file name stay too.
    p.title = "  indented";
    p.file_dat = "My data.hkl";
    EXPECT_EQ(job_lines(p)[0], "TITLE   indented");
    EXPECT_EQ(job_lines(p)[1], "INPFIL My data.hkl");
}

// One option at a time on an empty job: the line it adds, and where.
TEST(JobFileText, EachOptionAddsItsLine) {
    // Each case names itself for SCOPED_TRACE, changes a fresh job through a plain function
    // pointer, which captureless lambdas convert to, and gives the index where its one extra line
    // must appear.
    struct Case {
        const char* what;
        void (*set)(JobParams&);
        std::size_t index; // position of the new line
        std::string_view line;
    };
    // A bare job has four lines, so options after HKL_T land at index 4 and CELL, SPGR and WAVE at
    // index 3. The scale cases show the switch to exponent form: 0.5 stays fixed while 0.05
    // becomes 0.5000E-01. A cell length too wide for its field is filled with asterisks. A tiny
    // negative such as -0.00001 prints as 0.0000 with no minus sign.
    const Case cases[] = {
        {"Friedel false", [](JobParams& p) { p.Friedel = false; }, 4, "NFRDL "},
        {"powder", [](JobParams& p) { p.powder = true; }, 4, "POWDER "},
        {"domain", [](JobParams& p) { p.domain = true; }, 4, "DOMAIN "},
        {"scale 1", [](JobParams& p) { p.scale_given = true, p.scal_fact = 1; }, 4,
         "SCALE    1.000    "},
        {"scale 0.5", [](JobParams& p) { p.scale_given = true, p.scal_fact = 0.5f; }, 4,
         "SCALE   0.5000    "},
        {"scale 0.05", [](JobParams& p) { p.scale_given = true, p.scal_fact = 0.05f; }, 4,
         "SCALE   0.5000E-01"},
        {"scale 0", [](JobParams& p) { p.scale_given = true; }, 4, "SCALE    0.000    "},
        {"K-vector",
         [](JobParams& p) {
             p.prop = true;
             p.kv = {0.5f, 0, -0.25f};
         },
         4, "KVEC       0.5000      0.0000     -0.2500"},
        {"epsilon", [](JobParams& p) { p.eps_given = true, p.epsg = 0.01f; }, 4,
         "EPSIL       0.0100"},
        {"space group", [](JobParams& p) { p.spgr = "P 3 2 1"; }, 3, "SPGR P 3 2 1"},
        {"wavelength", [](JobParams& p) { p.wave_given = true, p.wavel = 0.8f; }, 3,
         "WAVE      0.80000"},
        {"huge cell length",
         [](JobParams& p) {
             p.cell_given = true;
             p.cel = {100000, 5, 5};
             p.ang = {90, 90, 90};
         },
         3, "CELL ************    5.000000    5.000000     90.0000     90.0000     90.0000"},
        {"tiny negative in the transformation",
         [](JobParams& p) {
             p.transf_ind = true;
             p.transhkl = unit_matrix;
             p.transhkl[2][1] = -0.00001f;
         },
         4,
         "TRANSF       1.0000      0.0000      0.0000      0.0000      1.0000      0.0000      "
         "0.0000      0.0000      1.0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobParams p;
        c.set(p);
        const auto lines = job_lines(p);
        // Every case must add exactly one line to the four of a bare job.
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[c.index], c.line);
    }
}

// Turning every flag on over the worked example fixes the full keyword order; a line's key is its
// text up to the first space.
TEST(JobFileText, EveryOptionInItsPlace) {
    JobParams p = worked_example_job();
    p.Friedel = false;
    p.powder = true;
    p.prop = true;
    p.domain = true;
    p.itransf = true;
    p.iubm = true;
    p.nmat = 24;
    // Domains are numbered 1 to nmat, and twin[0] is not among the written lines. Each domain
    // carries its own number in the first matrix entry so its line can be found.
    for (int k = 1; k <= 24; ++k)
        p.twin[k][0][0] = static_cast<float>(k);
    std::vector<std::string> keys;
    for (const auto& line : job_lines(p))
        keys.push_back(line.substr(0, line.find(' ')));
    std::vector<std::string> expected = {
        "TITLE", "INPFIL", "OUTFIL", "CELL", "SPGR",   "WAVE", "HKL_T",    "TRANSF",   "NFRDL",
        "SCALE", "POWDER", "EPSIL",  "KVEC", "DOMAIN", "TWIN", "TWIN_nam", "TWIN_typ", "TWIN_trf"};
    // With nmat 24 the block holds 24 TWIN_mat lines, at indices 18 to 41, between TWIN_trf and
    // TWIN_ubm.
    expected.insert(expected.end(), 24, "TWIN_mat");
    expected.insert(expected.end(), {"TWIN_ubm", "TWIN_mac", "TWIN_spg", "TWIN_end"});
    EXPECT_EQ(keys, expected);

    // The domains in their order, and the fixed line lengths of the format.
    const auto lines = job_lines(p);
    EXPECT_EQ(lines[18].substr(0, 21), "TWIN_mat       1.0000");
    EXPECT_EQ(lines[41].substr(0, 21), "TWIN_mat      24.0000");
    // The fixed line lengths: CELL at index 3 is 77 characters, TRANSF at 7 is 115 (keyword, a
    // space, nine 12-wide fields), and TWIN_trf at 17 is 117.
    EXPECT_EQ(lines[3].size(), 77u);
    EXPECT_EQ(lines[7].size(), 115u);
    EXPECT_EQ(lines[17].size(), 117u);
}

// With twinned set and nmat 0, the block has keywords with empty texts and TWIN_typ with 0. It has
// no TWIN_mat line, even though twin[1] holds a matrix.
TEST(JobFileText, BareTwinBlockHasFiveLines) {
    JobParams p;
    p.twinned = true;
    p.nmat = 0;
    p.twin[1] = unit_matrix; // beyond nmat: not written
    const auto lines = job_lines(p);
    const std::vector<std::string> block(lines.begin() + 4, lines.end());
    EXPECT_EQ(block, (std::vector<std::string>{"TWIN ", "TWIN_nam ", "TWIN_typ    0", "TWIN_mac ",
                                               "TWIN_end "}));
}

TEST(JobFileText, LongReflectionFileNameWrittenWhole) {
    JobParams p;
    // 200 + 1 + 55 gives a 256-character path, and it must appear whole, not cut to any field
    // width.
    const std::string name = std::string(200, 'd') + "/" + std::string(55, 'f');
    p.file_dat = name;
    EXPECT_EQ(job_lines(p)[1], "INPFIL " + name);
}

// A text pasted into a form field can carry line breaks; written as they are, they would make
// lines of their own that read back as keywords (here NFRDL and a second TWIN_end).
TEST(JobFileText, LineBreaksInATextDoNotMakeLinesOfTheirOwn) {
    JobParams p = worked_example_job();
    p.title = "first\nNFRDL";
    p.file_dat = "a.hkl\r\nPOWDER";
    p.Codefile = "crystal\rKVEC 1 1 1";
    p.spgr = "P 3\n";
    p.twin_name = "twin\nTWIN_end";
    p.machine = "D9\r\n";
    p.twin_SpG = "P 6\nCELL 1 1 1 90 90 90";
    const auto lines = job_lines(p);
    // Flattening must not change the line count of the worked example.
    ASSERT_EQ(lines.size(), lines_of(std::string(worked_example_text)).size());
    // Each CR or LF becomes one space, so CR LF gives two, as in INPFIL. A break at the very end
    // leaves no trailing space, as SPGR and TWIN_mac show.
    EXPECT_EQ(lines[0], "TITLE first NFRDL");
    EXPECT_EQ(lines[1], "INPFIL a.hkl  POWDER");
    EXPECT_EQ(lines[2], "OUTFIL crystal KVEC 1 1 1");
    EXPECT_EQ(lines[4], "SPGR P 3");
    EXPECT_EQ(lines[11], "TWIN_nam twin TWIN_end");
    EXPECT_EQ(lines[15], "TWIN_mac D9");
    EXPECT_EQ(lines[16], "TWIN_spg P 6 CELL 1 1 1 90 90 90");
}

// Each test gets a fresh scratch directory, a message recorder and the worked example job. save
// points file_inp at the given name and writes; errors land in messages.errors and the result in
// job.exit_code.
class SaveTest : public ::testing::Test {
protected:
    ScratchDir dir;
    RecordingMessages messages;
    JobParams job = worked_example_job();

    void save(const std::string& file) {
        job.file_inp = file;
        write_komavil_file(job, messages);
    }
    // The message users know, then the file's whole path and the system's reason.
    void expect_failed_save(const std::string& file, const std::string& reason) {
        EXPECT_EQ(job.exit_code, -1);
        // An empty name has no path to show, so the message is the reason alone; otherwise
        // shown_path of the name comes first.
        const std::string where = file.empty() ? reason : shown_path(file) + ": " + reason;
        EXPECT_EQ(messages.errors,
                  std::vector<std::string>{std::string(save_failed) + "\n" + where});
    }
};

// Old content longer than the new text must not survive past its end, and no temporary name may
// remain beside the file.
TEST_F(SaveTest, WritesTheFileAndReplacesLongerOldContent) {
    write_bytes("job.kvl", std::string(5000, 'x') + "\nOLD LINE\n");
    save("job.kvl");
    EXPECT_EQ(job.exit_code, 0);
    EXPECT_TRUE(messages.errors.empty());
    EXPECT_EQ(read_bytes("job.kvl"), worked_example_text);
    EXPECT_EQ(names_in("."), std::set<std::string>{"job.kvl"});
}

TEST_F(SaveTest, KeepsPermissionBitsOfExistingFile) {
    write_bytes("job.kvl", "old\n");
    // Mode 0640 set here must still be there after the file is replaced.
    fs::permissions("job.kvl",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    save("job.kvl");
    EXPECT_EQ(job.exit_code, 0);
    EXPECT_EQ(fs::status("job.kvl").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(SaveTest, NewFileGetsPermissionsFromUmask) {
    // The mask is changed only around the save and restored before the checks; with 022 the new
    // file is expected to be 0644.
    const mode_t old_mask = umask(022);
    save("new.kvl");
    umask(old_mask);
    EXPECT_EQ(job.exit_code, 0);
    EXPECT_EQ(static_cast<unsigned>(fs::status("new.kvl").permissions()), 0644u);
}

// Saving through a link writes into its target in store and leaves link.kvl a link rather than a
// regular file.
TEST_F(SaveTest, SymbolicLinkKeptAndItsTargetReplaced) {
    fs::create_directory("store");
    write_bytes("store/real.kvl", "old\n");
    fs::create_symlink("store/real.kvl", "link.kvl");
    save("link.kvl");
    EXPECT_EQ(job.exit_code, 0);
    EXPECT_TRUE(fs::is_symlink("link.kvl"));
    EXPECT_EQ(read_bytes("store/real.kvl"), worked_example_text);
}

// A link whose target does not exist yet: the target is created through it, the link kept.
// A relative target counts from the link's own directory, link by link.
TEST_F(SaveTest, DanglingSymbolicLinkGetsItsTargetCreated) {
    // first.kvl points at sub/link.kvl, which points at ../store/new.kvl; resolved from sub, that
    // is store/new.kvl. Each round removes the target first, so both a one-step and a two-step
    // chain must create it anew. The names_in checks show nothing stray left in store or sub.
    fs::create_directories("store");
    fs::create_directories("sub");
    fs::create_symlink("../store/new.kvl", "sub/link.kvl");
    fs::create_symlink("sub/link.kvl", "first.kvl");
    for (const char* name : {"sub/link.kvl", "first.kvl"}) {
        SCOPED_TRACE(name);
        fs::remove("store/new.kvl");
        save(name);
        EXPECT_EQ(job.exit_code, 0);
        EXPECT_TRUE(messages.errors.empty());
        EXPECT_TRUE(fs::is_symlink("sub/link.kvl"));
        EXPECT_TRUE(fs::is_symlink("first.kvl"));
        EXPECT_EQ(read_bytes("store/new.kvl"), worked_example_text);
        EXPECT_EQ(names_in("store"), std::set<std::string>{"new.kvl"});
        EXPECT_EQ(names_in("sub"), std::set<std::string>{"link.kvl"});
    }
}

// The failed saves: the old file as it was, no temporary file left, one message, exit -1.
TEST_F(SaveTest, ReadOnlyFileIsLeftIntact) {
    write_bytes("job.kvl", "old content\n");
    // Without owner write the save fails with the text for EACCES; both content and listing must
    // be as before.
    fs::permissions("job.kvl", fs::perms::owner_read | fs::perms::group_read);
    save("job.kvl");
    expect_failed_save("job.kvl", "Permission denied");
    EXPECT_EQ(read_bytes("job.kvl"), "old content\n");
    EXPECT_EQ(names_in("."), std::set<std::string>{"job.kvl"});
}

// The save fails when the directory cannot take new entries, even though the file inside it keeps
// owner write.
TEST_F(SaveTest, ReadOnlyDirectoryLeavesOldFileIntact) {
    fs::create_directory("ro");
    write_bytes("ro/job.kvl", "old content\n");
    fs::permissions("ro", fs::perms::owner_read | fs::perms::owner_exec);
    save("ro/job.kvl");
    expect_failed_save("ro/job.kvl", "Permission denied");
    EXPECT_EQ(read_bytes("ro/job.kvl"), "old content\n");
    EXPECT_EQ(names_in("ro"), std::set<std::string>{"job.kvl"});
}

TEST_F(SaveTest, FailsWhereNoFileCanBe) {
    fs::create_directory("folder.kvl");
    // Links that lead nowhere a file can be made: into a missing folder, or round in a loop.
    fs::create_symlink("missing/job.kvl", "nowhere.kvl");
    fs::create_symlink("loop2.kvl", "loop1.kvl");
    fs::create_symlink("loop1.kvl", "loop2.kvl");
    // The listing taken before every case is compared after all of them. No failing case may leave
    // a file behind, replace the dangling link or put anything into the folder.
    const std::set<std::string> before = names_in(".");
    // An empty name gets the writer's own reason text; the others are the system texts for ENOENT,
    // EISDIR and ELOOP.
    const std::pair<const char*, const char*> cases[] = {
        {"missing/job.kvl", "No such file or directory"},
        {"folder.kvl", "Is a directory"},
        {"", "no file name was given"},
        {"nowhere.kvl", "No such file or directory"},
        {"loop1.kvl", "Too many levels of symbolic links"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        // Messages and exit_code are reset so each case is judged alone.
        messages.errors.clear();
        job.exit_code = 0;
        save(name);
        expect_failed_save(name, reason);
    }
    EXPECT_EQ(names_in("."), before);
    EXPECT_TRUE(fs::is_symlink("nowhere.kvl"));
    EXPECT_TRUE(fs::is_empty("folder.kvl"));
}

// A value that would be written as asterisks, or a scale that would leave every intensity 0,
// is not saved: the form's message for it, the old file as it was.
TEST_F(SaveTest, ValuesTheFileCannotHoldAreNotSaved) {
    // HKL codes 12345 and -1000 are too wide to write, and a scale of 0 or a tiny negative is
    // refused. Each gives only the form's message, without the save_failed line.
    const std::pair<std::function<void(JobParams&)>, const char*> cases[] = {
        {[](JobParams& p) { p.hkl_type = 12345; }, "Bad HKL Format parameter!"},
        {[](JobParams& p) { p.hkl_type = -1000; }, "Bad HKL Format parameter!"},
        {[](JobParams& p) { p.scale_given = true, p.scal_fact = 0; },
         "Bad Scale Factor parameter!"},
        {[](JobParams& p) { p.scale_given = true, p.scal_fact = -1e-30f; },
         "Bad Scale Factor parameter!"},
    };
    write_bytes("job.kvl", "old content\n");
    for (const auto& [change, message] : cases) {
        SCOPED_TRACE(message);
        // Each case starts from a fresh worked example so only one value is wrong.
        job = worked_example_job();
        change(job);
        messages.errors.clear();
        save("job.kvl");
        EXPECT_EQ(job.exit_code, -1);
        EXPECT_EQ(messages.errors, std::vector<std::string>{message});
        EXPECT_EQ(read_bytes("job.kvl"), "old content\n");
    }
    // The widest codes and the smallest scales that fit are saved.
    for (int code : {9999, -999}) {
        job = worked_example_job();
        job.hkl_type = code;
        job.scale_given = true;
        // min_scale_factor is the smallest accepted magnitude, tried with the sign of the code.
        job.scal_fact = code > 0 ? min_scale_factor : -min_scale_factor;
        save("job.kvl");
        EXPECT_EQ(job.exit_code, 0) << code;
    }
}

// Why no file may be made in a folder is the system's reason, errno's, as the failing call would
// give it; the folder's permission bits count for root too.
TEST(DirectoryWriteError, TheReasonIsTheSystems) {
    ScratchDir dir;
    fs::create_directory("open");
    fs::create_directory("closed");
    fs::permissions("closed", fs::perms::owner_read | fs::perms::owner_exec);
    write_bytes("file.txt", "x\n");
    // 0 means a file may be made there. "closed" keeps read and exec but not write, which gives
    // EACCES. A path through a regular file gives ENOTDIR, for the file itself and for a name
    // under it.
    const std::pair<const char*, int> cases[] = {
        {"open", 0},           {"closed", EACCES},        {"missing", ENOENT},
        {"file.txt", ENOTDIR}, {"file.txt/sub", ENOTDIR},
    };
    for (const auto& [name, error] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(directory_write_error(name), error);
        // errno is cleared so the check shows that may_write_directory leaves the same error in
        // errno when it refuses.
        errno = 0;
        EXPECT_EQ(may_write_directory(name), error == 0);
        if (error != 0) {
            EXPECT_EQ(errno, error);
        }
    }
}

// A read-only mount is "Read-only file system", not "Permission denied". Only root can make
// one (a bind mount of a scratch folder, remounted read-only); elsewhere the test is skipped.
TEST(DirectoryWriteError, AReadOnlyMountSaysSo) {
    ScratchDir dir;
    fs::create_directory("ro");
    const std::string ro = (dir.path() / "ro").string();
    // Where the bind mount is not allowed, such as without root, the test is skipped.
    if (mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind mount: " << std::strerror(errno);
    const bool read_only =
        mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    // The remount result is kept and the mount detached before any skip or check, so the scratch
    // folder does not stay mounted.
    const int error = read_only ? directory_write_error(ro) : 0;
    errno = 0;
    const bool may = may_write_directory(ro);
    // errno is copied at once because umount2 may change it.
    const int may_errno = errno;
    umount2(ro.c_str(), MNT_DETACH);
    if (!read_only)
        GTEST_SKIP() << "cannot remount read-only";
    EXPECT_EQ(error, EROFS);
    EXPECT_STREQ(std::strerror(error), "Read-only file system");
    EXPECT_FALSE(may);
    EXPECT_EQ(may_errno, EROFS);
}

// A disk that fills up during the write: the file size limit makes write() fail part way.
TEST_F(SaveTest, WriteFailureAfterOpenLeavesOldFileIntact) {
    write_bytes("job.kvl", "old content\n");
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which ends the process unless ignored; ignored,
    // write() fails with EFBIG, "File too large". A 100-byte limit makes the save fail part way
    // through the text.
    ignore_file_size_signal();
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    save("job.kvl");
    // The old limit is restored right after the save, so the reads in the checks and later tests
    // are not held to 100 bytes.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    expect_failed_save("job.kvl", "File too large");
    EXPECT_EQ(read_bytes("job.kvl"), "old content\n");
    EXPECT_EQ(names_in("."), std::set<std::string>{"job.kvl"});
}

} // namespace
