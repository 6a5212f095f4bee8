// One row of the engine's own parameter tables (the main knobs and the extra switches).
#pragma once

#include <cstdint>

namespace sk {

struct ParameterRow {
    const char* name;
    const char* shortName;
    const char* symbol;
    const char* unit; // "" when none
    float defaultValue;
    float minimum;
    float maximum;
    std::uint8_t integer; // 1: snapped to whole numbers and announced as an integer
    std::uint8_t spare[3];
};

} // namespace sk
