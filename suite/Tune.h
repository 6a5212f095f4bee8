// Tune: pitch correction toward the notes of a key. Its side chain tracks the voice's
// pitch, picks the nearest allowed note with hysteresis and turns the distance into a
// pitch ratio that glides at the chosen speed; a fixed shift and a formant shift come
// on top. The shifter renders it 40 ms late (none in tracking mode), and a level match
// keeps a strongly shifted voice as loud as the dry one.
#pragma once

#include "chain/NearestInt.h"
#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/PitchTracker.h"
#include "suite/PsolaShifter.h"
#include "suite/Ramp.h"

#include <cstdint>

namespace sk::suite {

// "Tune Scale" masks: bit k = k semitones above the key.
inline constexpr std::uint32_t kScaleMasks[10] = {4095, 2741, 1453, 2477, 661, 1193, 1257, 1709, 1717, 4095};

struct Tune {
    static constexpr double kRampSeconds = 0.020;
    static constexpr int kMaxFrames = 256;
    static constexpr int kMaxDecisions = 4;
    static constexpr int kNoNote = -1000;


    struct Decision {
        std::int32_t offset = 0;
        float ratio = 1.0f;
        float period = 0.0f;
    };

    double rate = 48000.0;
    double hopSeconds = 256.0 / 48000.0;
    std::int32_t latencySamples = 1920;
    Decision pending[kMaxDecisions];
    std::int32_t pendingCount = 0;
    float currentRatio = 1.0f;
    float currentPeriod = 0.0f;
    PitchTracker tracker;
    PsolaShifter shifter;
    Ramp ramp;
    std::int32_t key = 0;
    std::int32_t scale = 0;
    std::int32_t notes = 0;
    std::int32_t currentNote = kNoNote;
    std::uint32_t noteMask = 4095;
    bool tracking = false; // the low-latency mode of the tracking row
    float amount = 1.0f;
    float speedMs = 40.0f;
    std::int32_t shift = 0;
    float rangeCents = 100.0f;
    float speedCoef = 0.2f;
    float levelCoef = 0.001f;
    float sustain = 0.6f;
    float formantRatio = 1.0f;
    float smoothedPitch = 0.0f;
    float pitchSmoothCoef = 0.03f;
    float pitchRatio = 1.0f;
    float correction = 0.0f; // octaves, shift included
    float smoothedDry = 0.0f;
    float smoothedWet = 0.0f;
    float levelGain = 1.0f;
    float wetLeft[kMaxFrames] = {};
    float wetRight[kMaxFrames] = {};

    // Sizes the tracker and the shifter for the rate and starts from the given rows
    // (the table's defaults), disabled.
    void prepare(double sampleRate, const ParamValues& defaults);
    void apply(const ParamValues& v, bool enabled) noexcept;
    // In place, at most 256 frames; the block must have been observed first.
    void process(const StereoBuffer& buffer, int frames) noexcept;
    // Clears the processing state; a module not yet sounding keeps its input history.
    void reset() noexcept;
    // 40 ms of look-ahead, none in tracking mode.
    int latency() const noexcept { return latencySamples; }
    // Side chain: keeps the shifter's input and, while on, the pitch decisions running.
    void observe(const float* left, const float* right, int frames) noexcept;
    // One decision per analysed frame; returns the pitch ratio.
    float updateTarget() noexcept;

    // The allowed note (MIDI number) nearest to pitch x within six semitones, ties
    // going up; lround(x) when none is allowed.
    static int nearestAllowedNote(double x, std::uint32_t mask) noexcept;
    // The note mask for a scale, key and custom notes value.
    static std::uint32_t maskFor(int scale, int key, int notes) noexcept;
};

static_assert(ProcessingUnit<Tune>);

} // namespace sk::suite
