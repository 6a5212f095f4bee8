// The chain's frequency-domain clean-up unit. Its stages arrive with the vocal chain;
// this holds the framing, the settings block the owner fills and the decision whether
// the unit has work, which the chain's latency plan reads.
#pragma once

#include "engine/records/ChainSettings.h"

#include <array>
#include <cstdint>

namespace sk {

class SpectralCleanup {
public:
    void prepare(double rate, int channels);
    void reset();
    // Derives whether the unit has work from the settings block.
    void applySettings();

    std::int32_t latency() const noexcept { return fftSize; }

    double sampleRate = 48000.0;
    std::int32_t fftSize = 2048;
    std::int32_t hop = 512;
    std::int32_t channels = 2;

    // Settings block, filled by the owner.
    std::uint8_t enabled = 0;
    ChainSettings settings;
    std::int32_t on = 1;
    std::array<float, 4> amounts{1.0f, 1.0f, 1.0f, 1.0f}; // resonance, noise, room, breath

    std::uint8_t engaged = 0;
};

} // namespace sk
