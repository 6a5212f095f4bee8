// What one engine instance publishes for the other instances in the process.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sk::master {

struct Entry {
    static constexpr std::size_t kFeedLength = 163840;
    static constexpr std::size_t kLevelDataBytes = 4132;

    std::uint8_t role = 0;
    std::uint8_t flagA = 0;
    std::uint8_t flagB = 0;
    float targetLoudness = -14.0f;
    std::array<float, 12> published{};
    // [2] is cleared with the master result and marks the preferred peer; [1] says the
    // song analysis is valid and travels with song measurements.
    std::array<std::uint8_t, 3> resultFlags{};
    // 1 = this instance takes part in the instance link (set by the feed's producer).
    std::uint8_t linkByte = 0;
    std::array<float, 2> levelsDb{-70.0f, -70.0f};
    std::vector<float> feed = std::vector<float>(kFeedLength, 0.0f);
    // The feed ring's samples, the write counter and the start marker are shared with
    // readers in other instances: access them through std::atomic_ref.
    std::int64_t writeCounter = 0;
    std::int64_t startMarker = -1;
    std::array<std::uint8_t, kLevelDataBytes> levelData{};
    std::int32_t decimationSteps = 2;
    double feedRate = 12000.0;
    double sourceRate = 48000.0;
};

} // namespace sk::master
