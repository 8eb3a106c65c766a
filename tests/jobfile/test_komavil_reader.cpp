/*
 * Drives the job-file reader through read_komavil_stream, read_komavil_file, read_komavil_file_at
 * and the line splitter JobFileLines, with RecordingMessages capturing every error it reports.
 * Tables of good and bad cases pair job text with checks on the resulting JobParams. The first
 * unreadable line ends the read with exit_code -1 and exactly one message, and the lines before it
 * stay applied. A TWIN line, in any letter case, opens a twin-law block that takes the lines up to
 * a TWIN_end, also in any case. Other tests cover line-end styles, byte order marks, UTF-16 and
 * Latin-1 input, NUL bytes, stream failures, paths that are no regular file or are too large, and
 * a write-then-read round trip.
 */
#include "jobfile/komavil_file.h"
#include "test_support.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace komavil;
using namespace komavil::test;
namespace fs = std::filesystem;

namespace {

// The parameters after a read, together with every error message the read reported.
struct Read {
    JobParams p;
    std::vector<std::string> errors;
};

// start is taken by value, so each call reads into its own copy, and that copy is what comes back.
Read read_text(std::string_view text, JobParams start = {}) {
    std::istringstream in{std::string(text)};
    RecordingMessages messages;
    read_komavil_stream(in, start, messages);
    return {start, messages.errors};
}

struct GoodCase {
    const char* text;
    std::function<void(const JobParams&)> check;
};

void run_good(const GoodCase& c, const JobParams& start = {}) {
    SCOPED_TRACE(c.text);
    const Read r = read_text(c.text, start);
    // The streamed text is built only when the expectation fails, that is when errors is not
    // empty, so front() has an element to return.
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    EXPECT_EQ(r.p.exit_code, 0);
    c.check(r.p);
}

// Shared check for a line holding cell 5 5 5 and angles 90 90 90.
const auto cell_555 = [](const JobParams& p) {
    EXPECT_TRUE(p.cell_given);
    EXPECT_EQ(p.cel, (Vec3{5, 5, 5}));
    EXPECT_EQ(p.ang, (Vec3{90, 90, 90}));
};

TEST(ReadJobFile, LinesTheReaderAccepts) {
    // Lines starting with CELLS, KVECTOR, SPGROUP or INPFIL= are passed over without error, while
    // INPFILE and TRANSFORMATION are read. TITLEnospace gives the title "nospace", and lines such
    // as UNKNOWN or # text pass silently. TITLE keeps a ! and the text after it, and loses only
    // outer blanks.
    const GoodCase cases[] = {
        {"", [](const JobParams& p) { EXPECT_EQ(describe(p), describe(JobParams{})); }},
        {"! only a comment\n\n   \n   ! indented comment\n",
         [](const JobParams& p) { EXPECT_EQ(describe(p), describe(JobParams{})); }},
        {"CELL 5 5 5 90 90 90", cell_555},
        {"cell 5 5 5 90 90 90", cell_555},
        {"   CELL 5 5 5 90 90 90", cell_555},
        {"CELL 5,5,5, 90,90,90", cell_555},
        {"CELL 5 5 5 90 90 90 7 ! more", cell_555},
        {"CELLS 5 5 5 90 90 90", [](const JobParams& p) { EXPECT_FALSE(p.cell_given); }},
        {"KVEC 0.5 0 0.25 ! comment",
         [](const JobParams& p) {
             // KVEC sets the prop flag along with the vector.
             EXPECT_TRUE(p.prop);
             EXPECT_EQ(p.kv, (Vec3{0.5f, 0, 0.25f}));
         }},
        {"KVECTOR 0 0 0", [](const JobParams& p) { EXPECT_FALSE(p.prop); }},
        {"TRANSFORMATION 1 0 0 0 1 0 0 0 1",
         [](const JobParams& p) {
             EXPECT_TRUE(p.transf_ind);
             EXPECT_EQ(p.transhkl, unit_matrix);
         }},
        {"TRANSF 1 2 3 4 5 6 7 8 9",
         [](const JobParams& p) {
             // The nine values fill transhkl row by row.
             EXPECT_EQ(p.transhkl, (Mat3{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}}));
         }},
        {"INPFIL  My data.hkl", [](const JobParams& p) { EXPECT_EQ(p.file_dat, "My data.hkl"); }},
        {"INPFILE data.hkl", [](const JobParams& p) { EXPECT_EQ(p.file_dat, "data.hkl"); }},
        {"INPFIL=data.hkl", [](const JobParams& p) { EXPECT_TRUE(p.file_dat.empty()); }},
        {"OUTFIL name",
         [](const JobParams& p) {
             EXPECT_EQ(p.file_out, "name");
             // OUTFIL fills file_out only; Codefile is left alone.
             EXPECT_TRUE(p.Codefile.empty());
         }},
        {"TITLE Test ! first try",
         [](const JobParams& p) { EXPECT_EQ(p.title, "Test ! first try"); }},
        {"TITLE    spaced  title   ",
         [](const JobParams& p) { EXPECT_EQ(p.title, "spaced  title"); }},
        {"TITLEnospace", [](const JobParams& p) { EXPECT_EQ(p.title, "nospace"); }},
        {"SPGR  P 3 2 1", [](const JobParams& p) { EXPECT_EQ(p.spgr, "P 3 2 1"); }},
        {"SPGROUP P 1", [](const JobParams& p) { EXPECT_TRUE(p.spgr.empty()); }},
        {"WAVE 1.5\nWAVE 0.8",
         [](const JobParams& p) {
             // A repeated keyword overwrites, so the later WAVE wins.
             EXPECT_TRUE(p.wave_given);
             EXPECT_FLOAT_EQ(p.wavel, 0.8f);
         }},
        {"HKL_T 3",
         [](const JobParams& p) {
             // HKL_T sets only hkl_type; comparing the whole record through describe shows that no
             // flag changed with it.
             JobParams expected;
             expected.hkl_type = 3; // and no flag
             EXPECT_EQ(describe(p), describe(expected));
         }},
        {"SCALE 2.5",
         [](const JobParams& p) {
             EXPECT_TRUE(p.scale_given);
             EXPECT_FLOAT_EQ(p.scal_fact, 2.5f);
         }},
        // The value starts in column 7, so the digit right after SCALE is lost.
        {"SCALE1.5", [](const JobParams& p) { EXPECT_FLOAT_EQ(p.scal_fact, 0.5f); }},
        {"SCALE    0.5000E-01    ",
         [](const JobParams& p) { EXPECT_FLOAT_EQ(p.scal_fact, 0.05f); }},
        {"EPSIL 0.01",
         [](const JobParams& p) {
             EXPECT_TRUE(p.eps_given);
             EXPECT_FLOAT_EQ(p.epsg, 0.01f);
         }},
        {"NFRDL", [](const JobParams& p) { EXPECT_FALSE(p.Friedel); }},
        {"POWDER\nDOMAINS",
         [](const JobParams& p) {
             // POWDER and DOMAINS take no value and only set their flags.
             EXPECT_TRUE(p.powder);
             EXPECT_TRUE(p.domain);
         }},
        // The twin-law reader takes the lines up to TWIN_end, the CELL line among them.
        {"TWIN\nCELL 5 5 5 90 90 90\nTWIN_end\nPOWDER",
         [](const JobParams& p) {
             // Inside the block, CELL is not read as a job line, and POWDER after TWIN_end is read
             // again as one.
             EXPECT_TRUE(p.twinned);
             EXPECT_FALSE(p.cell_given);
             EXPECT_TRUE(p.powder);
         }},
        {"twin\nTWIN_typ 2\nTWIN_mat 1 0 0 0 1 0 0 0 1",
         [](const JobParams& p) {
             // With no TWIN_end, the block ends with the input and still counts: twinned is set
             // and one domain is stored.
             EXPECT_TRUE(p.twinned);
             EXPECT_EQ(p.itwin, 2);
             EXPECT_EQ(p.nmat, 1);
         }},
        {"TWINNED\nTWIN_typ 2", [](const JobParams& p) { EXPECT_FALSE(p.twinned); }},
        {"UNKNOWN line\n# hash\nTITLE t", [](const JobParams& p) { EXPECT_EQ(p.title, "t"); }},
    };
    // TWINNED opens no block, so the TWIN_typ after it is passed over like any unknown job line.
    for (const auto& c : cases)
        run_good(c);
}

