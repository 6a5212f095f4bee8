/*
 * Feeds a mono send taken from the block into a plate, a stereo echo and a short delay, and adds
 * their returns onto the channels in place. Each sample updates a level envelope. Relative to
 * referenceDb, that envelope opens a gate for the send and a duck for the plate and echo returns.
 * Send gains and the wet amount move toward their targets once per control chunk, and the wet
 * amount is ramped across each chunk. A processor whose send gain is 0 is not run at all.
 */
#include "chain/SpaceSends.h"

#include "chain/ControlGlide.h"
#include "chain/SettingGuard.h"
#include "dsp/Decibels.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {
constexpr double kQ = 0.5 / 0.7071135624381276;

double limitFrequency(double hz, double rate) { return std::min(hz, 0.4995 * rate); }

// For example, 5 ms at 48000 Hz gives exp(-1/240) ≈ 0.9958.
float pole(double seconds, double rate) { return static_cast<float>(std::exp(-1.0 / (seconds * rate))); }

// A send gain that is not a usable number closes the send.
float sendTarget(float target) noexcept { return guardedSetting(target, 0.0f, 0.0f, 1.0e6f); }

// This only repairs a current gain that is not a number or out of range, by jumping it to the
// target; the gliding happens per chunk in process.
void glideSend(float& current, float target) noexcept
{
    const float t = sendTarget(target);
    const float c = guardedSetting(current, t, 0.0f, 1.0e6f);
    current = c;
}
} // namespace

void SpaceSends::prepare(double sampleRate)
{
    rate = sampleRate;
    plate.prepare(rate);
    echo.prepare(rate, 3.0f);
    shortDelay.prepare(rate);
    envelopeAttackPole = pole(0.005, rate);
    envelopeReleasePole = pole(0.3, rate);
    // Both coefficients are applied once per chunk in process, not once per sample.
    sendGlideCoefficient = static_cast<float>(glideCoefficient(static_cast<double>(kControlChunk) / 0.06, rate));
    wetCoefficient = static_cast<float>(glideCoefficient(static_cast<double>(kControlChunk) / 0.002, rate));
    wetAmount = wetAmountTarget = 1.0f;
    reverbSend = reverbSendTarget = echoSend = echoSendTarget = shortDelaySend = shortDelaySendTarget = 0.0f;
    setReverb(1.0f, 1.5f, 25.0f, 300.0f, 8000.0f, 0.35f);
    // The echo is band-limited to 300 Hz..5 kHz, each end held below the rate's limits.
    echo.setFilters(std::min(0.4995 * rate, 300.0), std::min(0.45 * rate, 5000.0));
    reset();
}

void SpaceSends::setReverb(float size, float decaySeconds, float preDelayMs, float highPassHz, float lowPassHz,
                           float dampingSetting) noexcept
{
    plate.setSize(size);
    plate.setDecay(decaySeconds);
    // A pre-delay that is not a number means 25 ms. Milliseconds become samples, held to 0..0.19 x
    // rate, so 25 ms is 1200 samples and the most is 9120 at 48000 Hz.
    const double ms = std::isnan(preDelayMs) ? 25.0 : static_cast<double>(preDelayMs);
    plate.setPreDelay(static_cast<int>(std::clamp(ms * 0.001 * rate, 0.0, 0.19 * rate)));
    plate.setDamping(dampingSetting);
    reverbHighPass.coeffs = designBiquad(kBiquadHighPass, rate, limitFrequency(highPassHz, rate), kQ, 0.0);
    // The low-pass corner is held to 0.45 x rate first: at 48000 Hz, asking for 30000 Hz gives
    // 21600 Hz.
    reverbLowPass.coeffs =
        designBiquad(kBiquadLowPass, rate, limitFrequency(std::min(0.45 * rate, static_cast<double>(lowPassHz)), rate), kQ, 0.0);
    reverbShelf.coeffs = designBiquad(kBiquadHighShelf, rate, std::min(0.4 * rate, 5000.0), 0.7, -4.0);
}

void SpaceSends::reset() noexcept
{
    plate.clear();
    echo.reset();
    shortDelay.reset();
    reverbHighPass.reset();
    reverbLowPass.reset();
    reverbShelf.reset();
    envelope = 0.0f;
}

