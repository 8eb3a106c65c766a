/*
 * Checks the job parameter record JobParams and the FixedText helper. A default-built record has
 * Friedel set and its other checked flags, texts and counts cleared. init_variables clears every
 * job field but keeps working_dir, actual_dir, var_sep, evento, mensaje and exit_code. The
 * full-reset test builds its expectation from a fresh record plus those six kept fields and
 * compares with operator==, so any field that init_variables leaves out makes it fail. FixedText
 * is checked to cut text to its capacity in characters and then drop trailing blanks.
 */
#include "job/data_param.h"
#include "job/identifiers.h"

#include <gtest/gtest.h>

using namespace komavil;

TEST(JobParams, InitialStateHasOnlyFriedelSet) {
    const JobParams p;
    EXPECT_TRUE(p.Friedel);
    // These twelve flags start false, while Friedel starts true, so a reset has to set Friedel
    // back rather than clear it.
    for (bool flag : {p.cell_given, p.wave_given, p.transf_ind, p.scale_given, p.eps_given, p.prop,
                      p.domain, p.powder, p.twinned, p.iSPg, p.iubm, p.itransf})
        EXPECT_FALSE(flag);
    EXPECT_TRUE(p.title.empty());
    EXPECT_TRUE(p.Codefile.empty());
    EXPECT_TRUE(p.var_sep.empty()); // start-up sets it
    EXPECT_EQ(p.nmat, 0);
    EXPECT_EQ(p.hkl_type, 0);
    EXPECT_EQ(p.wavel, 0.0f);
}

TEST(JobParams, InitVariablesResetsJobButKeepsDirectoriesAndEvent) {
    JobParams p;
    p.working_dir = "/data/jobs/";
    p.actual_dir = "/home/user";
    p.var_sep = "/";
    p.evento = MenuSelect;
    p.mensaje.VALUE1 = ID_F_New;
    p.exit_code = 1;
    p.Codefile = "abc";
    p.file_inp = "abc.kvl";
    p.file_out = "abc";
    p.title = "A title";
    p.Friedel = false;
    p.eps_given = true;
    p.epsg = 0.01f;
    p.nmat = 24;
    // Slot 24 is written as well as slot 0, so the reset must clear the whole twin array, not only
    // the first nmat entries or a prefix of it.
    p.twin[0][1][1] = 5;
    p.twin[24][2][2] = 7;
    p.iSPg = true;
    p.twin_SpG = "P 6 2 2";

    init_variables(p);

    EXPECT_TRUE(p.Codefile.empty());
    EXPECT_TRUE(p.file_inp.empty());
    EXPECT_TRUE(p.file_out.empty());
    EXPECT_TRUE(p.title.empty());
    EXPECT_TRUE(p.Friedel);
    EXPECT_FALSE(p.eps_given);
    EXPECT_EQ(p.epsg, 0.0f);
    EXPECT_EQ(p.nmat, 0);
    EXPECT_EQ(p.twin[0][1][1], 0.0f);
    EXPECT_EQ(p.twin[24][2][2], 0.0f);
    EXPECT_FALSE(p.iSPg);
    EXPECT_TRUE(p.twin_SpG.empty());

    // These five fields survive the reset; they describe where the program runs and the event it
    // is handling, not the job.
    EXPECT_EQ(p.working_dir, "/data/jobs/");
    EXPECT_EQ(p.actual_dir, "/home/user");
    EXPECT_EQ(p.evento, MenuSelect);
    EXPECT_EQ(p.mensaje.VALUE1, ID_F_New);
    EXPECT_EQ(p.exit_code, 1);
}

TEST(FixedText, CutsToCapacityInCharactersAndDropsTrailingBlanks) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Capacity 5.
    for (const Case& c :
         {Case{"abc", "abc"}, Case{"abcdefg", "abcde"}, Case{"ab   ", "ab"}, Case{"  ab", "  ab"},
          Case{"abcd efg", "abcd"}, Case{"\xc3\xa9t\xc3\xa9 d'hiver", "\xc3\xa9t\xc3\xa9 d"},
          Case{"     ", ""}}) {
        // With capacity 5, "abcd efg" is first cut to "abcd " and then loses its trailing blank,
        // while leading blanks stay. An all-blank input ends empty, and the multibyte case shows
        // that the capacity counts characters, not bytes.
        FixedText<5> t(c.in);
        EXPECT_EQ(t.str(), c.out) << c.in;
    }
    // A 100-character input to a capacity of 80 keeps exactly 80.
    FixedText<80> title(std::string(100, 'x'));
    EXPECT_EQ(title.str().size(), 80u);
}

// Every field changed, then reset: the record must equal a fresh one except for the fields the
// reset keeps. A field forgotten by init_variables (or a kept field reset) shows up here.
TEST(JobParams, InitVariablesResetsEveryJobFieldAndNothingElse) {
    JobParams p;
    p.var_sep = "\\";
    p.evento = FieldChanged;
    p.mensaje = Mensaje{1, 2, 3, 4, 5, 6, 7, 8.5f, 9.5f, 10.5f, 11.5f, 12};
    p.exit_code = -1;
    p.Codefile = "code";
    p.file_inp = "code.kvl";
    p.file_dat = "data.hkl";
    p.file_out = "out";
    p.actual_dir = "/start/";
    p.working_dir = "/jobs/";
    p.title = "title";
    p.cel = {1, 2, 3};
    p.ang = {4, 5, 6};
    p.spgr = "P 1";
    p.wavel = 1.5f;
    p.hkl_type = 8;
    p.transhkl[2][1] = 1;
    p.scal_fact = 2;
    p.epsg = 0.1f;
    p.kv = {0.5f, 0, 0};
    p.twin_name = "twin";
    p.itwin = 3;
    p.twin_SpG = "P 6";
    p.machine = "D9";
    p.nmat = 2;
    for (auto& m : p.twin)
        m[0][2] = 1;
    p.ubm[1][0] = 1;
    p.tr[0][1] = 1;
    p.Friedel = false;
    p.cell_given = p.wave_given = p.transf_ind = p.scale_given = p.eps_given = true;
    p.prop = p.domain = p.powder = p.twinned = p.iSPg = p.iubm = p.itransf = true;

    // Fresh record plus the six fields the reset keeps, copied from p after p was changed, so only
    // the job fields differ before the reset.
    JobParams expected;
    expected.var_sep = p.var_sep;
    expected.evento = p.evento;
    expected.mensaje = p.mensaje;
    expected.exit_code = p.exit_code;
    expected.actual_dir = p.actual_dir;
    expected.working_dir = p.working_dir;

    init_variables(p);
    EXPECT_TRUE(p == expected);
    // The comparison itself must see a single changed field.
    expected.twin[nmax][2][2] = 1;
    EXPECT_FALSE(p == expected);
}
