// Large buffers filled at once (a million rows' slots) fault in page by page; on a virtual
// machine each small-page fault costs about a microsecond. Asking for huge pages makes it one
// fault per 2 MB.
#pragma once

#include <cstddef>

namespace varnolt {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks the kernel to back the whole huge pages inside [data, data + bytes) with huge pages
// when they are first touched. Only a hint: nothing changes where the system says no.
void AdviseHugePages(const void* data, std::size_t bytes);

// Uninitialised memory for a buffer; from huge-page boundaries, with the advice above, when it
// spans a huge page. Throws std::bad_alloc; the memory goes back with std::free.
void* AllocateLarge(std::size_t bytes);

}  // namespace varnolt
