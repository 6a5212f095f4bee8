// Chorus: a stereo chorus in four characters. Each channel has its own delay line read
// by modulated taps; the chorus signal is balanced against the dry signal with equal
// power. No latency.
#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/CubicRing.h"
#include "suite/CutFilters.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"

#include <cstdint>

namespace sk::suite {

enum class ChorusMode : std::int32_t {
    Classic = 0,   // one sine-swept voice
    Dimension = 1, // two triangle-swept voices in opposite phase, the second inverted and lower
    Ensemble = 2,  // three voices a third of a cycle apart with a faster shimmer
    Vintage = 3,   // one voice, soft-clipped input, dark output
};

// Per mode: voices, the right channel's phase offset at full width (cycles), and the
// depth scale.
inline constexpr std::int32_t kChorusVoiceCount[4] = {1, 2, 3, 1};
inline constexpr float kChorusPhaseOffset[4] = {0.25f, 0.5f, 0.25f, 0.25f};
inline constexpr float kChorusDepthScale[4] = {1.0f, 0.35f, 1.0f, 1.0f};

struct Chorus {
    static constexpr double kRampSeconds = 0.020;
    static constexpr int kSubBlock = 32;

    double rate = 48000.0;
    Ramp ramp;
    std::int32_t mode = 1;
    CubicRing lines[2];
    float wetCurrent = 1.0f, wetTarget = 1.0f; // the host's wet amount, smoothed
    float wetCoefficient = 0.0f;
    CutFilters cuts;
    BiquadSection vintage[2]; // the fixed low-pass of "Vintage"
    float mixCurrent = 0.0f, mixTarget = 0.0f;
    float depthCurrent = 0.35f, depthTarget = 0.35f;
    float delayCurrent = 12.0f, delayTarget = 12.0f; // ms
    float feedbackCurrent = 0.0f, feedbackTarget = 0.0f;
    float widthCurrent = 1.0f, widthTarget = 1.0f;
    float rateCurrent = 0.6f, rateTarget = 0.6f; // Hz
    float slowPhase = 0.0f;
    float fastPhase = 0.0f;
    float memory[2] = {}; // each channel's last chorus signal
    float smoothing = 0.0f; // per sub-block, 30 ms
    std::int32_t modeTarget = 1;
    float fade = 1.0f;
    float fadeStep = 0.0f;
    float delaySamples = -1.0f; // -1: unset (after prepare and a start)

    // The sub-block in progress (the grid of 32 frames is kept across calls).
    std::uint32_t subBlockPosition = 0;
    float fadeFrom = 1.0f, fadeTo = 1.0f;
    float delayFrom = 0.0f, delayTo = 0.0f;
    float dryFactor = 1.0f;
    float wetGain = 0.0f;
    float sweepAmount = 0.0f;

    void prepare(double sampleRate, const ParamValues& defaults);
    void apply(const ParamValues& values, bool enabled) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;
    void reset() noexcept;
    void updateControls() noexcept;

private:
    void clearSignal() noexcept;
};

static_assert(ProcessingUnit<Chorus>);

} // namespace sk::suite
