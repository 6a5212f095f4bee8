// What a take taught about the voice: 112 floats. Floats 8-59 are tone levels in dB and
// floats 60-111 band weights at the 52 frequencies 50 x 2^(k/6) Hz. The take analyser
// fills it; the state key "model" carries it.
#pragma once

#include <array>
#include <cstddef>

namespace sk {

struct VoiceModel {
    static constexpr std::size_t kCount = 112;
    static constexpr std::size_t kPoints = 52;
    static constexpr std::size_t kToneLevels = 8;
    static constexpr std::size_t kWeights = 60;

    std::array<float, kCount> values{};

    float& operator[](std::size_t i) noexcept { return values[i]; }
    float operator[](std::size_t i) const noexcept { return values[i]; }
};

} // namespace sk
