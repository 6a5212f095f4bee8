// The host view of the 430 parameters, read through the framework exactly as a host
// reads it, against rows typed here from the parameter tables; and the value rules
// that the engine and the interface share.
#include "support/EngineHost.h"

#include "engine/params/ParameterTables.h"
#include "engine/params/Parameters.h"
#include "engine/params/ParamSpecs.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using DISTRHO::kParameterIsAutomatable;
using DISTRHO::kParameterIsBoolean;
using DISTRHO::kParameterIsInteger;
using sk::test::EngineHost;

constexpr uint32_t A = kParameterIsAutomatable;
constexpr uint32_t B = kParameterIsBoolean;
constexpr uint32_t I = kParameterIsInteger;

// One parameter as a host must see it, typed by hand and not read from the engine's tables, so a
// table change that alters the host view fails here; def, min and max are compared exactly, and
// hints must match as a whole bitmask, not as a subset.
struct HostRow {
    uint32_t index;
    const char* name;
    const char* shortName;
    const char* symbol;
    const char* unit;
    float def, min, max;
    uint32_t hints;
};

// Parameters 1-16 and 59-61 as a host must see them.
const HostRow kExpectedRows[] = {
    {1, "Style", "Style", "style", "", 0, 0, 4, A | I},
    {2, "Target", "Target", "target", "", 0, 0, 1, A | I},
    {3, "Tone Match", "Tone", "tone", "%", 100, 0, 150, A},
    {4, "Compression", "Comp", "comp", "%", 100, 0, 200, A},
    {5, "De-ess", "De-ess", "deess", "%", 100, 0, 200, A},
    {6, "Air", "Air", "air", "dB", 0, -6, 6, A},
    {7, "Warmth", "Warmth", "warmth", "%", 100, 0, 200, A},
    {8, "Cleanup", "Cleanup", "cleanup", "%", 100, 0, 150, A},
    {9, "Rider", "Rider", "rider", "%", 100, 0, 150, A},
    {10, "Reverb", "Reverb", "reverb", "%", 0, 0, 200, A},
    {11, "Delay", "Delay", "delay", "%", 0, 0, 200, A},
    {12, "Delay Time", "D.Time", "delaytime", "", 0, 0, 8, A | I},
    {13, "Output", "Output", "output", "dB", 0, -12, 12, A},
    {14, "A/B Original", "A/B", "compare", "", 0, 0, 1, B | I},
    {15, "Preset", "Preset", "preset", "", 0, 0, 300, A | I},
    {16, "Ring Notches", "Notches", "notches", "", 1, 0, 1, A | B | I},
    {59, "FX Preset", "FX Prst", "fxpreset", "", 0, 0, 300, A | I},
    {60, "EQ On", "EQ On", "eq_on", "", 1, 0, 1, A | B | I},
    {61, "FX Rack On", "FX On", "fx_on", "", 1, 0, 1, A | B | I},
};

// Returns a parameter's enumeration labels in order and checks the framework's rules for them on
// the way: entry i must carry the value i, so the labels map onto the integer steps 0, 1, 2 and so
// on. An empty vector means the host sees a plain number.
std::vector<std::string> hostLabels(const DISTRHO::PluginExporter& p, uint32_t index)
{
    const DISTRHO::ParameterEnumerationValues& e = p.getParameterEnumValues(index);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < e.count; ++i) {
        EXPECT_EQ(e.values[i].value, static_cast<float>(i)) << "parameter " << index;
        out.emplace_back(e.values[i].label.buffer());
    }
    // A nonempty list must also be restricted, so a host offers only the labelled values; a
    // parameter without labels has nothing to restrict.
    if (e.count > 0) {
        EXPECT_TRUE(e.restrictedMode) << "parameter " << index;
    }
    return out;
}

