// What the data say about their own symmetry: the lattice's metric symmetry, how well each of
// its rotations relates the intensities, the Laue class, the lattice centring, the space
// groups that the absences allow, the intensity statistics (centric or acentric, twinned or
// not) and the twin laws the metric allows. Plain numbers in and out; gemmi stays inside.
#pragma once

#include "reduction/layouts/reflection_layouts.h"
#include "reduction/symmetry/index_operations.h"
#include "reduction/symmetry/symmetry.h"
#include "reduction/twin/twin_law.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace komavil::reduction {

// An observation with whole indices in the axes of the cell given.
struct IndexedObservation {
    Miller hkl{};
    double intensity = 0;
    double sigma = 0;
};

// The reflections with whole indices (satellites and other fractional ones have no place in
// the crystal's symmetry).
std::vector<IndexedObservation> whole_observations(const std::vector<Reflection>& reflections);

// The largest obliquity (Le Page's delta) of a two-fold axis that the lattice is taken to have.
inline constexpr double lattice_obliquity_tolerance = 3.0;

struct RotationScore {
    IndexMatrix matrix{}; // h' = M h
    int order = 2;
    std::string axis;        // the rotation axis in direct space, "[0 1 0]"
    long pairs = 0;          // pairs of distinct reflections h, M h both measured
    double cc = 0;           // correlation of their E^2
    double expected_cc = 0;  // of true symmetry, from the noise of these pairs
    double r = 0;            // sum |E1^2 - E2^2| / sum (E1^2 + E2^2) / 2
    double likelihood = 0.5; // that the crystal has this rotation
};

struct LaueClassScore {
    std::string symbol;    // "2/m", "mmm", ...
    std::string group;     // the symmorphic group naming its axes: "P 1 2/m 1"
    IndexMatrix reindex{}; // h_new = M h; the identity in the axes given
    bool reindexed = false;
    CellParameters cell; // in the axes of the class
    double score = 0;    // probability; the scores sum to 1
};

struct CentringTest {
    std::string centring; // "A", "B", "C", "I", "F", "R obverse", "R reverse"
    long tested = 0;      // reflections it would extinguish
    double mean_i_over_sigma = 0;
    double relative_intensity = 0; // <I / I expected of a present reflection there>
    double probability = 0.5;      // that they are absent
};

struct AbsenceCondition {
    std::string reflections; // "h0l", "0k0", "hhl"
    std::string rule;        // "l = 2n"
    long tested = 0;
    long violations = 0; // I > 3 sigma
    double mean_i_over_sigma = 0;
    double present_mean_i_over_sigma = 0; // of the rest of the zone or row
    // <I / I expected of a present reflection there>: the row's or zone's present reflections
    // set the scale, the resolution its fall-off.
    double relative_intensity = 0;
    double probability = 0.5; // that the condition holds
};

// The correction of the sigmas from the scatter of repeated measurements, in the manner of the
// SD correction of scaling programs (Evans 2006, 2011): sigma'^2 = (SdFac sigma)^2 + SdB I +
// (SdAdd I)^2, each term of an observation.
struct ErrorModel {
    double sd_fac = 1, sd_b = 0, sd_add = 0;
    long observations = 0; // of reflections measured more than once; 0: not fitted
    // A mean of `count` observations.
    double corrected(double intensity, double sigma, int count) const;
};

struct SpaceGroupScore {
    std::string name; // Hermann-Mauguin, in the axes of its Laue class
    int number = 0;
    double score = 0;
    long tested = 0;     // reflections it would extinguish beyond the lattice centring
    long violations = 0; // among them with I > 3 sigma
    double mean_i_over_sigma = 0;
    bool centrosymmetric = false;
    std::string enantiomorph;            // its partner, which intensities cannot tell apart
    std::vector<std::string> conditions; // "h0l: l = 2n"
    IndexMatrix reindex{};
    bool reindexed = false;
    std::string laue_class; // its Laue class's symbol
    CellParameters cell;    // in the axes of its class
    // Offered as a twin of fraction near 1/2 that makes its class look like one of twice the
    // rotations.
    bool twinned = false;
};

struct IntensityStatistics {
    long reflections = 0;
    double mean_abs_E2_minus_1 = 0; // 0.968 centric, 0.736 acentric
    double mean_E4 = 0;             // <E^4>: 3 centric, 2 acentric
    std::array<double, 10> n_z{};   // N(z) for z = 0.1 ... 1.0
    long l_pairs = 0;
    double mean_abs_L = 0;        // 0.5 untwinned, 0.375 perfect twin
    double mean_L2 = 0;           // 1/3 untwinned, 1/5 perfect twin
    std::array<double, 10> n_l{}; // N(|L|) for |L| = 0.1 ... 1.0
    bool l_test_applies = true;   // false when every reflection is centric in the group taken
    double wilson_B = 0;
    bool wilson_fitted = false;
    double centrosymmetric_probability = 0.5;
    double acentric_reference = 0.736; // raised by the centric zones of an acentric group
    // Why the statistics leave a centre of symmetry open (then the probability is 1/2): a
    // <|E^2-1|> far below both references, or between them. Empty when they tell.
    std::string centrosymmetry_open;
    // Friedel mates measured apart: <|I(h) - I(-h)| / sigma>, 0.798 without a difference.
    long anomalous_pairs = 0;
    double anomalous_signal = 0;
    bool anomalous_significant = false; // then the crystal is not centrosymmetric
};

