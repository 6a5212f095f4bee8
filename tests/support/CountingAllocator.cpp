// The test binary's allocator: counts what watched threads allocate and free, can be
// told to fail large requests, and overwrites freed blocks.
#include "tests/support/AllocationControl.h"

#include <cstdlib>
#include <new>

// Counting allocator: every allocation and free made on a thread that asked to be
// watched is counted, and freed blocks are overwritten first, so a player that reads a
// buffer after it was freed hears a huge value instead of the old samples.
namespace {
constexpr float kPoison = 1.0e30f;

void poison(void* p, std::size_t size) noexcept
{
    float* f = static_cast<float*>(p);
    for (std::size_t i = 0; i < size / sizeof(float); ++i)
        f[i] = kPoison;
}
} // namespace

std::atomic<std::size_t> testalloc::failFrom{0};
thread_local bool testalloc::watchThisThread = false;
std::atomic<long> testalloc::watchedAllocations{0};

void* operator new(std::size_t size)
{
    if (testalloc::watchThisThread)
        testalloc::watchedAllocations.fetch_add(1);
    const std::size_t limit = testalloc::failFrom.load();
    if (limit != 0 && size >= limit)
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// The standard library's temporary buffers come through the non-throwing forms: they must
// use the same heap as the deletes below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete(void* p) noexcept
{
    if (p != nullptr && testalloc::watchThisThread)
        testalloc::watchedAllocations.fetch_add(1);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t size) noexcept
{
    if (p != nullptr)
        poison(p, size);
    operator delete(p);
}
void operator delete[](void* p, std::size_t size) noexcept { operator delete(p, size); }