TEST(ReadJobFile, AbsentLinesKeepEarlierValues) {
    // Reading into a record that already holds values: only the lines present in the text change
    // it.
    JobParams start;
    start.Friedel = false;
    start.file_dat = "old.hkl";
    start.Codefile = "job";
    start.exit_code = 0;
    run_good({"TITLE other job\nINPFIL",
              [](const JobParams& p) {
                  EXPECT_FALSE(p.Friedel); // only a reset sets it true again
                  // A bare INPFIL clears file_dat rather than keeping the earlier name.
                  EXPECT_TRUE(p.file_dat.empty());
                  EXPECT_EQ(p.Codefile, "job");
              }},
             start);
}

TEST(ReadJobFile, LongLinesAreKeptWhole) {
    // The 255-character name must survive whole, while the title is still cut to its capacity of
    // 80.
    const std::string long_name = std::string(180, 'd') + "/" + std::string(70, 'f') + ".hkl";
    const std::string title(150, 't');
    run_good({("INPFIL " + long_name + "\nTITLE " + title).c_str(), [&](const JobParams& p) {
                  EXPECT_EQ(p.file_dat, long_name);
                  EXPECT_EQ(p.title, title.substr(0, 80));
              }});
}

TEST(ReadJobFile, TextsCutByCharactersAndLatin1Converted) {
    // Eighty-five two-byte characters are given; the title keeps 80 characters, which is 160
    // bytes, so no character is split.
    std::string accented;
    for (int i = 0; i < 85; ++i)
        accented += "\xC3\xA9"; // é in UTF-8
    run_good({("TITLE " + accented).c_str(), [&](const JobParams& p) {
                  EXPECT_EQ(p.title, accented.substr(0, 160)); // 80 characters
              }});
    // Bytes that are not valid UTF-8 are taken as Latin-1 and converted, and the ASCII line after
    // them reads normally.
    run_good({"TITLE Caf\xE9 \xE0 Grenoble\nSPGR P 1\n", [](const JobParams& p) {
                  EXPECT_EQ(p.title, "Caf\xC3\xA9 \xC3\xA0 Grenoble");
                  EXPECT_EQ(p.spgr, "P 1");
              }});
}

