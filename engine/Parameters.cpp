/*
 * Describes every index below kParameterCount as an automatable 0..1 value that defaults to 0. The
 * text "param<index>" serves as its name, short name and symbol. clampParameterValue sends an
 * out-of-range index to 0 and NaN to the default, and clamps the rest to 0..1.
 */
#include "engine/Parameters.h"

#include "DistrhoPlugin.hpp"

#include <cmath>
#include <cstdio>

// Interim descriptions: every parameter is a continuous 0..1 value named by its index
// until the descriptor tables are in place.
namespace sk {

float parameterDefault(std::uint32_t) noexcept { return 0.0f; }

float clampParameterValue(std::uint32_t index, float value) noexcept
{
    if (index >= kParameterCount)
        return 0.0f;
    if (std::isnan(value))
        return parameterDefault(index);
    return value > 1.0f ? 1.0f : (value < 0.0f ? 0.0f : value);
}

void parameterSymbol(std::uint32_t index, char* buffer, std::size_t size) noexcept
{
    if (buffer == nullptr || size == 0)
        return;
    // Below two bytes nothing but the terminator fits; otherwise snprintf cuts the text to size-1
    // characters.
    if (index >= kParameterCount || size < 2) {
        buffer[0] = '\0';
        return;
    }
    std::snprintf(buffer, size, "param%u", static_cast<unsigned>(index));
}

void describeParameter(std::uint32_t index, DISTRHO::Parameter& parameter)
{
    if (index >= kParameterCount)
        return;
    // 32 bytes hold "param", any 32-bit index and the terminator.
    char symbol[32];
    parameterSymbol(index, symbol, sizeof symbol);
    parameter.hints = DISTRHO::kParameterIsAutomatable;
    parameter.name = symbol;
    parameter.shortName = symbol;
    parameter.symbol = symbol;
    parameter.ranges.def = parameterDefault(index);
    parameter.ranges.min = 0.0f;
    parameter.ranges.max = 1.0f;
}

} // namespace sk
