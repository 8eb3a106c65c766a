// Magnetic satellites of a propagation vector k: a reflection at real indices h is
// H + m k with H whole and m -1, 0 or +1. Which operations keep k, which send it to -k, the
// arms of its star, and the representative of a satellite among its equivalents.
#pragma once

#include "reduction/symmetry/index_operations.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace komavil::reduction {

using Vector3 = std::array<double, 3>;

struct SatelliteIndex {
    Miller H{};
    int m = 0;   // -1, 0 (nuclear) or +1
    int arm = 0; // the arm of the star the satellite belongs to, 0 being k itself
};

// A vector as the listing and the reasons quote it: "(0.5, 0, -0.25)", up to four decimals.
std::string k_text(const Vector3& v);

class Satellites {
public:
    // `group`: the rotations under which reflections are equivalent (the Laue group with the
    // Friedel law, the point group without). With `average_domains` the satellites of every
    // arm of the star are indexed and merged onto k; otherwise only those of k itself, under
    // the operations that keep k or reverse it. `tolerance` is how far from whole an index may
    // lie.
    Satellites(const Vector3& k, std::vector<IndexMatrix> group, bool average_domains,
               double tolerance);

    // The distinct images R k of k, k first; two are the same arm when they differ by a
    // reciprocal lattice vector.
    const std::vector<Vector3>& star() const { return star_; }
    // The operations (as positions in `group`) with R k = k, and those with R k = -k, each
    // modulo a reciprocal lattice vector. When k and -k are the same arm the operation keeps k.
    const std::vector<int>& keeping() const { return keeping_; }
    const std::vector<int>& reversing() const { return reversing_; }
    const std::vector<IndexMatrix>& group() const { return group_; }

    // H, m and the arm of real indices h: m = 0 is tried first, then +1 and -1 for each arm.
    // Empty with `why` set when no choice puts H within the tolerance of whole indices (and,
    // without DOMAIN, which other arm the reflection belongs to when it belongs to one).
    std::optional<SatelliteIndex> index(const Vector3& h, std::string& why) const;

    // The representative of a satellite among its equivalents, expressed on k (arm 0): the
    // largest (H, m) over the operations that carry its arm onto k or -k; when -k is k (2k a
    // lattice vector) it is written H + k, m = +1.
    SatelliteIndex representative(const SatelliteIndex& s) const;

private:
    Vector3 k_;
    std::vector<IndexMatrix> group_;
    bool average_domains_;
    double tolerance_;
    std::vector<Vector3> star_;
    std::vector<int> keeping_, reversing_;
};

} // namespace komavil::reduction
