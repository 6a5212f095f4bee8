// The builder's effect send calibration: how loud the reverb's or the echo's return
// comes out of a take at a send of 0 dB, so that a wanted level against the dry voice
// becomes a send gain.
#include "builder/ChainBuilder.h"
#include "dsp/ChainModel.h"
#include "chain/NearestInt.h"
#include "chain/SpaceSends.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace sk {

namespace {

constexpr int kBlock = 512;

// A filter corner held to 5 Hz .. 0.4995 x rate; one that is not a number takes 5 Hz.
double corner(double hz, double rate) noexcept { return !(hz >= 5.0) ? 5.0 : std::min(hz, 0.4995 * rate); }

// The echo line of a time in seconds, in samples within 1 .. the line's capacity. Held
// in floating point first, so that no time reaches the integer conversion unbounded.
float delaySamples(double seconds, double rate, std::int32_t capacity) noexcept
{
    double samples = seconds * rate;
    if (!(samples >= 1.0))
        samples = 1.0;
    samples = std::min(samples, static_cast<double>(std::max(1, capacity)));
    return static_cast<float>(std::clamp(nearestInt(samples), 1, std::max(1, capacity)));
}

} // namespace

void ChainBuilder::renderFxReturn(const ChainSettings& settings, const std::vector<float>& signal, double sampleRate,
                                  double tempoBpm, bool reverb, std::vector<float>& left, std::vector<float>& right)
{
    const ChainSettings& s = settings;
    const double rate = sampleRate;
    left.clear();
    right.clear();
    // The loudness routine measures nothing at such rates either; no unit is built for them.
    if (!(rate >= 10.0 && rate < 1e7))
        return;
    auto unit = std::make_unique<SpaceSends>();
    unit->prepare(rate);
    unit->setReverb(s[ChainSettings::kReverbSize], s[ChainSettings::kReverbDecay], s[ChainSettings::kReverbPreDelay],
                    s[ChainSettings::kReverbHighPass], s[ChainSettings::kReverbLowPass],
                    s[ChainSettings::kReverbDamping]);

    Echo& echo = unit->echo;
    echo.setFilters(corner(s[ChainSettings::kEchoHighPass], rate),
                    corner(std::min(0.45 * rate, static_cast<double>(s[ChainSettings::kEchoLowPass])), rate));
    double times[2];
    if (s[ChainSettings::kEchoFreeTime] > 0.0f) {
        times[0] = times[1] = 0.001 * static_cast<double>(s[ChainSettings::kEchoFreeTime]);
    } else {
        // A tempo that is not a number takes the slow branch rather than a NaN beat.
        const double beat = !(tempoBpm >= 30.0) ? 2.0 : 60.0 / std::min(tempoBpm, 300.0);
        times[0] = beat * static_cast<double>(s[ChainSettings::kEchoNoteLeft]);
        times[1] = beat * static_cast<double>(s[ChainSettings::kEchoNoteRight]);
    }
    for (int c = 0; c < 2; ++c)
        echo.targetDelay[c] = echo.currentDelay[c] = delaySamples(times[c], rate, echo.maxDelay);
    echo.feedback = std::clamp(s[ChainSettings::kEchoFeedback], 0.0f, 0.9f);
    echo.crossFeed = std::clamp(s[ChainSettings::kEchoCrossFeed], 0.0f, 1.0f);
    echo.balance = std::clamp(s[ChainSettings::kEchoInputBalance], 0.0f, 1.0f);

    unit->reverbSend = unit->reverbSendTarget = reverb ? 1.0f : 0.0f;
    unit->echoSend = unit->echoSendTarget = reverb ? 0.0f : 1.0f;
    unit->shortDelaySend = unit->shortDelaySendTarget = 0.0f;
    unit->reverbDuckDb = s[ChainSettings::kReverbDucking];
    unit->echoDuckDb = s[ChainSettings::kEchoDucking];
    unit->referenceDb = -18.0f;
    unit->wetAmount = unit->wetAmountTarget = 1.0f;

    left = signal;
    right = signal;
    const std::size_t n = signal.size();
    for (std::size_t start = 0; start < n; start += kBlock) {
        const int frames = static_cast<int>(std::min<std::size_t>(kBlock, n - start));
        unit->process(StereoBuffer{{left.data() + start, right.data() + start}}, 2, frames);
    }
    for (std::size_t i = 0; i < n; ++i) {
        left[i] -= signal[i];
        right[i] -= signal[i];
    }
}

float ChainBuilder::calibrateFxLevels(const ChainSettings& settings, const std::vector<float>& signal,
                                      double sampleRate, double tempoBpm, bool reverb)
{
    if (signal.empty())
        return -100.0f;
    std::vector<float> left, right;
    renderFxReturn(settings, signal, sampleRate, tempoBpm, reverb, left, right);
    if (left.empty())
        return -100.0f;
    return measureIntegratedLoudness(left.data(), right.data(), static_cast<std::int64_t>(left.size()), sampleRate);
}

} // namespace sk
