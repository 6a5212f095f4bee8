// What the master listen learned about the vocal instances in the mix.
#pragma once

#include <cstdint>

namespace sk::master {

struct MasterOutcome {
    std::int32_t vocalsHeard = 0;       // flag
    std::int32_t vocalCount = 0;        // 0..99
    float loudestVocalLufs = -70.0f;    // at its insert, -70..10
    std::int32_t placeMeasured = 0;     // flag
    float levelDifference = 0.0f;       // LU, -60..60
    float vocalAgainstMix = 0.0f;       // LU, -60..60; negative: under the mix

    bool operator==(const MasterOutcome&) const = default;
};

} // namespace sk::master
