// The candidate space groups of the Laue classes, their absence conditions and their ranking.
#pragma once

#include "reduction/symmetry_check/absences.h"
#include "reduction/symmetry_check/analysis.h"
#include "reduction/symmetry_check/matrices.h"
#include "reduction/symmetry_check/reflections.h"
#include "reduction/symmetry_check/rotations.h"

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

// The space groups of a Laue class (rotations with the inversion, in its own axes) and
// centring, from gemmi's table.
std::vector<const gemmi::SpaceGroup*> groups_of_class(const RotSet& laue, char centring);

std::string enantiomorph_of(const gemmi::SpaceGroup& sg);

// The least score of a Laue class besides the best whose groups are ranked too.
constexpr double likely_class = 0.05;

// The space groups of a class in its axes, with the absence conditions they set judged on the
// reflections in those axes.
struct ClassGroups {
    std::size_t laue = 0;    // its place among the Laue classes
    double weight = 0;       // its share of the groups' scores
    bool twinned = false;    // offered as a twin that makes it look like a higher class
    Rot p = identity_rot();  // its axes over those given (after `pre`)
    gemmi::GroupOps lattice; // the centring alone, in its axes
    Reflections data;
    gemmi::UnitCell cell;
    std::vector<const gemmi::SpaceGroup*> groups;
    std::vector<ConditionData> conditions;
    std::vector<std::vector<int>> group_conditions; // of each group
    std::vector<Extinctions> grids;                 // of each condition
};

ClassGroups class_groups(const Class& c, std::size_t laue, const Reflections& data,
                         const gemmi::UnitCell& cell, const Rot& pre,
                         const gemmi::GroupOps& lattice);

// A space group of a class, scored.
struct RankedGroup {
    SpaceGroupScore score;
    const gemmi::SpaceGroup* group = nullptr;
    std::size_t cls = 0; // its class among those ranked
};

// The groups of the classes, each scored by its conditions held or not and by a centre of
// symmetry or not, normalised within its class and times the class's weight (no group is
// surer than its Laue class); best first.
std::vector<RankedGroup> rank_groups(const std::vector<ClassGroups>& classes,
                                     const std::vector<LaueClassScore>& laue, double p_centro,
                                     const Rot& pre);

// Groups the data leave close to an unsure first one (within a factor of two; not those that
// tie with it, which no data tell apart), as the verdict says it; empty when none are.
std::string close_groups(const std::vector<SpaceGroupScore>& groups);

// The place of the job's own group (a name as users write it) among the groups ranked, in the
// axes given: 1 for the first, 0 when it is not among them.
int job_rank(const std::vector<SpaceGroupScore>& groups, const std::string& job_group,
             const CellParameters& given);

// The classes of half the rotations of a class (its subgroups of index two): a twin of
// fraction near 1/2 by any of the rotations they lack makes them look like it.
std::vector<std::size_t> halving_subclasses(const std::vector<Class>& classes, std::size_t of);

} // namespace komavil::reduction::symmetry_check
