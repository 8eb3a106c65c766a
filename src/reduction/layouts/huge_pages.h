// Large arrays of the reduction are filled once, front to back: backing them with huge pages
// spares most of the page faults, which otherwise take a third of the processor time on a
// million observations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

namespace komavil::reduction {

// Asks for huge pages on the whole 2 MiB blocks inside [data, data + bytes), before they are
// first touched. Only a hint: nothing changes where the system does not give them.
inline void advise_huge_pages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t block = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + block - 1) & ~(block - 1);
    const std::uintptr_t last = (begin + bytes) & ~(block - 1);
    if (bytes >= block && last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace komavil::reduction
