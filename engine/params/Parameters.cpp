/*
 * Answers every per-parameter question the host asks over one flat index space: range, default,
 * clamping, symbol, enumeration labels and the full DISTRHO description. Each query first sorts
 * the index with blockOf into the main knobs, the EQ block, the extra switches or the SUITE table.
 * It then reads a ParameterRow, composes the EQ values from the band and kind tables, or reads a
 * ParamSpec. Indices at or above kParameterCount yield zero, an empty symbol or no change.
 * readEqOverrides uses the same band layout to collect live EQ values.
 */
#include "engine/params/Parameters.h"

#include "engine/params/ParameterTables.h"
#include "engine/params/PresetTables.h"
#include "engine/params/ParamSpecs.h"

#include "DistrhoPlugin.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace sk {

namespace {

constexpr std::array<const char*, 2> kTargetNames = {"Style reference", "Captured reference"};
constexpr std::array<const char*, 3> kEqOnNames = {"Auto", "On", "Off"};
constexpr std::array<const char*, 5> kEqTypeNames = {"Auto", "Bell", "Low Shelf", "High Shelf", "Notch"};
// Replaces kEqTypeNames for kind 1 of the cut bands; both hold five labels, so one count serves
// either.
constexpr std::array<const char*, 5> kEqSlopeNames = {
    "Auto", "12 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct"};
constexpr std::array<const char*, 2> kEqDynamicsNames = {"Auto", "Off"};

// EQ ranges by kind (kind 5, the dynamics switch, runs 0-1).
constexpr std::array<float, 6> kEqMinimum = {0.0f, 0.0f, -4.0f, -24.0f, -3.0f, 0.0f};
// Indexed by EQ kind; the on switch runs 0-2 and the type or slope 0-4, one value per label.
constexpr std::array<float, 6> kEqMaximum = {2.0f, 4.0f, 4.0f, 24.0f, 3.0f, 1.0f};
constexpr std::array<const char*, 6> kEqUnits = {"", "", "oct", "dB", "oct", ""};

enum class Block { Main, Eq, Extra, Suite };

// Splits at 17, 59 and 62; for example, index 60 falls in Extra.
constexpr Block blockOf(std::uint32_t index) noexcept
{
    if (index < kFirstEqParameter)
        return Block::Main;
    if (index < kFirstExtraParameter)
        return Block::Eq;
    if (index < kFirstSuiteParameter)
        return Block::Extra;
    return Block::Suite;
}

const ParameterRow& rowOf(std::uint32_t index) noexcept
{
    // Valid only for Main or Extra indices: index 60 reads kExtraParams[1], the EQ On row.
    return index < kFirstEqParameter ? kMainParams[index]
                                     : kExtraParams[index - kFirstExtraParameter];
}

const suite::ParamSpec& specOf(std::uint32_t index) noexcept
{
    // Row r of the SUITE table is host parameter 62 + r.
    return suite::kParamSpecs[index - kFirstSuiteParameter];
}

bool isCutBand(int band) noexcept { return band == 0 || band == 7; }

// The cut bands call their kind 1 a slope.
const char* eqKindWord(const EqSlot& slot) noexcept
{
    return slot.kind == 1 && isCutBand(slot.band) ? "Slope" : kEqKindNames[static_cast<std::size_t>(slot.kind)];
}

struct Range {
    float minimum;
    float maximum;
    bool wholeNumbered;
};

Range rangeOf(std::uint32_t index) noexcept
{
    switch (blockOf(index)) {
    case Block::Main:
    case Block::Extra: {
        const ParameterRow& row = rowOf(index);
        return {row.minimum, row.maximum, row.integer == 1};
    }
    case Block::Eq: {
        const auto kind = static_cast<std::size_t>(eqSlotOf(index).kind);
        // The on, type-or-slope and dynamics kinds are whole-numbered; the three adjust kinds stay
        // continuous.
        return {kEqMinimum[kind], kEqMaximum[kind], kind == 0 || kind == 1 || kind == 5};
    }
    case Block::Suite:
        break;
    }
    const suite::ParamSpec& spec = specOf(index);
    return {spec.minimum, spec.maximum, spec.wholeNumbered()};
}

std::int32_t wholeNumber(float value) noexcept
{
    // Rounds half away from zero, so a stored 2.5 selects label 3 rather than truncating to 2.
    return static_cast<std::int32_t>(std::lround(value));
}

} // namespace

