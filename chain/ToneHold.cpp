/*
 * Measures a mono sum in three bands (body 100–400 Hz, mids 500–2000 Hz, top from 4500 Hz), glides
 * a 300 Hz low-shelf gain so that the slowly tracked body-minus-mids level meets targetDb, and
 * applies that shelf to each channel on its own. Samples above floorDb whose top band is not
 * within 12 dB of body plus mids steer the gain. After pauseLength_ quiet samples the gain decays
 * toward 0 dB. prepare must come before process: it designs the filters and coefficients and
 * zeroes reachDb, so the owner sets the reach afterwards.
 */
#include "chain/ToneHold.h"

#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

float smoothing(double seconds, double rate) noexcept
{
    // One-pole smoothing coefficient for a time constant in seconds; for 0.02 s at 48 kHz, 1 -
    // exp(-1/960) is about 0.00104 per sample.
    return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * rate)));
}

// The 1e-30 keeps the dB value finite when a power is exactly zero.
float powerDb(float power) noexcept { return fastPowerToDb(power + 1e-30f); }

} // namespace

void ToneHold::prepare(double sampleRate, int channelCount)
{
    rate = sampleRate;
    channels = std::clamp(channelCount, 1, 2);
    // Every corner is held under Nyquist; at an 8 kHz rate top is 3996 Hz, so the 4500 Hz high
    // pass is designed at 3996 Hz.
    const double top = 0.4995 * rate;
    constexpr double kQ = 0.7071;
    bodyHighPass_.coeffs = designBiquad(kBiquadHighPass, rate, std::min(100.0, top), kQ, 0.0);
    bodyLowPass_.coeffs = designBiquad(kBiquadLowPass, rate, std::min(400.0, top), kQ, 0.0);
    midsHighPass_.coeffs = designBiquad(kBiquadHighPass, rate, std::min(500.0, top), kQ, 0.0);
    midsLowPass_.coeffs = designBiquad(kBiquadLowPass, rate, std::min(2000.0, top), kQ, 0.0);
    topHighPass_.coeffs = designBiquad(kBiquadHighPass, rate, std::min(4500.0, top), kQ, 0.0);
    slowCoefficient_ = smoothing(0.6, rate);
    powerCoefficient_ = smoothing(0.02, rate);
    gainCoefficient_ = smoothing(0.25, rate);
    relaxCoefficient_ = smoothing(3.0, rate);
    pauseLength_ = static_cast<std::int32_t>(2.0 * rate);
    targetDb = 0.0f;
    reachDb = 0.0f;
    floorDb = -45.0f;
    reset();
}

void ToneHold::reset() noexcept
{
    for (BiquadSection* s : {&bodyHighPass_, &bodyLowPass_, &midsHighPass_, &midsLowPass_, &topHighPass_})
        s->reset();
    for (BiquadSection& s : shelves_)
        s = BiquadSection{};
    slowBody_ = slowMids_ = 0.0f;
    broadbandPower_ = bodyPower_ = midsPower_ = topPower_ = 0.0f;
    holdGainDb = 0.0f;
    appliedGainDb = 0.0f;
    // Starting at pauseLength_ means a fresh unit that sees only silence relaxes at once instead
    // of holding for two seconds first.
    pauseCounter_ = pauseLength_;
    redesignCounter_ = 0;
    seeded_ = false;
}

void ToneHold::process(const StereoBuffer& buffer, int frames) noexcept
{
    // Written as !(reachDb > 0) so that a NaN reach also leaves the audio untouched.
    if (frames < 1 || !(reachDb > 0.0f))
        return;
    const float reach = reachDb;
    const float target = std::isfinite(targetDb) ? targetDb : 0.0f;
    float* left = buffer.channels[0];
    float* right = channels > 1 ? buffer.channels[1] : nullptr;
    for (int i = 0; i < frames; ++i) {
        const float x = right ? (left[i] + right[i]) * 0.5f : left[i];
        const float bodyHigh = static_cast<float>(bodyHighPass_.process(x));
        const float body = static_cast<float>(bodyLowPass_.process(bodyHigh));
        const float midsHigh = static_cast<float>(midsHighPass_.process(x));
        const float mids = static_cast<float>(midsLowPass_.process(midsHigh));
        const float top = static_cast<float>(topHighPass_.process(x));
        broadbandPower_ += (x * x - broadbandPower_) * powerCoefficient_;
        bodyPower_ += (body * body - bodyPower_) * powerCoefficient_;
        midsPower_ += (mids * mids - midsPower_) * powerCoefficient_;
        topPower_ += (top * top - topPower_) * powerCoefficient_;

        if (powerDb(broadbandPower_) > floorDb) {
            // Sibilant or noisy samples (top within 12 dB of body plus mids) say
            // nothing about the vowel balance.
            if (powerDb(bodyPower_ + midsPower_) - 12.0f > powerDb(topPower_)) {
                // The first voiced sample seeds the slow levels, so the 600 ms trackers do not
                // climb from zero and steer a large false gain at the start.
                if (!seeded_) {
                    slowBody_ = bodyPower_;
                    slowMids_ = midsPower_;
                    seeded_ = true;
                }
                slowBody_ += (bodyPower_ - slowBody_) * slowCoefficient_;
                slowMids_ += (midsPower_ - slowMids_) * slowCoefficient_;
                const float e = target - kDbPerLog2Power * (fastLog2(slowBody_ + 1e-12f) - fastLog2(slowMids_ + 1e-12f));
                // A ±0.75 dB dead band: e = 2.0 gives an error of 1.25, while e = 0.5 gives 0 and
                // leaves the gain where it is.
                const float error = e > 0.75f ? e - 0.75f : e < -0.75f ? e + 0.75f : 0.0f;
                // The error is held to ±reach before the 250 ms glide, so holdGainDb never leaves
                // that range.
                holdGainDb += (std::clamp(error, -reach, reach) - holdGainDb) * gainCoefficient_;
            }
            pauseCounter_ = 0;
        } else if (pauseCounter_ < pauseLength_) {
            ++pauseCounter_;
        } else {
            // Only after pauseLength_ quiet samples does the gain decay toward 0 dB, with a 3 s
            // time constant.
            holdGainDb -= holdGainDb * relaxCoefficient_;
        }

        // Redesigning the shelves only every 32 samples, and only for a change over 0.1 dB, bounds
        // the cost of designBiquad; appliedGainDb remembers the gain in use.
        if (++redesignCounter_ >= 32) {
            redesignCounter_ = 0;
            if (std::fabs(holdGainDb - appliedGainDb) > 0.1f) {
                appliedGainDb = holdGainDb;
                const BiquadCoeffs c = designBiquad(kBiquadLowShelf, rate, 300.0, 0.7071, holdGainDb);
                for (BiquadSection& s : shelves_)
                    s.coeffs = c;
            }
        }
        // The shelf gain comes from the mono sum but each channel is filtered by its own section,
        // so the two channels keep separate filter state.
        left[i] = static_cast<float>(shelves_[0].process(static_cast<double>(left[i])));
        if (right)
            right[i] = static_cast<float>(shelves_[1].process(static_cast<double>(right[i])));
    }
}

} // namespace sk
