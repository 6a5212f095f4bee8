// The knob block that scales a fitted chain: what the user turns (how much tone,
// dynamics, de-essing ...) on top of what the builder fitted.
#pragma once

#include <cstdint>

namespace sk {

struct ChainAmounts {
    float tone = 1.0f;       // tone gains and dynamic ranges, 0..1.5
    float dynamics = 1.0f;   // compressor thresholds and make-up, expander growth, 0..2
    float deEss = 1.0f;      // de-esser thresholds and ranges, the high bank's sibilance side, 0..2
    float airDb = 0.0f;      // added to the Air band's gain
    float saturation = 1.0f; // saturator mix and air, 0..2
    float cleanUp = 1.0f;    // expander and plosive ranges 0..1.5, hum depth 0..1
    float rider = 1.0f;      // rider range, 0..1.5
    float reverbSend = 0.0f; // 0..2
    float echoSend = 0.0f;   // 0..2
    float outputDb = 0.0f;   // added to the output gain and the short-delay send
    std::int32_t echoNote = 0;  // 0 = the fitted echo time
    std::int32_t notchesOn = 1; // 0 switches the three resonance notches off
    std::int32_t filtersOn = 1; // 0 bypasses cuts, corrective and tone bands, tone hold, low bank
};

} // namespace sk
