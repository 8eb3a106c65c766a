// The systematic absences of a run: how they are told in NAME.rej and summed for the listing,
// the same for the reduction in memory and the one in passes.
#pragma once

#include "reduction/layouts/reflection_layouts.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace komavil::reduction {

inline constexpr std::size_t absences_listed = 10;

struct AbsenceSummary {
    long count = 0;
    long above_3_sigma = 0;
    double mean_i_over_sigma = 0;      // NaN for none
    std::vector<Reflection> strongest; // by I / sigma, at most absences_listed
};

// The absences as they come, in the order read.
class AbsenceTally {
public:
    void add(const Reflection& x);
    AbsenceSummary summary() const;

private:
    AbsenceSummary summary_;
    double ratio_sum_ = 0; // of I / sigma
};

// `absences` are indices into `reflections`.
AbsenceSummary summarize_absences(const std::vector<std::uint32_t>& absences,
                                  const std::vector<Reflection>& reflections);

// The rejection of a systematic absence as NAME.rej writes it after "line N: ": reason, " | "
// and the reflection, added to `out`. The one place its words are made.
void append_absence_text(const Reflection& x, bool integer_indices, std::string& out);
// The same as a rejected line.
RejectedLine absence_rejection(const Reflection& x, bool integer_indices);
// A rejected line back from its text in NAME.rej (after "line N: "): reason | reflection.
RejectedLine rejection_from_text(int line, std::string_view text);

} // namespace komavil::reduction
