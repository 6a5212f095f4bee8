// Gate: the look-ahead noise gate (a downward expander) that always runs first. Its
// detector runs in the analyse slot on the host's early signal and leaves one gain
// per frame of the block; the rack applies that curve at the start of its process.
// The detector sees the signal before the host's own latency, so delaying the curve
// by less than that latency makes the gain move ahead of the audio it reacts to. In
// automatic mode the threshold follows a noise floor estimate of the key.
#pragma once

#include "dsp/BiquadSection.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"
#include "suite/SteadyMinimum.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace sk::suite {

struct Gate {
    static constexpr double kRampSeconds = 0.015;
    static constexpr int kMaxFrames = 256;

    double rate = 48000.0;
    std::int32_t lookaheadSamples = 0; // the host chain's latency
    std::int32_t windowLength = 960;
    std::int32_t windowCount = 0;
    std::int32_t holdSamples = 0;
    std::int32_t holdCounter = 0;
    std::int32_t curveDelay = 0;
    Ramp ramp;
    BiquadSection keyHighPass;
    BiquadSection keyLowPass;
    // Gain minus one of each detected sample, read back curveDelay samples later.
    std::vector<float> curveRing;
    std::uint32_t curveMask = 0;
    std::uint32_t curveWrite = 0;
    // Floor tracker: lowest steady window level of each of the last ten blocks.
    SteadyMinimum steady;
    // Gain of each frame of the block that detect saw last.
    float gainCurve[kMaxFrames];
    float envelope = 0.0f;
    float smoothedEnvelope = 0.0f;
    float envelopeRelease = 0.0f;
    float envelopeSmoothing = 0.0f;
    float reductionDb = 0.0f;
    float attackCoef = 1.0f;
    float releaseCoef = 1.0f;
    bool open = true;
    bool autoMode = true;
    bool floorEstimated = false;
    bool loudKnown = false;
    float manualThresholdDb = -50.0f;
    float marginDb = 10.0f;
    float rangeDb = 18.0f;
    float ratio = 4.0f;
    float hysteresisDb = 4.0f;
    float keyLowCutHz = -1.0f;  // as last designed; -1 until the first design
    float keyHighCutHz = -1.0f;
    float thresholdDb = -200.0f; // in force
    float floorDb = -120.0f;
    float loudDb = -100.0f;
    float followerDb = -200.0f;
    double windowSum = 0.0;

    Gate() noexcept;

    // lookahead is the host chain's latency between its analyse and process calls.
    // Starts from the given rows (the table's defaults), disabled; keeps the floor.
    void prepare(double sampleRate, int lookahead, const ParamValues& defaults);
    void apply(const ParamValues& v, bool enabled) noexcept;
    // Runs the detector over the block and fills gainCurve[0 .. frames - 1].
    void detect(const float* left, const float* right, int frames) noexcept;
    // Clears the signal state; the floor estimate and the settings stay.
    void reset() noexcept;

private:
    void applySettings(const ParamValues& v, bool enabled, bool designFilters) noexcept;
    void closeWindow() noexcept;
    float thresholdInForce() const noexcept;
};

} // namespace sk::suite
