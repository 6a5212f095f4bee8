// What the master listen learned about the vocal instances in the mix.
#pragma once

#include <cstdint>

namespace sk::master {

struct MasterOutcome {
    std::int32_t linked = 0;        // flag: at least one vocal instance was heard
    std::int32_t instanceCount = 0; // 0..99
    float loudestLufs = -70.0f;     // the loudest vocal at its insert, -70..10
    std::int32_t matched = 0;       // flag: the vocal's level inside the mix was found
    float medianOffsetLu = 0.0f;    // median level offset of the matched instance, -60..60
    float vocalVsMixLu = 0.0f;      // -60..60; negative: under the mix

    bool operator==(const MasterOutcome&) const = default;
};

} // namespace sk::master
