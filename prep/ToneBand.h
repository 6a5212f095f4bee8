// One band of the corrective tone EQ as the report records it.
#pragma once

#include <cstdint>

namespace sk::prep {

struct ToneBand {
    char name[12] = {};      // NUL-terminated, at most 11 characters
    std::int32_t type = 0;   // 0 peak, 1 low shelf, 2 high shelf
    float freqHz = 0.0f;
    float gainDb = 0.0f;     // negative for a cut
    float q = 0.0f;
};

} // namespace sk::prep
