// The lattice and its rotations: the metric symmetry (gemmi), how well the data bear out each
// rotation, and the Laue classes the rotations allow, named in gemmi's reference settings.
#pragma once

#include "reduction/symmetry_check/analysis.h"
#include "reduction/symmetry_check/matrices.h"
#include "reduction/symmetry_check/reflections.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <gemmi/symmetry.hpp>
#include <gemmi/unitcell.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace komavil::reduction::symmetry_check {

double correlation(const std::vector<std::pair<double, double>>& xy);

// The standard error of the correlation of these pairs from the pairs themselves: a jackknife
// over 16 blocks. E^2 have long tails, and the CC of a few hundred noisy pairs scatters far
// more than 1 / sqrt(pairs), the error of normal values.
double correlation_error(const std::vector<std::pair<double, double>>& xy);

// The likelihood that a rotation is present from the correlation of the pairs it relates, after
// Evans (2006): with the rotation the CC scatters about the CC of true repeats; without it
// about some value from 0 up to that, low values likelier (pseudo-symmetry can lift it). Both
// spreads are Lorentzian, as CCs of intensities have long tails, of a width shrinking with the
// number of pairs, or of the CC's own error where that is larger.
double element_likelihood(double cc, long pairs, double expected, double error);

std::map<std::pair<char, RotSet>, const gemmi::SpaceGroup*>& laue_table();

// Lattice vectors to build other axes from: combinations of the Niggli-reduced cell's axes
// (gemmi's GruberVector) with coefficients up to 2, shortest first. The reduced cell's short
// vectors span every conventional cell in a few steps, however oblique the cell given.
struct LatticeVectors {
    std::vector<std::array<int, 3>> vectors; // in the axes given, units of DEN
    std::vector<double> lengths;
    double primitive = 1; // the volume of a primitive cell in cells given
};

LatticeVectors lattice_vectors(const gemmi::UnitCell& cell, char centring);

// Basis changes to try for a group of rotations: triples of lattice vectors spanning one to
// four primitive cells, shortest first. Conventional axes lie along the rotations' axes or
// across them (a and c of a monoclinic cell, a and b of a trigonal one): only such vectors are
// taken, the 36 shortest, so that a long conventional axis is among them. A group with no
// rotation but the identity takes any.
struct Basis {
    Rot p{}; // columns: the new axes in the old ones, units of DEN
    double length = 0;
};

std::vector<Basis> candidate_bases(const LatticeVectors& lattice, const RotSet& rotations);

struct Named {
    const gemmi::SpaceGroup* group = nullptr;
    Rot p = identity_rot(); // the basis it is named in
    gemmi::GroupOps ops;    // in that basis
};

gemmi::GroupOps group_ops(const RotSet& rotations, const std::vector<gemmi::Op::Tran>& centring);

// A Laue group named in another setting than the table's reference, taken there by gemmi's
// change of basis from the reference to that setting (a cell choice, a unique axis): C 1 2/m 1
// rather than I 1 2/m 1 or A 1 1 2/m. A monoclinic cell then gets its obtuse angle, by the
// half turn about c that reverses a and b.
Named in_reference_setting(const Named& named, const gemmi::UnitCell& cell);

// Names a Laue group (rotations with the inversion, in the axes given, with the lattice's
// centring): first in the axes given, else in the shortest basis where the table has it, in
// the table's reference setting.
std::optional<Named> name_laue_group(const RotSet& laue, const std::vector<gemmi::Op::Tran>& cen,
                                     const LatticeVectors& vectors, const gemmi::UnitCell& cell);

struct Lattice {
    gemmi::GroupOps ops; // rotations of the metric, in the axes given, with the centring
    std::vector<std::pair<Rot, double>> two_folds; // with their obliquity
};

Lattice lattice_of(const gemmi::UnitCell& cell, char centring);

// The epsilon of the holohedry of the lattice of the axes given: no group of the lattice gives
// more.
std::function<int(const Miller&)> lattice_epsilon(const gemmi::UnitCell& cell);

// The correlation that true symmetry gives pairs of these values, from their noise alone: the
// E^2 of a Wilson distribution vary by about 1 about their mean, the noise adds its variance
// to both sides and none to their covariance. No floor: weak data correlate weakly even under
// true symmetry (0.3 at <I/sigma> of 2), and a rotation must be judged against that. At most
// 0.98, for the errors that no sigma carries.
double expected_pair_cc(const std::vector<std::pair<double, double>>& values, double noise);

std::vector<RotationScore> score_rotations(const Reflections& r, const gemmi::GroupOps& lattice,
                                           std::vector<int>* element_of);

double identity_cc(const Reflections& r, long& pairs);

// The rotation subgroups of a group, each as a bit set over its operations: every subgroup of
// a crystallographic point group is generated by two of its elements.
std::vector<std::uint32_t> subgroups(const std::vector<gemmi::Op>& ops);

// The twin laws the metric allows for a group: gemmi's `find_twin_laws`, one operation of each
// coset; none when gemmi cannot tell.
std::vector<gemmi::Op> twin_law_operations(const gemmi::UnitCell& cell,
                                           const gemmi::SpaceGroup& sg);

// gemmi names both trigonal classes with mirrors "-3m"; on hexagonal axes the symbol says
// which way the mirrors lie.
std::string laue_symbol(const gemmi::SpaceGroup& sg);

// A Laue class as the rotations of the lattice score it, named where gemmi's table has it.
struct Class {
    RotSet rotations;
    double log_score = 0;
    std::optional<Named> named;
};

// Every Laue class the lattice allows: the rotation subgroups of its group, each scored by the
// elements (`rotations`, each operation's element in `element_of`) it has and those it lacks,
// and named from gemmi's table in its reference setting; best first, with their scores.
std::vector<Class> laue_classes(const std::vector<RotationScore>& rotations,
                                const std::vector<int>& element_of, const gemmi::GroupOps& lattice,
                                char centring, const LatticeVectors& vectors,
                                const gemmi::UnitCell& cell, const Rot& pre,
                                std::vector<LaueClassScore>& scores);

} // namespace komavil::reduction::symmetry_check
