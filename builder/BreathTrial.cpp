// The builder's breath stage tools: where the louder breaths sit against the voice, and
// where they land after the front of the chain once turned down by a trial depth.
#include "builder/ChainBuilder.h"
#include "chain/LevelRider.h"
#include "chain/LookaheadGain.h"
#include "chain/NearestInt.h"
#include "dsp/CompressorStage.h"
#include "dsp/Decibels.h"
#include "dsp/FrameClass.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace sk {

namespace {

// Takes a copy, so the caller's order is kept; an even count gives the lower middle.
float lowerMedian(std::vector<float> values)
{
    const auto k = static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
    std::nth_element(values.begin(), values.begin() + k, values.end());
    return values[static_cast<std::size_t>(k)];
}

// Mean of the first count values; callers sort descending first, so this averages the loudest
// ones.
float meanOf(const std::vector<float>& v, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        sum += static_cast<double>(v[i]);
    return static_cast<float>(sum / static_cast<double>(count));
}

// A run of consecutive accepted breath frames: their levels and frame indices.
struct Stretch {
    std::vector<float> levels;
    std::vector<std::size_t> frames;
};

// Pole of a one-pole smoother with a time constant of ms: 10 ms at 48 kHz gives exp(-1/480) ≈
// 0.9979.
float compressorPole(double ms, double rate) noexcept { return static_cast<float>(std::exp(-1.0 / (0.001 * ms * rate))); }

// A compressor of the trial: the settings' threshold, ratio, knee and times from base on,
// no make-up, fully wet. The second compressor detects mean-square power and has a slow
// release; the first follows peaks and releases once.
CompressorStage trialCompressor(const ChainSettings& s, std::size_t base, bool second, double rate)
{
    CompressorStage c;
    c.sampleRate = rate;
    c.channels = 1;
    c.powerMode = second ? 1 : 0;
    c.powerCoef = static_cast<float>(1.0 - std::exp(-200.0 / rate));
    c.mixGlide = static_cast<float>(1.0 - std::exp(-1066.6667 / rate));
    c.thresholdDb = s[base];
    // Slope from ratio: 4 gives 0.75; ratios under 1 are held to 1, giving 0.
    c.slope = 1.0f - 1.0f / std::max(s[base + 1], 1.0f);
    c.kneeDb = std::max(s[base + 2], 0.0f);
    // Attack and release are held to at least 0.05 ms and 1 ms.
    c.attackCoef = compressorPole(std::max(s[base + 3], 0.05f), rate);
    c.releaseCoef = compressorPole(std::max(s[base + 4], 1.0f), rate);
    c.slowReleaseCoef = second ? compressorPole(std::max(s[base + 5], 1.0f), rate) : c.releaseCoef;
    c.makeupDb = 0.0f;
    c.mix = c.mixTarget = 1.0f;
    return c;
}

// Runs a one-channel unit over x in blocks, both buffer pointers on the block.
void inBlocks(std::vector<float>& x, std::size_t block, const std::function<void(const StereoBuffer&, int)>& run)
{
    for (std::size_t start = 0; start < x.size(); start += block) {
        float* p = x.data() + start;
        // Both channel pointers name the same block, so a unit reading either channel sees the one
        // mono signal.
        run(StereoBuffer{{p, p}}, static_cast<int>(std::min(block, x.size() - start)));
    }
}

} // namespace

