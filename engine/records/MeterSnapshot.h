// The meter values the window reads, and clears, every frame through the direct pointer.
#pragma once

#include <array>
#include <cstdint>

namespace sk {

struct MeterSnapshot {
    std::array<std::uint32_t, 23> words{};
    std::array<std::uint8_t, 2> flags{};
};

} // namespace sk
