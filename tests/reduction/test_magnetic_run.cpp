// A run with a magnetic propagation vector on synthetic satellites of known k: which
// observations merge, which are rejected and why, the kept absences, the columns of NAME.int
// and the figures that count nuclear reflections and satellites apart.
#include "../scratch_dir.h"
#include "cif_check.h"
#include "reduction/reduction.h"
#include "reduction/writers/writers.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace komavil;
using namespace komavil::reduction;
namespace fs = std::filesystem;

namespace {

// P 2 2 21 (00l with l odd absent), a = 5, b = 6, c = 7, k = (0.1, 0, 0.3). In the Laue group
// mmm the mirror across b keeps k, the two-fold axis along b and the inversion reverse it, and
// the star has four arms: (+-0.1, 0, +-0.3).
// Layout 5: numor h k l I sigma and four angles.
const char* const satellites_of_k =
    "1  1.1  2  0.3 100 5 10 0 0 0\n"  // H = (1 2 0), m = +1
    "2  1.1 -2  0.3 104 5 10 0 0 0\n"  // the mirror across b: m kept
    "3 -1.1 -2 -0.3  98 5 10 0 0 0\n"  // the inversion: m reversed
    "4 -1.1  2 -0.3 102 5 10 0 0 0\n"  // the two-fold axis along b: m reversed
    "5  0.9  2 -0.3  40 4 10 0 0 0\n"  // H = (1 2 0), m = -1: another satellite
    "6  1.1  2 -0.3 100 5 10 0 0 0\n"  // H - k2, another arm of the star
    "7 1.25  2  0.3  50 5 10 0 0 0\n"  // no H + m k within 0.02
    "8    0  0    1  30 3 10 0 0 0\n"  // 0 0 1: absent in P 2 2 21, yet measured
    "9    0  0   -1  34 3 10 0 0 0\n"  //
    "10   1  2    3 500 10 10 0 0 0\n" // nuclear, merged under mmm
    "11  -1  2    3 510 10 10 0 0 0\n" //
    "12   1 -2   -3 490 10 10 0 0 0\n" //
    "13 0.1  0  1.3  20 2 10 0 0 0\n"; // (0 0 1) + k: a satellite is not tested for absence

JobParams magnetic_job(bool domain, bool friedel) {
    JobParams p;
    p.cell_given = true;
    p.cel = {5, 6, 7};
    p.ang = {90, 90, 90};
    p.spgr = "P 2 2 21";
    p.prop = true;
    p.kv = {0.1f, 0, 0.3f};
    p.domain = domain;
    p.Friedel = friedel;
    return p;
}

Reduction reduce_text(const JobParams& p, int code, const std::string& text) {
    std::string why;
    const auto symmetry =
        Symmetry::find(p.spgr.str(), {p.cel[0], p.cel[1], p.cel[2], 90, 90, 90}, why);
    if (!symmetry)
        throw std::runtime_error(why);
    std::istringstream in(text);
    return reduce(p, *layout_for(code), read_reflections(in, *layout_for(code)), &*symmetry);
}

// h k l m and n of each line of NAME.int.
std::vector<std::string> int_indices(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        int h = 0, k = 0, l = 0, m = 0, n = 0;
        double i = 0, s = 0;
        fields >> h >> k >> l >> m >> i >> s >> n;
        EXPECT_TRUE(fields && fields.peek() == EOF) << line;
        std::ostringstream o;
        o << h << ' ' << k << ' ' << l << ' ' << m << " n" << n;
        out.push_back(o.str());
    }
    return out;
}

std::vector<int> rejected_lines(const Reduction& r) {
    std::vector<int> out;
    for (const RejectedLine& x : r.data.rejected)
        out.push_back(x.line);
    return out;
}

} // namespace

