// Twin laws: what each domain matrix is with respect to the crystal's symmetry, the twin
// fraction of a merohedral twin from its acentric intensity pairs, and which domains overlap
// a measured reflection. A domain matrix maps the indices of domain 1 to those of domain k,
// h_k = M_k h, as the index transformation does. Plain numbers in and out: the symmetry comes
// as the rotations that act on indices.
#pragma once

#include "reduction/symmetry/index_operations.h"

#include <array>
#include <cstdint>
#include <vector>

namespace komavil::reduction {

using Matrix3 = std::array<std::array<double, 3>, 3>;
using Vector3 = std::array<double, 3>;

// Matrices are read with four decimals: 1/3 arrives as 0.3333.
inline constexpr double matrix_tolerance = 1e-3;

double determinant(const Matrix3& m);
bool is_integral(const Matrix3& m);
Matrix3 product(const Matrix3& a, const Matrix3& b);
Vector3 product(const Matrix3& m, const Vector3& v);

struct DomainCheck {
    int domain = 0; // 1 to the number of domains
    double determinant = 0;
    bool integral = false;
    // An operation of the crystal's own Laue group: the domain is the crystal itself turned
    // onto an equivalent orientation, so as a twin law it is no law at all.
    bool crystal_operation = false;
    int same_as = 0;           // an earlier domain equal to this one modulo the Laue group, or 0
    bool in_twin_group = true; // false when a twin space group is given that lacks the law
};

struct TwinLawChecks {
    std::vector<DomainCheck> domains;
    bool twin_group_given = false;
    // Rotations of the crystal's Laue group that the twin space group's Laue group lacks.
    int crystal_operations_missing = 0;
};

// `laue` holds the crystal's Laue group, `twin_laue` that of the twin space group or null.
TwinLawChecks check_twin_law(const std::vector<Matrix3>& domains,
                             const std::vector<IndexMatrix>& laue,
                             const std::vector<IndexMatrix>* twin_laue);

// A merged reflection as the twin-fraction estimate sees it.
struct PairReflection {
    Miller hkl{};
    double intensity = 0;
    bool centric = false;
    double sigma = 0; // 0 when not known
};

// The fraction alpha of the smaller domain of a two-domain merohedral twin, from the pairs
// of acentric reflections h and M h that the crystal's symmetry does not relate. For an
// untwinned acentric pair the share u = I1 / (I1 + I2) is uniform on [0, 1]; twinning mixes
// it to alpha + (1 - 2 alpha) u. Hence Yeates' H = |I1 - I2| / (I1 + I2) has the mean
// 1/2 - alpha, and Britton's min(I1, I2) / (I1 + I2), the alpha at which the detwinned pair
// turns negative, is uniform on [alpha, 1/2]: its quantiles lie on a line whose value at 0 is
// alpha. The central 80 % of the quantiles are fitted, so that the few pairs that noise
// makes negative do not pull the line.
// On weak data a pair whose sum is noise gives H near 1 or far above it. For Wilson-distributed
// intensities the share u is independent of the sum I1 + I2, so keeping only the pairs whose
// sum stands out of its noise (above `pair_sum_sigmas` times its sigma) leaves u's
// distribution as it was, while cutting on each intensity would bias it.
inline constexpr double pair_sum_sigmas = 5;
struct TwinFraction {
    long pairs = 0;     // pairs used: both acentric, both measured, I1 + I2 > 5 sigma(I1 + I2)
    long invariant = 0; // acentric reflections the law maps onto an equivalent of themselves
    double mean_h = 0;  // <H>
    double alpha_h = 0; // 1/2 - <H>, kept within [0, 1/2]
    double alpha_britton = 0;
};

// Empty (no pairs) when the law is not integral.
TwinFraction estimate_twin_fraction(const std::vector<PairReflection>& merged, const Matrix3& law,
                                    const std::vector<IndexMatrix>& laue);

// The representative of an index under a group: its largest image, compared index by index.
Miller representative(const Miller& hkl, const std::vector<IndexMatrix>& group);

// Which domains share a measured reflection: bit k - 1 for domain k, domain 1 always set.
// Type 1 (merohedry): all. Type 2: those whose M_k h is whole within `tolerance` in every
// index. Type 3: those for which the UB matrix puts M_k h within `tolerance` (1/Angstrom) of
// a reciprocal lattice point. `ub` is needed for type 3 only.
using OverlapPattern = std::uint32_t;
OverlapPattern overlap_pattern(const Miller& hkl, const std::vector<Matrix3>& domains, int type,
                               double tolerance, const Matrix3* ub);

// The UB matrix that takes the reflections' own indices to reciprocal space (1/Angstrom):
// the given UB after the transformation of its indices, UB T, when one is given.
Matrix3 effective_ub(const Matrix3& ub, const Matrix3* transformation);

// The lines of a reflection in the HKLF 5 convention: for each further domain that overlaps
// it, that domain's indices with the negative domain number as batch, then the measured
// indices with the batch 1.
struct Hklf5Line {
    Miller hkl{};
    int batch = 0;
};
std::vector<Hklf5Line> hklf5_lines(const Miller& hkl, OverlapPattern pattern,
                                   const std::vector<Matrix3>& domains);

struct OverlapCounts {
    long single = 0;              // reflections of domain 1 that no other domain shares
    std::vector<long> overlapped; // [k]: reflections that domain k shares, k >= 2
};
OverlapCounts count_overlaps(const std::vector<OverlapPattern>& patterns, int domains);

} // namespace komavil::reduction