// A failing case: the single message it must report, and extra checks that do nothing by default.
struct BadCase {
    const char* text;
    const char* message;
    std::function<void(const JobParams&)> check = [](const JobParams&) {};
};

void run_bad(const BadCase& c) {
    SCOPED_TRACE(c.text);
    const Read r = read_text(c.text);
    EXPECT_EQ(r.errors, std::vector<std::string>{c.message});
    // A failed read sets exit_code to -1 and reports no other message.
    EXPECT_EQ(r.p.exit_code, -1);
    c.check(r.p);
}

TEST(ReadJobFile, UnreadableLinesFailNamingKeywordAndLine) {
    // Most messages name the keyword and the line, counted from 1 with blank and comment lines
    // included; KVEC has its own message with no line number. A short list, an extra point, a real
    // where an integer is needed, a missing value and a float overflow all fail.
    const BadCase cases[] = {
        {"KVEC 0.5", "Error reading the propagation vector!",
         [](const JobParams& p) { EXPECT_FALSE(p.prop); }},
        // Lines before the failure have taken effect, lines after it have not.
        {"TITLE A\nKVEC 0.5 x 1\nTITLE B\nPOWDER", "Error reading the propagation vector!",
         [](const JobParams& p) {
             EXPECT_EQ(p.title, "A");
             EXPECT_FALSE(p.powder);
         }},
        {"CELL 5 5 5 90 90", "Error reading CELL in line 1 of the Input Komavil File!",
         [](const JobParams& p) {
             EXPECT_FALSE(p.cell_given);
             // cel stays at its zero default: a partly read list stores nothing.
             EXPECT_EQ(p.cel, (Vec3{}));
         }},
        {"! comment\n\nWAVE abc\nPOWDER", "Error reading WAVE in line 3 of the Input Komavil File!",
         [](const JobParams& p) {
             EXPECT_FALSE(p.wave_given);
             EXPECT_FALSE(p.powder);
         }},
        {"SCALE", "Error reading SCALE in line 1 of the Input Komavil File!"},
        {"TITLE x\nEPSIL 1..0", "Error reading EPSIL in line 2 of the Input Komavil File!"},
        {"HKL_T 3.0", "Error reading HKL_T in line 1 of the Input Komavil File!"},
        {"HKL_T", "Error reading HKL_T in line 1 of the Input Komavil File!"},
        {"TRANSF 1 0 0 0 1 0 0 0", "Error reading TRANSF in line 1 of the Input Komavil File!",
         [](const JobParams& p) { EXPECT_FALSE(p.transf_ind); }},
        {"TRANSF1,0,0,0,1,0,0,0,1", "Error reading TRANSF in line 1 of the Input Komavil File!"},
        {"CELL 1e39 5 5 90 90 90", "Error reading CELL in line 1 of the Input Komavil File!"},
        {"TITLE a\r\nTITLE b\r\nWAVE\r\n",
         "Error reading WAVE in line 3 of the Input Komavil File!"},
    };
    for (const auto& c : cases)
        run_bad(c);
}

TEST(ReadTwinLaw, WorkedExampleBlock) {
    JobParams start;
    start.itransf = true; // not in the block: kept
    start.tr = unit_matrix;
    // Domains are stored from twin[1] on, so the second TWIN_mat lands in twin[2].
    const Read r = read_text("TWIN\nTWIN_nam Merohedral twin\nTWIN_typ 1\n"
                             "TWIN_mat 1 0 0 0 1 0 0 0 1\nTWIN_mat 0 1 0 1 0 0 0 0 -1\n"
                             "TWIN_mac FourCircle\nTWIN_spg P 6 2 2\nTWIN_end\n",
                             start);
    ASSERT_TRUE(r.errors.empty());
    const JobParams& p = r.p;
    EXPECT_TRUE(p.twinned);
    EXPECT_EQ(p.twin_name, "Merohedral twin");
    EXPECT_EQ(p.itwin, 1);
    EXPECT_EQ(p.nmat, 2);
    EXPECT_EQ(p.twin[1], unit_matrix);
    EXPECT_EQ(p.twin[2], (Mat3{{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}}));
    EXPECT_EQ(p.machine, "FourCircle");
    EXPECT_EQ(p.twin_SpG, "P 6 2 2");
    EXPECT_TRUE(p.iSPg);
    EXPECT_TRUE(p.itransf);
    EXPECT_EQ(p.tr, unit_matrix);
    // No TWIN_ubm line appears, so iubm stays false.
    EXPECT_FALSE(p.iubm);
}

