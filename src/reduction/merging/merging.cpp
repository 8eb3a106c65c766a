#include "reduction/merging/merging.h"

#include <algorithm>
#include <cmath>

namespace komavil::reduction {

double merging_weight(double intensity, double sigma) {
    return intensity > 3 * sigma ? intensity / (sigma * sigma) : 3 / sigma;
}

Merged merge(std::vector<Observation> observations) {
    // Sorting small (key, position) pairs and moving each observation once is much cheaper
    // than sorting the observations themselves; the position keeps the order read.
    struct Entry {
        std::uint64_t key;
        std::uint32_t position;
    };
    std::vector<Entry> order(observations.size());
    for (std::size_t i = 0; i < observations.size(); ++i)
        order[i] = {observations[i].key, static_cast<std::uint32_t>(i)};
    std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : a.position < b.position;
    });

    // Put each observation in its sorted place by following the cycles of the permutation,
    // so that no second copy of the observations is needed.
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i].position == i)
            continue;
        Observation held = std::move(observations[i]);
        std::size_t j = i;
        while (order[j].position != i) {
            const std::size_t from = order[j].position;
            observations[j] = std::move(observations[from]);
            order[j].position = static_cast<std::uint32_t>(j);
            j = from;
        }
        observations[j] = std::move(held);
        order[j].position = static_cast<std::uint32_t>(j);
    }
    order.clear();
    order.shrink_to_fit();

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
