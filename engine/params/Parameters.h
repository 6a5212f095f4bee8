// The 430 host parameters: their descriptions and the value rules shared by the
// engine object and the user interface.
#pragma once

#include "engine/params/EqOverrides.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace DISTRHO {
struct Parameter;
}

namespace sk {

inline constexpr std::uint32_t kParameterCount = 430;

// Default value of a parameter (0 for an index out of range).
float parameterDefault(std::uint32_t index) noexcept;

// NaN becomes the default, then the value is clamped to the range and whole-numbered
// parameters are rounded half away from zero. Index out of range gives 0.
float clampParameterValue(std::uint32_t index, float value) noexcept;

// Writes the parameter's symbol, truncated to size bytes with a terminating zero.
void parameterSymbol(std::uint32_t index, char* buffer, std::size_t size) noexcept;

// Fills the framework's description of a parameter; an index out of range is left alone.
void describeParameter(std::uint32_t index, DISTRHO::Parameter& parameter);

// The labels of a parameter's values (value i shows label i): 0 when the parameter has
// none. "Preset" and "FX Preset" have 301 each, more than the framework can carry, so
// the host sees them as plain integers and the interface reads the labels here.
std::uint32_t parameterEnumerationCount(std::uint32_t index) noexcept;
// Null when the parameter has no label for that value.
const char* parameterEnumerationLabel(std::uint32_t index, std::uint32_t value) noexcept;

// The EQ block (parameters 17-58) of the engine's kParameterCount atomic values.
EqOverrides readEqOverrides(const std::atomic<float>* values) noexcept;

} // namespace sk