struct TwinLawCandidate {
    Matrix3 matrix{}; // h_k = M h
    double obliquity = 0;
    long pairs = 0;
    double H_alpha = 0;
    double Britton_alpha = 0;
    bool significant = false; // both fractions clearly above 0 for so many pairs
};

struct SymmetryAnalysis {
    CellParameters cell;
    long observations = 0;
    ErrorModel error_model;
    long unique = 0;   // merged under -1
    long outliers = 0; // of them, left out as Wilson outliers (absurdly strong for their shell)
    // The resolution beyond which the shells' <I/sigma> falls below 2: left out of the rotations
    // and the intensity statistics. 0: none left out.
    double signal_d_min = 0;
    char centring = 'P'; // of the lattice in the axes given
    std::vector<CentringTest> centrings;
    std::string lattice_symmetry; // the metric's holohedry, "mmm"
    std::string lattice_group;    // its symmorphic group in the axes given or found
    double expected_cc = 0;       // of true symmetry, over the rotations' pairs
    double identity_cc = 0;       // of repeated measurements of one reflection
    long identity_pairs = 0;
    std::vector<RotationScore> rotations;
    std::vector<LaueClassScore> laue_classes; // best first
    std::vector<AbsenceCondition> conditions; // of the groups ranked
    // Of the best Laue class and of the others likely enough, or offered as twinned, best
    // first.
    std::vector<SpaceGroupScore> space_groups;
    IntensityStatistics statistics;
    std::vector<TwinLawCandidate> twin_laws;
    // The data cannot decide (too weak, too few pairs): the scores are spread, and why.
    std::string undecided;
    std::string verdict;
    // The job's own group, when it has one: its place in the ranking.
    std::string job_group;
    int job_rank = 0; // 1 for the first; 0 when not among them
};

// The full analysis; `job_group` may be empty. Observations that a run refuses (a sigma not
// positive, values beyond max_mergeable_value) are left out. Every figure of the result is
// finite. `progress` (may be empty) hears a fraction done and may answer false to stop, which
// makes the result empty.
std::optional<SymmetryAnalysis>
analyse_symmetry(const std::vector<IndexedObservation>& observations, const CellParameters& cell,
                 const std::string& job_group, const std::function<bool(double)>& progress = {});

// The cheap check of a normal run: the job's group against its own absence conditions, the
// absences of the other groups of its point group and lattice, the other rotations of the
// lattice and its own, with the intensity statistics. It works on merged reflections as well
// as on observations.
struct JobSymmetryCheck {
    long reflections = 0;                     // tested at all; 0: the check says nothing
    std::vector<AbsenceCondition> conditions; // the job's group's own
    long absences_tested = 0;
    long absence_violations = 0;
    bool absences_hold = true; // every condition more likely held than not
    long outliers = 0;         // reflections left out as Wilson outliers
    // Absences the data show that the group lacks, and the group of the same point group that
    // has them (a centred one when the data show a centring).
    std::vector<AbsenceCondition> lacking;
    std::string lacking_group;
    std::vector<RotationScore> missing;     // rotations the data have and the group lacks
    std::vector<RotationScore> unsupported; // the group's rotations the data do not show
    IntensityStatistics statistics;
    std::vector<std::string> warnings;
};

// `job_group` is a name as users write it ("P 21/c").
JobSymmetryCheck check_job_symmetry(const std::vector<IndexedObservation>& observations,
                                    const CellParameters& cell, const std::string& job_group);
// The same on observations handed one by one to the function it is given, so that a run need
// not copy them, for the group of a Hall symbol as a run knows it (a Hall symbol read as a
// name is another group: Hall "P 4 2" is P 4 2 2, the name P 42). When they are nearly all of
// different reflections (merged ones), about `expected_reflections` of them, they are gathered
// in no more memory than that.
using ObservationSource =
    std::function<void(const std::function<void(const IndexedObservation&)>&)>;
JobSymmetryCheck check_job_symmetry_hall(const ObservationSource& observations,
                                         const CellParameters& cell, const std::string& job_hall,
                                         std::size_t expected_reflections = 0);

// A reflection expected absent: its intensity and (corrected) sigma, and the intensity a present
// reflection has there on average (the present reflections of its row or zone, scaled to its
// resolution).
struct AbsenceEvidence {
    double intensity = 0;
    double sigma = 1;
    double expected = 0;
};

// The mean residual intensity of a true absence as a share of `expected`, known to a factor of
// two either way: multiple diffraction, half-wavelength contamination and the tails of strong
// neighbours leave real absences at 1-4 % of their row's mean, far above their sigma in strong
// data.
inline constexpr double absence_residual = 0.02;
// The same for the integral absences of a centring: general reflections, where multiple
// diffraction concentrates less than in axial rows and zones and half-wavelength contamination
// leaves about its own share (0.1-0.5 %), and where a weak sublattice of 1-2 % (a heavy atom on
// a special position, which adds nothing to them) is no absence.
inline constexpr double integral_absence_residual = 0.0025;

// The probability that reflections expected absent are absent. An absent reflection holds a
// residual intensity, exponential of mean `residual` * expected (residual / 2 to 2 residual),
// seen through a normal error of its sigma; a present one is exponential of mean `expected`
// (or of a weaker share of it, down to 5 times the residual) through the same error. The
// condition holds when at most a tenth of them are present (strays), and fails when more are
// (all, or the half that another condition still extinguishes). Both a strong violation (a
// zone half present at the intensity of the rest) and noise-free weak residuals are thus told
// apart; where the sigmas hide the difference the answer stays near 1/2.
double absence_probability(const std::vector<AbsenceEvidence>& reflections,
                           double residual = absence_residual);

} // namespace komavil::reduction
