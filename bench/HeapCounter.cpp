/*
 * Replaces the global operator new and delete so that every allocation made through them goes to
 * malloc and free, and keeps two process-wide counters: the bytes in use, counted as each block's
 * malloc_usable_size, and the highest value that count has reached. The heapcount functions read
 * them; a benchmark calls resetPeak before a stretch of work and subtracts the now() it took at
 * the start from the peak() it reads afterwards.
 */
#include "bench/HeapCounter.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::int64_t> heapNow{0};
std::atomic<std::int64_t> heapPeak{0};

void noteAllocation(void* p) noexcept
{
    if (p == nullptr)
        return;
    // fetch_add returns the count from before the add, so adding the size again gives the count
    // just after this block: 100 bytes in use plus a 32-byte block gives 132.
    const std::int64_t now =
        heapNow.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
        static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = heapPeak.load(std::memory_order_relaxed);
    // A failed compare_exchange_weak reloads peak, so the loop ends once this store lands or once
    // another thread has recorded a peak at least as high.
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void* countedNew(std::size_t n)
{
    // Asking for at least one byte means a zero-size request gets a real block, so it never gets a
    // null that would be thrown as bad_alloc.
    void* p = std::malloc(std::max<std::size_t>(n, 1));
    if (p == nullptr)
        throw std::bad_alloc();
    noteAllocation(p);
    return p;
}

void countedDelete(void* p) noexcept
{
    if (p == nullptr)
        return;
    // The size is read before free, using the same measure that noteAllocation added, so each
    // block's add and subtract cancel exactly.
    heapNow.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

} // namespace

namespace heapcount {

std::int64_t now() noexcept { return heapNow.load(); }
std::int64_t peak() noexcept { return heapPeak.load(); }
void resetPeak() noexcept { heapPeak.store(heapNow.load()); }

} // namespace heapcount

void* operator new(std::size_t n) { return countedNew(n); }
void* operator new[](std::size_t n) { return countedNew(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return countedNew(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { countedDelete(p); }
void operator delete[](void* p) noexcept { countedDelete(p); }
void operator delete(void* p, std::size_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::size_t) noexcept { countedDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedDelete(p); }
