// Every heap allocation of the benchmark binary is counted, so a benchmark can read
// the exact peak of the heap over a stretch of work.
#pragma once

#include <cstdint>

namespace heapcount {

std::int64_t now() noexcept;
std::int64_t peak() noexcept;
// The peak restarts from the heap in use now.
void resetPeak() noexcept;

} // namespace heapcount
