/*
 * Reads the job's index transformation as exact fractions, then applies it and the scale factor to
 * each reflection, compacting the reflection list in place and moving rejected lines to a list
 * sorted by line. apply_job builds one JobTransform, whose constructor settles the matrix, the
 * scale and whether indices must stay whole. JobTransform::apply then runs on each reflection and
 * returns an outcome that apply_job counts. fraction_text prints an exact matrix for the listing.
 */
#include "reduction/transform.h"

#include "support/number_format.h"
#include "support/text.h"

#include <algorithm>
#include <cmath>

namespace komavil::reduction {

ExactMatrix exact_fractions(const Mat3& m, bool& changed) {
    ExactMatrix exact{};
    changed = false;
    bool all = true;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            const double x = m[i][j];
            exact[i][j] = x;
            bool found = false;
            // Denominators are tried in this order and the first within 1e-4 wins. 0.6667 fails at
            // 1 and 2, then at 3 rounds 2.0001 to 2, giving 2/3, off by 3.3e-5.
            for (int d : {1, 2, 3, 4, 6, 8, 12}) {
                const double fraction = std::round(x * d) / d;
                if (std::fabs(x - fraction) <= 1e-4) {
                    exact[i][j] = fraction;
                    found = true;
                    break;
                }
            }
            all = all && found;
        }
    }
    // One element that fits no fraction leaves the whole matrix as given and `changed` false, so a
    // matrix is never partly rounded.
    if (!all) {
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j)
                exact[i][j] = m[i][j];
        return exact;
    }
    // Computed only when every element fitted; a matrix of 1, 0 and -1 is its own set of fractions
    // and leaves `changed` false.
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            changed = changed || exact[i][j] != static_cast<double>(m[i][j]);
    return exact;
}

std::string fraction_text(const ExactMatrix& m) {
    std::string s;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            const double x = m[i][j];
            // An element that no denominator makes exactly whole, as in a matrix exact_fractions
            // left as given, keeps this four-decimal form.
            std::string element = std::string(ltrim(format_fixed(x, 12, 4)));
            for (int d : {1, 2, 3, 4, 6, 8, 12}) {
                const double n = x * d;
                // The test is exact: 2/3 as exact_fractions leaves it, times 3, gives 2.0 in
                // double, so it prints as 2/3.
                if (n == std::round(n)) {
                    element = std::to_string(static_cast<long>(n));
                    if (d > 1)
                        element += "/" + std::to_string(d);
                    break;
                }
            }
            s += (j > 0 ? " " : "") + element;
        }
        if (i < 2)
            s += "; ";
    }
    return s;
}

JobTransform::JobTransform(const JobParams& p, const Layout& layout)
    : transformed_(p.transf_ind),
      // With a propagation vector fractional indices are satellites, indexed later; flipping
      // ratios are averaged by whole h k l and never indexed.
      whole_(layout.integer_indices && (!p.prop || layout.code == 8)),
      integer_indices_(layout.integer_indices), scale_(p.scale_given ? p.scal_fact : 1.0) {
    // The job file keeps four decimals: 0.6667 stands for 2/3, and taken as it is it would
    // leave the indices of a hexagonal-to-rhombohedral change off by 0.002.
    if (transformed_)
        matrix_ = exact_fractions(p.transhkl, exact_);
}

bool JobTransform::transform(Reflection& r, std::vector<RejectedLine>& rejected) const {
    std::array<double, 3> t{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            t[i] += matrix_[i][j] * r.hkl[j];
    if (whole_) {
        bool whole = true;
        for (double& x : t) {
            // Indices beyond 1e9 also count as not whole. The loop goes on after a failure, so the
            // reason shows the components that passed already rounded.
            if (std::fabs(x - std::round(x)) > 1e-4 || std::fabs(x) > 1e9)
                whole = false;
            else
                x = std::round(x);
        }
        if (!whole) {
            std::string why = "indices not whole after the transformation:";
            for (double x : t)
                why += ' ' + std::string(ltrim(format_fixed(x, 14, 4)));
            // r.hkl is not yet updated here, so the reason gives the new indices and the
            // reflection text the old ones.
            rejected.push_back({r.line, why, reflection_text(r, true)});
            return false;
        }
    }
    r.hkl = t;
    return true;
}

void JobTransform::reject_sigma(const Reflection& r, std::vector<RejectedLine>& rejected) const {
    // Called after the transformation and scaling, so the text shows the new indices and the
    // scaled sigma.
    rejected.push_back(
        {r.line, "sigma is not positive: " + std::string(ltrim(format_fixed(r.sigma, 14, 4))),
         reflection_text(r, integer_indices_)});
}

void JobTransform::reject_large(const Reflection& r, std::vector<RejectedLine>& rejected) const {
    rejected.push_back({r.line,
                        "intensity, sigma or I/sigma too large to merge in double precision "
                        "(beyond 1e300)",
                        reflection_text(r, integer_indices_)});
}

TransformRejections apply_job(const JobParams& p, const Layout& layout, ReflectionData& data) {
    const JobTransform job(p, layout);
    TransformRejections counts;
    counts.exact_transform = job.exact();
    std::size_t kept = 0;
    // The instrument columns, when the layout has them, stay in step with the reflections.
    const bool instrument = !data.instrument.empty();
    // Compacts in place: `kept` never exceeds i, so each write lands on a slot already read. The
    // instrument columns, when present, need one row per reflection.
    for (std::size_t i = 0; i < data.reflections.size(); ++i) {
        Reflection r = data.reflections[i];
        switch (job.apply(r, data.rejected)) {
        case JobTransform::kept:
            if (instrument)
                data.instrument[kept] = data.instrument[i];
            data.reflections[kept++] = r;
            continue;
        case JobTransform::not_whole:
            ++counts.not_whole;
            break;
        case JobTransform::no_sigma:
            ++counts.no_sigma;
            break;
        case JobTransform::too_large:
            ++counts.too_large;
            break;
        }
    }
    data.reflections.resize(kept);
    if (instrument)
        data.instrument.resize(kept);
    // New rejections follow any already in the list. The stable sort orders them by line and keeps
    // the order of those that share a line.
    std::stable_sort(data.rejected.begin(), data.rejected.end(),
                     [](const RejectedLine& a, const RejectedLine& b) { return a.line < b.line; });
    return counts;
}

} // namespace komavil::reduction
