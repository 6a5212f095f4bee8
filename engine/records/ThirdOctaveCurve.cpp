/*
 * Reads tone curves defined on the 24 third-octave centres. One function interpolates a curve's dB
 * value at any frequency; the other maps a frequency to the index of its nearest centre. Both
 * measure distance in log frequency.
 */
#include "engine/records/ThirdOctaveCurve.h"

#include <cmath>
#include <limits>

namespace sk {

float thirdOctaveCurveAt(const float curve[24], float hz) noexcept
{
    if (std::isnan(hz) || hz >= 20000.0f)
        return curve[23];
    if (hz <= 100.0f)
        return curve[0];
    int a = 1;
    // a stops at the first centre that is not below hz, so hz lies in (centre[a-1], centre[a]];
    // for example, 1100 Hz gives a = 11, between 1000 and 1250.
    while (a < 23 && kThirdOctaveCentres[a] < hz)
        ++a;
    if (hz == kThirdOctaveCentres[a])
        return curve[a]; // the interpolation below can miss a centre's own value by a rounding step
    const float l0 = std::log2(kThirdOctaveCentres[a - 1]);
    const float l1 = std::log2(kThirdOctaveCentres[a]);
    // The interpolation is linear in log2 of frequency: about 1118 Hz, halfway in log2 between
    // 1000 and 1250, gives the mean of their two values.
    return curve[a - 1] + (curve[a] - curve[a - 1]) * (std::log2(hz) - l0) / (l1 - l0);
}

std::size_t nearestThirdOctaveCentre(float hz) noexcept
{
    std::size_t best = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < 24; ++c) {
        // The strict comparison keeps the lower index on a tie. A NaN, zero or negative hz never
        // beats infinity, so it yields index 0.
        const double d = std::fabs(std::log(static_cast<double>(hz) / kThirdOctaveCentres[c]));
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    return best;
}

} // namespace sk
