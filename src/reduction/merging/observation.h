// One observation on its way to merging: where it belongs among the equivalents, what was
// measured and where it was read.
#pragma once

#include <array>
#include <cstdint>

namespace komavil::reduction {

using Miller = std::array<int, 3>;

// Indices up to this magnitude fit the packed key.
inline constexpr int max_packed_index = (1 << 20) - 1;

// The representative index and the Friedel sign in one integer, so that sorting the keys
// brings equivalents together, each index's I+ and I- side by side.
constexpr std::uint64_t pack_key(const Miller& asu, bool friedel_mate) {
    constexpr std::uint64_t offset = 1u << 20;
    return (static_cast<std::uint64_t>(asu[0] + offset) << 43) |
           (static_cast<std::uint64_t>(asu[1] + offset) << 22) |
           (static_cast<std::uint64_t>(asu[2] + offset) << 1) | (friedel_mate ? 1u : 0u);
}

constexpr Miller key_index(std::uint64_t key) {
    constexpr int offset = 1 << 20;
    constexpr std::uint64_t mask = (1u << 21) - 1;
    return {static_cast<int>((key >> 43) & mask) - offset,
            static_cast<int>((key >> 22) & mask) - offset,
            static_cast<int>((key >> 1) & mask) - offset};
}

constexpr bool key_friedel_mate(std::uint64_t key) {
    return (key & 1u) != 0;
}

// Small on purpose: a million of them are sorted. What else is known of the observation (its
// indices as measured, its line) stays with the reflection it came from.
struct Observation {
    std::uint64_t key = 0; // pack_key of its representative
    double intensity = 0;
    double sigma = 0;
    std::uint32_t source = 0; // index of its reflection in the list given to the equivalence
};

} // namespace komavil::reduction
