// The symmetry check of a normal run, on what the run has at hand: the merged reflections and
// the absences as measured, so that it costs little beside the run.
#pragma once

#include "reduction/reduction.h"
#include "reduction/symmetry_check/weighted_mean.h"

#include <map>
#include <unordered_map>
#include <utility>

namespace komavil::reduction {

// The absences as measured, merged under -1 as they come, in the order read: they are many
// observations of few reflections.
class AbsenceSums {
public:
    void add(const Reflection& x);
    // The weighted mean of each index, in index order.
    const std::map<Miller, WeightedMean>& sums() const;

private:
    // Summed in a hash table (an absence is looked up at every observation of it), ordered
    // when asked.
    struct Hash {
        std::size_t operator()(const Miller& h) const {
            const auto u = [](int v) { return static_cast<std::size_t>(static_cast<unsigned>(v)); };
            return (u(h[0]) * 0x9E3779B97F4A7C15u) ^ (u(h[1]) * 0xC2B2AE3D27D4EB4Fu) ^ u(h[2]);
        }
    };
    std::unordered_map<Miller, WeightedMean, Hash> by_index_;
    mutable std::map<Miller, WeightedMean> ordered_;
    mutable bool ordered_now_ = true;
};

// `job_group` is the run's Hall symbol.
JobSymmetryCheck check_run_symmetry(const std::vector<MergedReflection>& merged,
                                    const AbsenceSums& absent, const CellParameters& cell,
                                    const std::string& job_group);

JobSymmetryCheck check_run_symmetry(const Reduction& r, const CellParameters& cell);

} // namespace komavil::reduction