TEST(ReadTwinLaw, LinesTheBlockAccepts) {
    // Block keywords must match TWIN_typ's exact case, so twin_typ and TWIN_TYP leave itwin at 0.
    // TWIN_name is taken as TWIN_nam with its value starting right after, which keeps the e.
    // TWIN_nam keeps a ! and what follows it, while TWIN_mac drops them. Values after the ninth on
    // a TWIN_mat line are ignored.
    const GoodCase cases[] = {
        {"TWIN\ntwin_typ 1\nTWIN_TYP 1\nTWIN_end",
         [](const JobParams& p) { EXPECT_EQ(p.itwin, 0); }},
        {"TWIN\nTWIN_typ 2 ! second type", [](const JobParams& p) { EXPECT_EQ(p.itwin, 2); }},
        {"TWIN\n   TWIN_typ    3", [](const JobParams& p) { EXPECT_EQ(p.itwin, 3); }},
        {"TWIN\nTWIN_mat 1 2 3 4 5 6 7 8 9 10",
         [](const JobParams& p) {
             EXPECT_EQ(p.twin[1], (Mat3{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}}));
         }},
        {"TWIN\nTWIN_mat 1 0 0 0 1 0 0 0 1 ! unit",
         [](const JobParams& p) { EXPECT_EQ(p.twin[1], unit_matrix); }},
        {"TWIN\nTWIN_mat 2,0,0, 0,2,0, 0,0,2\nTWIN_nam x\nTWIN_mat 1 0 0 0 1 0 0 0 1",
         [](const JobParams& p) {
             // Other lines between TWIN_mat lines do not break the count.
             EXPECT_EQ(p.nmat, 2);
             EXPECT_EQ(p.twin[1][2][2], 2.0f);
             EXPECT_EQ(p.twin[2], unit_matrix);
         }},
        {"TWIN\nTWIN_nam Twin A ! note\nTWIN_mac Kappa ! note",
         [](const JobParams& p) {
             EXPECT_EQ(p.twin_name, "Twin A ! note");
             EXPECT_EQ(p.machine, "Kappa");
         }},
        {"TWIN\nTWIN_name Twin A", [](const JobParams& p) { EXPECT_EQ(p.twin_name, "e Twin A"); }},
        {"TWIN\nTWIN_mac\nTWIN_spg ! none",
         [](const JobParams& p) {
             // An empty TWIN_mac leaves machine empty, and a TWIN_spg line sets iSPg even when it
             // holds only a comment.
             EXPECT_TRUE(p.machine.empty());
             EXPECT_TRUE(p.iSPg);
             EXPECT_TRUE(p.twin_SpG.empty());
         }},
        {"TWIN\n# any text\nCELL 5 5 5 90 90 90\n! note\nTWIN_typ 1\nTWIN_end",
         [](const JobParams& p) {
             // A CELL line or a # line inside the block is skipped without error.
             EXPECT_FALSE(p.cell_given);
             EXPECT_EQ(p.itwin, 1);
         }},
        {"TWIN\nTWIN_ubm 1 2 3 4 5 6 7 8 9\nTWIN_trf 0 1 0 1 0 0 0 0 1",
         [](const JobParams& p) {
             // TWIN_ubm fills ubm row by row, so ubm[2][0] is the seventh value.
             EXPECT_TRUE(p.iubm);
             EXPECT_EQ(p.ubm[2][0], 7.0f);
             EXPECT_TRUE(p.itransf);
             EXPECT_EQ(p.tr[0][1], 1.0f);
         }},
        // A second block starts the domains again; its other lines overwrite what they set.
        {"TWIN\nTWIN_nam first\nTWIN_mat 2 0 0 0 2 0 0 0 2\nTWIN_mat 3 0 0 0 3 0 0 0 3\n"
         "TWIN_mac M1\nTWIN_end\nTWIN\nTWIN_nam second\nTWIN_mat 1 0 0 0 1 0 0 0 1\nTWIN_end",
         [](const JobParams& p) {
             // The domain count restarts at zero for the second block, while machine, which the
             // second block does not set, keeps M1.
             EXPECT_EQ(p.nmat, 1);
             EXPECT_EQ(p.twin[1], unit_matrix);
             EXPECT_EQ(p.twin_name, "second");
             EXPECT_EQ(p.machine, "M1");
         }},
    };
    for (const auto& c : cases)
        run_good(c);
}

