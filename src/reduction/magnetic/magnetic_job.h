// A job with a magnetic propagation vector k as the run uses it: every reflection is indexed
// as H + m k, nuclear reflections (m = 0) merge under the whole group as in a plain job, and
// satellites (m = -1, +1) under the operations that keep or reverse k (or, averaging the
// K-domains, under all of them, the arms of the star of k merged onto k). The order m travels
// in the class of the reduction key as m + 1, so that satellites of equal H and different m
// never merge.
#pragma once

#include "job/data_param.h"
#include "reduction/layouts/reflection_layouts.h"
#include "reduction/magnetic/satellites.h"
#include "reduction/merging/merging.h"
#include "reduction/statistics/statistics.h"
#include "reduction/symmetry/equivalence.h"
#include "reduction/symmetry/symmetry.h"

#include <array>
#include <vector>

namespace komavil::reduction {

struct Reduction;

// How far from whole H may lie when the job gives no EPSIL.
inline constexpr double default_satellite_tolerance = 0.02;

constexpr std::uint32_t satellite_class(int m) {
    return static_cast<std::uint32_t>(m + 1);
}

constexpr int satellite_order(std::uint64_t key) {
    return static_cast<int>(key_class(key)) - 1;
}

struct MagneticJob {
    Vector3 k{};
    double tolerance = default_satellite_tolerance;
    bool tolerance_from_epsil = false;
    bool epsil_not_positive = false; // EPSIL given as 0 or less: the default stands
    bool average_domains = false;
    bool friedel_law = true;     // the Laue group merges; the point group without it
    bool integer_indices = true; // the layout's; whole indices are nuclear reflections
    bool index_transformation = false;
    bool k_whole = false; // k is a reciprocal lattice vector: satellites fall on nuclear peaks
    bool k_half = false;  // 2k is one: k and -k are the same arm
    Satellites satellites;
    // By order m + 1 (m = -1, 0, +1) of the representative, as merged.
    std::array<long, 3> observations{};
    std::array<long, 3> unique{};
    long unindexed = 0;
    // The satellites' figures: m = -1, m = +1 and both together.
    std::array<Figures, 3> satellite_figures{};
    long satellites_above_2_sigma = 0; // merged satellites with <I> > 2 sigma
    // The satellite positions H + m k (m = -1, +1; every arm with DOMAIN) possible to the
    // satellites' largest 1/d^2, counted under the same equivalence as the merge: the measured
    // fraction of the satellites is theirs. -1 when not counted: no satellite measured, k a
    // reciprocal lattice vector (satellites fall on nuclear peaks) or too many positions.
    long satellites_possible = -1;
};

// The job's vector, tolerance and star under the group of equivalence (the Laue group with
// the Friedel law, the point group without).
MagneticJob prepare_magnetic(const JobParams& p, const SpaceGroupInfo& group, bool integer_indices);

// The equivalence of a job with a propagation vector: each reflection indexed as H + m k
// (those that cannot be go to `unusable` with the reason), its key the representative with
// m + 1 as class. Systematic absences of nuclear reflections are listed in `absences` and
// still merged, as magnetic scattering can appear there; satellites are not tested for
// absence, as the nuclear group's rules do not hold for them.
Equivalents index_satellites(const std::vector<Reflection>& reflections, const Symmetry& symmetry,
                             bool friedel_law, MagneticJob& job);

// 1/d^2 of each merged reflection, from H + m k for the satellites.
void assign_satellite_resolution(std::vector<MergedReflection>& merged, const Symmetry& symmetry,
                                 const Vector3& k);

// The figures of a run with a propagation vector: overall figures, shell table and
// completeness over the nuclear reflections, as a plain job has them; the satellites' own
// figures apart; the inconsistent equivalents over every merged reflection.
void magnetic_statistics(Reduction& r, const Symmetry& symmetry);

// The nuclear reflections (m = 0) among the merged ones.
std::vector<MergedReflection> nuclear_reflections(const std::vector<MergedReflection>& merged);

} // namespace komavil::reduction
