// The first stage after reading: the job's index transformation and scale factor.
#pragma once

#include "job/data_param.h"
#include "reduction/layouts/reflection_layouts.h"

#include <array>
#include <string>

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
TransformRejections apply_job(const JobParams& p, const Layout& layout, ReflectionData& data);

// The same for one reflection at a time.
class JobTransform {
public:
    JobTransform(const JobParams& p, const Layout& layout);
    enum Outcome { kept, not_whole, no_sigma, too_large };
    // Transforms and scales `r` in place; when it is not kept, `rejection` says why.
    Outcome apply(Reflection& r, RejectedLine& rejection) const;
    // TRANSF was taken as exact fractions.
    bool exact() const { return exact_; }

private:
    bool transformed_, whole_, integer_indices_;
    double scale_;
    ExactMatrix matrix_{};
    bool exact_ = false;
};

} // namespace komavil::reduction
