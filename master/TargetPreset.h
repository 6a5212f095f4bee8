// The MASTER loudness targets, indexed by the target choice.
#pragma once

namespace sk::master {

struct TargetPreset {
    const char* name;
    const char* description;
    float loudnessLufs;
    float ceilingDbtp;
};

inline constexpr int kTargetPresetCount = 6;
// The choice whose loudness and ceiling come from the preferences instead.
inline constexpr int kCustomTargetChoice = 4;

inline constexpr TargetPreset kTargetPresets[kTargetPresetCount] = {
    {"Streaming", "-14 LUFS, -1 dBTP: Spotify, YouTube, Tidal, Amazon, Deezer", -14.0f, -1.0f},
    {"Apple Music", "-16 LUFS, -1 dBTP: Apple Music Sound Check", -16.0f, -1.0f},
    {"Loud", "-9 LUFS, -1 dBTP: a hot release master; the services turn it down", -9.0f, -1.0f},
    {"Club", "-7 LUFS, -0.3 dBTP: for the DJ and the car, nothing left on the table", -7.0f, -0.3f},
    {"Custom", "your own loudness and ceiling", -14.0f, -1.0f},
    {"Spotify Loud", "-11 LUFS, -2 dBTP: Spotify's Loud setting (its -2 dBTP rule)", -11.0f, -2.0f},
};

} // namespace sk::master