TEST(ParametersHostView, MainAndExtraRows)
{
    EngineHost host;
    const DISTRHO::PluginExporter& p = *host.exporter;
    // The later checks read indices up to 429, so a wrong count stops the test before those reads
    // go out of range.
    ASSERT_EQ(p.getParameterCount(), 430u);

    // Index 0 is the framework's bypass, with its own designation and symbol; the loop below
    // requires every listed row to carry no designation, so no other parameter is taken by a host
    // as bypass.
    EXPECT_EQ(p.getParameterDesignation(0), DISTRHO::kParameterDesignationBypass);
    EXPECT_STREQ(p.getParameterSymbol(0), "dpf_bypass");
    EXPECT_STREQ(p.getParameterName(0), "Bypass");
    EXPECT_EQ(p.getParameterHints(0), A | B | I);
    EXPECT_EQ(p.getParameterRanges(0).max, 1.0f);

    for (const HostRow& row : kExpectedRows) {
        SCOPED_TRACE(row.symbol);
        EXPECT_EQ(p.getParameterDesignation(row.index), DISTRHO::kParameterDesignationNull);
        EXPECT_STREQ(p.getParameterName(row.index), row.name);
        EXPECT_STREQ(p.getParameterShortName(row.index), row.shortName);
        EXPECT_STREQ(p.getParameterSymbol(row.index), row.symbol);
        EXPECT_STREQ(p.getParameterUnit(row.index), row.unit);
        EXPECT_EQ(p.getParameterRanges(row.index).def, row.def);
        EXPECT_EQ(p.getParameterRanges(row.index).min, row.min);
        EXPECT_EQ(p.getParameterRanges(row.index).max, row.max);
        EXPECT_EQ(p.getParameterHints(row.index), row.hints);
    }

    using L = std::vector<std::string>;
    // Labels are compared as whole ordered lists because position is the stored value: Style 0 is
    // the first label, and Delay Time 8 is the last of nine.
    EXPECT_EQ(hostLabels(p, 1), (L{"Hip-Hop / Rap", "Pop / R&B", "Rock / Worship / Country",
                                   "Acoustic / Singer-Songwriter", "Spoken Word / Podcast"}));
    EXPECT_EQ(hostLabels(p, 2), (L{"Style reference", "Captured reference"}));
    EXPECT_EQ(hostLabels(p, 12), (L{"Auto", "Slap", "1/8", "1/8 dotted", "1/4", "1/4 dotted",
                                    "1/2", "1/16", "1/8 triplet"}));
    // Continuous parameters and the toggles must announce no labels, so a host shows them as
    // numbers or switches.
    for (uint32_t plain : {3u, 13u, 14u, 16u, 60u, 61u})
        EXPECT_TRUE(hostLabels(p, plain).empty()) << plain;
    // 301 labels do not fit the framework's 8-bit count: plain integers there.
    EXPECT_TRUE(hostLabels(p, 15).empty());
    EXPECT_TRUE(hostLabels(p, 59).empty());
}

