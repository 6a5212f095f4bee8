// Room: the rack's reverb. It takes the rack's send buffers (the signal before the
// room marker, scaled by the host's wet amount) and adds its output to the main
// signal after the host's own space sends.
//
// Per frame: the mono send feeds a pre-delay line; 14 early reflections are read from
// it and panned; the pre-delayed signal passes four allpass diffusers and feeds eight
// feedback lines mixed by a Hadamard matrix, each with a three-band decay filter, the
// odd lines slowly modulated; early and late parts are balanced with equal power, cut
// at both ends, given a mid/side width, ducked by the main signal's level and added
// to it. No latency.
#pragma once

#include "dsp/StereoBuffer.h"
#include "suite/CubicRing.h"
#include "suite/CutFilters.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"

#include <cstdint>

namespace sk::suite {

enum class RoomType : std::int32_t {
    VocalBooth = 0,
    SmallRoom = 1,
    Studio = 2,
    LiveRoom = 3,
    Chamber = 4,
    Hall = 5,
};

struct RoomTypeShape {
    float earlyStartMs;
    float earlyEndMs;
    float lineScale;
};

inline constexpr int kRoomTypeCount = 6;
inline constexpr RoomTypeShape kRoomTypes[kRoomTypeCount] = {
    {1.5f, 14.0f, 0.35f}, {3.0f, 28.0f, 0.55f},  {5.0f, 45.0f, 0.8f},
    {8.0f, 70.0f, 1.1f},  {12.0f, 85.0f, 1.4f}, {18.0f, 120.0f, 1.9f},
};
// Feedback-line lengths at line scale 1 and size factor 1 (ms).
inline constexpr float kRoomLineMs[8] = {23.1f, 27.7f, 31.3f, 36.7f, 41.1f, 44.9f, 50.3f, 55.7f};
inline constexpr float kRoomDiffuserMs[4] = {4.77f, 3.59f, 12.73f, 9.31f};
inline constexpr float kRoomOscillatorHz[4] = {0.31f, 0.47f, 0.71f, 0.93f};
inline constexpr int kRoomEarlyTaps = 14;

struct Room {
    static constexpr double kRampSeconds = 0.025;
    static constexpr int kSubBlock = 32;

    double rate = 48000.0;
    Ramp ramp;
    std::int32_t appliedType = -1;
    float appliedSize = 0.0f;
    CubicRing preDelay;
    CubicRing lines[8];
    CubicRing diffusers[4];
    std::int32_t diffuserLength[4] = {};
    float tapMs[kRoomEarlyTaps] = {};
    float tapDelay[kRoomEarlyTaps] = {}; // samples
    float earlyLeft[kRoomEarlyTaps] = {};
    float earlyRight[kRoomEarlyTaps] = {};
    // A new pattern's gains, which the gains above glide to while the Room sounds.
    float earlyLeftTarget[kRoomEarlyTaps] = {};
    float earlyRightTarget[kRoomEarlyTaps] = {};
    float lengthTarget[8] = {}; // samples
    float length[8] = {};
    float midGain[8] = {}, highGain[8] = {}, lowGain[8] = {};
    float dampState[8] = {}, bassState[8] = {};
    float oscillatorStep[4] = {};
    float oscillatorSin[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float oscillatorCos[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float decayTime = 0.7f; // s
    float damping = 0.45f;
    float bassMultiplier = 1.0f;
    float lastDampingHz = -1.0f;
    float dampingCoefficient = 0.0f;
    float bassCoefficient = 0.0f;
    float preDelayCurrent = 0.0f, preDelayTarget = 0.0f; // samples
    float diffusion = 0.75f;
    float modulationDepth = 0.0f; // samples
    float duckDepthDb = 3.0f;
    float outputNorm = 1.0f;
    float glide60 = 0.0f;  // per frame, 60 ms
    float glide800 = 0.0f; // per sub-block
    CutFilters cuts;
    float earlyCurrent = 0.0f, earlyTarget = 0.0f;
    float lateCurrent = 0.0f, lateTarget = 0.0f;
    float widthCurrent = 1.0f, widthTarget = 1.0f;
    float mixCurrent = 0.0f, mixTarget = 0.0f;
    float duckRise = 0.0f, duckFall = 0.0f;
    float duckEnvelope = 0.0f;

    // The sub-block in progress (the grid of 32 frames is kept across calls).
    std::uint32_t subBlockPosition = 0;
    bool tapsGlide = false;
    std::uint32_t preDelayFixed = 0;
    std::uint32_t tapFixed[kRoomEarlyTaps] = {};
    float lateOutputGain = 0.0f;

    void prepare(double sampleRate, const ParamValues& defaults);
    void apply(const ParamValues& values, bool enabled) noexcept;
    // Adds the reverb of `send` to `main`; frames at most 256.
    void process(const StereoBuffer& send, const StereoBuffer& main, int frames) noexcept;
    void updateDecay() noexcept;
    void reset() noexcept;

private:
    void buildEarlyPattern() noexcept;
    void buildLineTargets() noexcept;
    void snapGlides() noexcept;
    void startSubBlock() noexcept;
};

} // namespace sk::suite
