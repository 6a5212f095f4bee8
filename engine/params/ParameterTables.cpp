/*
 * Defines the constant rows and label lists behind host parameters 0-61, and splits an EQ index
 * into its band and kind. The EQ block has no rows of its own. Parameters.cpp builds each EQ name
 * and symbol from the band and kind lists, using the band start table and eqSlotOf to locate the
 * index.
 */
#include "engine/params/ParameterTables.h"

namespace sk {

// Columns: name, short name, symbol, unit, default, minimum, maximum, integer.
constexpr std::array<ParameterRow, 17> kMainParams = {{
    {"Bypass", "Bypass", "bypass", "", 0.0f, 0.0f, 1.0f, 1, {}},
    {"Style", "Style", "style", "", 0.0f, 0.0f, 4.0f, 1, {}},
    {"Target", "Target", "target", "", 0.0f, 0.0f, 1.0f, 1, {}},
    {"Tone Match", "Tone", "tone", "%", 100.0f, 0.0f, 150.0f, 0, {}},
    {"Compression", "Comp", "comp", "%", 100.0f, 0.0f, 200.0f, 0, {}},
    {"De-ess", "De-ess", "deess", "%", 100.0f, 0.0f, 200.0f, 0, {}},
    {"Air", "Air", "air", "dB", 0.0f, -6.0f, 6.0f, 0, {}},
    {"Warmth", "Warmth", "warmth", "%", 100.0f, 0.0f, 200.0f, 0, {}},
    {"Cleanup", "Cleanup", "cleanup", "%", 100.0f, 0.0f, 150.0f, 0, {}},
    {"Rider", "Rider", "rider", "%", 100.0f, 0.0f, 150.0f, 0, {}},
    {"Reverb", "Reverb", "reverb", "%", 0.0f, 0.0f, 200.0f, 0, {}},
    {"Delay", "Delay", "delay", "%", 0.0f, 0.0f, 200.0f, 0, {}},
    {"Delay Time", "D.Time", "delaytime", "", 0.0f, 0.0f, 8.0f, 1, {}},
    {"Output", "Output", "output", "dB", 0.0f, -12.0f, 12.0f, 0, {}},
    {"A/B Original", "A/B", "compare", "", 0.0f, 0.0f, 1.0f, 1, {}},
    {"Preset", "Preset", "preset", "", 0.0f, 0.0f, 300.0f, 1, {}},
    {"Ring Notches", "Notches", "notches", "", 1.0f, 0.0f, 1.0f, 1, {}},
}};

// Row r holds host parameter 59 + r, so lookups subtract kFirstExtraParameter.
constexpr std::array<ParameterRow, 3> kExtraParams = {{
    {"FX Preset", "FX Prst", "fxpreset", "", 0.0f, 0.0f, 300.0f, 1, {}},
    {"EQ On", "EQ On", "eq_on", "", 1.0f, 0.0f, 1.0f, 1, {}},
    {"FX Rack On", "FX On", "fx_on", "", 1.0f, 0.0f, 1.0f, 1, {}},
}};

constexpr std::array<const char*, kEqBandCount> kEqBandNames = {
    "Low Cut", "Low", "Body", "Mud", "Box", "Presence", "Air", "High Cut"};
constexpr std::array<const char*, kEqKindCount> kEqKindNames = {
    "On", "Type", "Freq Adjust", "Gain Adjust", "Q Adjust", "Dynamics"};
constexpr std::array<const char*, kEqKindCount> kEqKindSymbols = {
    "on", "type", "freq", "gain", "q", "dyn"};
// Cut bands 1 and 8 take three indices each (17-19, 56-58) and the six middle bands six each.
constexpr std::array<std::uint32_t, kEqBandCount> kEqBandFirstParameter = {
    17, 20, 26, 32, 38, 44, 50, 56};

constexpr std::array<const char*, 5> kVocalStyleNames = {
    "Hip-Hop / Rap", "Pop / R&B", "Rock / Worship / Country", "Acoustic / Singer-Songwriter",
    "Spoken Word / Podcast"};
// Nine names cover Delay Time's range 0-8, as the five style names cover Style 0-4.
constexpr std::array<const char*, 9> kDelayTimeNames = {
    "Auto", "Slap", "1/8", "1/8 dotted", "1/4", "1/4 dotted", "1/2", "1/16", "1/8 triplet"};

static_assert(kEqBandFirstParameter[0] == kFirstEqParameter);
// Ties the band starts to the block boundaries, so moving a band without updating
// kFirstEqParameter or kFirstExtraParameter fails to compile.
static_assert(kEqBandFirstParameter[7] + 3 == kFirstExtraParameter);

EqSlot eqSlotOf(std::uint32_t index) noexcept
{
    // Scans down from the last band to the first whose start is not above index. Example: index 30
    // passes 56, 50, 44, 38 and 32, then stops at band 2 (start 26), giving kind 4.
    int band = static_cast<int>(kEqBandCount) - 1;
    while (band > 0 && index < kEqBandFirstParameter[static_cast<std::size_t>(band)])
        --band;
    return {band, static_cast<int>(index - kEqBandFirstParameter[static_cast<std::size_t>(band)])};
}

} // namespace sk