// The host gets no labels for the two preset parameters, yet the engine's own lookup must still
// name all their values.
TEST(ParametersHostView, PresetLabelsKeptForTheInterface)
{
    // 301 counts value 0, "None", as well as the 300 presets.
    EXPECT_EQ(sk::parameterEnumerationCount(15), 301u);
    EXPECT_EQ(sk::parameterEnumerationCount(59), 301u);
    // Value 100 is the last of the first category's 100 presets and 101 the first of the next, so
    // these rows pin both ends and a category boundary; the FX list has 50 per category, so 51
    // opens its second.
    const struct {
        uint32_t index, value;
        const char* label;
    } cases[] = {
        {15, 0, "None"},
        {15, 1, "Male: Trap Lead - Clean"},
        {15, 100, "Male: Doubles - Spacey"},
        {15, 101, "Female: Trap Queen Lead - Clean"},
        {15, 300, "Industry: Full Chain Max - Wet"},
        {59, 0, "None"},
        {59, 1, "MOLK: Hard S - Light"},
        {59, 51, "Lead: Raspy Storyteller - Dry"},
        {59, 300, "Color: Shimmer Comp - Vintage"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(sk::parameterEnumerationLabel(c.index, c.value), c.label);
    // One past the last value, a parameter without an enumeration, and an index past the 430
    // parameters all give nullptr, never a label.
    EXPECT_EQ(sk::parameterEnumerationLabel(15, 301), nullptr);
    EXPECT_EQ(sk::parameterEnumerationLabel(3, 0), nullptr);
    EXPECT_EQ(sk::parameterEnumerationLabel(430, 0), nullptr);
}

// The EQ block composed independently from its band and kind words.
TEST(ParametersHostView, EqBlock)
{
    EngineHost host;
    const DISTRHO::PluginExporter& p = *host.exporter;
    // The band and kind words are typed apart from the engine, and each expected name, short name
    // and symbol is rebuilt from them, so a band shifted by one index shows as a name mismatch.
    const char* bands[] = {"Low Cut", "Low", "Body", "Mud", "Box", "Presence", "Air", "High Cut"};
    const char* words[] = {"On", "Type", "Freq Adjust", "Gain Adjust", "Q Adjust", "Dynamics"};
    const char* symbols[] = {"on", "type", "freq", "gain", "q", "dyn"};
    const char* units[] = {"", "", "oct", "dB", "oct", ""};
    // mins and maxs are indexed by kind, like symbols and units.
    const float mins[] = {0, 0, -4, -24, -3, 0};
    const float maxs[] = {2, 4, 4, 24, 3, 1};
    const std::vector<std::string> onLabels = {"Auto", "On", "Off"};
    const std::vector<std::string> typeLabels = {"Auto", "Bell", "Low Shelf", "High Shelf", "Notch"};
    const std::vector<std::string> slopeLabels = {"Auto", "12 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct"};
    const std::vector<std::string> dynLabels = {"Auto", "Off"};

    // The EQ block starts right after Ring Notches at 16; index advances once per inner pass, so
    // it tracks the parameter each band and kind pair must occupy.
    uint32_t index = 17;
    for (int band = 1; band <= 8; ++band) {
        // The two cut bands carry only On, Slope and Freq Adjust, three parameters instead of six:
        // 2 × 3 + 6 × 6 = 42 parameters, 17 to 58.
        const bool cut = band == 1 || band == 8;
        for (int kind = 0; kind < (cut ? 3 : 6); ++kind, ++index) {
            SCOPED_TRACE("parameter " + std::to_string(index));
            // On a cut band kind 1 is named Slope while its symbol keeps "type", as the check of
            // index 57 below also shows.
            const std::string word = kind == 1 && cut ? "Slope" : words[kind];
            EXPECT_EQ(std::string(p.getParameterName(index).buffer()),
                      "EQ " + std::to_string(band) + " " + bands[band - 1] + " " + word);
            EXPECT_EQ(std::string(p.getParameterShortName(index).buffer()),
                      "EQ" + std::to_string(band) + " " + word);
            EXPECT_EQ(std::string(p.getParameterSymbol(index).buffer()),
                      "eq" + std::to_string(band) + "_" + symbols[kind]);
            EXPECT_STREQ(p.getParameterUnit(index), units[kind]);
            // Every EQ parameter defaults to 0, which is Auto for the enumerated kinds and no
            // adjustment for the others.
            EXPECT_EQ(p.getParameterRanges(index).def, 0.0f);
            EXPECT_EQ(p.getParameterRanges(index).min, mins[kind]);
            EXPECT_EQ(p.getParameterRanges(index).max, maxs[kind]);
            // On, Type or Slope, and Dynamics are automatable integers with labels; the three
            // adjust kinds are continuous and unlabelled.
            const bool enumerated = kind == 0 || kind == 1 || kind == 5;
            EXPECT_EQ(p.getParameterHints(index), enumerated ? (A | I) : A);
            const std::vector<std::string> labels = hostLabels(p, index);
            switch (kind) {
            case 0: EXPECT_EQ(labels, onLabels); break;
            case 1: EXPECT_EQ(labels, cut ? slopeLabels : typeLabels); break;
            case 5: EXPECT_EQ(labels, dynLabels); break;
            default: EXPECT_TRUE(labels.empty()); break;
            }
        }
    }
    // 17 + 42 = 59, the FX Preset index, so the loop has neither skipped nor overrun a parameter.
    EXPECT_EQ(index, 59u);
    // Spot checks by absolute index: band 2 spans 20 to 25, so 24 is its fifth kind, Q Adjust;
    // band 8 starts at 56, so 57 is its slope.
    EXPECT_STREQ(p.getParameterName(24), "EQ 2 Low Q Adjust");
    EXPECT_STREQ(p.getParameterShortName(24), "EQ2 Q Adjust");
    EXPECT_STREQ(p.getParameterSymbol(24), "eq2_q");
    EXPECT_STREQ(p.getParameterName(57), "EQ 8 High Cut Slope");
    EXPECT_STREQ(p.getParameterSymbol(57), "eq8_type");
}

TEST(ParametersHostView, SuiteRowsAndUniqueSymbols)
{
    EngineHost host;
    const DISTRHO::PluginExporter& p = *host.exporter;
    // Two symbol sets, the host's and the engine's own from parameterSymbol; insert reports a
    // repeat by returning false, which fails with the index or symbol.
    std::set<std::string> hostSymbols;
    std::set<std::string> ownSymbols;
    for (uint32_t i = 0; i < 430; ++i) {
        EXPECT_TRUE(hostSymbols.insert(p.getParameterSymbol(i).buffer()).second) << i;
        char own[64];
        sk::parameterSymbol(i, own, sizeof own);
        EXPECT_TRUE(ownSymbols.insert(own).second) << own;
        // Each host default must equal the engine's default and lie within the host range.
        EXPECT_EQ(p.getParameterRanges(i).def, sk::parameterDefault(i)) << i;
        EXPECT_LE(p.getParameterRanges(i).min, p.getParameterRanges(i).def) << i;
        EXPECT_LE(p.getParameterRanges(i).def, p.getParameterRanges(i).max) << i;
    }
    // Parameters 62 to 429 come from the suite spec table at entry i - 62, 368 specs in all, and
    // their host view is rebuilt from each spec's fields.
    for (uint32_t i = 62; i < 430; ++i) {
        const sk::suite::ParamSpec& spec = sk::suite::kParamSpecs[i - 62];
        SCOPED_TRACE(spec.symbol);
        EXPECT_STREQ(p.getParameterName(i), spec.name);
        EXPECT_STREQ(p.getParameterShortName(i), spec.shortName);
        EXPECT_STREQ(p.getParameterSymbol(i), spec.symbol);
        EXPECT_STREQ(p.getParameterUnit(i), spec.unit);
        uint32_t hints = spec.automatable ? A : 0u;
        if (spec.kind != sk::suite::ParamSpec::kContinuous)
            hints |= I;
        if (spec.kind == sk::suite::ParamSpec::kToggle)
            hints |= B;
        EXPECT_EQ(p.getParameterHints(i), hints);
        const std::vector<std::string> labels = hostLabels(p, i);
        // ASSERT, not EXPECT, because the loop below indexes spec.enumerationNames by the host's
        // label count.
        ASSERT_EQ(labels.size(), static_cast<std::size_t>(spec.enumerationCount()));
        for (std::size_t k = 0; k < labels.size(); ++k)
            EXPECT_EQ(labels[k], spec.enumerationNames[k]);
    }
    // A few rows as the table lists them.
    EXPECT_STREQ(p.getParameterSymbol(62), "suite_on");
    // Index 62, the first suite row, is a toggle: automatable, boolean and integer.
    EXPECT_EQ(p.getParameterHints(62), A | B | I);
    EXPECT_EQ(p.getParameterHints(68), A); // logarithmic is not announced
    EXPECT_EQ(p.getParameterHints(99), I); // comp_preset: integer, not automatable
    // 84 announces eight labels and 367 two; 429 is the last index, so its symbol closes the
    // table.
    EXPECT_EQ(hostLabels(p, 84).size(), 8u);
    EXPECT_EQ(hostLabels(p, 367), (std::vector<std::string>{"Vocal", "Beat"}));
    EXPECT_EQ(p.getParameterHints(387), I); // a step mask
    EXPECT_STREQ(p.getParameterSymbol(429), "tune_formant");
}

TEST(ParameterValues, ClampRules)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Worked cases: Style (1) takes 0.5 to 1 and 1.5 to 2, and 9 goes to its max 4; Preset 299.5
    // rounds up to 300 and 300.5 stays at the max 300; EQ 1 On (17) turns 2.6 into its max 2; EQ 1
    // freq (19) keeps 0.5; NaN gives the default, such as 100 for Tone Match; indices 430 and 1000
    // lie outside the table and give 0.
    const struct {
        uint32_t index;
        float in, out;
    } cases[] = {
        {3, nan, 100}, {3, 250, 150}, {3, -1, 0}, {3, 42.5f, 42.5f},
        {1, 0.5f, 1}, {1, 0.49f, 0}, {1, 1.5f, 2}, {1, -0.5f, 0}, {1, 9, 4}, {1, nan, 0},
        {13, inf, 12}, {13, -inf, -12}, {16, nan, 1}, {15, 300.5f, 300}, {15, 299.5f, 300},
        {59, 150.5f, 151}, {60, 0.5f, 1},
        {17, 1.5f, 2}, {17, 2.6f, 2}, {18, 3.5f, 4}, {19, 0.5f, 0.5f}, {19, -9, -4},
        {23, 30, 24}, {24, -3.5f, -3}, {25, 0.5f, 1}, {25, 0.49f, 0}, {25, 7, 1},
        {62 + 177, -0.5f, -1}, {62 + 177, 0.4f, 0}, {62 + 177, -0.4f, 0}, // tune_shift, integer
        {409, 2.5f, 3}, {409, 2.4f, 2}, {409, 19, 18}, // order_1
        {387, 70000, 65535}, {387, 12.5f, 13},        // a step mask
        {68, 0.5f, 1.2f}, {68, nan, 4}, {68, 7.25f, 7.25f}, // gate_ratio, continuous
        {146, 5.5f, 5}, {146, 2.5f, 3},               // room_type, enumeration
        {406, -150, -100}, {406, 33.3f, 33.3f},
        {430, 5, 0}, {1000, nan, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sk::clampParameterValue(c.index, c.in), c.out) << "parameter " << c.index << " value " << c.in;
    // A saved chain would print a negative zero as "-0".
    EXPECT_FALSE(std::signbit(sk::clampParameterValue(62 + 177, -0.4f)));
}

// Checks every parameter against the host's own range, not the typed rows, so the clamp rule and
// the exported ranges cannot drift apart.
TEST(ParameterValues, EveryParameterHonoursItsRange)
{
    EngineHost host;
    const DISTRHO::PluginExporter& p = *host.exporter;
    for (uint32_t i = 0; i < 430; ++i) {
        const DISTRHO::ParameterRanges& r = p.getParameterRanges(i);
        SCOPED_TRACE("parameter " + std::to_string(i));
        // NaN gives the default, values 1000 beyond either bound give that bound, and the default
        // itself passes unchanged.
        EXPECT_EQ(sk::clampParameterValue(i, std::numeric_limits<float>::quiet_NaN()), sk::parameterDefault(i));
        EXPECT_EQ(sk::clampParameterValue(i, r.max + 1000.0f), r.max);
        EXPECT_EQ(sk::clampParameterValue(i, r.min - 1000.0f), r.min);
        EXPECT_EQ(sk::clampParameterValue(i, sk::parameterDefault(i)), sk::parameterDefault(i));
        const bool whole = (p.getParameterHints(i) & I) != 0;
        // A half-fraction probe near mid-range tells integer handling from continuous: Tone Match
        // 0 to 150 gives floor(75) + 0.5 = 75.5, kept as is; Style 0 to 4 gives 2.5, which an
        // integer parameter must round to 3; EQ freq -4 to 4 gives 0.5, kept.
        const float mid = std::floor((r.min + r.max) * 0.5f) + 0.5f;
        const float clamped = sk::clampParameterValue(i, mid);
        if (whole) {
            EXPECT_EQ(clamped, std::round(mid)) << mid;
        } else {
            EXPECT_EQ(clamped, mid);
        }
    }
}

// Driven as the host drives it: each value set through the framework reads back as the
// shared clamp rule says, and each real change counts once.
TEST(ParameterValues, SetThroughTheFrameworkReadsBackClamped)
{
    EngineHost host;
    DISTRHO::PluginExporter& p = *host.exporter;
    DISTRHO::SkerraPlugin& engine = host.engine();
    // A fresh engine must report every parameter at its default before anything is set.
    for (uint32_t i = 0; i < 430; ++i)
        ASSERT_EQ(p.getParameterValue(i), sk::parameterDefault(i)) << i;

    // NaN, huge values of both signs, positive infinity, halves in both directions and plain
    // fractions; each probe lands on the value the one before left, so some leave the value
    // unchanged.
    const float probes[] = {std::numeric_limits<float>::quiet_NaN(), 1e9f, -1e9f, 0.5f, -0.5f,
                            1.5f, 7.25f, 100.0f, std::numeric_limits<float>::infinity()};
    for (uint32_t i = 0; i < 430; ++i) {
        for (float probe : probes) {
            const float before = p.getParameterValue(i);
            // The counter is read before each set and must grow by exactly one when the read-back
            // value differs, and stay put otherwise: a NaN probe on a parameter still at its
            // default must not count.
            const int counter = engine.paramChangeCounter.load();
            p.setParameterValue(i, probe);
            const float after = p.getParameterValue(i);
            ASSERT_EQ(after, sk::clampParameterValue(i, probe)) << "parameter " << i << " value " << probe;
            ASSERT_EQ(engine.paramChangeCounter.load(), counter + (after != before ? 1 : 0))
                << "parameter " << i << " value " << probe;
        }
    }
    // The plugin also exposes eight state keys, checked by position as well as by name.
    EXPECT_EQ(p.getStateCount(), 8u);
    const char* keys[] = {"sets", "reference", "model", "levels", "prep", "suite", "master", "chain"};
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_STREQ(p.getStateKey(k), keys[k]);
}

TEST(ParameterValues, Symbols)
{
    // parameterSymbol writes at most size - 1 characters plus a terminator: size 4 gives "byp",
    // size 3 gives "eq", and size 1 leaves only the terminator. The engine's own symbol for 0 is
    // "bypass", not the host's "dpf_bypass".
    char buffer[64];
    sk::parameterSymbol(0, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "bypass");
    sk::parameterSymbol(24, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "eq2_q");
    sk::parameterSymbol(59, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "fxpreset");
    sk::parameterSymbol(429, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "tune_formant");
    sk::parameterSymbol(0, buffer, 4);
    EXPECT_STREQ(buffer, "byp");
    sk::parameterSymbol(17, buffer, 3);
    EXPECT_STREQ(buffer, "eq");
    // The first byte is filled so the check below can see that size 1 still writes a terminator.
    buffer[0] = 'x';
    sk::parameterSymbol(0, buffer, 1);
    EXPECT_EQ(buffer[0], '\0');
    // Filled first so the empty result for index 430 shows the buffer was cleared, not left as it
    // was.
    std::snprintf(buffer, sizeof buffer, "untouched");
    sk::parameterSymbol(430, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
    // A null buffer with a nonzero size must be tolerated.
    sk::parameterSymbol(0, nullptr, 10); // no crash
}

TEST(ParameterValues, EqOverridesReadTheBlock)
{
    // readEqOverrides reads a plain array of 430 atomics, so the test builds one directly without
    // an engine and zeroes every slot first.
    std::array<std::atomic<float>, 430> values;
    for (auto& v : values)
        v.store(0.0f);
    // Band 1 (Low Cut): on, slope, freq.
    values[17] = 1.0f;
    values[18] = 2.5f; // halves away from zero
    values[19] = -0.75f;
    // Band 4 (Mud) at 32-37.
    values[32] = 2.0f;
    values[33] = 1.0f;
    values[34] = 0.5f;
    values[35] = -6.5f;
    values[36] = 1.25f;
    values[37] = 1.0f;
    // Band 8 (High Cut) at 56-58; 59 belongs to the FX preset and must not leak in.
    values[56] = 2.0f;
    values[57] = 4.0f;
    values[58] = 1.5f;
    values[59] = 123.0f;

    const sk::EqOverrides eq = sk::readEqOverrides(values.data());
    EXPECT_EQ(eq.on[0], 1);
    // The slope 2.5 set above reads as 3, and band 1 has no gain, Q or dynamics parameters, so
    // those fields stay 0.
    EXPECT_EQ(eq.typeOrSlope[0], 3);
    EXPECT_EQ(eq.freqAdjust[0], -0.75f);
    EXPECT_EQ(eq.gainAdjust[0], 0.0f);
    EXPECT_EQ(eq.qAdjust[0], 0.0f);
    EXPECT_EQ(eq.dynamics[0], 0);
    // Band 4 is slot 3: indices 32 to 37 land in order in on, typeOrSlope, freqAdjust, gainAdjust,
    // qAdjust and dynamics.
    EXPECT_EQ(eq.on[3], 2);
    EXPECT_EQ(eq.typeOrSlope[3], 1);
    EXPECT_EQ(eq.freqAdjust[3], 0.5f);
    EXPECT_EQ(eq.gainAdjust[3], -6.5f);
    EXPECT_EQ(eq.qAdjust[3], 1.25f);
    EXPECT_EQ(eq.dynamics[3], 1);
    // Slot 7 takes 56 to 58 only; its gain and dynamics stay 0 with 123 sitting at 59.
    EXPECT_EQ(eq.on[7], 2);
    EXPECT_EQ(eq.typeOrSlope[7], 4);
    EXPECT_EQ(eq.freqAdjust[7], 1.5f);
    EXPECT_EQ(eq.gainAdjust[7], 0.0f);
    EXPECT_EQ(eq.dynamics[7], 0);
    // Slots for bands 2, 3, 5, 6 and 7 were given nothing and must stay at zero.
    for (int band : {1, 2, 4, 5, 6}) {
        EXPECT_EQ(eq.on[band], 0);
        EXPECT_EQ(eq.gainAdjust[band], 0.0f);
    }

    // Every EQ index lands in exactly one field: set one at a time and look for it.
    for (uint32_t index = 17; index < 59; ++index) {
        for (auto& v : values)
            v.store(0.0f);
        // A single 1.0 adds 1 to the sum below in whichever field it reaches, so a value landing
        // in two fields, or in none, gives a count other than 1.
        values[index] = 1.0f;
        const sk::EqOverrides one = sk::readEqOverrides(values.data());
        int hits = 0;
        for (int b = 0; b < 8; ++b)
            hits += one.on[b] + one.typeOrSlope[b] + one.dynamics[b] + static_cast<int>(one.freqAdjust[b])
                + static_cast<int>(one.gainAdjust[b]) + static_cast<int>(one.qAdjust[b]);
        EXPECT_EQ(hits, 1) << index;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
