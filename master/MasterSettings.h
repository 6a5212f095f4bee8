// The master chain built for a song: 94 floats. Float 0 is the valid flag (valid
// above 0.5), float 1 the target loudness in LUFS; floats 5-52 are the chain's eight
// EQ bands of six floats.
#pragma once

#include <array>
#include <cstddef>

namespace sk::master {

struct MasterSettings {
    static constexpr std::size_t kCount = 94;
    static constexpr std::size_t kTarget = 1;
    static constexpr std::size_t kBands = 5;

    std::array<float, kCount> values;

    MasterSettings() noexcept { writeDefaults(values.data()); }

    static void writeDefaults(float* record) noexcept;
    // Limits every float to its range and replaces values it cannot use, in place.
    static void sanitize(float* record) noexcept;

    bool isValid() const noexcept { return values[0] > 0.5f; }
    float* data() noexcept { return values.data(); }
    const float* data() const noexcept { return values.data(); }
    float& operator[](std::size_t i) noexcept { return values[i]; }
    float operator[](std::size_t i) const noexcept { return values[i]; }
};

static_assert(sizeof(MasterSettings) == MasterSettings::kCount * sizeof(float));

} // namespace sk::master
