// Magnetic satellites of known propagation vectors in a tetragonal crystal: their indexing,
// the operations that keep or reverse k, the star of k and which satellites are equivalent.
#include "reduction/magnetic/magnetic_job.h"
#include "reduction/magnetic/satellites.h"
#include "reduction/symmetry/index_operations.h"
#include "reduction/symmetry/symmetry.h"
#include "reduction/writers/magnetic_sections.h"

#include <gtest/gtest.h>

using namespace komavil::reduction;

namespace {

std::vector<IndexMatrix> laue_of(const std::string& name) {
    std::string why;
    const auto s = Symmetry::find(name, {5, 5, 7, 90, 90, 90}, why);
    if (!s)
        throw std::runtime_error(why);
    return index_operations(s->info(), true);
}

SatelliteIndex indexed(const Satellites& s, const Vector3& h) {
    std::string why;
    const auto i = s.index(h, why);
    if (!i)
        throw std::runtime_error(why);
    return *i;
}

bool same(const SatelliteIndex& a, const SatelliteIndex& b) {
    return a.H == b.H && a.m == b.m && a.arm == b.arm;
}

} // namespace

TEST(Satellites, TheStarAndTheOperationsThatKeepOrReverseK) {
    const auto laue = laue_of("P 4/m m m"); // 16 rotations
    struct Case {
        Vector3 k;
        std::size_t arms, keeping, reversing;
    };
    const Case cases[] = {
        {{0.1, 0, 0}, 4, 4, 4},      // +-a*, +-b*: 16 = 4 arms x 4
        {{0.5, 0, 0}, 2, 8, 0},      // -k is k plus a lattice vector
        {{0, 0, 0.3}, 2, 8, 8},      // along the four-fold axis
        {{0.1, 0.2, 0.3}, 16, 1, 1}, // a general vector: only 1 and -1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.k[0] << ' ' << c.k[1] << ' ' << c.k[2]);
        const Satellites s(c.k, laue, false, 0.02);
        EXPECT_EQ(s.star().size(), c.arms);
        EXPECT_EQ(s.star().front(), c.k);
        EXPECT_EQ(s.keeping().size(), c.keeping);
        EXPECT_EQ(s.reversing().size(), c.reversing);
    }
}

