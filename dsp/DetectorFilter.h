// Side-chain filter with two envelope coefficients for the mastering decisions
// and the tone-hold calibrator, which run the filter (transposed direct form II)
// and the envelope follower themselves.
#pragma once

namespace sk {

struct DetectorFilter {
    // Types: 2 high-pass, 1 low-pass, any other band-pass (0 dB at the centre).
    void setup(double sampleRate, int type, float frequency, float q) noexcept;

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    float envelope[2] = {0.0f, 0.0f};
};

} // namespace sk
