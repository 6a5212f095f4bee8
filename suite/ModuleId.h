// The ids of the rack's modules as the order rows name them. The Gate and In The Mix
// have none: the Gate always runs first, In The Mix right before the room marker.
#pragma once

#include <array>
#include <cstdint>

namespace sk::suite {

enum class ModuleId : std::int32_t {
    None = 0,
    Hiss = 1,
    Mic = 2,
    Comp = 3,
    Smoother = 4,
    Softener = 5,
    Doubler = 6,
    Chorus = 7,
    Widener = 8,
    Room = 9, // the room marker: modules after it run after the host's space sends
    VocalFx = 10,
    Limiter = 11, // never in the order: the limiter always runs last
    Tune = 12,
    Multiband = 13,
    DeEss = 14,
    Leveler = 15,
    Saturate = 16,
    Balance = 17,
    Bottom = 18,
};

inline constexpr int kOrderLength = 17;
using ModuleOrder = std::array<ModuleId, kOrderLength>;

inline constexpr ModuleOrder kDefaultOrder = [] {
    constexpr std::int32_t ids[kOrderLength] = {1, 12, 15, 2, 14, 3, 13, 4, 17, 18, 5, 16, 6, 7, 8, 9, 10};
    ModuleOrder order{};
    for (int i = 0; i < kOrderLength; ++i)
        order[static_cast<std::size_t>(i)] = static_cast<ModuleId>(ids[i]);
    return order;
}();

} // namespace sk::suite
