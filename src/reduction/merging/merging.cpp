#include "reduction/merging/merging.h"

#include "reduction/layouts/huge_pages.h"

#include <algorithm>
#include <cmath>

namespace komavil::reduction {

namespace {

std::size_t slot_of(std::uint64_t key, std::size_t slots) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 32) & (slots - 1);
}

// Moves each observation to the place its group field names (a permutation of the places).
// Moving each straight there writes all over the array, waiting on memory at every step; so
// they are first dealt into blocks that fit the cache, each block filled from its front (the
// writes go to a few places that move on slowly), then put in place within each block from a
// copy of it.
void place_at_group(std::vector<Observation>& items) {
    constexpr std::size_t block = 8192;
    const std::size_t n = items.size();
    const std::size_t blocks = (n + block - 1) / block;
    std::vector<std::size_t> head(blocks);
    for (std::size_t b = 0; b < blocks; ++b)
        head[b] = b * block;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t end = std::min(n, (b + 1) * block);
        for (std::size_t& p = head[b]; p < end; ++p) {
            for (;;) {
                const std::size_t to = items[p].group / block;
                if (to == b)
                    break;
                // The block's front a few observations ahead, so that its cache line is in
                // when the swaps reach it.
                __builtin_prefetch(items.data() + std::min(head[to] + 16, n - 1), 1);
                std::swap(items[p], items[head[to]++]);
            }
        }
    }
    std::vector<Observation> copy(std::min(n, block));
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t begin = b * block, end = std::min(n, begin + block);
        std::copy(items.begin() + begin, items.begin() + end, copy.begin());
        for (std::size_t i = 0; i < end - begin; ++i)
            items[copy[i].group] = copy[i];
    }
}

} // namespace

void merge_group(const Observation* obs, MergedReflection& m) {
    GroupSums sums;
    sums.add_all(obs, m.count, nullptr);
    sums.put(m);
}

void choose_halves(
    const std::vector<MergedReflection>& reflections, std::size_t begin, std::size_t end,
    const std::function<void(std::size_t group, const std::vector<char>& first)>& halves) {
    RandomHalves chooser;
    std::uint64_t draws = 0;
    for (std::size_t r = 0; r < begin; ++r)
        if (reflections[r].count >= 2)
            draws += reflections[r].count - 1;
    chooser.skip(draws);
    std::vector<char> first;
    for (std::size_t r = begin; r < end; ++r) {
        const std::size_t n = reflections[r].count;
        if (n < 2)
            continue;
        chooser.choose(n, first);
        halves(r, first);
    }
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
    // The observations dealt to their groups in place: each one's group field first holds the
    // place it goes to, in the order they came. Far cheaper than a comparison sort of a million
    // of them, and needs no second copy.
    std::vector<Observation>& items = observations.items();
    std::vector<std::uint32_t> first(keys.size() + 1, 0);
    for (const Observation& o : items)
        ++first[rank[o.group] + 1];
    for (std::size_t g = 0; g < keys.size(); ++g)
        first[g + 1] += first[g];
    {
        std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
        for (Observation& o : items)
            o.group = next[rank[o.group]]++;
    }
    place_at_group(items);
    // Within a group they stay in the order read: they came so, or are sorted here.
    for (std::size_t g = 0; g < keys.size(); ++g) {
        const auto begin = items.begin() + first[g], end = items.begin() + first[g + 1];
        for (auto it = begin; it != end; ++it)
            it->group = static_cast<std::uint32_t>(g);
        const auto by_source = [](const Observation& a, const Observation& b) {
            return a.source < b.source;
        };
        if (!std::is_sorted(begin, end, by_source))
            std::sort(begin, end, by_source);
    }
    Merged out;
    out.reflections.reserve(keys.size());
    out.terms.reserve(keys.size());
    out.observations = std::move(items);
    const auto& obs = out.observations;
    // The halves of CC1/2 chosen as the groups come, in key order, as choose_halves does.
    RandomHalves halves;
    std::vector<char> first_half;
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
        if (m.count > 1)
            halves.choose(m.count, first_half);
        GroupSums sums;
        sums.add_all(obs.data() + start, m.count, m.count > 1 ? first_half.data() : nullptr);
        sums.put(m);
        out.reflections.push_back(m);
        out.terms.push_back(sums.terms());
        start = end;
    }
    return out;
}

} // namespace komavil::reduction
