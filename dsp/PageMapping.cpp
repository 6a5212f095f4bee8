/*
 * Has the system fault in storage before its first write. Aligned 2 MB stretches are advised as
 * huge pages, then whole pages are populated for writing, wherever those madvise flags exist.
 * mapPagesSideBySide splits a range into 4 MB pieces run through runPieces on a WorkPool, asking
 * an optional stop callback before each piece. copySideBySide sizes its target through
 * reserveMapped and then copies in pieces on the same pool.
 */
#include "dsp/PageMapping.h"

#include "dsp/WorkPool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace sk {

namespace {

std::uintptr_t pageSize() noexcept
{
    // Queried once; 4096 is used if sysconf reports no positive size.
    static const std::uintptr_t page = [] {
        const long p = ::sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<std::uintptr_t>(p) : std::uintptr_t{4096};
    }();
    return page;
}

void populate(const void* begin, const void* end) noexcept
{
#ifdef MADV_POPULATE_WRITE
    const std::uintptr_t page = pageSize();
    // begin rounds up and end rounds down to page bounds, so only whole pages inside the range are
    // populated; madvise's result is ignored.
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)end;
#endif
}

} // namespace

void adviseHugePages(const void* begin, const void* end) noexcept
{
#ifdef MADV_HUGEPAGE
    // 1 << 21 is 2 MB; the same inward rounding as populate.
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(huge - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)begin;
    (void)end;
#endif
}

void mapPages(const void* begin, const void* end) noexcept
{
    // The advice comes first so that the pages populate maps can be huge pages.
    adviseHugePages(begin, end);
    populate(begin, end);
}

bool mapPagesSideBySide(const void* begin, const void* end, WorkPool* pool, const std::function<bool()>& stop)
{
    constexpr std::size_t kRange = std::size_t{1} << 22;
    const auto* from = static_cast<const unsigned char*>(begin);
    const auto* to = static_cast<const unsigned char*>(end);
    if (!(to > from))
        return true;
    // Advised once for the whole range: advised range by range, the 2 MB stretches
    // across the ranges' seams would stay on small pages.
    adviseHugePages(begin, end);
    const auto bytes = static_cast<std::size_t>(to - from);
    std::atomic<bool> stopped{false};
    // One piece per 4 MB, rounded up: 10 MB gives three pieces, the last one 2 MB. Once a piece
    // sees stop, any piece that checks stopped afterwards returns at once.
    runPieces(pool, (bytes + kRange - 1) / kRange, [&](std::size_t r) {
        if (stopped.load(std::memory_order_relaxed) || (stop && stop())) {
            stopped.store(true, std::memory_order_relaxed);
            return;
        }
        populate(from + r * kRange, from + std::min(bytes, (r + 1) * kRange));
    });
    return !stopped.load(std::memory_order_relaxed);
}

void copySideBySide(const std::vector<float>& from, std::vector<float>& to, WorkPool* pool)
{
    const std::size_t n = from.size();
    to.clear();
    // reserveMapped keeps storage that already holds n, so the clear above only drops the size.
    reserveMapped(to, n, pool);
    // The zeros the resize writes reach mapped pages: one pass over them costs far less
    // than the faults.
    to.resize(n);
    const std::size_t pieces = planePieces(pool, n);
    runPieces(pool, pieces, [&](std::size_t q) {
        // An even split by n·q/pieces: n = 10 in 3 pieces gives [0,3), [3,6) and [6,10).
        const std::size_t begin = n * q / pieces;
        const std::size_t end = n * (q + 1) / pieces;
        std::copy(from.data() + begin, from.data() + end, to.data() + begin);
    });
}

} // namespace sk
