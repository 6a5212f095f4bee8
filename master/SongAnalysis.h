// What a song is like, as one listen measured it: 303 floats. Float 0 is the valid
// flag (valid above 0.5). The record travels through the host state and between the
// mastering steps as a raw block.
#pragma once

#include <array>
#include <cstddef>

namespace sk::master {

struct SongAnalysis {
    static constexpr std::size_t kCount = 303;
    static constexpr std::size_t kBandDeviations = 79; // 31 tonal-balance deviations
    static constexpr std::size_t kRegions = 9;

    std::array<float, kCount> values;

    SongAnalysis() noexcept { writeDefaults(values.data()); }

    static void writeDefaults(float* record) noexcept;
    // Limits every float to its range and replaces values it cannot use, in place.
    static void sanitize(float* record) noexcept;

    bool isValid() const noexcept { return values[0] > 0.5f; }
    float* data() noexcept { return values.data(); }
    const float* data() const noexcept { return values.data(); }
    float& operator[](std::size_t i) noexcept { return values[i]; }
    float operator[](std::size_t i) const noexcept { return values[i]; }
};

static_assert(sizeof(SongAnalysis) == SongAnalysis::kCount * sizeof(float));

// Weighted mean tonal-balance deviation in dB of tone region 0..8 (clamped), 0 when no
// band falls in the region.
float regionLevel(const SongAnalysis& analysis, int region) noexcept;

} // namespace sk::master
