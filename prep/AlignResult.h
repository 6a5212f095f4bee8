// The figures of one alignment of a take to the lead.
#pragma once

#include <cstdint>

namespace sk::prep {

struct AlignResult {
    std::uint8_t aligned = 0;
    float maxShiftMs = 0.0f;
    float typicalShiftMs = 0.0f;
    float behindMs = 0.0f;
    float aheadMs = 0.0f;
    float maxStretchPct = 0.0f;
    float fit = 0.0f;
    std::int32_t matchedFrames = 0;
    float leadSeconds = 0.0f;
    float takeSeconds = 0.0f;
};

} // namespace sk::prep