float parameterDefault(std::uint32_t index) noexcept
{
    if (index >= kParameterCount)
        return 0.0f;
    switch (blockOf(index)) {
    case Block::Main:
    case Block::Extra:
        return rowOf(index).defaultValue;
    case Block::Eq:
        // Every EQ kind defaults to 0: the first label (Auto) for the switches, and no shift for
        // the adjustments.
        return 0.0f;
    case Block::Suite:
        break;
    }
    return specOf(index).defaultValue;
}

float clampParameterValue(std::uint32_t index, float value) noexcept
{
    if (index >= kParameterCount)
        return 0.0f;
    // A NaN would fail both comparisons below and pass through unclamped, so it becomes the
    // default first.
    if (std::isnan(value))
        value = parameterDefault(index);
    const Range range = rangeOf(index);
    if (value > range.maximum)
        value = range.maximum;
    if (value < range.minimum)
        value = range.minimum;
    // Example: Style at 3.6 becomes 4; a -0.0 input is not below a 0 minimum, so it rounds to -0.0
    // before the addition.
    if (range.wholeNumbered)
        value = std::round(value) + 0.0f; // no negative zero in saved texts
    return value;
}

void parameterSymbol(std::uint32_t index, char* buffer, std::size_t size) noexcept
{
    if (buffer == nullptr || size == 0)
        return;
    // A one-byte buffer holds only the terminator, so it is left empty like an unknown index.
    if (index >= kParameterCount || size < 2) {
        buffer[0] = '\0';
        return;
    }
    switch (blockOf(index)) {
    case Block::Main:
    case Block::Extra:
        std::snprintf(buffer, size, "%s", rowOf(index).symbol);
        return;
    case Block::Eq: {
        const EqSlot slot = eqSlotOf(index);
        // Example: index 30 is band 2 kind 4 and becomes eq3_q; snprintf truncates to fit size.
        std::snprintf(buffer, size, "eq%d_%s", slot.band + 1,
                      kEqKindSymbols[static_cast<std::size_t>(slot.kind)]);
        return;
    }
    case Block::Suite:
        break;
    }
    std::snprintf(buffer, size, "%s", specOf(index).symbol);
}

std::uint32_t parameterEnumerationCount(std::uint32_t index) noexcept
{
    if (index >= kParameterCount)
        return 0;
    // These five parameters take their labels from dedicated lists before the block checks.
    switch (index) {
    case kParamStyle:
        return kVocalStyleNames.size();
    case kParamTarget:
        return kTargetNames.size();
    case kParamDelayTime:
        return kDelayTimeNames.size();
    case kParamPreset:
        return kVocalPresetCount + 1;
    case kParamFxPreset:
        return kFxPresetCount + 1;
    default:
        break;
    }
    switch (blockOf(index)) {
    case Block::Eq:
        // EQ kinds 2-4 are continuous adjustments with no labels.
        switch (eqSlotOf(index).kind) {
        case 0:
            return kEqOnNames.size();
        case 1:
            return kEqTypeNames.size();
        case 5:
            return kEqDynamicsNames.size();
        default:
            return 0;
        }
    case Block::Suite: {
        const suite::ParamSpec& spec = specOf(index);
        // SUITE rows carry labels only when their kind is kEnumeration.
        return spec.kind == suite::ParamSpec::kEnumeration
                   ? static_cast<std::uint32_t>(spec.enumerationCount())
                   : 0;
    }
    default:
        return 0;
    }
}

const char* parameterEnumerationLabel(std::uint32_t index, std::uint32_t value) noexcept
{
    // The count check also rejects unknown indices and unlabelled parameters, so every lookup
    // below stays in range.
    if (value >= parameterEnumerationCount(index))
        return nullptr;
    switch (index) {
    case kParamStyle:
        return kVocalStyleNames[value];
    case kParamTarget:
        return kTargetNames[value];
    case kParamDelayTime:
        return kDelayTimeNames[value];
    case kParamPreset:
        return vocalPresetLabel(static_cast<int>(value));
    case kParamFxPreset:
        return fxPresetLabel(static_cast<int>(value));
    default:
        break;
    }
    if (blockOf(index) == Block::Eq) {
        const EqSlot slot = eqSlotOf(index);
        if (slot.kind == 0)
            return kEqOnNames[value];
        if (slot.kind == 5)
            return kEqDynamicsNames[value];
        // Only kind 1 reaches here, since kinds 2-4 have a count of 0.
        return isCutBand(slot.band) ? kEqSlopeNames[value] : kEqTypeNames[value];
    }
    // Only SUITE enumerations reach here, because the remaining main and extra parameters count 0
    // labels.
    return specOf(index).enumerationNames[value];
}

