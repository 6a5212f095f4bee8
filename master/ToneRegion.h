// The nine tone regions that the song analysis, the master decisions and the mix
// report name. A frequency f belongs to a region when low <= f < high. "presence"
// and "harsh" share their limits: the decisions read the same band deviations
// under two names.
#pragma once

#include <array>
#include <cstddef>

namespace sk::master {

struct ToneRegion {
    const char* name;
    float lowHz;
    float highHz;
};

inline constexpr std::size_t kToneRegionCount = 9;

inline constexpr std::array<ToneRegion, kToneRegionCount> kToneRegions = {{
    {"sub", 20.0f, 60.0f},
    {"lows", 60.0f, 150.0f},
    {"mud", 150.0f, 400.0f},
    {"box", 400.0f, 800.0f},
    {"mids", 800.0f, 2500.0f},
    {"presence", 2500.0f, 5000.0f},
    {"harsh", 2500.0f, 5000.0f},
    {"sibilance", 5000.0f, 9000.0f},
    {"air", 9000.0f, 20000.0f},
}};

} // namespace sk::master
