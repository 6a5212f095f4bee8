// The MASTER loudness targets, indexed by the target choice.
#pragma once

namespace sk::master {

struct TargetPreset {
    const char* name;
    float loudnessLufs;
    float ceilingDbtp;
};

inline constexpr int kTargetPresetCount = 6;
// The choice whose loudness comes from the custom-target parameter instead.
inline constexpr int kCustomTargetChoice = 4;

inline constexpr TargetPreset kTargetPresets[kTargetPresetCount] = {
    {"Streaming", -14.0f, -1.0f}, {"Apple Music", -16.0f, -1.0f}, {"Loud", -9.0f, -1.0f},
    {"Club", -7.0f, -0.3f},       {"Custom", -14.0f, -1.0f},      {"Spotify Loud", -11.0f, -2.0f},
};

} // namespace sk::master
