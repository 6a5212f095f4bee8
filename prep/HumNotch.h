// One notch of the mains-hum removal, one per harmonic found.
#pragma once

namespace sk {

struct HumNotch {
    float freq = 0.0f;     // centre in Hz
    float depthDb = 0.0f;  // cut at full amount, 12..30
    float q = 0.0f;        // quality factor at full amount
};

} // namespace sk
