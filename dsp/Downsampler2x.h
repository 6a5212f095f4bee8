// Half-band 2x decimator (63 taps, polyphase): two samples of the doubled rate
// in, one out, delayed by 31 samples of the doubled rate. Clear it by zeroing.
#pragma once

#include <cstdint>

namespace sk {

struct Downsampler2x {
    float process(float even, float odd) noexcept;

    float evenRing[128] = {};
    float oddRing[128] = {};
    std::int32_t index = 0;
};

} // namespace sk