TEST(MagneticRun, SatellitesMergeUnderTheOperationsOfKOrOfTheStarAndApartByOrder) {
    using Lines = std::vector<std::string>;
    struct Case {
        bool domain, friedel;
        Lines int_lines;
        std::vector<int> rejected;
    };
    const Case cases[] = {
        // Without DOMAIN line 6, on the arm -k2 = (0.1, 0, -0.3), is not indexed.
        {false,
         true,
         {"0 0 1 0 n2", "0 0 1 1 n1", "1 2 0 -1 n1", "1 2 0 1 n4", "1 2 3 0 n3"},
         {6, 7}},
        // With DOMAIN the mirror across c carries it onto k, and it joins lines 1 to 4.
        {true, true, {"0 0 1 0 n2", "0 0 1 1 n1", "1 2 0 -1 n1", "1 2 0 1 n5", "1 2 3 0 n3"}, {7}},
        // Without the Friedel law the point group 222 merges: the two-fold axis along b
        // reverses k (lines 1 and 4, 2 and 3); the mirror and the inversion are gone, and
        // Friedel mates of nuclear reflections stay apart (-1 2 3 from 1 2 3).
        {false,
         false,
         {"0 0 1 0 n2", "0 0 1 1 n1", "1 -2 0 1 n2", "1 2 0 -1 n1", "1 2 0 1 n2", "1 2 3 0 n2",
          "-1 -2 -3 0 n1"},
         {6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "DOMAIN " << c.domain << ", Friedel " << c.friedel);
        const Reduction r = reduce_text(magnetic_job(c.domain, c.friedel), 5, satellites_of_k);
        EXPECT_EQ(int_indices(intensity_file(r, *layout_for(5))), c.int_lines);
        EXPECT_EQ(rejected_lines(r), c.rejected);
    }
}

TEST(MagneticRun, UnindexableLinesAndOtherArmsGoToTheRejectionFileWithTheirReason) {
    const Reduction r = reduce_text(magnetic_job(false, true), 5, satellites_of_k);
    const std::string rej = rejection_file(r);
    EXPECT_NE(rej.find("line 6: a satellite -k2 with k2 = (-0.1, 0, 0.3), another arm of the "
                       "star of k: indexed only when K-domains are averaged (DOMAIN) |"),
              std::string::npos)
        << rej;
    EXPECT_NE(rej.find("line 7: not H + m k with H whole and m -1, 0 or +1 within 0.02; the "
                       "nearest (m = +1) is 0.1500 off |     1.2500"),
              std::string::npos)
        << rej;
    EXPECT_EQ(r.magnetic->unindexed, 2);

    // EPSIL widens the tolerance: line 7 is then H + k.
    JobParams p = magnetic_job(false, true);
    p.eps_given = true;
    p.epsg = 0.2f;
    EXPECT_EQ(rejected_lines(reduce_text(p, 5, satellites_of_k)), (std::vector<int>{6}));
}

TEST(MagneticRun, AbsencesAreReportedButMergedAndFiguresCountNuclearReflectionsApart) {
    const Reduction r = reduce_text(magnetic_job(false, true), 5, satellites_of_k);
    // Lines 8 and 9 are absent, reported and merged; line 13 at (0 0 1) + k is not tested.
    ASSERT_EQ(r.absences.size(), 2u);
    EXPECT_EQ(r.absence_summary.count, 2);
    EXPECT_EQ(rejection_file(r).find("absent"), std::string::npos);

    const MagneticJob& m = *r.magnetic;
    EXPECT_EQ(m.observations, (std::array<long, 3>{1, 5, 5}));
    EXPECT_EQ(m.unique, (std::array<long, 3>{1, 2, 2}));
    // Overall figures, shells and completeness: the nuclear reflections alone.
    EXPECT_EQ(r.statistics.overall.observations, 5);
    EXPECT_EQ(r.statistics.overall.unique_laue, 2);
    long in_shells = 0;
    for (const Figures& f : r.statistics.shells)
        in_shells += f.observations;
    EXPECT_EQ(in_shells, 5);
    EXPECT_EQ(m.satellite_figures[0].observations, 1);
    EXPECT_EQ(m.satellite_figures[1].observations, 5);
    EXPECT_EQ(m.satellite_figures[2].unique, 3);
    // d of the satellite (1 2 0) + k: 1/d^2 = (1.1/5)^2 + (2/6)^2 + (0.3/7)^2.
    EXPECT_NEAR(m.satellite_figures[1].d_min, 1 / std::sqrt(0.22 * 0.22 + 1.0 / 9 + 0.09 / 49),
                1e-9);

    const std::string out = listing_file("mag", magnetic_job(false, true), *layout_for(5), r);
    for (const char* expected : {
             "  Rejected: 2 (2 that cannot be merged)\n",
             "  Systematically absent: 2 (merged: the job has a propagation vector)\n",
             "  Observations used:     11 (read, less those rejected)\n",
             "Overall figures (nuclear reflections, m = 0)\n",
             "  Star of k:           4 arms\n",
             "of the 8 rotations of the Laue group, 2 keep k (m kept)\n"
             "                       and 2 send it to -k (m reversed)\n"
             "  Keeping k:           h,k,l         h,-k,l\n"
             "  Reversing k:         -h,k,-l       -h,-k,-l\n",
             "  nuclear, m = 0            5     2  2.50",
             "  satellites, m = -1        1     1  1.00",
             "  satellites, m = +1        5     2  2.50",
         })
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n---\n" << out;
    EXPECT_EQ(out.find("Not yet used"), std::string::npos) << out;
}

TEST(MagneticRun, IntegerIndicesAreNuclearUnlessTheTransformationMakesThemFractional) {
    // k = (0, 0, 1/2) on a cell of c = 7; the file's indices are on the doubled cell, which
    // TRANSF halves. -k is k, so (1 2 1/2) and (1 2 -1/2) are one satellite, written m = +1.
    JobParams p;
    p.cell_given = true;
    p.cel = {5, 6, 7};
    p.ang = {90, 90, 90};
    p.spgr = "P 2 2 2";
    p.prop = true;
    p.kv = {0, 0, 0.5f};
    p.transf_ind = true;
    p.transhkl = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 0.5f}}};
    const std::string doubled = "1 2 1 50 5\n1 2 -1 52 5\n1 -2 1 48 5\n1 2 2 400 8\n"
                                "1 2 3 60 5\n1 2 5 10 2\n";
    const Reduction r = reduce_text(p, 1, doubled);
    EXPECT_EQ(int_indices(intensity_file(r, *layout_for(1))),
              (std::vector<std::string>{"1 2 0 1 n3", "1 2 1 0 n1", "1 2 1 1 n1", "1 2 2 1 n1"}));
    EXPECT_TRUE(r.data.rejected.empty());

    // Without the transformation every whole index is a nuclear reflection.
    p.transf_ind = false;
    const Reduction whole = reduce_text(p, 1, doubled);
    EXPECT_EQ(int_indices(intensity_file(whole, *layout_for(1))),
              (std::vector<std::string>{"1 2 1 0 n3", "1 2 2 0 n1", "1 2 3 0 n1", "1 2 5 0 n1"}));
    EXPECT_NE(listing_file("half", p, *layout_for(1), whole)
                  .find("no satellite can be indexed without real indices (HKL_T 5)"),
              std::string::npos);
}