void SpaceSends::process(const StereoBuffer& buffer, int channelCount, int frames) noexcept
{
    if (frames < 1 || channelCount < 1)
        return;
    const bool stereo = channelCount > 1;
    float* left = buffer.channels[0];
    float* right = stereo ? buffer.channels[1] : nullptr;
    const float reference = guardedSetting(referenceDb, -18.0f, -kSettingDbBound, kSettingDbBound);
    const float reverbDuck = guardedSetting(reverbDuckDb, 0.0f, -kSettingDbBound, kSettingDbBound);
    const float echoDuck = guardedSetting(echoDuckDb, 0.0f, -kSettingDbBound, kSettingDbBound);
    // A wet target that is not a number closes the wet amount.
    const float wetTarget = guardedSetting(wetAmountTarget, 0.0f, 0.0f, 1.0f);
    glideSend(reverbSend, reverbSendTarget);
    glideSend(echoSend, echoSendTarget);
    glideSend(shortDelaySend, shortDelaySendTarget);
    // A wet amount that is not a number jumps to the target instead of gliding from it.
    wetAmount = guardedSetting(wetAmount, wetTarget, 0.0f, 1.0f);

    for (int start = 0; start < frames; start += kControlChunk) {
        const int n = std::min(kControlChunk, frames - start);
        // The snap to the target within 1e-6 lets a closing send reach exactly 0, so its on flag
        // turns false and its processor stops. Without the snap the gain would only approach 0.
        auto glide = [this](float& current, float target) {
            const float t = sendTarget(target);
            current += (t - current) * sendGlideCoefficient;
            if (std::fabs(t - current) <= 1e-6f)
                current = t;
        };
        glide(reverbSend, reverbSendTarget);
        glide(echoSend, echoSendTarget);
        glide(shortDelaySend, shortDelaySendTarget);
        const float wetFrom = wetAmount;
        // The wet amount moves one coefficient step per chunk and is ramped linearly across the
        // chunk. Using j + 1 makes the chunk's last sample reach wetTo.
        const float wetTo = wetFrom + (wetTarget - wetFrom) * wetCoefficient;
        wetAmount = wetTo;
        const float wetStep = (wetTo - wetFrom) / static_cast<float>(n);
        // A send at 0 skips its processor, so that line keeps its contents until the send opens
        // again.
        const bool reverbOn = reverbSend > 0.0f;
        const bool echoOn = echoSend > 0.0f;
        const bool shortOn = shortDelaySend > 0.0f;

        for (int j = 0; j < n; ++j) {
            const int i = start + j;
            const float m = stereo ? (left[i] + right[i]) * 0.5f : left[i];
            const float am = std::fabs(m);
            // The envelope runs even while all sends are closed, so the gate and duck are current
            // when a send opens.
            envelope = am + (envelope < am ? envelopeAttackPole : envelopeReleasePole) * (envelope - am);
            if (!reverbOn && !echoOn && !shortOn)
                continue;
            const float level = fastAmplitudeToDb(envelope + 1e-15f);
            // The gate is 0 at 40 dB under the reference and 1 at 30 dB under, changing by 0.1 per
            // dB. With the reference at -18 dB, a level of -53 dB gives 0.5.
            const float gate = std::clamp((level + 40.0f - reference) * 0.1f, 0.0f, 1.0f);
            // The duck is 0 at 30 dB under the reference and 1 at 16 dB under. With the reference
            // at -18 dB, a level of -41 dB gives 0.5.
            const float duck = std::clamp((level + 30.0f - reference) * (1.0f / 14.0f), 0.0f, 1.0f);
            const float wet = wetFrom + wetStep * static_cast<float>(j + 1);
            const float s = m * gate * wet;
            float sumLeft = 0.0f;
            float sumRight = 0.0f;
            if (reverbOn) {
                float x = static_cast<float>(reverbHighPass.process(static_cast<double>(s)));
                x = static_cast<float>(reverbLowPass.process(static_cast<double>(x)));
                x = static_cast<float>(reverbShelf.process(static_cast<double>(x)));
                float l, r;
                plate.process(x, &l, &r);
                // The return drops by the duck fraction of reverbDuckDb, and the conversion is
                // skipped when nothing is ducked. For example, duck 0.5 with 6 dB gives -3 dB,
                // about 0.708 times the send.
                const float g = (duck * reverbDuck == 0.0f ? 1.0f : fastDbToAmplitude(-duck * reverbDuck)) * reverbSend;
                sumLeft += l * g;
                sumRight += r * g;
            }
            if (echoOn) {
                float l, r;
                echo.process(s, &l, &r);
                const float g = (duck * echoDuck == 0.0f ? 1.0f : fastDbToAmplitude(-duck * echoDuck)) * echoSend;
                sumLeft += l * g;
                sumRight += r * g;
            }
            if (shortOn) {
                float l, r;
                // The short delay's return is not ducked.
                shortDelay.process(s, &l, &r);
                sumLeft += l * shortDelaySend;
                sumRight += r * shortDelaySend;
            }
            if (stereo) {
                left[i] += sumLeft;
                right[i] += sumRight;
            } else {
                // A mono block receives the average of the two returns.
                left[i] += 0.5f * (sumLeft + sumRight);
            }
        }
    }
}

} // namespace sk