void describeParameter(std::uint32_t index, DISTRHO::Parameter& parameter)
{
    using namespace DISTRHO;
    if (index >= kParameterCount)
        return;
    // Bypass takes the framework's bypass designation and skips the rest of the description.
    if (index == kParamBypass) {
        parameter.initDesignation(kParameterDesignationBypass);
        return;
    }

    char symbol[64];
    parameterSymbol(index, symbol, sizeof symbol);
    parameter.symbol = symbol;
    parameter.ranges.def = parameterDefault(index);
    const Range range = rangeOf(index);
    parameter.ranges.min = range.minimum;
    parameter.ranges.max = range.maximum;

    switch (blockOf(index)) {
    case Block::Eq: {
        const EqSlot slot = eqSlotOf(index);
        const auto kind = static_cast<std::size_t>(slot.kind);
        char text[64];
        // Example: index 30 is named EQ 3 Body Q Adjust with short name EQ3 Q Adjust, and index 18
        // is EQ 1 Low Cut Slope.
        std::snprintf(text, sizeof text, "EQ %d %s %s", slot.band + 1,
                      kEqBandNames[static_cast<std::size_t>(slot.band)], eqKindWord(slot));
        parameter.name = text;
        std::snprintf(text, sizeof text, "EQ%d %s", slot.band + 1, eqKindWord(slot));
        parameter.shortName = text;
        parameter.unit = kEqUnits[kind];
        parameter.hints = kParameterIsAutomatable | (range.wholeNumbered ? kParameterIsInteger : 0u);
        break;
    }
    case Block::Main:
    case Block::Extra: {
        const ParameterRow& row = rowOf(index);
        parameter.name = row.name;
        parameter.shortName = row.shortName;
        parameter.unit = row.unit;
        std::uint32_t hints = row.integer == 1 ? kParameterIsInteger : 0u;
        // A/B Original is kept out of automation but is still flagged boolean, along with Notches,
        // EQ On and FX Rack On.
        if (index != kParamCompare)
            hints |= kParameterIsAutomatable;
        if (index == kParamCompare || index == kParamNotches || index == kParamEqOn
            || index == kParamFxRackOn)
            hints |= kParameterIsBoolean;
        parameter.hints = hints;
        break;
    }
    case Block::Suite: {
        const suite::ParamSpec& spec = specOf(index);
        parameter.name = spec.name;
        parameter.shortName = spec.shortName;
        parameter.unit = spec.unit;
        std::uint32_t hints = spec.automatable == 1 ? kParameterIsAutomatable : 0u;
        if (spec.wholeNumbered())
            hints |= kParameterIsInteger;
        if (spec.kind == suite::ParamSpec::kToggle)
            hints |= kParameterIsBoolean;
        parameter.hints = hints;
        break;
    }
    }

    // The framework counts labels in 8 bits; longer lists stay with the interface.
    const std::uint32_t count = parameterEnumerationCount(index);
    if (count == 0 || count > 255)
        return;
    auto* values = new ParameterEnumerationValue[count];
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each label's value is its position, so a stored value i selects label i.
        values[i].value = static_cast<float>(i);
        values[i].label = parameterEnumerationLabel(index, i);
    }
    parameter.enumValues.count = static_cast<std::uint8_t>(count);
    parameter.enumValues.restrictedMode = true;
    // Any array left from an earlier call is released before the new one is stored, so describing
    // a parameter twice does not leak it.
    delete[] parameter.enumValues.values;
    parameter.enumValues.values = values;
}

EqOverrides readEqOverrides(const std::atomic<float>* values) noexcept
{
    EqOverrides out{};
    for (std::size_t band = 0; band < kEqBandCount; ++band) {
        const std::uint32_t first = kEqBandFirstParameter[band];
        // The values array is indexed by host parameter, so each read is the band's first index
        // plus the kind.
        const auto read = [&](int kind) {
            return values[first + static_cast<std::uint32_t>(kind)].load(std::memory_order_relaxed);
        };
        out.on[band] = wholeNumber(read(0));
        out.typeOrSlope[band] = wholeNumber(read(1));
        out.freqAdjust[band] = read(2);
        // Cut bands have only three kinds; their gain, Q and dynamics fields keep the zeros from
        // out{}.
        if (isCutBand(static_cast<int>(band)))
            continue;
        out.gainAdjust[band] = read(3);
        out.qAdjust[band] = read(4);
        out.dynamics[band] = wholeNumber(read(5));
    }
    return out;
}

} // namespace sk
