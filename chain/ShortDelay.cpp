/*
 * Runs one mono input through two delay lines, each read at a delay that sways on a sine. Each
 * read is high-passed and low-passed, and the two results are then cross-mixed into left and right
 * by the width setting. prepare sizes the rings, designs the filters and sets the sway rates, base
 * delays and depths from the rate. process handles one sample per call.
 */
#include "chain/ShortDelay.h"

#include "chain/SettingGuard.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

namespace sk {

namespace {
// 0.5 over the factor gives Q ≈ 0.7071 under the designer's alpha form.
constexpr double kQ = 0.5 / 0.7071135624381276;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
} // namespace

void ShortDelay::prepare(double sampleRate)
{
    rate = sampleRate;
    // At 48000 Hz the rings hold 1920 + 12 = 1932 samples. The deepest read is 888 + 16.32 plus
    // the 3 the assert counts, about 907.
    const auto length = static_cast<std::uint32_t>(static_cast<int>(0.04 * rate)) + 12u;
    ring[0].prepare(length);
    ring[1].prepare(length);
    const BiquadCoeffs hp = designBiquad(kBiquadHighPass, rate, std::min(220.0, 0.4995 * rate), kQ, 0.0);
    const BiquadCoeffs lp = designBiquad(kBiquadLowPass, rate, std::min(0.45 * rate, 9000.0), kQ, 0.0);
    highPass[0].coeffs = highPass[1].coeffs = hp;
    lowPass[0].coeffs = lowPass[1].coeffs = lp;
    // Sway rates of 0.31 and 0.43 Hz become radians per sample, about 4.06e-5 for the first line
    // at 48000 Hz.
    increment[0] = static_cast<float>(2.0 * std::numbers::pi * 0.31 / rate);
    increment[1] = static_cast<float>(2.0 * std::numbers::pi * 0.43 / rate);
    // At 48000 Hz the base delays are 600 and 888 samples, and the depths are 13.44 and 16.32
    // samples.
    baseDelay[0] = static_cast<float>(0.0125 * rate);
    baseDelay[1] = static_cast<float>(0.0185 * rate);
    depth[0] = static_cast<float>(0.00028 * rate);
    depth[1] = static_cast<float>(0.00034 * rate);
    // The deepest read, base + depth, plus the interpolation's two samples.
    assert(static_cast<float>(ring[1].size()) >= baseDelay[1] + depth[1] + 3.0f);
    reset();
}

void ShortDelay::reset() noexcept
{
    for (int c = 0; c < 2; ++c) {
        ring[c].reset();
        highPass[c].reset();
        lowPass[c].reset();
    }
    phase[0] = 0.0f;
    phase[1] = 1.7f;
}

void ShortDelay::process(float in, float* outLeft, float* outRight) noexcept
{
    float y[2];
    for (int c = 0; c < 2; ++c) {
        phase[c] += increment[c];
        // A single subtraction is enough because the increment is far below 2 pi.
        if (phase[c] > kTwoPi)
            phase[c] -= kTwoPi;
        ring[c].push(in);
        const float r = ring[c].readFractional(baseDelay[c] + depth[c] * std::sin(phase[c]));
        const float h = static_cast<float>(highPass[c].process(static_cast<double>(r)));
        y[c] = static_cast<float>(lowPass[c].process(static_cast<double>(h)));
    }
    // A width that is not a number acts as 1. Width 1 sends each line to its own side, and width 0
    // gives both sides (y0 + y1) / 2.
    const float half = 0.5f * guardedSetting(width, 1.0f, 0.0f, 1.0f);
    *outLeft = (0.5f + half) * y[0] + (0.5f - half) * y[1];
    *outRight = (0.5f + half) * y[1] + (0.5f - half) * y[0];
}

} // namespace sk
