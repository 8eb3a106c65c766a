#include "reduction/transform.h"

#include "support/number_format.h"
#include "support/text.h"

#include <algorithm>
#include <cmath>

namespace komavil::reduction {

TransformRejections apply_job(const JobParams& p, const Layout& layout, ReflectionData& data) {
    TransformRejections counts;
    const double scale = p.scale_given ? p.scal_fact : 1.0;
    std::size_t kept = 0;
    // The instrument columns, when the layout has them, stay in step with the reflections.
    const bool instrument = !data.instrument.empty();
    for (std::size_t i = 0; i < data.reflections.size(); ++i) {
        Reflection r = data.reflections[i];
        if (p.transf_ind) {
            std::array<double, 3> t{};
            for (std::size_t i = 0; i < 3; ++i)
                for (std::size_t j = 0; j < 3; ++j)
                    t[i] += static_cast<double>(p.transhkl[i][j]) * r.hkl[j];
            // With a propagation vector fractional indices are satellites, indexed later;
            // flipping ratios are averaged by whole h k l and never indexed.
            if (layout.integer_indices && (!p.prop || layout.code == 8)) {
                bool whole = true;
                for (double& x : t) {
                    if (std::fabs(x - std::round(x)) > 1e-4 || std::fabs(x) > 1e9)
                        whole = false;
                    else
                        x = std::round(x);
                }
                if (!whole) {
                    std::string why = "indices not whole after the transformation:";
                    for (double x : t)
                        why += ' ' + std::string(ltrim(format_fixed(x, 14, 4)));
                    data.rejected.push_back({r.line, why, reflection_text(r, true)});
                    ++counts.not_whole;
                    continue;
                }
            }
            r.hkl = t;
        }
        r.intensity *= scale;
        // A sigma is a spread: it stays positive whatever the sign of the scale.
        r.sigma *= std::fabs(scale);
        // An observation without a positive sigma has no weight in any average.
        if (!(r.sigma > 0)) {
            data.rejected.push_back(
                {r.line,
                 "sigma is not positive: " + std::string(ltrim(format_fixed(r.sigma, 14, 4))),
                 reflection_text(r, layout.integer_indices)});
            ++counts.no_sigma;
            continue;
        }
        if (instrument)
            data.instrument[kept] = data.instrument[i];
        data.reflections[kept++] = r;
    }
    data.reflections.resize(kept);
    if (instrument)
        data.instrument.resize(kept);
    std::stable_sort(data.rejected.begin(), data.rejected.end(),
                     [](const RejectedLine& a, const RejectedLine& b) { return a.line < b.line; });
    return counts;
}

} // namespace komavil::reduction