TEST(Satellites, IndexesWithinTheToleranceOrSaysWhyNot) {
    const auto laue = laue_of("P 4/m m m");
    const Satellites k(Vector3{0.1, 0, 0}, laue, false, 0.02);
    const Satellites domains(Vector3{0.1, 0, 0}, laue, true, 0.02);
    const Satellites half(Vector3{0.5, 0, 0}, laue, false, 0.02);
    struct Case {
        const Satellites* s;
        Vector3 h;
        SatelliteIndex expected;
    };
    const Case cases[] = {
        {&k, {1, 2, 3}, {{1, 2, 3}, 0, 0}},     {&k, {1.01, 2, 2.99}, {{1, 2, 3}, 0, 0}},
        {&k, {1.1, 2, 3}, {{1, 2, 3}, 1, 0}},   {&k, {0.9, 2, 3}, {{1, 2, 3}, -1, 0}},
        {&k, {1.115, 2, 3}, {{1, 2, 3}, 1, 0}}, {&half, {1.5, 0, 0}, {{1, 0, 0}, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h[0] << ' ' << c.h[1] << ' ' << c.h[2]);
        const SatelliteIndex i = indexed(*c.s, c.h);
        EXPECT_EQ(i.H, c.expected.H);
        EXPECT_EQ(i.m, c.expected.m);
        EXPECT_EQ(i.arm, c.expected.arm);
    }
    // Another arm of the star, b* or -b* (whichever the operations reach first): only with
    // DOMAIN.
    const SatelliteIndex d = indexed(domains, {1, 2.1, 3});
    EXPECT_NE(d.arm, 0);
    EXPECT_EQ(d.H, (Miller{1, 2, 3}));
    const Vector3& arm = domains.star()[static_cast<std::size_t>(d.arm)];
    EXPECT_NEAR(d.m * arm[1], 0.1, 1e-9);
    EXPECT_EQ(arm[0], 0);

    std::string why;
    EXPECT_FALSE(k.index({1.2, 2, 3}, why));
    EXPECT_NE(why.find("within 0.02"), std::string::npos) << why;
    EXPECT_NE(why.find("0.1000 off"), std::string::npos) << why;
    EXPECT_FALSE(k.index({1, 2.1, 3}, why)); // the arm b* is not k's without DOMAIN
    EXPECT_NE(why.find("another arm of the star of k"), std::string::npos) << why;
    EXPECT_NE(why.find("(DOMAIN)"), std::string::npos) << why;
    EXPECT_FALSE(Satellites(Vector3{0.1, 0, 0}, laue, false, 0.005).index({1.11, 2, 3}, why));
}

TEST(Satellites, MergeUnderTheOperationsOfKOrOfTheWholeStar) {
    const auto laue = laue_of("P 4/m m m");
    const Satellites k(Vector3{0.1, 0, 0}, laue, false, 0.02);
    const Satellites domains(Vector3{0.1, 0, 0}, laue, true, 0.02);
    const auto rep = [](const Satellites& s, const Vector3& h) {
        return s.representative(indexed(s, h));
    };
    // m kept (mirror across b), m reversed (mirror across a), and a nuclear reflection under
    // the whole group.
    EXPECT_TRUE(same(rep(k, {1.1, 2, 3}), rep(k, {1.1, -2, 3})));
    EXPECT_TRUE(same(rep(k, {1.1, 2, 3}), rep(k, {-1.1, 2, -3})));
    EXPECT_TRUE(same(rep(k, {1, 2, 3}), rep(k, {2, -1, 3})));
    // H + k and H - k are different reflections.
    EXPECT_FALSE(same(rep(k, {1.1, 2, 3}), rep(k, {0.9, 2, 3})));
    // The arm b* is averaged onto a* with DOMAIN: the four-fold axis carries one onto the other.
    EXPECT_TRUE(same(rep(domains, {2, 1.1, 3}), rep(domains, {1.1, 2, 3})));
    EXPECT_EQ(rep(domains, {2, 1.1, 3}).arm, 0);
    // Every representative is the same point of reciprocal space as an equivalent of h.
    const SatelliteIndex r = rep(k, {-0.9, -2, 3});
    const Vector3 point{r.H[0] + r.m * 0.1, double(r.H[1]), double(r.H[2])};
    bool found = false;
    for (const IndexMatrix& op : laue) {
        const Vector3 v = rotate(op, Vector3{-0.9, -2, 3});
        found = found || (std::abs(v[0] - point[0]) < 1e-9 && std::abs(v[1] - point[1]) < 1e-9 &&
                          std::abs(v[2] - point[2]) < 1e-9);
    }
    EXPECT_TRUE(found);
}

TEST(Satellites, TheListingNamesTheArmsOfTheStarAndHowSatellitesMerge) {
    std::string why;
    const auto group = Symmetry::find("P 4/m m m", {5, 5, 7, 90, 90, 90}, why);
    ASSERT_TRUE(group) << why;
    komavil::JobParams p;
    p.prop = true;
    p.kv = {0.5f, 0, 0};
    const std::string text = magnetic_section(prepare_magnetic(p, group->info(), false), {});
    EXPECT_NE(text.find("  k:                   (0.5, 0, 0)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("within 0.02 in each index (EPSIL not given)"), std::string::npos) << text;
    EXPECT_NE(text.find("  Star of k:           2 arms\n"), std::string::npos) << text;
    EXPECT_NE(text.find("k2 = (0, 0.5, 0)"), std::string::npos) << text;
    EXPECT_NE(text.find("of the 16 rotations of the Laue group, 8 keep k (m kept)\n"
                        "                       and 0 send it to -k"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("2k is a reciprocal lattice vector"), std::string::npos) << text;
    EXPECT_NE(text.find("only satellites of k1 are indexed"), std::string::npos) << text;
    p.domain = true;
    p.eps_given = true;
    p.epsg = 0.05f;
    p.Friedel = false;
    const std::string domains = magnetic_section(prepare_magnetic(p, group->info(), true), {});
    EXPECT_NE(domains.find("onto k1"), std::string::npos) << domains;
    EXPECT_NE(domains.find("within 0.05 in each index (EPSIL)"), std::string::npos) << domains;
    EXPECT_NE(domains.find("of the 16 rotations of the point group (NFRDL)"), std::string::npos)
        << domains;
    EXPECT_NE(domains.find("no satellite can be indexed without real indices"), std::string::npos)
        << domains;
}
