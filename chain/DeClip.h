// Finds runs of clipped samples (at or above threshold in magnitude, one sign) and,
// a few samples after a run ends, redraws it as a smooth arc between the good
// samples on either side whose peak rises above the threshold with the run's length
// and the slopes around it. A short delay line lets the repair land before the run
// reaches the output.
#pragma once

#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"

#include <cstdint>
#include <vector>

namespace sk {

struct DeClip {
    std::int32_t repairedRuns = 0; // runs redrawn since the owner last read it
    double rate = 48000.0;
    std::int32_t channels = 2;
    std::int32_t lookaheadSamples = 144;
    float threshold = 0.0f; // linear; 0 switches the unit off
    std::vector<float> ring[2]; // lookaheadSamples + 8 each; indexes wrap by remainder
    std::int32_t writeIndex[2] = {0, 0};
    std::int32_t runLength[2] = {0, 0};
    std::int32_t countdown[2] = {-1, -1};
    std::int32_t pendingLength[2] = {0, 0};
    std::uint8_t runPositive[2] = {0, 0};

    DeClip() { prepare(48000.0, 2); }

    // Look-ahead max(16, nearest(0.003 x rate)); clears the rings and the run state.
    // threshold keeps its value.
    void prepare(double sampleRate, int channelCount);
    void reset() noexcept;
    // In place; with the threshold at 0 or below nothing happens and nothing is
    // delayed, else every channel comes out lookaheadSamples late.
    void process(const StereoBuffer& buffer, int frames) noexcept;

private:
    void repair(int channel, int length) noexcept;
};

static_assert(ProcessingUnit<DeClip>);

} // namespace sk
