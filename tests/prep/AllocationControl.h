// Switches for the test binary's counting allocator (defined with the preview tests).
#pragma once

#include <atomic>
#include <cstddef>

namespace testalloc {
// When not 0, every allocation of at least this many bytes, on any thread, throws
// std::bad_alloc.
extern std::atomic<std::size_t> failFrom;
} // namespace testalloc