float ChainBuilder::measureBreaths(const TakeAnalysis& take, const std::vector<float>& signal, float* voiceLevel,
                                   float* breathLevel, std::uint64_t* breathFrames, std::vector<std::uint8_t>* mask)
{
    // Outputs default to -99 and 0 before any early return.
    if (voiceLevel != nullptr)
        *voiceLevel = -99.0f;
    if (breathLevel != nullptr)
        *breathLevel = -99.0f;
    if (breathFrames != nullptr)
        *breathFrames = 0;
    if (take.hop <= 0)
        return -99.0f;
    // A filled mask selects the breath frames; an empty one is filled with the frames this call
    // accepts.
    const bool inputMask = mask != nullptr && !mask->empty();
    const bool outputMask = mask != nullptr && mask->empty();
    const std::size_t frames = take.frameClasses.size();
    const std::int64_t hop = take.hop;
    // Centres a hop-long window on each frame: frame length 1024 and hop 256 give offset 384, so
    // frame 0 reads samples 384 to 639.
    const std::int64_t offset = std::max<std::int64_t>(take.frameLength, 0) / 2 - hop / 2;

    std::vector<float> voiced;
    std::vector<Stretch> stretches;
    Stretch current;
    auto close = [&]() {
        if (!current.levels.empty())
            stretches.push_back(std::move(current));
        current = Stretch{};
    };
    for (std::size_t i = 0; i < frames; ++i) {
        const std::int64_t start = static_cast<std::int64_t>(i) * hop + offset;
        // A frame shorter than the hop would centre the first block before the signal.
        if (start < 0)
            continue;
        // The first frame whose window would run past the signal ends the scan.
        if (start + hop > static_cast<std::int64_t>(signal.size()))
            break;
        double sum = 0.0;
        for (std::int64_t j = start; j < start + hop; ++j)
            sum += static_cast<double>(signal[static_cast<std::size_t>(j)]) * signal[static_cast<std::size_t>(j)];
        // Mean power in dB, floored at -300.
        const auto level = static_cast<float>(10.0 * std::log10(std::max(1e-30, sum / static_cast<double>(hop))));
        const std::uint8_t c = take.frameClasses[i];
        if (c == classByte(FrameClass::voiced)) {
            voiced.push_back(level);
            // Any frame that is not an accepted breath, voiced included, ends the current breath
            // stretch.
            close();
        } else if (c == classByte(FrameClass::breath)) {
            bool accepted;
            if (inputMask)
                accepted = i < mask->size() && (*mask)[i] != 0;
            else
                accepted = take.breathEvents == 0 || (i < take.breathFrames.size() && take.breathFrames[i] != 0);
            if (accepted) {
                current.levels.push_back(level);
                current.frames.push_back(i);
            } else {
                close();
            }
        } else {
            close();
        }
    }
    close();

    // Fewer than 20 voiced frames give no usable voice reference.
    if (voiced.size() < 20)
        return -99.0f;
    const float voice = lowerMedian(voiced);
    if (voiceLevel != nullptr)
        *voiceLevel = voice;
    if (outputMask)
        mask->assign(frames, 0);

    std::vector<float> bodies;
    std::size_t gathered = 0;
    for (Stretch& s : stretches) {
        std::sort(s.levels.begin(), s.levels.end(), std::greater<float>());
        // Without a mask, stretches whose loudest frame is over 30 dB under the voice are dropped.
        if (!inputMask && s.levels.front() < voice - 30.0f)
            continue;
        gathered += s.levels.size();
        if (outputMask)
            for (std::size_t f : s.frames)
                (*mask)[f] = 1;
        // Each stretch's body is the mean of its loudest half, rounded up: 5 frames use the top 3.
        bodies.push_back(meanOf(s.levels, (s.levels.size() + 1) / 2));
    }
    if (breathFrames != nullptr)
        *breathFrames = gathered;
    if (gathered < 2 || bodies.empty())
        return -99.0f;
    std::sort(bodies.begin(), bodies.end(), std::greater<float>());
    const std::size_t b = bodies.size();
    // Number of loudest bodies averaged: 1 for up to 5 breaths, then a fifth rounded up, at most
    // 3; 7 bodies use 2, 12 use 3.
    const std::size_t h = b <= 5 ? 1 : std::min<std::size_t>((b + 4) / 5, 3);
    const float breath = meanOf(bodies, h);
    if (breathLevel != nullptr)
        *breathLevel = breath;
    // Breath level relative to the voice, in dB.
    return breath - voice;
}

void ChainBuilder::runTrimAndLowCut(std::vector<float>& x, std::int32_t blockLength, GainRamp& trim,
                                    ButterworthFilter& lowCut) noexcept
{
    const std::int32_t block = std::max<std::int32_t>(1, blockLength);
    // The ramp never reads the filter's output, so ramping the whole buffer block by
    // block first gives the same samples as alternating the two per block.
    applyGainRamp(x, block, trim);
    inBlocks(x, static_cast<std::size_t>(block), [&lowCut](const StereoBuffer& b, int n) { lowCut.process(b, n); });
}

