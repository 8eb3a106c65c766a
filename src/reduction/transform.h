// The first stage after reading: the job's index transformation and scale factor.
#pragma once

#include "job/data_param.h"
#include "reduction/layouts/reflection_layouts.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace komavil::reduction {

using ExactMatrix = std::array<std::array<double, 3>, 3>;

// A matrix as the job file holds it, to four decimals, taken as the exact fractions it stands
// for: when every element lies within 1e-4 of a fraction with denominator 1, 2, 3, 4, 6, 8 or
// 12, each is replaced by that fraction (0.6667 by 2/3), and `changed` tells whether any
// element moved. Otherwise the matrix is taken as it is.
ExactMatrix exact_fractions(const Mat3& m, bool& changed);

// A matrix's rows as fractions ("2/3 1/3 1/3; -1/3 1/3 1/3; ..."), for the listing.
std::string fraction_text(const ExactMatrix& m);

// Applies the job's index transformation (when given) and scale factor (when given) to the
// reflections. A reflection whose transformed indices are no longer whole numbers, in a layout
// of integer indices (unless the job has a propagation vector, which indexes them as
// satellites), and one whose sigma is not positive move to `rejected`, which ends sorted by line.
struct TransformRejections {
    int not_whole = 0;
    int no_sigma = 0;
    int too_large = 0;            // intensity, sigma or I/sigma beyond what merging can hold
    bool exact_transform = false; // TRANSF was taken as exact fractions
};

// Intensities, sigmas and I/sigma up to this magnitude merge in double precision (a sum of
// their spreads stays finite); an observation beyond it is rejected with its reason.
inline constexpr double max_mergeable_value = 1e300;
// Whether intensity, sigma and I/sigma lie within it (false for any that is not a number).
inline bool within_mergeable_range(double intensity, double sigma) {
    return std::fabs(intensity) <= max_mergeable_value && sigma <= max_mergeable_value &&
           std::fabs(intensity) / sigma <= max_mergeable_value;
}
TransformRejections apply_job(const JobParams& p, const Layout& layout, ReflectionData& data);

// The same for one reflection at a time.
class JobTransform {
public:
    JobTransform(const JobParams& p, const Layout& layout);
    enum Outcome { kept, not_whole, no_sigma, too_large };
    // Transforms and scales `r` in place; when it is not kept, its rejection goes to
    // `rejected`. Inline: it is done to every reflection of a file.
    Outcome apply(Reflection& r, std::vector<RejectedLine>& rejected) const {
        if (transformed_ && !transform(r, rejected))
            return not_whole;
        r.intensity *= scale_;
        // A sigma is a spread: it stays positive whatever the sign of the scale.
        r.sigma *= std::fabs(scale_);
        // An observation without a positive sigma has no weight in any average.
        if (!(r.sigma > 0)) {
            reject_sigma(r, rejected);
            return no_sigma;
        }
        // Beyond this the spreads of a group would no longer add up in double precision (a
        // scale factor may also have taken a value past the largest double).
        if (!within_mergeable_range(r.intensity, r.sigma)) {
            reject_large(r, rejected);
            return too_large;
        }
        return kept;
    }
    // TRANSF was taken as exact fractions.
    bool exact() const { return exact_; }

private:
    bool transform(Reflection& r, std::vector<RejectedLine>& rejected) const;
    void reject_sigma(const Reflection& r, std::vector<RejectedLine>& rejected) const;
    void reject_large(const Reflection& r, std::vector<RejectedLine>& rejected) const;

    bool transformed_, whole_, integer_indices_;
    double scale_;
    ExactMatrix matrix_{};
    bool exact_ = false;
};

} // namespace komavil::reduction
