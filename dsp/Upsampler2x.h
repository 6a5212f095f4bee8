// Half-band 2x interpolator (63 taps, polyphase): one sample in, two out. The
// output is delayed by 31 samples of the doubled rate. Clear it by zeroing.
#pragma once

#include <cstdint>

namespace sk {

struct Upsampler2x {
    // first is the filtered sample, second the input 15 samples back.
    void process(float x, float* first, float* second) noexcept;

    float ring[128] = {};
    std::int32_t index = 0;
};

} // namespace sk
