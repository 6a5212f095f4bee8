// The named presets chosen by the parameters "Preset" and "FX Preset": value 0 is
// none, value n selects row n - 1.
#pragma once

#include "engine/params/FxPreset.h"
#include "engine/params/VocalPreset.h"

#include <array>
#include <cstddef>

namespace sk {

inline constexpr std::size_t kVocalPresetCount = 300;
inline constexpr std::size_t kFxPresetCount = 300;

extern const std::array<VocalPreset, kVocalPresetCount> kVocalPresets;
extern const std::array<FxPreset, kFxPresetCount> kFxPresets;

extern const std::array<const char*, 3> kVocalPresetCategories;
extern const std::array<const char*, 6> kFxPresetCategories;

// The label a parameter value shows: "None" for 0, else the category word, ": " and
// the row's name. Null outside 0-300.
const char* vocalPresetLabel(int value) noexcept;
const char* fxPresetLabel(int value) noexcept;

} // namespace sk
