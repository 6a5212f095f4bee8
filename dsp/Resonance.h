// One resonance found in a voice's long-term spectrum, with the cut that tames it.
#pragma once

namespace sk {

struct Resonance {
    float freqHz = 0.0f;
    float cutDb = 0.0f; // positive, at most 8
    float q = 3.0f;     // 3 to 10
    float prominenceDb = 0.0f;
};

} // namespace sk
