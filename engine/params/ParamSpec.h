// One row of the SUITE descriptor table: what the host, the rack and the user
// interface know of one of the rack's parameters.
#pragma once

#include <cstdint>

namespace sk::suite {

struct ParamSpec {
    enum Kind : std::uint8_t {
        kContinuous = 0,
        kInteger = 1,
        kToggle = 2,
        kEnumeration = 3,
        kStepMask = 4, // a 16-step pattern held as a whole number 0-65535
    };

    const char* name;
    const char* shortName;
    const char* symbol;
    const char* label; // what the user interface writes on the control
    const char* unit;
    float defaultValue;
    float minimum;
    float maximum;
    std::uint8_t kind;
    std::uint8_t logarithmic; // for the user interface only; the host is not told
    std::uint8_t automatable;
    std::uint8_t spare;
    // maximum - minimum + 1 labels, or null.
    const char* const* enumerationNames;

    // Every kind but continuous holds whole numbers.
    constexpr bool wholeNumbered() const noexcept { return kind != kContinuous; }

    constexpr int enumerationCount() const noexcept
    {
        if (enumerationNames == nullptr)
            return 0;
        const float span = maximum - minimum;
        return static_cast<int>(span + 0.5f) + 1;
    }
};

} // namespace sk::suite
