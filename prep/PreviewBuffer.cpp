/*
 * Sets the preview gains that play the prepared and original takes at one loudness.
 */
#include "prep/PreviewBuffer.h"

#include <algorithm>
#include <cmath>

namespace sk::prep {

void PreviewBuffer::setGains(float loudnessChangeDb, float beforeSamplePeakDb) noexcept
{
    const double change = loudnessChangeDb;
    // Example: change +6 and peak -3 give u = -3.5, so prepared -3.5 dB and original +2.5 dB,
    // whose peak lands at -0.5.
    const double u = std::min(0.0, -0.5 - (change + beforeSamplePeakDb));
    preparedGain = static_cast<float>(std::pow(10.0, u / 20.0));
    originalGain = static_cast<float>(std::pow(10.0, (u + change) / 20.0));
}

} // namespace sk::prep
