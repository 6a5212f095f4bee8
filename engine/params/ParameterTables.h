// The constant tables behind the host parameters 0-61: the main knobs, the extra
// switches and the pieces the EQ block is composed from.
#pragma once

#include "engine/params/ParameterRow.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace sk {

inline constexpr std::uint32_t kFirstEqParameter = 17;
inline constexpr std::uint32_t kFirstExtraParameter = 59;
inline constexpr std::uint32_t kFirstSuiteParameter = 62;
inline constexpr std::size_t kEqBandCount = 8;
inline constexpr std::size_t kEqKindCount = 6;

// Host indices of the parameters the engine addresses by name.
inline constexpr std::uint32_t kParamBypass = 0;
inline constexpr std::uint32_t kParamStyle = 1;
inline constexpr std::uint32_t kParamTarget = 2;
inline constexpr std::uint32_t kParamDelayTime = 12;
inline constexpr std::uint32_t kParamCompare = 14;
inline constexpr std::uint32_t kParamPreset = 15;
inline constexpr std::uint32_t kParamNotches = 16;
inline constexpr std::uint32_t kParamFxPreset = 59;
inline constexpr std::uint32_t kParamEqOn = 60;
inline constexpr std::uint32_t kParamFxRackOn = 61;

extern const std::array<ParameterRow, 17> kMainParams;  // parameters 0-16
extern const std::array<ParameterRow, 3> kExtraParams;  // parameters 59-61

extern const std::array<const char*, kEqBandCount> kEqBandNames;
extern const std::array<const char*, kEqKindCount> kEqKindNames;
extern const std::array<const char*, kEqKindCount> kEqKindSymbols;
// First host index of each EQ band: the cut bands 1 and 8 have kinds 0-2, the others 0-5.
extern const std::array<std::uint32_t, kEqBandCount> kEqBandFirstParameter;

extern const std::array<const char*, 5> kVocalStyleNames;
extern const std::array<const char*, 9> kDelayTimeNames;

// Where an EQ parameter sits: band 0-7 and kind 0-5.
struct EqSlot {
    int band;
    int kind;
};
// Index must lie in 17-58.
EqSlot eqSlotOf(std::uint32_t index) noexcept;

} // namespace sk