// The satellites measured among the positions possible: counted here as the orbits of the
// real vectors H + m k within the satellites' largest 1/d^2 under the rotations that merge them
// (those that keep or reverse k; every rotation, and every arm of the star, with DOMAIN).
TEST(MagneticRun, SatellitesMeasuredAmongThePositionsPossible) {
    struct Case {
        bool domain, friedel;
    };
    for (const Case c : {Case{false, true}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << "DOMAIN " << c.domain << ", Friedel " << c.friedel);
        const Reduction r = reduce_text(magnetic_job(c.domain, c.friedel), 5, satellites_of_k);
        ASSERT_TRUE(r.magnetic);
        // mmm or 222 as diagonal sign matrices; k = (0.1, 0, 0.3) is kept or reversed by those
        // with the same sign on h and l.
        std::vector<std::array<int, 3>> rotations;
        for (int a : {1, -1})
            for (int b : {1, -1})
                for (int d : {1, -1})
                    if ((c.friedel || a * b * d == 1) && (c.domain || a == d))
                        rotations.push_back({a, b, d});
        std::vector<std::array<double, 3>> shifts = {{0.1, 0, 0.3}, {-0.1, 0, -0.3}};
        if (c.domain) {
            shifts.push_back({0.1, 0, -0.3});
            shifts.push_back({-0.1, 0, 0.3});
        }
        const auto inv_d2 = [](const std::array<double, 3>& v) {
            return v[0] * v[0] / 25 + v[1] * v[1] / 36 + v[2] * v[2] / 49;
        };
        const double largest = inv_d2({1.1, 2, 0.3}); // lines 1 to 4 (and 6)
        std::set<std::array<long long, 3>> orbits;
        for (int h = -8; h <= 8; ++h)
            for (int k = -8; k <= 8; ++k)
                for (int l = -8; l <= 8; ++l)
                    for (const auto& s : shifts) {
                        const std::array<double, 3> v{h + s[0], k + s[1], l + s[2]};
                        if (inv_d2(v) > largest * (1 + 1e-9))
                            continue;
                        std::array<long long, 3> best{};
                        bool first = true;
                        for (const auto& rot : rotations) {
                            std::array<long long, 3> x{};
                            for (std::size_t i = 0; i < 3; ++i)
                                x[i] = std::llround(rot[i] * v[i] * 1e6);
                            if (first || x > best)
                                best = x;
                            first = false;
                        }
                        orbits.insert(best);
                    }
        EXPECT_EQ(r.magnetic->satellites_possible, static_cast<long>(orbits.size()));
        EXPECT_LE(r.magnetic->satellite_figures[2].unique, r.magnetic->satellites_possible);
        EXPECT_GT(r.magnetic->satellite_figures[2].unique, 0);
    }
}

