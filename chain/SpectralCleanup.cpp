#include "chain/SpectralCleanup.h"

#include <algorithm>

namespace sk {

void SpectralCleanup::prepare(double rate, int channelCount)
{
    sampleRate = rate;
    fftSize = rate <= 50000.0 ? 2048 : (rate <= 100000.0 ? 4096 : 8192);
    hop = fftSize / 4;
    channels = channelCount < 2 ? 1 : 2;
    reset();
    applySettings();
}

void SpectralCleanup::reset() {}

void SpectralCleanup::applySettings()
{
    for (float& amount : amounts)
        amount = std::clamp(amount, 0.0f, 1.5f);
    const float resonanceDepth = settings[474];
    const float noiseDepth = settings[480];
    const float roomDepth = settings[483];
    const float roomMix = settings[484];
    const float breathDepth = settings[486];
    const float clickDepth = settings[675];
    engaged = (resonanceDepth > 0.05f || noiseDepth > 0.05f || (roomMix > 0.001f && roomDepth > 0.05f) ||
               breathDepth > 0.05f || clickDepth > 0.05f)
                  ? 1
                  : 0;
}

} // namespace sk
