// Manual values for the chain's stages, in the order of the host parameters ch_trim
// .. ch_out_gain, with a switch per group. The engine carries them with their
// defaults; nothing applies them to the units yet, so those parameters have no
// audible effect.
#pragma once

#include <array>
#include <cstdint>

namespace sk {

struct ChainManual {
    std::array<std::uint8_t, 9> switches{}; // all off
    std::array<float, 19> values{0.0f, -45.0f, 12.0f, 6.0f,   300.0f, 10.0f, -24.0f,
                                 4.0f, 1.0f,   60.0f, 0.0f,   -22.0f, 3.0f,  10.0f,
                                 200.0f, 1.0f, 6500.0f, -14.0f, 10.0f};
    std::int32_t saturationType = -1; // automatic
    std::array<float, 4> fractions{1.15f, 0.35f, 0.06f, 0.0f};
};

} // namespace sk
