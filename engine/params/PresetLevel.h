// One matched preset level: the gain that brings a preset chain to the learned
// level for one style, reference switch and preset pair.
#pragma once

#include <cstdint>

namespace sk {

struct PresetLevel {
    std::int32_t style = 0;
    std::int32_t referenceSwitch = 0;
    std::int32_t vocalPreset = 0;
    std::int32_t fxPreset = 0;
    std::uint32_t settingsHash = 0;
    float gainDb = 0.0f; // -24..24

    bool operator==(const PresetLevel&) const = default;
};

} // namespace sk
