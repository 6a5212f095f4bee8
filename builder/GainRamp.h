// The smoothed gain of the chain builder's renders: the gain moves toward its target
// once per 32-sample piece and is interpolated linearly across the piece.
#pragma once

#include <cstdint>

namespace sk {

struct GainRamp {
    std::int32_t channels = 1; // how many channel pointers the ramp is applied to
    float coefficient = 1.0f;  // share of the distance to the target covered per piece
    float current = 1.0f;      // linear
    float target = 1.0f;       // linear
};

} // namespace sk
