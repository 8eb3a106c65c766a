// Which observations are equivalent: each one gets the representative of its index in the
// asymmetric unit, and systematic absences are set aside.
#pragma once

#include "reduction/layouts/reflection_layouts.h"
#include "reduction/merging/merging.h"
#include "reduction/merging/observation.h"
#include "reduction/symmetry/symmetry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace komavil::reduction {

struct Equivalents {
    Observations observations;           // to be merged
    std::vector<std::uint32_t> absences; // the reflections systematically absent
    std::vector<RejectedLine> unusable;  // indices that no symmetry operation takes
    Miller index_min{};                  // over the observations, as measured
    Miller index_max{};
};

// What is known of each index as measured: the group of its representative among the
// observations, or that it is absent. An index is measured many times over (repeats and
// frames), and one look-up costs far less than its symmetry through the group's operations.
class MeasuredIndices {
public:
    static constexpr std::uint32_t unknown = 0;
    static constexpr std::uint32_t absent = 0xFFFFFFFF;

    // The value kept for `key` (a packed index, never 0): its group + 1, `absent`, or
    // `unknown` for an index not seen before, which the caller then sets.
    std::uint32_t& at(std::uint64_t key) {
        // At most half the slots in use, so that a search ends soon at a free one.
        if (2 * (used_ + 1) > slots_.size())
            grow();
        std::size_t at = slot_of(key);
        while (slots_[at].key != 0 && slots_[at].key != key)
            at = (at + 1) & (slots_.size() - 1);
        if (slots_[at].key == 0) {
            slots_[at].key = key;
            ++used_;
        }
        return slots_[at].value;
    }

    // The value kept for `key`, `unknown` when it has none; changes nothing, so that other
    // threads may look up at once while no one calls `at`.
    std::uint32_t find(std::uint64_t key) const {
        if (slots_.empty())
            return unknown;
        std::size_t at = slot_of(key);
        while (slots_[at].key != 0 && slots_[at].key != key)
            at = (at + 1) & (slots_.size() - 1);
        return slots_[at].key == key ? slots_[at].value : unknown;
    }

    bool empty() const { return used_ == 0; }

    // Moves every value of `other` here, leaving it empty.
    void take_all(MeasuredIndices& other) {
        for (const Slot& s : other.slots_)
            if (s.key != 0)
                at(s.key) = s.value;
        other.slots_.assign(other.slots_.size(), Slot{});
        other.used_ = 0;
    }

private:
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t value = unknown;
    };

    std::size_t slot_of(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 32) & (slots_.size() - 1);
    }

    void grow() {
        std::vector<Slot> old(std::max<std::size_t>(4096, 2 * slots_.size()));
        old.swap(slots_);
        for (const Slot& s : old) {
            if (s.key == 0)
                continue;
            std::size_t at = slot_of(s.key);
            while (slots_[at].key != 0)
                at = (at + 1) & (slots_.size() - 1);
            slots_[at] = s;
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

std::string unmergeable_reason(bool whole, bool in_range);

// The whole indices of a reflection to merge; false, with the reason, for one that cannot be.
// Inline: it is asked of every reflection of a file.
inline bool mergeable_index(const Reflection& r, Miller& hkl, std::string& why) {
    bool whole = true;
    bool in_range = true;
    for (std::size_t i = 0; i < 3; ++i) {
        const double x = r.hkl[i];
        // In range the cast to int is exact for whole values, and cheaper than rounding.
        const bool small = std::fabs(x) <= max_packed_index;
        const int n = small ? static_cast<int>(x) : 0;
        whole = whole && (small ? static_cast<double>(n) == x : x == std::round(x));
        in_range = in_range && small;
        hkl[i] = n;
    }
    // Compared one by one: std::array's == goes through memcmp, a call at every reflection.
    const bool origin = whole && hkl[0] == 0 && hkl[1] == 0 && hkl[2] == 0;
    if (whole && in_range && !origin)
        return true;
    why = unmergeable_reason(whole, in_range);
    return false;
}

// Observations and absences refer to the reflections by their index, which must fit 32 bits.
// With the Friedel law, equivalents are those of the Laue class; without it those of the
// point group, so that Friedel mates stay apart (a centric reflection is its own mate).
Equivalents assign_equivalents(const std::vector<Reflection>& reflections, const Symmetry& symmetry,
                               bool friedel_law, bool integer_indices);

// Sets 1/d^2 of each merged reflection: once per unique reflection rather than per observation.
void assign_resolution(std::vector<MergedReflection>& merged, const Symmetry& symmetry);

} // namespace komavil::reduction
