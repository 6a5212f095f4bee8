// The voice band that the builder's level measures listen to: a second-order
// high-pass at 200 Hz and a second-order low-pass at 5 kHz (held under 0.45 x rate),
// both Q 0.7071, each stage's output rounded to single precision before the next.
#pragma once

#include "dsp/BiquadSection.h"

#include <algorithm>

namespace sk {

struct VoiceBandFilter {
    BiquadSection highPass;
    BiquadSection lowPass;

    explicit VoiceBandFilter(double rate) noexcept
    {
        highPass.coeffs = designBiquad(kBiquadHighPass, rate, std::min(200.0, 0.4995 * rate), 0.7071, 0.0);
        lowPass.coeffs = designBiquad(kBiquadLowPass, rate, std::min(0.45 * rate, 5000.0), 0.7071, 0.0);
    }

    float process(float x) noexcept
    {
        const float h = static_cast<float>(highPass.process(static_cast<double>(x)));
        return static_cast<float>(lowPass.process(static_cast<double>(h)));
    }
};

} // namespace sk