// The block opens on "twin" in any case, so it must close in any case too: otherwise every
// later line of the job would be taken into the block and lost without a word.
TEST(ReadTwinLaw, ClosingLineInAnyLetterCase) {
    for (const char* end : {"TWIN_end", "twin_end", "TWIN_END", "Twin_End", "  tWiN_eNd ! x"}) {
        // Once the block is closed, the lowercase cell line and the WAVE line must be read as job
        // lines.
        run_good(
            {(std::string("twin\nTWIN_typ 2\n") + end + "\ncell 5 5 5 90 90 90\nWAVE 0.7").c_str(),
             [](const JobParams& p) {
                 EXPECT_TRUE(p.twinned);
                 EXPECT_EQ(p.itwin, 2);
                 cell_555(p);
                 EXPECT_TRUE(p.wave_given);
             }});
    }
}

// Builds n TWIN_mat lines whose first element is the domain number k, so each slot can be told
// apart; domains(24) leaves 24 in twin[24][0][0].
std::string domains(int n) {
    std::string s;
    for (int k = 1; k <= n; ++k)
        s += "TWIN_mat " + std::to_string(k) + " 0 0 0 1 0 0 0 1\n";
    return s;
}

TEST(ReadTwinLaw, FailuresStopTheRead) {
    // Any failure in the block leaves twinned false, even though a block cut off by the end of the
    // input counts. TWIN_typ outside 1 to 3 has its own message. TWIN_trf and TWIN_ubm leave their
    // flags true after a failed read of their values.
    const BadCase cases[] = {
        {"TWIN\nTWIN_typ", "Error reading the TWIN law file, item: TWIN_typ",
         [](const JobParams& p) { EXPECT_FALSE(p.twinned); }},
        {"TWIN\nTWIN_typ x", "Error reading the TWIN law file, item: TWIN_typ"},
        {"TWIN\nTWIN_typ 4", "Illegal TWIN_typ: It should be 1,2 or 3!"},
        {"TWIN\nTWIN_typ 0\nTWIN_end\nPOWDER", "Illegal TWIN_typ: It should be 1,2 or 3!",
         [](const JobParams& p) {
             EXPECT_FALSE(p.twinned);
             EXPECT_FALSE(p.powder);
         }},
        {"TWIN\nTWIN_typ 1.0", "Error reading the TWIN law file, item: TWIN_typ"},
        {"TWIN\nTWIN_trf 1 0 0", "Error reading the TWIN law file, item: TWIN_trf",
         [](const JobParams& p) { EXPECT_TRUE(p.itransf); }},
        {"TWIN\nTWIN_nam kept\nTWIN_mat 1 0 0 0 1 0 0 0\nTWIN_mac lost",
         "Error reading the TWIN law file, item: TWIN_mat",
         [](const JobParams& p) {
             EXPECT_EQ(p.nmat, 1); // the failing domain is counted
             EXPECT_EQ(p.twin_name, "kept");
             // Lines after the failing one are not read, so TWIN_mac never stores its value.
             EXPECT_TRUE(p.machine.empty());
         }},
        {"TWIN\nTWIN_mat 1 0 0 0 1 0 0 0 ! 1", "Error reading the TWIN law file, item: TWIN_mat"},
        {"TWIN\nTWIN_ubm", "Error reading the TWIN law file, item: TWIN_ubm",
         [](const JobParams& p) { EXPECT_TRUE(p.iubm); }},
    };
    for (const auto& c : cases)
        run_bad(c);
}

TEST(ReadTwinLaw, AtMostTwentyFourDomains) {
    run_good({("TWIN\n" + domains(24) + "TWIN_end").c_str(), [](const JobParams& p) {
                  EXPECT_EQ(p.nmat, 24);
                  EXPECT_EQ(p.twin[24][0][0], 24.0f);
              }});
    run_bad({("TWIN\n" + domains(25) + "TWIN_end").c_str(),
             "Too many TWIN_mat lines: at most 24 domains!", [](const JobParams& p) {
                 // The 25th TWIN_mat is refused while nmat is still 24.
                 EXPECT_EQ(p.nmat, 24);
                 EXPECT_FALSE(p.twinned);
                 EXPECT_EQ(p.twin[0], Mat3{}); // nothing stored outside domains 1 to 24
             }});
}

TEST(ReadJobFile, AnyLineEndReadsTheSame) {
    // The worked example uses LF line ends. The same job with CR LF, with bare CR, without its
    // final line end, or behind a leading byte order mark must give the same record.
    const std::string lf(worked_example_text);
    auto replace_all = [&](const std::string& eol) {
        std::string s;
        for (char c : lf)
            s += c == '\n' ? eol : std::string(1, c);
        return s;
    };
    const std::string expected = describe(read_text(lf).p);
    // Guards against a vacuous pass: the worked example must change the record from its default.
    EXPECT_NE(expected, describe(JobParams{}));
    for (const std::string& text : {replace_all("\r\n"), replace_all("\r"),
                                    lf.substr(0, lf.size() - 1), "\xEF\xBB\xBF" + lf}) {
        const Read r = read_text(text);
        EXPECT_TRUE(r.errors.empty());
        EXPECT_EQ(describe(r.p), expected);
    }
}