TEST(MagneticRun, TheProgramWritesTheOrderColumnAndTheVectorInItsFiles) {
    const komavil::testing_support::ScratchDir dir("komavil-kvec");
    dir.write("mag.hkl", satellites_of_k);
    dir.write("mag.kvl", "TITLE satellites\nINPFIL mag.hkl\nOUTFIL mag\n"
                         "CELL 5 6 7 90 90 90\nSPGR P 2 2 21\nWAVE 1.5406\nHKL_T 5\n"
                         "KVEC 0.1 0 0.3\nPOWDER\n");
    std::ostringstream out, err;
    int status = 0;
    {
        const komavil::testing_support::CurrentDir here(dir.path());
        status = run({"mag"}, out, err);
    }
    const std::string int_file = dir.read("mag.int"), cif = dir.read("mag.cif"),
                      pow = dir.read("mag.pow");
    const std::string listing = dir.read("mag.out");
    // A magnetic job has no SHELX form: no pair, and the listing says why.
    EXPECT_FALSE(dir.exists("mag-shelx.hkl") || dir.exists("mag-shelx.ins"));
    EXPECT_NE(listing.find("propagation vector (KVEC) has no SHELX form"), std::string::npos);
    testing_support::expect_sound_cif_files(dir.path());

    EXPECT_EQ(status, 0) << err.str();
    EXPECT_NE(out.str().find("2 rejected, 2 absent but merged"), std::string::npos) << out.str();
    EXPECT_EQ(int_file.substr(0, int_file.find('\n') + 1),
              "    0    0    1    0       32.1250        2.1213    2\n");
    EXPECT_NE(cif.find("_cell_wave_vector_z\n1 0.1000 0.0000 0.3000\n"), std::string::npos) << cif;
    EXPECT_NE(cif.find("_komavil_satellites_number_measured       6\n"), std::string::npos) << cif;
    // Main and satellites as the modulated structures dictionary's classes, each with the
    // share of its possible positions measured.
    EXPECT_NE(cif.find("\nMain 'main reflections, m = 0' 2 2 "), std::string::npos) << cif;
    EXPECT_NE(cif.find("\nSat1 'satellites of order 1, m = -1 and +1' 3 3 "), std::string::npos)
        << cif;
    EXPECT_NE(cif.find("\n_komavil_reflns_class_measured_fraction\nMain "), std::string::npos)
        << cif;
    EXPECT_NE(listing.find("  Satellites measured: 3 of the "), std::string::npos) << listing;
    EXPECT_NE(cif.find("_komavil_rejected_number                  2\n"), std::string::npos) << cif;
    // The powder list holds the two nuclear reflections, (0 0 1) and (1 2 3).
    std::size_t rows = 0;
    std::istringstream lines(pow);
    for (std::string line; std::getline(lines, line);)
        rows += !line.empty() && line[0] != '#';
    EXPECT_EQ(rows, 2u) << pow;
}

