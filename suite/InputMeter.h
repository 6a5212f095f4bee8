// The rack's input meter: the level and six band levels of the host's early signal,
// averaged only over 20 ms windows that hold voice. A noise floor estimate decides
// which windows count, so pauses and room noise do not pull the band balance that
// the Mic shift estimate reads.
#pragma once

#include "suite/SteadyMinimum.h"
#include "suite/Svf.h"

#include <cstdint>
#include <limits>

namespace sk::suite {

struct InputMeter {
    static constexpr int kBands = 6;
    // Band centres (held at 0.42 x rate), the Q of both sections of a band, and the
    // band levels in use before 2 s of audio have been accepted.
    static constexpr double kBandHz[kBands] = {126.0, 316.0, 1000.0, 3162.0, 6708.0, 12000.0};
    static constexpr double kBandQ[kBands] = {1.05, 1.05, 0.67, 1.05, 1.68, 1.71};
    static constexpr float kDefaultBandDb[kBands] = {-8.0f, -5.0f, -7.0f, -16.0f, -22.0f, -28.0f};

    double rate = 48000.0;
    std::int32_t windowLength = 960;
    std::int32_t windowCount = 0;
    float follower = -200.0f;
    // [0] the mid signal's square, [1..6] the band outputs' squares.
    double windowSums[kBands + 1] = {};
    double smoothedPowers[kBands + 1] = {};
    std::int64_t acceptedWindows = 0;
    bool floorEstimated = false;
    // Two identical sections per band, each of unity gain at the centre.
    Svf sections[2 * kBands];
    // Floor tracker: lowest steady window level of each of the last ten blocks.
    SteadyMinimum steady;
    float acceptedSeconds = 0.0f;
    float meanLevelDb = -100.0f;
    float floorDb = -120.0f;
    float bandLevelDb[kBands] = {};

    InputMeter() noexcept;

    // Keeps what was learned; only construction starts from nothing.
    void prepare(double sampleRate) noexcept;
    // Takes one block of the analyse slot.
    void process(const float* left, const float* right, int frames) noexcept;
    // Clears the filter states and window sums; the published levels stay.
    void reset() noexcept;

private:
    void closeWindow() noexcept;
};

} // namespace sk::suite
