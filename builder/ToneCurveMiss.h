// How far a rendered take's tone misses its target on the 24 third-octave centres
// 100 Hz..20 kHz: target minus rendered level in dB after aligning the two on the mids,
// held to -6..+6; positive where the render lies below the target, 0 where a centre was
// not measured.
#pragma once

#include <array>

namespace sk {

inline constexpr float kToneCurveCentres[24] = {100,  125,  160,  200,  250,  315,  400,   500,
                                                630,  800,  1000, 1250, 1600, 2000, 2500,  3150,
                                                4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};

struct ToneCurveMiss {
    std::array<float, 24> db{};
};

} // namespace sk
