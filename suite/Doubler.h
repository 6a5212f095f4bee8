// Doubler: up to four drifting, pitch-shifted, delayed copies of the voice, added to
// the dry signal. Each copy wanders in pitch, delay and level by its own slow random
// drift so that the copies never lock to the lead. No latency.
#pragma once

#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/CutFilters.h"
#include "suite/Drift.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"
#include "suite/TwoTapShifter.h"

#include <cstdint>

namespace sk::suite {

// One copy of the voice: where it sits, which way it is detuned, how fast it wanders
// and from which seeds.
struct DoublerVoice {
    float pan;          // times the width
    float detuneSign;
    float pitchDriftHz;
    float delayDriftHz;
    float levelDriftHz;
    float delayFactor;
    std::uint32_t pitchSeed;
    std::uint32_t delaySeed;
    std::uint32_t levelSeed;
};

inline constexpr int kDoublerVoices = 4;
inline constexpr DoublerVoice kDoublerVoiceTable[kDoublerVoices] = {
    {-1.0f, -1.0f, 0.70f, 0.40f, 0.50f, 1.00f, 4660u, 33153u, 16962u},
    {+1.0f, +1.0f, 0.83f, 0.47f, 0.55f, 1.31f, 5637u, 33284u, 16999u},
    {-0.45f, -0.62f, 0.96f, 0.54f, 0.60f, 1.62f, 6614u, 33415u, 17036u},
    {+0.45f, +0.62f, 1.09f, 0.61f, 0.65f, 1.93f, 7591u, 33546u, 17073u},
};

struct Doubler {
    static constexpr double kRampSeconds = 0.020;
    static constexpr int kSubBlock = 32;

    double rate = 48000.0;
    Ramp ramp;
    std::int32_t voiceCount = 2;
    std::uint32_t subBlockPosition = 0; // 0..31, kept across calls

    // Per voice, set by the control update.
    float leftGain[kDoublerVoices] = {};
    float rightGain[kDoublerVoices] = {};
    float delayStart[kDoublerVoices] = {};
    float delayEnd[kDoublerVoices] = {};
    float readRate[kDoublerVoices] = {1.0f, 1.0f, 1.0f, 1.0f};
    float outputGain = 0.0f; // mix x wet
    bool active[kDoublerVoices] = {};
    TwoTapShifter lines[kDoublerVoices];

    float wetCurrent = 1.0f, wetTarget = 1.0f; // the host's wet amount, smoothed
    float wetCoefficient = 0.0f;
    Drift pitchDrift[kDoublerVoices];
    Drift delayDrift[kDoublerVoices];
    Drift levelDrift[kDoublerVoices];

    float gainCurrent[kDoublerVoices] = {};
    float gainTarget[kDoublerVoices] = {};
    float mixCurrent = 0.0f, mixTarget = 0.0f;
    float widthCurrent = 1.0f, widthTarget = 1.0f;
    float detuneCurrent = 9.0f, detuneTarget = 9.0f; // cents
    float delayCurrent = 22.0f, delayTarget = 22.0f; // ms
    float variationCurrent = 0.35f, variationTarget = 0.35f;
    CutFilters cuts; // one channel: the mono input
    float smoothing = 0.0f; // per sub-block, 30 ms
    float previousDelay[kDoublerVoices] = {};

    // Sizes the lines for the rate and starts from the given rows (the table's
    // defaults), disabled.
    void prepare(double sampleRate, const ParamValues& defaults);
    void apply(const ParamValues& values, bool enabled) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;
    void reset() noexcept;
    void updateControls() noexcept;

private:
    void clearSignal() noexcept;
};

static_assert(ProcessingUnit<Doubler>);

} // namespace sk::suite