// A source of many CR line ends, then some text, handed out in small pieces; it counts the
// bytes taken so far, so a reader that looks far ahead is seen.
class CarriageReturns : public std::streambuf {
public:
    CarriageReturns(std::size_t count, std::string tail) : left_(count), tail_(std::move(tail)) {}
    // Bytes handed to the stream minus those still unread in the current piece, that is, how much
    // the reader has consumed.
    std::size_t taken() const { return taken_ - static_cast<std::size_t>(egptr() - gptr()); }

    static constexpr std::size_t piece = 64;

protected:
    // Serves up to piece CRs per call until count is used up, then the tail once, then end of
    // file.
    int_type underflow() override {
        if (left_ > 0) {
            const std::size_t n = std::min(left_, piece);
            std::fill_n(buffer_, n, '\r');
            left_ -= n;
            serve(buffer_, n);
        } else if (!tail_served_) {
            tail_served_ = true;
            serve(tail_.data(), tail_.size());
        } else {
            return traits_type::eof();
        }
        // underflow must return the first character of the new buffer without consuming it.
        return traits_type::to_int_type(*gptr());
    }

private:
    // Points the get area at the new bytes and adds them to the running total.
    void serve(char* data, std::size_t n) {
        setg(data, data, data + n);
        taken_ += n;
    }
    std::size_t left_;
    std::string tail_;
    bool tail_served_ = false;
    char buffer_[piece] = {};
    std::size_t taken_ = 0;
};

// Each CR ends a line as it is met: the lines never take more of the input than the line
// being read and the character after its end.
TEST(ReadJobFile, CarriageReturnLinesAreReadOneAtATime) {
    // Four million CRs make four million empty lines; a reader that gathered many of them before
    // handing any out would show a large worst_ahead.
    constexpr std::size_t count = 4'000'000;
    CarriageReturns source(count, "CELL 5 5 5 90 90 90\rWAVE 0.7");
    std::istream in(&source);
    JobFileLines lines(in);
    std::string line;
    std::size_t read = 0;
    std::size_t worst_ahead = 0;
    // Stops after count lines or at the first non-empty line, whichever comes first.
    while (read < count && lines.next(line)) {
        ++read;
        // Each empty line is one CR, so taken() minus read is how many bytes the reader has
        // consumed beyond the lines it has returned.
        worst_ahead = std::max(worst_ahead, source.taken() - read);
        if (!line.empty())
            break;
    }
    EXPECT_EQ(read, count);
    EXPECT_LE(worst_ahead, 3u); // the CR after the line, or a byte order mark looked for
    // After the CR lines, the first line of the tail comes through intact.
    ASSERT_TRUE(lines.next(line));
    EXPECT_EQ(line, "CELL 5 5 5 90 90 90");

    CarriageReturns again(count, "CELL 5 5 5 90 90 90\rWAVE 0.7");
    std::istream job(&again);
    JobParams p;
    RecordingMessages messages;
    // The full reader on the same input skips the empty lines and still applies both lines of the
    // tail.
    read_komavil_stream(job, p, messages);
    EXPECT_TRUE(messages.errors.empty());
    cell_555(p);
    EXPECT_EQ(p.wavel, 0.7f);
}

