#include "reduction/symmetry/equivalence.h"

#include <algorithm>
#include <cmath>

namespace komavil::reduction {

namespace {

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

private:
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t value = unknown;
    };

    std::size_t slot_of(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 32) & (slots_.size() - 1);
    }

    void grow() {
        std::vector<Slot> old(std::max<std::size_t>(4096, 4 * slots_.size()));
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

} // namespace

Equivalents assign_equivalents(const std::vector<Reflection>& reflections, const Symmetry& symmetry,
                               bool friedel_law, bool integer_indices) {
    Equivalents out;
    out.observations.reserve(reflections.size());
    MeasuredIndices measured;
    for (std::size_t index = 0; index < reflections.size(); ++index) {
        const Reflection& r = reflections[index];
        Miller hkl{};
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
        const bool origin = whole && hkl == Miller{0, 0, 0};
        if (!whole || !in_range || origin) {
            const std::string why =
                !whole ? "indices not whole: not merged (the job has no propagation vector, KVEC)"
                : !in_range
                    ? "an index beyond " + std::to_string(max_packed_index) + " is not merged"
                    : "h = k = l = 0 is the direct beam, not a reflection";
            out.unusable.push_back({r.line, why, reflection_text(r, integer_indices)});
            continue;
        }
        const auto source = static_cast<std::uint32_t>(index);
        std::uint32_t& known = measured.at(pack_key(hkl, false));
        if (known == MeasuredIndices::unknown) {
            if (symmetry.is_absent(hkl)) {
                known = MeasuredIndices::absent;
            } else {
                bool mate = false;
                const Miller asu = symmetry.to_asu(hkl, mate);
                known = out.observations.add(pack_key(asu, mate && !friedel_law), r.intensity,
                                             r.sigma, source) +
                        1;
                // The range over the observations is the range over their distinct indices.
                if (out.observations.size() == 1)
                    out.index_min = out.index_max = hkl;
                for (std::size_t i = 0; i < 3; ++i) {
                    out.index_min[i] = std::min(out.index_min[i], hkl[i]);
                    out.index_max[i] = std::max(out.index_max[i], hkl[i]);
                }
                continue;
            }
        }
        if (known == MeasuredIndices::absent)
            out.absences.push_back(source);
        else
            out.observations.add_to(known - 1, r.intensity, r.sigma, source);
    }
    return out;
}

void assign_resolution(std::vector<MergedReflection>& merged, const Symmetry& symmetry) {
    for (MergedReflection& m : merged)
        m.inv_d2 = symmetry.inv_d2(m.hkl);
}

} // namespace komavil::reduction
