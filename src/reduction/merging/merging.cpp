#include "reduction/merging/merging.h"

#include <algorithm>
#include <cmath>

namespace komavil::reduction {

double merging_weight(double intensity, double sigma) {
    return intensity > 3 * sigma ? intensity / (sigma * sigma) : 3 / sigma;
}

Merged merge(std::vector<Observation> observations) {
    // The observations are small, so sorting them in place is cheap; within a group they stay
    // in the order read.
    std::sort(observations.begin(), observations.end(),
              [](const Observation& a, const Observation& b) {
                  return a.key != b.key ? a.key < b.key : a.source < b.source;
              });
    Merged out;
    out.observations = std::move(observations);
    const auto& obs = out.observations;
    for (std::size_t start = 0; start < obs.size();) {
        std::size_t end = start + 1;
        while (end < obs.size() && obs[end].key == obs[start].key)
            ++end;
        MergedReflection m;
        m.key = obs[start].key;
        m.hkl = key_index(m.key);
        if (key_friedel_mate(m.key))
            m.hkl = {-m.hkl[0], -m.hkl[1], -m.hkl[2]};
        m.first = static_cast<std::uint32_t>(start);
        m.count = static_cast<std::uint32_t>(end - start);
        double sum_w = 0, sum_wi = 0, sum_inv_var = 0;
        for (std::size_t i = start; i < end; ++i) {
            const double w = merging_weight(obs[i].intensity, obs[i].sigma);
            sum_w += w;
            sum_wi += w * obs[i].intensity;
            sum_inv_var += 1 / (obs[i].sigma * obs[i].sigma);
        }
        m.intensity = sum_wi / sum_w;
        m.sigma_internal = 1 / std::sqrt(sum_inv_var);
        if (m.count > 1) {
            double deviation = 0;
            for (std::size_t i = start; i < end; ++i)
                deviation += std::fabs(obs[i].intensity - m.intensity);
            const double n = m.count;
            m.sigma_external = deviation / (n * std::sqrt(n - 1));
        }
        m.sigma = std::max(m.sigma_internal, m.sigma_external);
        out.reflections.push_back(m);
        start = end;
    }
    return out;
}

} // namespace komavil::reduction
