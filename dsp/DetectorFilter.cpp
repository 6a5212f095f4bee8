/*
 * Designs the side-chain biquad for the chosen type and clears the filter state and both
 * envelopes, so every setup starts from silence.
 */
#include "dsp/DetectorFilter.h"

#include "dsp/BiquadDesigner.h"

#include <algorithm>
#include <cmath>

namespace sk {

void DetectorFilter::setup(double sampleRate, int type, float frequency, float q) noexcept
{
    // At 48000 Hz, attack is exp(-500/48000) ≈ 0.9896 and release is exp(-20/48000) ≈ 0.99958.
    attackCoef = static_cast<float>(std::exp(-500.0 / sampleRate));
    releaseCoef = static_cast<float>(std::exp(-20.0 / sampleRate));
    BiquadCoeffs c;
    if (type == 2)
        c = designBiquadCookbook(kBiquadHighPass, sampleRate, 0.8333333 * frequency, 0.7071, 0.0);
    else if (type == 1)
        c = designBiquadCookbook(kBiquadLowPass, sampleRate,
                                 std::min(static_cast<float>(0.45 * sampleRate), 1.2f * frequency), 0.7071, 0.0);
    else
        c = designBiquadCookbook(kBiquadBandPass, sampleRate, frequency, std::clamp(static_cast<double>(q), 0.7, 4.0),
                                 0.0);
    b0 = c.b0;
    b1 = c.b1;
    b2 = c.b2;
    a1 = c.a1;
    a2 = c.a2;
    s1 = s2 = 0.0;
    envelope[0] = envelope[1] = 0.0f;
}

} // namespace sk
