/*
 * Allocates buffers and, from 2 MB up, aligns them and asks the kernel for huge pages; smaller
 * requests go to plain malloc.
 */
#include "support/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace varnolt {

void AdviseHugePages(const void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // The start rounds up and the end down, so memory outside the range is not advised: 5 MB from
    // address 3 MB covers 4 to 8 MB.
    const std::uintptr_t first = (begin + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    const std::uintptr_t last = (begin + bytes) / kHugePageBytes * kHugePageBytes;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void* AllocateLarge(std::size_t bytes) {
    void* memory = nullptr;
    if (bytes >= kHugePageBytes) {
        const std::size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
        memory = std::aligned_alloc(kHugePageBytes, rounded);
        if (memory) AdviseHugePages(memory, rounded);
    } else {
        // malloc(0) may return null, which would look like a failure below.
        memory = std::malloc(bytes == 0 ? 1 : bytes);
    }
    if (!memory) throw std::bad_alloc();
    return memory;
}

}  // namespace varnolt
