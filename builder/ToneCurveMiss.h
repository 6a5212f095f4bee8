// How far a rendered take's tone misses its target on the 24 third-octave centres
// 100 Hz..20 kHz: target minus rendered level in dB after aligning the two on the mids,
// held to -6..+6; positive where the render lies below the target, 0 where a centre was
// not measured.
#pragma once

#include "engine/records/ThirdOctaveCurve.h"

#include <array>

namespace sk {

struct ToneCurveMiss {
    std::array<float, 24> db{};
};

} // namespace sk
