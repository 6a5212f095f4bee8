/*
 * Each ring stores every input twice, 64 slots apart, so the newest sample and the 31 before it
 * are always contiguous without wrapping.
 */
#include "dsp/Downsampler2x.h"

#include "dsp/HalfbandTables.h"

namespace sk {

float Downsampler2x::process(float even, float odd) noexcept
{
    const double* taps = designHalfband63();
    index = (index + 1) & 63;
    evenRing[index] = even;
    evenRing[index + 64] = even;
    oddRing[index] = odd;
    oddRing[index + 64] = odd;
    const float* newest = evenRing + index + 64;
    double acc = 0.0;
    for (int k = 0; k < 32; ++k)
        acc += taps[k] * newest[-k];
    return static_cast<float>(acc + 0.5 * oddRing[index + 64 - 16]);
}

} // namespace sk
