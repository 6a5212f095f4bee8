/*
 * Each input is written twice into a 64-slot ring so the last 32 samples read contiguously; the
 * outputs are their tap sum doubled and the input 15 back.
 */
#include "dsp/Upsampler2x.h"

#include "dsp/HalfbandTables.h"

namespace sk {

void Upsampler2x::process(float x, float* first, float* second) noexcept
{
    const double* taps = designHalfband63();
    index = (index + 1) & 63;
    ring[index] = x;
    ring[index + 64] = x;
    const float* newest = ring + index + 64;
    double acc = 0.0;
    for (int k = 0; k < 32; ++k)
        acc += taps[k] * newest[-k];
    *first = static_cast<float>(2.0 * acc);
    *second = newest[-15];
}

} // namespace sk
