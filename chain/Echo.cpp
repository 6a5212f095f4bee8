#include "chain/Echo.h"

#include "chain/SettingGuard.h"
#include "dsp/Decibels.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace sk {

namespace {
constexpr double kFeedbackQ = 0.5 / 0.8333333333333334; // alpha = sin(w) x 0.8333...

// Approaches 1 above 0.5 so that the feedback cannot run away.
inline float softLimit(float v) noexcept
{
    const float m = std::fabs(v);
    if (!(m >= 0.5f))
        return v;
    const float a = m - 0.5f;
    return std::copysign(0.5f + a / (2.0f * a + 1.0f), v);
}
} // namespace

void Echo::prepare(double sampleRate, float maximumSeconds)
{
    rate = sampleRate;
    // Held so that the sample count stays a defined integer; the chain asks for 3 s.
    const double seconds = std::isnan(maximumSeconds) ? 0.0 : std::clamp(static_cast<double>(maximumSeconds), 0.0, 60.0);
    const auto longest = static_cast<std::int32_t>(seconds * rate);
    ring[0].prepare(static_cast<std::uint32_t>(longest) + 12u);
    ring[1].prepare(static_cast<std::uint32_t>(longest) + 12u);
    maxDelay = longest + 4;
    // The longest delay reads one sample behind it plus the interpolation's two.
    assert(ring[0].size() >= static_cast<std::uint32_t>(maxDelay) + 2u);
    glideCoefficient = static_cast<float>(smoothingCoefficient(0.12, rate));
    setFilters(300.0, 5000.0);
    const float quarter = std::clamp(static_cast<float>(0.25 * rate), 1.0f, static_cast<float>(maxDelay));
    targetDelay[0] = targetDelay[1] = currentDelay[0] = currentDelay[1] = quarter;
    feedback = 0.0f;
    crossFeed = 0.0f;
    balance = 0.5f;
    reset();
}

void Echo::setFilters(double highPassHz, double lowPassHz) noexcept
{
    const double top = 0.4995 * rate;
    const BiquadCoeffs hp = designBiquad(kBiquadHighPass, rate, std::min(highPassHz, top), kFeedbackQ, 0.0);
    const BiquadCoeffs lp = designBiquad(kBiquadLowPass, rate, std::min(lowPassHz, top), kFeedbackQ, 0.0);
    highPass[0].coeffs = highPass[1].coeffs = hp;
    lowPass[0].coeffs = lowPass[1].coeffs = lp;
}

void Echo::reset() noexcept
{
    for (int c = 0; c < 2; ++c) {
        ring[c].reset();
        highPass[c].reset();
        lowPass[c].reset();
    }
}

void Echo::process(float in, float* outLeft, float* outRight) noexcept
{
    const auto longest = static_cast<float>(maxDelay);
    float read[2];
    for (int c = 0; c < 2; ++c) {
        // Delays that are not numbers fall back to the shortest; every read stays
        // inside the line.
        const float target = guardedSetting(targetDelay[c], 1.0f, 1.0f, longest);
        const float current = guardedSetting(currentDelay[c], target, 1.0f, longest);
        currentDelay[c] = current + (target - current) * glideCoefficient;
        // Counted from the sample about to be written, so the newest written is 1 back.
        read[c] = ring[c].readFractional(currentDelay[c] - 1.0f);
    }
    *outLeft = read[0];
    *outRight = read[1];

    float filtered[2];
    for (int c = 0; c < 2; ++c) {
        const float h = static_cast<float>(highPass[c].process(static_cast<double>(read[c])));
        filtered[c] = softLimit(static_cast<float>(lowPass[c].process(static_cast<double>(h))));
    }
    const float fb = guardedSetting(feedback, 0.0f, 0.0f, 0.9f);
    const float cross = guardedSetting(crossFeed, 0.0f, 0.0f, 1.0f);
    const float bal = guardedSetting(balance, 0.5f, 0.0f, 1.0f);
    ring[0].push(std::min(1.0f, 2.0f * bal) * in + fb * (cross * filtered[1] + (1.0f - cross) * filtered[0]));
    ring[1].push(std::min(1.0f, 2.0f - 2.0f * bal) * in + fb * (cross * filtered[0] + (1.0f - cross) * filtered[1]));
}

} // namespace sk