TEST(MagneticRun, TheTwinFractionPairsNuclearReflectionsOnly) {
    // P 4 twinned by (k, h, -l), which its Laue group 4/m lacks; k = (0, 0, 1/2). One nuclear
    // pair, 1 2 3 and 2 1 -3. The satellites' H would pair through the law as well, but the
    // law acts on H + m k, not on H: satellites are left out of the estimate.
    JobParams p;
    p.cell_given = true;
    p.cel = {5, 5, 7};
    p.ang = {90, 90, 90};
    p.spgr = "P 4";
    p.prop = true;
    p.kv = {0, 0, 0.5f};
    p.twinned = true;
    p.itwin = 1;
    p.nmat = 2;
    p.twin[1] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    p.twin[2] = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
    const Reduction r = reduce_text(p, 5,
                                    "1 1 2 3 100 5 0 0 0 0\n"
                                    "2 2 1 -3 60 5 0 0 0 0\n"
                                    "3 1 2 1.5 30 3 0 0 0 0\n"
                                    "4 2 1 -1.5 10 3 0 0 0 0\n"
                                    "5 2 1 3.5 12 3 0 0 0 0\n"
                                    "6 1 2 2.5 9 3 0 0 0 0\n");
    ASSERT_TRUE(r.twin_fraction);
    EXPECT_EQ(r.twin_fraction->pairs, 1);
}

// A data set of satellites alone has no nuclear figures, but its index limits are those of
// the H it used: (1 2 0) and (1 -2 0).
TEST(MagneticRun, TheIndexLimitsCoverSatellitesWithoutNuclearReflections) {
    const JobParams p = magnetic_job(false, true);
    const Reduction r = reduce_text(p, 5,
                                    "1  1.1  2  0.3 100 5 10 0 0 0\n"
                                    "2  1.1 -2  0.3 104 5 10 0 0 0\n"
                                    "5  0.9  2 -0.3  40 4 10 0 0 0\n");
    const std::string cif = cif_file("mag", p, r);
    for (const char* item : {"_diffrn_reflns_limit_h_min                1\n",
                             "_diffrn_reflns_limit_h_max                1\n",
                             "_diffrn_reflns_limit_k_min                -2\n",
                             "_diffrn_reflns_limit_k_max                2\n",
                             "_diffrn_reflns_limit_l_min                0\n",
                             "_diffrn_reflns_limit_l_max                0\n",
                             "_komavil_satellites_number_measured       3\n"})
        EXPECT_NE(cif.find(item), std::string::npos) << item << cif;
}

// An inconsistent group of satellites is listed with its order and its observations at the
// real indices they were measured at, not rounded onto the nuclear reflection (1 2 0).
TEST(MagneticRun, InconsistentSatellitesAreListedWithTheirOrderAndRealIndices) {
    const JobParams p = magnetic_job(false, true);
    const Reduction r = reduce_text(p, 5,
                                    "1  1.1  2  0.3 100 1 10 0 0 0\n"
                                    "2  1.1 -2  0.3 300 1 10 0 0 0\n"
                                    "3    1  2    0 200 1 10 0 0 0\n");
    const std::string out = listing_file("mag", p, *layout_for(5), r);
    const std::string section = out.substr(out.find("Inconsistent equivalents"));
    EXPECT_NE(section.find("    1    2    0  m +1  <I> "), std::string::npos) << section;
    EXPECT_NE(section.find("   1.1000  -2.0000   0.3000      300.00"), std::string::npos)
        << section;
}