// Some editors write UTF-16 with a byte order mark; such a file reads as its UTF-8 twin.
std::string utf16(std::u16string_view text, bool little_endian) {
    // The two mark bytes come first in the chosen order, then each 16-bit unit is split into its
    // low and high bytes in that same order.
    std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    // Units are copied as they stand, so a character beyond 16 bits is written as the surrogate
    // pair the u16string already holds.
    for (char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        bytes += little_endian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

TEST(ReadJobFile, Utf16WithByteOrderMarkReadsAsText) {
    const std::u16string job =
        u"TITLE \u00C5ngstr\u00F6m \U0001D6FC test\r\nCELL 5 5 5 90 90 90\r\n"
        u"twin\r\nTWIN_typ 2\r\nTWIN_end\r\nWAVE 0.7\r\n";
    // The expected record comes from the same job written as UTF-8 with LF line ends.
    const std::string expected =
        describe(read_text("TITLE \u00C5ngstr\u00F6m \U0001D6FC test\nCELL 5 5 5 90 90 90\ntwin\n"
                           "TWIN_typ 2\nTWIN_end\nWAVE 0.7\n")
                     .p);
    for (bool little_endian : {true, false}) {
        SCOPED_TRACE(little_endian ? "little endian" : "big endian");
        const Read r = read_text(utf16(job, little_endian));
        EXPECT_TRUE(r.errors.empty());
        EXPECT_EQ(describe(r.p), expected);
        EXPECT_TRUE(r.p.twinned);
        EXPECT_TRUE(r.p.wave_given);

        // Halves of a surrogate pair that stand alone cannot be shown; they are replaced.
        const Read broken = read_text(utf16(u"TITLE a\xD800"
                                            u"b\xDC00"
                                            u"c\nSPGR P 1",
                                            little_endian));
        EXPECT_EQ(broken.p.title, "a\uFFFDb\uFFFDc");
        EXPECT_EQ(broken.p.spgr, "P 1");
    }
}

// A file that is not text at all must not read as an empty job; the message names the line.
TEST(ReadJobFile, NulBytesAreNotText) {
    using namespace std::string_literals;
    const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01"s;
    const std::string utf16_without_mark = "T\0I\0T\0L\0E\0 \0a\0\n\0"s;
    const std::string nul_late = "TITLE a\nCELL 5 5 5 90 90 90\nPOWDER\0\nWAVE 0.7\n"s;
    const std::string nul_in_block =
        "TITLE a\nTWIN\nTWIN_typ 1\nTWIN_mac \0\nTWIN_end\nWAVE 0.7\n"s;
    // Each case pairs its bytes with the line the message must name, the first line holding a NUL.
    // The last case has a byte order mark, so the check also applies to text that was converted
    // from UTF-16.
    const std::pair<std::string, int> cases[] = {
        {png, 3},
        {utf16_without_mark, 1},
        {nul_late, 3},
        {nul_in_block, 4},
        {utf16(u"TITLE a\nSPGR \0"s, true), 2},
    };
    for (const auto& [text, line] : cases) {
        SCOPED_TRACE(::testing::PrintToString(text));
        const Read r = read_text(text);
        EXPECT_EQ(r.errors,
                  std::vector<std::string>{"The Input Komavil File is not a text file: line " +
                                           std::to_string(line) + " holds a NUL byte!"});
        EXPECT_EQ(r.p.exit_code, -1);
        // Lines after the NUL line are not applied, and neither is a block cut off by it.
        EXPECT_FALSE(r.p.powder);
        EXPECT_FALSE(r.p.twinned);
        EXPECT_FALSE(r.p.wave_given);
    }
    // The lines before the one that is not text have taken effect, as with any failed line.
    EXPECT_TRUE(read_text(nul_late).p.cell_given);
}

// A stream whose source breaks after some lines, as a failing disk would.
class BrokenSource : public std::streambuf {
public:
    // The whole text is served at once, so the next underflow, which throws, comes only after
    // every line has been read.
    explicit BrokenSource(std::string data) : data_(std::move(data)) {
        setg(data_.data(), data_.data(), data_.data() + data_.size());
    }

protected:
    // The exception makes the reading istream set badbit. The reader must tell that apart from end
    // of file and name the line after the last one it read.
    int_type underflow() override { throw std::ios_base::failure("read error"); }

private:
    std::string data_;
};

TEST(ReadJobFile, InputErrorIsNotTheEndOfTheFile) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"TITLE a\nPOWDER\n", "Error reading the Input Komavil File at line 3!"},
        {"TITLE a\nTWIN\nTWIN_typ 1\n", "Error reading the Input Komavil File at line 4!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        BrokenSource source(c.text);
        std::istream in(&source);
        JobParams p;
        RecordingMessages messages;
        read_komavil_stream(in, p, messages);
        EXPECT_EQ(p.exit_code, -1);
        EXPECT_EQ(p.title, "a");
        // A block cut off by an input error leaves twinned false, unlike a block cut off by the
        // end of the input.
        EXPECT_FALSE(p.twinned);
        EXPECT_EQ(messages.errors, std::vector<std::string>{c.message});
    }
}

class ReadFileTest : public ::testing::Test {
protected:
    ScratchDir dir;
    RecordingMessages messages;
    JobParams p;
};

TEST_F(ReadFileTest, ReadsFileInpFromTheCurrentDirectory) {
    fs::create_directory("sub");
    write_bytes("sub/job.kvl", worked_example_text);
    // file_inp is relative, so it is resolved against the current directory at read time, here the
    // subdirectory, and is itself left unchanged.
    fs::current_path("sub");
    p.file_inp = "job.kvl";
    read_komavil_file(p, messages);
    EXPECT_TRUE(messages.errors.empty());
    EXPECT_EQ(p.exit_code, 0);
    EXPECT_EQ(p.file_inp, "job.kvl");
    EXPECT_EQ(p.file_out, "crystal");
    EXPECT_EQ(p.nmat, 2);
}

