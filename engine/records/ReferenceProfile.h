// A captured reference vocal as 54 floats: its tone on the 24 third-octave centres
// 100 Hz..20 kHz with a flag per centre saying whether that tone was measured there,
// and four figures of its dynamics, sibilance and pitch. It travels whole in the host
// state key "reference".
#pragma once

#include <array>
#include <cstddef>

namespace sk {

struct ReferenceProfile {
    static constexpr std::size_t kCount = 54;
    static constexpr std::size_t kCaptured = 0;   // valid when above 0.5
    static constexpr std::size_t kToneLevels = 1; // 24 levels, dB; -60 outside the analysed range
    static constexpr std::size_t kInRange = 25;   // 24 flags, 1.0 where the level is meaningful
    static constexpr std::size_t kSpread = 49;    // dB
    static constexpr std::size_t kSibilanceExcess = 50; // dB
    static constexpr std::size_t kMedianF0 = 51;  // Hz
    static constexpr std::size_t kCrest = 52;     // dB
    static constexpr std::size_t kVoiceSeconds = 53;

    std::array<float, kCount> values{};

    ReferenceProfile() noexcept
    {
        values[kSpread] = 4.5f;
        values[kSibilanceExcess] = 13.0f;
        values[kMedianF0] = 150.0f;
        values[kCrest] = 9.0f;
    }

    bool isValid() const noexcept { return values[kCaptured] > 0.5f; }

    float& operator[](std::size_t i) noexcept { return values[i]; }
    float operator[](std::size_t i) const noexcept { return values[i]; }
};

} // namespace sk
