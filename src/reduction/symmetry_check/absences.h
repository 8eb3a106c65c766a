// Absences: the conditions the operations of a group set, judged against the present
// reflections of their row or zone, and the integral absences of the lattice centrings.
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

// The evidence of reflections expected absent, against the present reflections of the same
// row, zone or lattice: their mean intensity relative to the shell means sets the row's scale
// (axial rows hold twice the mean, zones of a glide their own), drawn towards 1 when they are
// few.
std::vector<AbsenceEvidence> absence_evidence(const Reflections& r,
                                              const std::vector<std::uint32_t>& absent,
                                              const std::vector<std::uint32_t>& present,
                                              const ShellMeans& means, double& relative);

struct ConditionData {
    AbsenceCondition condition;
    std::vector<std::uint32_t> absent;  // reflections it extinguishes
    std::vector<std::uint32_t> present; // the rest of its row or zone
    gemmi::Op op;                       // that sets it
};

// The small indices (each within +-8) that a condition extinguishes beyond the lattice
// centring, as bits: what one condition implies of another does not hang on what was measured
// (00l: l = 4n implies 00l: l = 2n; moduli go up to 6).
using Extinctions = std::vector<std::uint64_t>;

Extinctions extinctions_of(const gemmi::Op& op, const gemmi::GroupOps& lattice);

// The conditions of a list that no other of the list implies: "00l: l = 4n" without
// "00l: l = 2n". Of two with the same extinctions the first stays.
std::vector<int> unimplied(const std::vector<int>& list, const std::vector<Extinctions>& grid);

// The condition that an operation (R, t) sets: reflections with h R = h are absent unless
// h.t is whole. Empty when it sets none on the reflections measured.
std::optional<ConditionData> condition_of(const gemmi::Op& op, const Reflections& r,
                                          const gemmi::GroupOps& lattice);

// The conditions that a group's operations set on the reflections, one for each operation
// (with its centring vectors) that sets one, in the group's order.
std::vector<ConditionData> conditions_of_group(const gemmi::GroupOps& g, const Reflections& r,
                                               const gemmi::GroupOps& lattice);

// The log-likelihood of a group's absences, added to `start`: the probability of each
// condition that it holds (`own`) and one minus it of each other.
double absences_log_score(double start, const std::vector<ConditionData>& conditions,
                          const std::vector<int>& own);

// The probability that a condition holds and the relative intensity of its absences.
void judge(ConditionData& d, const Reflections& r, const ShellMeans& means);

// Centring tests in the axes given.
struct CentringRule {
    const char* name;
    char letter;
    bool (*absent)(const Miller&);
};

const CentringRule centring_rules[] = {
    {"A", 'A', [](const Miller& h) { return (h[1] + h[2]) % 2 != 0; }},
    {"B", 'B', [](const Miller& h) { return (h[0] + h[2]) % 2 != 0; }},
    {"C", 'C', [](const Miller& h) { return (h[0] + h[1]) % 2 != 0; }},
    {"I", 'I', [](const Miller& h) { return (h[0] + h[1] + h[2]) % 2 != 0; }},
    {"F", 'F',
     [](const Miller& h) {
         return (h[0] + h[1]) % 2 != 0 || (h[0] + h[2]) % 2 != 0 || (h[1] + h[2]) % 2 != 0;
     }},
    {"R obverse", 'R', [](const Miller& h) { return (-h[0] + h[1] + h[2]) % 3 != 0; }},
    {"R reverse", 'r', [](const Miller& h) { return (h[0] - h[1] + h[2]) % 3 != 0; }},
};

// The integral absences of a centring (`absent`, the reflections it extinguishes, flagged so):
// how many, how strong, and the probability that they are absent. The lattice's reflections as
// a whole are the "row": its scale is 1 by construction, so the present ones are not passed.
AbsenceCondition integral_absences(const Reflections& r, const std::vector<std::uint32_t>& absent,
                                   const ShellMeans& means);

std::vector<CentringTest> test_centrings(const Reflections& r, const gemmi::UnitCell& cell);

// The fewest reflections from which a centring that no measured reflection can test is taken
// as the data's: a file that holds none of the reflections a centring extinguishes was
// measured or written in that centring.
constexpr long untestable_centring_reflections = 50;

char choose_centring(const std::vector<CentringTest>& tests, long reflections);

} // namespace komavil::reduction::symmetry_check
