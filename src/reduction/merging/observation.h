// One observation on its way to merging: where it belongs among the equivalents, what was
// measured and where it was read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace komavil::reduction {

using Miller = std::array<int, 3>;

// Indices up to this magnitude fit the packed key.
inline constexpr int max_packed_index = (1 << 17) - 1;

// Reflections with equal indices that must still not merge carry a class in the key: a
// satellite order m of a propagation vector, or the overlap pattern of a twinned reflection
// (numbered by the run). 0 is the plain reflection.
inline constexpr std::uint32_t max_key_class = (1u << 9) - 1;

// The representative index, its class and the Friedel sign in one integer, so that sorting
// the keys brings equivalents together, each index's I+ and I- side by side.
constexpr std::uint64_t pack_key(const Miller& asu, bool friedel_mate,
                                 std::uint32_t key_class = 0) {
    constexpr std::int64_t offset = 1 << 17;
    return (static_cast<std::uint64_t>(asu[0] + offset) << 46) |
           (static_cast<std::uint64_t>(asu[1] + offset) << 28) |
           (static_cast<std::uint64_t>(asu[2] + offset) << 10) |
           (static_cast<std::uint64_t>(key_class & max_key_class) << 1) | (friedel_mate ? 1u : 0u);
}

constexpr Miller key_index(std::uint64_t key) {
    constexpr int offset = 1 << 17;
    constexpr std::uint64_t mask = (1u << 18) - 1;
    return {static_cast<int>((key >> 46) & mask) - offset,
            static_cast<int>((key >> 28) & mask) - offset,
            static_cast<int>((key >> 10) & mask) - offset};
}

constexpr std::uint32_t key_class(std::uint64_t key) {
    return static_cast<std::uint32_t>((key >> 1) & max_key_class);
}

constexpr bool key_friedel_mate(std::uint64_t key) {
    return (key & 1u) != 0;
}

// Small on purpose: a million of them are sorted. What else is known of the observation (its
// indices as measured, its line) stays with the reflection it came from; its key is kept once
// for its whole group.
struct Observation {
    // Its group: before merging the number of its key in Observations::keys(), after merging
    // the index of its merged reflection.
    std::uint32_t group = 0;
    std::uint32_t source = 0; // index of its reflection in the list given to the equivalence
    double intensity = 0;
    double sigma = 0;
};

// The observations to merge, each with the key of its representative. The keys are numbered
// as they come (one number for all observations of a key), which keeps each observation at
// 24 bytes.
class Observations {
public:
    void reserve(std::size_t n);
    // Returns the number of the key's group, for add_to.
    std::uint32_t add(std::uint64_t key, double intensity, double sigma, std::uint32_t source);
    // Adds to the group of a key added before, without looking the key up again.
    void add_to(std::uint32_t group, double intensity, double sigma, std::uint32_t source) {
        items_.push_back({group, source, intensity, sigma});
    }
    std::size_t size() const { return items_.size(); }
    const Observation& operator[](std::size_t i) const { return items_[i]; }
    std::uint64_t key(std::size_t i) const { return keys_[items_[i].group]; }
    std::vector<Observation>& items() { return items_; }
    const std::vector<std::uint64_t>& keys() const { return keys_; }

private:
    std::vector<Observation> items_;
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> slots_; // open addressing over keys_: number + 1, 0 when free
};

} // namespace komavil::reduction