TEST_F(ReadFileTest, MissingOrUnopenableFileChangesNothing) {
    fs::create_directory("folder.kvl");
    // The message users know, then the file's whole path and the reason.
    const std::string here = fs::current_path().string();
    const struct {
        const char* name;
        std::string message;
    } cases[] = {
        {"absent.kvl", "Cannot Found the Input Komavil File!\n" + here +
                           "/absent.kvl: No such file or directory"},
        {"", "Cannot Found the Input Komavil File!\nno file name was given"},
        {"folder.kvl", "Open procedure was impossible for the Input Komavil File!\n" + here +
                           "/folder.kvl: it is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobParams q;
        q.file_inp = c.name;
        const std::string before = describe(q);
        messages.errors.clear();
        read_komavil_file(q, messages);
        EXPECT_EQ(messages.errors, std::vector<std::string>{c.message});
        // exit_code is the only field a refused file changes, so it is put back before the whole
        // records are compared.
        q.exit_code = 0;
        EXPECT_EQ(describe(q), before);
    }
}

// What is no job file is refused with its reason at once: a pipe without a writer, a device
// that never ends (the alarm ends the test, should either be waited on or read to its end),
// a file larger than any job file (sparse: on no disk), NUL bytes after good lines.
TEST_F(ReadFileTest, WhatIsNoJobFileIsRefusedWithoutWaitingOrReadingItAll) {
    // Opening a FIFO that has no writer for reading would block; the expected message shows it is
    // refused as a pipe.
    ASSERT_EQ(mkfifo("pipe.kvl", 0644), 0);
    write_bytes("huge.kvl", "TITLE a\n");
    // A 1 GiB sparse file is far past the limit without taking any disk space.
    fs::resize_file("huge.kvl", std::uintmax_t{1} << 30);
    write_bytes("limit.kvl", "TITLE a\n");
    // One byte over max_job_file_bytes is enough to be refused.
    fs::resize_file("limit.kvl", max_job_file_bytes + 1);
    write_bytes("nul.kvl", std::string("TITLE a\nWAVE 0.7\n") + std::string(100000, '\0'));
    const std::string too_large =
        "The Input Komavil File is not a job file: it is larger than 1 MB, which no job file "
        "reaches!";
    const std::string here = fs::current_path().string() + "/";
    const std::string cannot_open = "Open procedure was impossible for the Input Komavil File!\n";
    const struct {
        const char* path;
        std::string message;
    } cases[] = {
        {"pipe.kvl", cannot_open + here + "pipe.kvl: it is a pipe (FIFO), not a file"},
        {"/dev/zero", cannot_open + "/dev/zero: it is a device, not a file"},
        {"huge.kvl", too_large + "\n" + here + "huge.kvl"},
        {"limit.kvl", too_large + "\n" + here + "limit.kvl"},
        {"nul.kvl", "The Input Komavil File is not a text file: line 3 holds a NUL byte!\n" + here +
                        "nul.kvl"},
    };
    alarm(20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        JobParams q;
        messages.errors.clear();
        read_komavil_file_at(c.path, q, messages);
        EXPECT_EQ(q.exit_code, -1);
        EXPECT_EQ(messages.errors, std::vector<std::string>{c.message});
    }
    alarm(0);
    // Up to the limit a file is read as any other.
    write_bytes("limit.kvl", "TITLE a\n!" + std::string(max_job_file_bytes - 10, 'x') + "\n");
    ASSERT_EQ(fs::file_size("limit.kvl"), max_job_file_bytes);
    JobParams q;
    messages.errors.clear();
    read_komavil_file_at("limit.kvl", q, messages);
    EXPECT_TRUE(messages.errors.empty());
    EXPECT_EQ(q.title, "a");
}

// A job with everything set, saved and read back into fresh parameters: the same job but for
// what the format cannot carry.
TEST_F(ReadFileTest, FullJobReadsBackToTheSameParameters) {
    // Starts from the worked example and sets every option the format has, so the write and the
    // read cover each keyword and 24 domains.
    JobParams job = worked_example_job();
    job.file_inp = "full.kvl";
    job.title = "  Full job with every option";
    job.file_dat = std::string(150, 'r') + ".hkl"; // longer than 132 columns allow
    job.spgr = " P 63/m m c";
    job.Friedel = false;
    job.powder = true;
    job.prop = true;
    job.kv = {0.5f, 0, -0.25f};
    job.domain = true;
    job.scal_fact = 0.05f;
    job.hkl_type = 8;
    job.itwin = 3;
    job.itransf = true;
    job.tr = Mat3{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};
    job.iubm = true;
    job.ubm = Mat3{{{0.1234f, -0.0567f, 0.001f}, {0, 0.25f, 0}, {-0.5f, 0, 0.0625f}}};
    job.nmat = 24;
    for (int k = 1; k <= 24; ++k)
        job.twin[k] = Mat3{{{k * 0.5f, 0, 0}, {0, -k * 0.25f, 0}, {0, 0, 1}}};
    job.wavel = 1.234567f; // five decimals are written
    write_komavil_file(job, messages);
    ASSERT_TRUE(messages.errors.empty());

    JobParams back;
    back.file_inp = "full.kvl";
    read_komavil_file(back, messages);
    ASSERT_TRUE(messages.errors.empty());

    JobParams expected = job;
    expected.Codefile = ""; // the code name goes to file_out
    expected.file_out = "crystal";
    expected.title = "Full job with every option"; // leading blanks are lost
    expected.spgr = "P 63/m m c";
    // 1.234567 written with five decimals reads back as 1.23457.
    expected.wavel = 1.23457f;
    // Comparing describe texts makes a failure show which fields differ.
    EXPECT_EQ(describe(back), describe(expected));
}

} // namespace