std::vector<float> ChainBuilder::renderBreathTrial(const BreathTrialInputs& in, float depthDb)
{
    if (in.take == nullptr || in.analysis == nullptr || in.settings == nullptr || !(in.sampleRate > 0.0))
        return {};
    const TakeAnalysis& take = *in.analysis;
    const ChainSettings& s = *in.settings;
    const double rate = in.sampleRate;
    const auto block = static_cast<std::size_t>(std::max<std::int32_t>(1, in.blockLength));
    // Works on a copy of the take.
    std::vector<float> x = *in.take;

    // 1. Breath turn-down: the gain drops at once and recovers over 60 ms.
    if (depthDb > 0.0f && take.hop > 0) {
        const auto down = static_cast<float>(std::pow(10.0, -0.05 * static_cast<double>(depthDb)));
        // Recovery moves 1/recovery of the remaining gap per sample, recovery being 60 ms of
        // samples (2880 at 48 kHz), so the gain is about 63 % back after 60 ms.
        const float recovery = static_cast<float>(std::max(1.0, std::trunc(std::min(0.06 * rate, 1e9))));
        const std::int64_t hop = take.hop;
        // Maps a sample to the frame whose window holds it; division truncates toward zero, so
        // samples within one hop before frame 0's window also map to frame 0, and earlier ones to
        // no frame.
        const std::int64_t shift = hop / 2 - take.frameLength / 2;
        const auto frames = static_cast<std::int64_t>(take.frameClasses.size());
        float g = 1.0f;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const std::int64_t f = (static_cast<std::int64_t>(i) + shift) / hop;
            const bool breath = f >= 0 && f < frames &&
                                take.frameClasses[static_cast<std::size_t>(f)] == classByte(FrameClass::breath);
            const float target = breath ? down : 1.0f;
            // The gain drops at once to a lower target and only recovers gradually.
            if (target < g)
                g = target;
            else
                g += (target - g) / recovery;
            x[i] *= g;
        }
    }

    // 2. Trim and low cut.
    const float* slot = in.lowCut != nullptr ? in.lowCut : s.data() + ChainSettings::kToneSlots;
    const auto trimGain = static_cast<float>(std::pow(10.0, 0.05 * static_cast<double>(s[ChainSettings::kInputTrim])));
    // Constant gain: start and end both at the trim.
    GainRamp trim{1, 1.0f, trimGain, trimGain};
    ButterworthFilter lowCut;
    lowCut.prepare(rate, 1, true);
    lowCut.configure(true, slot[2], slot[5], true);
    runTrimAndLowCut(x, static_cast<std::int32_t>(block), trim, lowCut);

    // 3. Expander.
    LookaheadGain expander;
    expander.prepare(rate, 1, 1.5f);
    expander.thresholdDb = s[ChainSettings::kExpanderThreshold];
    expander.ratio = std::max(s[ChainSettings::kExpanderRatio], 1.0f);
    // The range comes from the trial inputs, not the settings.
    expander.rangeDb = std::max(in.expanderRangeDb, 0.0f);
    inBlocks(x, block, [&expander](const StereoBuffer& b, int n) { expander.process(b, n); });

    // 4. Rider, with the look-ahead the chain gives it, taken out again afterwards.
    LevelRider rider;
    rider.prepare(rate, 1);
    rider.targetLufs = s[ChainSettings::kRiderTarget];
    rider.rangeDb = std::max(s[ChainSettings::kRiderRange], 0.0f);
    rider.gateDb = s[ChainSettings::kRiderPauseGate];
    rider.setSpeed(s[ChainSettings::kRiderSpeed]);
    // 25 ms of look-ahead, rounded: 1200 samples at 48 kHz.
    const int lookahead = nearestInt(0.025 * rate);
    rider.setLookahead(lookahead);
    inBlocks(x, block, [&rider](const StereoBuffer& b, int n) { rider.process(b, n); });
    const int lag = rider.lookaheadSamples;
    // The output is shifted left by the rider's reported lag and the tail zeroed, realigning it
    // with the frame classes; a lag as long as the take leaves it unshifted.
    if (lag > 0 && static_cast<std::size_t>(lag) < x.size()) {
        std::copy(x.begin() + lag, x.end(), x.begin());
        std::fill(x.end() - lag, x.end(), 0.0f);
    }

    // 5. Both compressors, per block the first and then the second.
    CompressorStage first = trialCompressor(s, ChainSettings::kCompressor1, false, rate);
    CompressorStage second = trialCompressor(s, ChainSettings::kCompressor2, true, rate);
    // Per block both compressors run in turn, the second on the first's output.
    inBlocks(x, block, [&first, &second](const StereoBuffer& b, int n) {
        float* channel = b.channels[0];
        first.process(&channel, n);
        second.process(&channel, n);
    });

    return x;
}

// Missing inputs give -99, the same value the measurement returns when it cannot measure.
float ChainBuilder::breathTrial(const BreathTrialInputs& in, float depthDb)
{
    if (in.take == nullptr || in.analysis == nullptr || in.settings == nullptr || !(in.sampleRate > 0.0))
        return -99.0f;
    const std::vector<float> x = renderBreathTrial(in, depthDb);
    // The measurement only reads a filled mask; an empty one would be filled, which a
    // trial has no use for, and measures as no mask at all.
    std::vector<std::uint8_t> mask = in.mask != nullptr ? *in.mask : std::vector<std::uint8_t>{};
    // No level outputs are requested; the result is breath minus voice on the rendered trial.
    return measureBreaths(*in.analysis, x, nullptr, nullptr, nullptr, mask.empty() ? nullptr : &mask);
}

} // namespace sk
