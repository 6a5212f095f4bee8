// Storage about to be written whole for the first time (a take-long vector just
// reserved) costs a page fault per page as the writes reach it, one after the other.
// Having the system map its pages first, in one call per range and from a few
// threads side by side, costs a fraction of that.
#pragma once

#include <cstddef>

namespace sk {

class WorkPool;

// Has the system map the pages of [begin, end) now, as a first write would one by
// one. Nothing is written, so the storage need not hold values yet; where the system
// cannot, the pages are mapped on first use as before.
void mapPages(const void* begin, const void* end) noexcept;

// mapPages in ranges of a few megabytes, side by side on the pool.
void mapPagesSideBySide(const void* begin, const void* end, WorkPool* pool);

} // namespace sk
