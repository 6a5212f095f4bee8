// Voice level, noise floor and the noise-only pauses of a take, found from its
// 10 ms block levels on the gain-normalised scale of the analysis.
#pragma once

#include <cstdint>
#include <vector>

namespace sk::prep {

struct FloorEstimate {
    bool found = false;        // enough pause material near the voice
    bool steady = false;       // the pauses at the floor are steady in level and shape
    float floorDb = -120.0f;
    float voiceDb = -20.0f;
    float toleranceDb = 3.5f;  // how far above the floor a noise-only block may lie
};

// signal may be null; it, the rate and the block length only feed the steadiness test.
FloorEstimate& estimateNoiseFloor(FloorEstimate& out, const std::vector<float>& levels,
                                  const std::vector<float>* signal, double sampleRate, std::int32_t blockLength);

// One entry per level, 1 for a noise-only block.
void markNoiseBlocks(const std::vector<float>& levels, const FloorEstimate& estimate, std::vector<std::uint8_t>& mask);

} // namespace sk::prep
