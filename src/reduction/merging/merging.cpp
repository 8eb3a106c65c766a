#include "reduction/merging/merging.h"

#include "reduction/layouts/huge_pages.h"

#include <algorithm>
#include <cmath>

namespace komavil::reduction {

namespace {

std::size_t slot_of(std::uint64_t key, std::size_t slots) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 32) & (slots - 1);
}

} // namespace

double merging_weight(double intensity, double sigma) {
    return intensity > 3 * sigma ? intensity / (sigma * sigma) : 3 / sigma;
}

void Observations::reserve(std::size_t n) {
    items_.reserve(n);
    advise_huge_pages(items_.data(), items_.capacity() * sizeof(Observation));
}

std::uint32_t Observations::add(std::uint64_t key, double intensity, double sigma,
                                std::uint32_t source) {
    // At most half the slots in use, so that a search ends soon at a free one.
    if (2 * (keys_.size() + 1) > slots_.size()) {
        slots_.assign(std::max<std::size_t>(1024, 4 * slots_.size()), 0);
        for (std::size_t g = 0; g < keys_.size(); ++g) {
            std::size_t at = slot_of(keys_[g], slots_.size());
            while (slots_[at] != 0)
                at = (at + 1) & (slots_.size() - 1);
            slots_[at] = static_cast<std::uint32_t>(g + 1);
        }
    }
    std::size_t at = slot_of(key, slots_.size());
    while (slots_[at] != 0 && keys_[slots_[at] - 1] != key)
        at = (at + 1) & (slots_.size() - 1);
    if (slots_[at] == 0) {
        keys_.push_back(key);
        slots_[at] = static_cast<std::uint32_t>(keys_.size());
    }
    items_.push_back({slots_[at] - 1, source, intensity, sigma});
    return slots_[at] - 1;
}

Merged merge(Observations observations) {
    // The keys in order, and each observation's group renumbered to its key's place in it.
    const std::vector<std::uint64_t>& keys = observations.keys();
    std::vector<std::uint32_t> order(keys.size());
    for (std::size_t g = 0; g < order.size(); ++g)
        order[g] = static_cast<std::uint32_t>(g);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    std::vector<std::uint32_t> rank(keys.size());
    for (std::size_t r = 0; r < order.size(); ++r)
        rank[order[r]] = static_cast<std::uint32_t>(r);
    std::vector<Observation>& items = observations.items();
    for (Observation& o : items)
        o.group = rank[o.group];
    // The observations are small, so sorting them in place is cheap; within a group they stay
    // in the order read. (Dealing them first into ranges of keys, each sorted in the cache,
    // measured no faster.)
    const auto order_of = [](const Observation& o) {
        return std::uint64_t{o.group} << 32 | o.source;
    };
    std::sort(items.begin(), items.end(), [&](const Observation& a, const Observation& b) {
        return order_of(a) < order_of(b);
    });
    Merged out;
    out.reflections.reserve(keys.size());
    out.observations = std::move(items);
    const auto& obs = out.observations;
    for (std::size_t start = 0; start < obs.size();) {
        std::size_t end = start + 1;
        while (end < obs.size() && obs[end].group == obs[start].group)
            ++end;
        MergedReflection m;
        m.key = keys[order[obs[start].group]];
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
