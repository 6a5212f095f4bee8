#include "engine/records/ThirdOctaveCurve.h"

#include <cmath>

namespace sk {

float thirdOctaveCurveAt(const float curve[24], float hz) noexcept
{
    if (std::isnan(hz) || hz >= 20000.0f)
        return curve[23];
    if (hz <= 100.0f)
        return curve[0];
    int a = 1;
    while (a < 23 && kThirdOctaveCentres[a] < hz)
        ++a;
    if (hz == kThirdOctaveCentres[a])
        return curve[a]; // the interpolation below can miss a centre's own value by a rounding step
    const float l0 = std::log2(kThirdOctaveCentres[a - 1]);
    const float l1 = std::log2(kThirdOctaveCentres[a]);
    return curve[a - 1] + (curve[a] - curve[a - 1]) * (std::log2(hz) - l0) / (l1 - l0);
}

} // namespace sk
