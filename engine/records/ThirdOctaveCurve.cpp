#include "engine/records/ThirdOctaveCurve.h"

#include <cmath>

namespace sk {

float thirdOctaveCurveAt(const float curve[24], float hz) noexcept
{
    static constexpr float kCentres[24] = {100,  125,  160,  200,  250,  315,  400,   500,   630,   800,   1000,  1250,
                                           1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};
    if (std::isnan(hz) || hz >= 20000.0f)
        return curve[23];
    if (hz <= 100.0f)
        return curve[0];
    int a = 1;
    while (a < 23 && kCentres[a] < hz)
        ++a;
    if (hz == kCentres[a])
        return curve[a]; // the interpolation below can miss a centre's own value by a rounding step
    const float l0 = std::log2(kCentres[a - 1]);
    const float l1 = std::log2(kCentres[a]);
    return curve[a - 1] + (curve[a] - curve[a - 1]) * (std::log2(hz) - l0) / (l1 - l0);
}

} // namespace sk
