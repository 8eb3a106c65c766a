// komavil's stages put together: from the reflections read to the figures that the writers
// put into the result files.
#pragma once

#include "job/data_param.h"
#include "reduction/coverage.h"
#include "reduction/instrument/angles.h"
#include "reduction/instrument/flipping_ratios.h"
#include "reduction/layouts/reflection_layouts.h"
#include "reduction/magnetic/magnetic_job.h"
#include "reduction/merging/merging.h"
#include "reduction/statistics/statistics.h"
#include "reduction/symmetry/symmetry.h"
#include "reduction/symmetry_check/analysis.h"
#include "reduction/twin/twin_job.h"
#include "reduction/twin/twin_overlap.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace komavil::reduction {

struct StageTime {
    std::string stage;
    double seconds = 0;
};

struct Reduction {
    // What was read; `rejected` gathers every rejection, by line. After the transformation
    // `reflections` holds those kept, to which the observations and absences refer.
    ReflectionData data;
    int unreadable = 0; // lines that could not be read at all
    int not_whole = 0;  // indices not whole after the transformation
    int no_sigma = 0;   // sigma not positive
    int too_large = 0;  // intensity or sigma beyond what merging holds in double precision
    bool exact_transform = false; // TRANSF taken as exact fractions
    int not_mergeable = 0;
    int beyond_reach = 0; // d < lambda / 2
    // The cell fits the group's system, but not closely.
    std::vector<std::string> cell_warnings;
    // Why the reflection file may be in another layout than the job's; empty when nothing says so.
    std::string layout_doubt;
    // Flipping ratios (HKL_T 8) are not intensities: they are not merged under symmetry.
    bool merging = true;
    bool friedel_law = true;
    SpaceGroupInfo group;
    std::vector<std::uint32_t> absences; // into data.reflections
    // What the lists held, counted: a streamed run does not hold its observations, absences and
    // rejections, but the first few rejections (data.rejected) and the observations of the
    // worst inconsistent groups (merged.observations, data.reflections); it says so here.
    bool holds_every_observation = true;
    std::size_t observations_used = 0;
    std::size_t absence_count = 0;
    std::size_t rejected_count = 0; // the lines of NAME.rej
    AbsenceSummary absence_summary;
    Merged merged;
    Statistics statistics;
    long centric_unique = 0; // centric reflections among the merged ones
    Miller index_min{};      // over the observations used, as measured
    Miller index_max{};
    // The job's twin law, checked against the crystal, and the twin fraction of a two-domain
    // merohedral twin.
    std::optional<TwinJob> twin;
    std::optional<TwinFraction> twin_fraction;
    // Twins of types 2 and 3: each merged reflection's overlap and its HKLF 5 lines.
    std::optional<TwinOverlaps> overlaps;
    // The instrument layouts: the measured 2theta against the cell's (codes 2 to 7) and the
    // figures by wavelength (code 7); the flipping ratios averaged over repeats (code 8).
    std::optional<TwoThetaCheck> two_theta;
    std::optional<WavelengthFigures> wavelengths;
    std::optional<FlippingRatios> flipping;
    // The job's propagation vector: satellites indexed, merged apart by order, absences kept.
    std::optional<MagneticJob> magnetic;
    // The job's group against its own absence conditions, the lattice's other rotations and
    // the intensity statistics (not with a propagation vector).
    std::optional<JobSymmetryCheck> symmetry_check;
    // The sphere's coverage for the CIF, when the run had a group to count the possible with.
    std::optional<Coverage> coverage;
    std::vector<StageTime> times;
    // How a run in passes went, when not as usual (the file read again in each pass).
    std::string passes_note;
    // The kinds of rejection other than absences, counted (a run in passes keeps only the
    // first few rejections in `data.rejected`).
    std::map<std::string, std::size_t> rejection_kinds;
};

// A rejection's kind: its reason before the figures that follow a colon.
std::string rejection_kind(const std::string& reason);
// Counts a rejection in `kinds` by its kind, unless it is an absence's.
void count_rejection_kind(const std::string& reason, std::map<std::string, std::size_t>& kinds);

// Runs the stages after reading: transformation and scale, symmetry, merging, statistics.
// `symmetry` may be null only for flipping ratios, which are not merged under symmetry.
Reduction reduce(const JobParams& p, const Layout& layout, ReflectionData data,
                 const Symmetry* symmetry);

// The stages after merging that both reductions share: the twin fraction of a two-domain
// merohedral twin (r.twin set), and the statistics with their shells, from the merged
// reflections and their groups' terms.
void estimate_twin(Reduction& r, const Symmetry& symmetry);
void merged_statistics(Reduction& r, const Symmetry& symmetry);

// The size of reflection file (in its text, a compressed file's size taken four times) from
// which a job that can be reduced in passes is; returns the size before. For tests.
std::uintmax_t stream_from_bytes(std::uintmax_t bytes);

// The program itself: arguments without the program name, the current directory holding the
// job. Returns the exit status.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

class ResultFileSystem;
// The same with the result files written through `files`, which a test can make fail.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        ResultFileSystem& files);

} // namespace komavil::reduction
