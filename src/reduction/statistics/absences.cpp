/*
 * Tallies systematic absences one at a time and formats one as a rejection. AbsenceTally keeps a
 * count, the count above 3 sigma, a running sum of I/sigma and a short list of the strongest,
 * sorted by I/sigma, and summary() adds the mean. append_absence_text writes "reason |
 * reflection". rejection_from_text splits such a text at its first " | ". absence_rejection builds
 * the text and then splits it, so the written and parsed forms come from one place.
 */
#include "reduction/statistics/absences.h"

#include <algorithm>
#include <limits>

namespace komavil::reduction {

void AbsenceTally::add(const Reflection& x) {
    AbsenceSummary& a = summary_;
    ++a.count;
    const double ratio = x.intensity / x.sigma;
    ratio_sum_ += ratio;
    if (x.intensity > 3 * x.sigma)
        ++a.above_3_sigma;
    // The strongest, the earlier first among equals.
    auto& s = a.strongest;
    // The list runs from highest I/sigma down, and upper_bound finds the first entry with a
    // strictly smaller ratio, so an equal ratio goes after earlier ones: ratios [9, 5, 5] plus a
    // new 5 insert at position 3.
    const auto at = std::upper_bound(s.begin(), s.end(), ratio, [](double v, const Reflection& y) {
        return v > y.intensity / y.sigma;
    });
    // A reflection that would land past the listed places is dropped; one that fits pushes the
    // last entry out once the list is full.
    if (static_cast<std::size_t>(at - s.begin()) < absences_listed) {
        s.insert(at, x);
        if (s.size() > absences_listed)
            s.pop_back();
    }
}

AbsenceSummary AbsenceTally::summary() const {
    AbsenceSummary a = summary_;
    // The mean is formed only here from the running sum, and it is NaN when nothing was added.
    a.mean_i_over_sigma = a.count > 0 ? ratio_sum_ / static_cast<double>(a.count)
                                      : std::numeric_limits<double>::quiet_NaN();
    return a;
}

AbsenceSummary summarize_absences(const std::vector<std::uint32_t>& absences,
                                  const std::vector<Reflection>& reflections) {
    AbsenceTally tally;
    // Each index must lie within `reflections`.
    for (std::uint32_t index : absences)
        tally.add(reflections[index]);
    return tally.summary();
}

namespace {

constexpr std::string_view bar = " | ";

} // namespace

void append_absence_text(const Reflection& x, bool integer_indices, std::string& out) {
    out.append("systematically absent, I/sigma = ");
    append_i_over_sigma(x, out);
    out.append(bar);
    append_reflection_text(x, integer_indices, out);
}

RejectedLine absence_rejection(const Reflection& x, bool integer_indices) {
    std::string text;
    append_absence_text(x, integer_indices, text);
    return rejection_from_text(x.line, text);
}

RejectedLine rejection_from_text(int line, std::string_view text) {
    // Only the first " | " splits: "a | b | c" gives reason "a" and reflection "b | c"; with no
    // bar the whole text is the reason.
    const std::size_t at = text.find(bar);
    if (at == std::string_view::npos)
        return {line, std::string(text), {}};
    return {line, std::string(text.substr(0, at)), std::string(text.substr(at + bar.size()))};
}

} // namespace komavil::reduction
