// Switches for the test binary's counting allocator (tests/support/CountingAllocator.cpp).
#pragma once

#include <atomic>
#include <cstddef>

namespace testalloc {
// When not 0, every allocation of at least this many bytes, on any thread, throws
// std::bad_alloc.
extern std::atomic<std::size_t> failFrom;
// Every allocation and free made on a thread while its flag is set adds one here.
// A test sets the flag around the code that must not touch the heap, for example:
//   testalloc::watchedAllocations = 0; testalloc::watchThisThread = true;
//   unit.process(block, 256);
//   testalloc::watchThisThread = false; EXPECT_EQ(testalloc::watchedAllocations, 0);
extern thread_local bool watchThisThread;
extern std::atomic<long> watchedAllocations;
} // namespace testalloc
