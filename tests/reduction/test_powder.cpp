// NAME.pow on a cubic cell whose multiplicities, d and 2theta are known.
#include "reduction/symmetry/index_operations.h"
#include "reduction/symmetry/symmetry.h"
#include "reduction/writers/powder_writer.h"

#include <gtest/gtest.h>

using namespace komavil;
using namespace komavil::reduction;

namespace {

std::vector<IndexMatrix> laue_of(const std::string& name, const CellParameters& cell) {
    std::string why;
    const auto s = Symmetry::find(name, cell, why);
    if (!s)
        throw std::runtime_error(why);
    return index_operations(s->info(), true);
}

// Builds a merged reflection for a cubic cell of edge a, where 1/d² = (h²+k²+l²)/a². For example,
// (2 1 0) with a = 4 gives 5/16, so d = 1.78885, which is the value the listing below expects.
MergedReflection reflection(Miller hkl, double a, double intensity, double sigma) {
    MergedReflection m;
    m.hkl = hkl;
    m.intensity = intensity;
    m.sigma = sigma;
    m.inv_d2 = (hkl[0] * hkl[0] + hkl[1] * hkl[1] + hkl[2] * hkl[2]) / (a * a);
    return m;
}

// The cell of 4 Å and group P m -3 m match what the tests pass to laue_of and reflection.
// wave_given must be true, or the writer leaves out 2theta.
JobParams cubic_job() {
    JobParams p;
    p.title = "Cubic powder";
    p.cel = {4, 4, 4};
    p.ang = {90, 90, 90};
    p.spgr = "P m -3 m";
    p.wavel = 1.5406f;
    p.wave_given = true;
    return p;
}

} // namespace

// The general index (3 2 1) takes the full order of m-3m, 48. The triclinic group -1 keeps only
// hkl and its inverse, 2. Special indices lie on symmetry elements and have smaller orbits, such
// as 6 for (1 0 0).
TEST(Powder, MultiplicityIsTheOrbitUnderTheLaueGroup) {
    const CellParameters cubic{4, 4, 4, 90, 90, 90};
    const CellParameters hexagonal{5, 5, 7, 90, 90, 120};
    struct Case {
        std::vector<IndexMatrix> laue;
        Miller hkl;
        int multiplicity;
    };
    const auto m3m = laue_of("P m -3 m", cubic);
    const auto tetragonal = laue_of("P 4/m m m", {4, 4, 6, 90, 90, 90});
    const auto trigonal = laue_of("P -3 m 1", hexagonal);
    const auto triclinic = laue_of("P -1", {4, 5, 6, 80, 85, 95});
    const Case cases[] = {
        {m3m, {1, 0, 0}, 6},        {m3m, {1, 1, 0}, 12},        {m3m, {1, 1, 1}, 8},
        {m3m, {2, 1, 0}, 24},       {m3m, {3, 2, 1}, 48},        {tetragonal, {0, 0, 1}, 2},
        {tetragonal, {1, 1, 0}, 4}, {tetragonal, {1, 2, 3}, 16}, {trigonal, {1, 0, 0}, 6},
        {trigonal, {1, 0, 1}, 6},   {trigonal, {1, 2, 3}, 12},   {triclinic, {1, 2, 3}, 2},
    };
    // The indices are streamed after the check so that a failing case names its reflection.
    for (const Case& c : cases)
        EXPECT_EQ(multiplicity(c.hkl, c.laue), c.multiplicity)
            << c.hkl[0] << ' ' << c.hkl[1] << ' ' << c.hkl[2];
}

// The input comes in no order. The output rows run by falling d, and the negative intensity of (1
// 1 1) is kept as it is.
TEST(Powder, ListsTheUniqueReflectionsFromTheLargestD) {
    const auto laue = laue_of("P m -3 m", {4, 4, 4, 90, 90, 90});
    // In no particular order, with the Friedel mates of (2 1 0) merged apart.
    const std::vector<MergedReflection> merged{
        reflection({3, 2, 1}, 4, 12.5, 1.25), reflection({1, 1, 0}, 4, 250, 5),
        reflection({2, 1, 0}, 4, 100, 2),     reflection({1, 0, 0}, 4, 1000, 10),
        reflection({-2, -1, 0}, 4, 120, 2),   reflection({1, 1, 1}, 4, -3, 1.5),
    };
    // For (1 0 0), 2theta = 2·asin(1.5406/(2·4)) = 22.2062. The mates of (2 1 0), both with sigma
    // 2, merge to an intensity of 110 and a sigma of 2/√2 = 1.4142.
    EXPECT_EQ(powder_file("cubic", cubic_job(), merged, laue),
              "# cubic.pow: powder list of the job cubic, Cubic powder\n"
              "# cell 4.000000 4.000000 4.000000 90.0000 90.0000 90.0000  space group P m -3 m"
              "  wavelength 1.54060\n"
              "#    h    k    l mult          d    2theta           <I>         sigma\n"
              "     1    0    0    6    4.00000   22.2062     1000.0000       10.0000\n"
              "     1    1    0   12    2.82843   31.6074      250.0000        5.0000\n"
              "     1    1    1    8    2.30940   38.9687       -3.0000        1.5000\n"
              "     2    1    0   24    1.78885   51.0127      110.0000        1.4142\n"
              "     3    2    1   48    1.06904   92.1998       12.5000        1.2500\n");
}

TEST(Powder, Without2ThetaWhenTheWavelengthGivesNone) {
    const auto laue = laue_of("P m -3 m", {4, 4, 4, 90, 90, 90});
    const std::vector<MergedReflection> merged{reflection({1, 0, 0}, 4, 10, 1),
                                               reflection({3, 2, 1}, 4, 5, 1)};
    JobParams p = cubic_job();
    // Since sin θ = λ/2d, (1 0 0) gives 2·asin(3/8) = 44.0486. (3 2 1) would need 3/(2·1.06904) >
    // 1, so its 2theta is "?".
    p.wavel = 3; // reaches d = 1.5 at most
    const std::string beyond = powder_file("cubic", p, merged, laue);
    EXPECT_NE(beyond.find("    4.00000   44.0486"), std::string::npos) << beyond;
    EXPECT_NE(beyond.find("    1.06904         ?        5.0000"), std::string::npos) << beyond;
    // Without a given wavelength even (1 0 0) gets "?", and the header says why.
    p.wave_given = false;
    const std::string none = powder_file("cubic", p, merged, laue);
    EXPECT_NE(none.find("wavelength not given"), std::string::npos) << none;
    EXPECT_NE(none.find("    4.00000         ?       10.0000"), std::string::npos) << none;
}
