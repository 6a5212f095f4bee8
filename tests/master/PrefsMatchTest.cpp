/*
 * Checks three mappings: from MasterParameters to Prefs, from a Prefs value to its hash, and the
 * test of whether a stored MasterSettings record still matches a Prefs. kDefaults holds the
 * thirteen parameters at their defaults. settingsOf builds a record with the valid flag, loudness,
 * ceiling, seven switches and three amounts at the places settingsMatchPrefs is shown to read. The
 * cases pin the rounding, switch threshold, clamps and tolerances of each conversion.
 */
#include "master/PrefsMatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace ORVA_TEST_FILE {

namespace {

using sk::master::MasterParameters;
using sk::master::MasterSettings;
using sk::master::Prefs;

// master_target .. master_limit at their defaults.
constexpr MasterParameters kDefaults{0.0f, -14.0f, -1.0f, 1.0f, 100.0f, 1.0f, 100.0f, 1.0f, 1.0f, 1.0f, 1.0f, 100.0f, 1.0f};

TEST(PrefsMatch, ParametersBecomePrefs)
{
    const Prefs d = sk::master::prefsFromParameters(kDefaults);
    EXPECT_EQ(d.target, 0);
    EXPECT_EQ(d.loudness, -14.0f);
    EXPECT_EQ(d.ceiling, -1.0f);
    EXPECT_TRUE(d.tone && d.dynamics && d.lowMono && d.width && d.deHarsh && d.glue && d.limiter);
    EXPECT_FLOAT_EQ(d.toneAmount, 1.0f);

    // Against kDefaults this shows the rules. The target 3.6 rounds to 4. A switch is on only
    // above 0.5: 0.5 and 0.2 are off, 0.51 and 0.9 are on. Amounts are percentages over 100, so
    // 80, 150 and 25 become 0.8, 1.5 and 0.25.
    MasterParameters v{3.6f, -9.5f, -0.3f, 0.5f, 80.0f, 0.51f, 150.0f, 0.0f, 1.0f, 0.2f, 0.9f, 25.0f, 0.0f};
    const Prefs p = sk::master::prefsFromParameters(v);
    EXPECT_EQ(p.target, 4);
    EXPECT_EQ(p.loudness, -9.5f);
    EXPECT_EQ(p.ceiling, -0.3f);
    EXPECT_FALSE(p.tone);
    EXPECT_TRUE(p.dynamics);
    EXPECT_FALSE(p.lowMono);
    EXPECT_TRUE(p.width);
    EXPECT_FALSE(p.deHarsh);
    EXPECT_TRUE(p.glue);
    EXPECT_FALSE(p.limiter);
    EXPECT_FLOAT_EQ(p.toneAmount, 0.8f);
    EXPECT_FLOAT_EQ(p.dynamicsAmount, 1.5f);
    EXPECT_FLOAT_EQ(p.glueAmount, 0.25f);
}

TEST(PrefsMatch, HashIsFnv1aOfThePrefsBytes)
{
    // Expected values worked with a separate script over the same 32 bytes.
    Prefs custom;
    custom.target = 4;
    custom.loudness = -10.0f;
    custom.ceiling = -0.5f;
    custom.tone = false;
    custom.toneAmount = 0.8f;
    custom.glueAmount = 1.5f;
    Prefs louder;
    louder.loudness = -13.0f;
    struct Case {
        Prefs prefs;
        std::uint32_t hash;
    };
    // The expected values fix the hash of these three Prefs, so a change to the bytes or defaults
    // of Prefs changes them. Only the low 32 bits are compared.
    for (const Case& c : {Case{Prefs{}, 0xC992B58Du}, Case{custom, 0x5E28C231u}, Case{louder, 0xD4EDFE5Du}})
        EXPECT_EQ(static_cast<std::uint32_t>(sk::master::hashMasterSettings(c.prefs)), c.hash);

    // A hash whose FNV value is even still ends odd, never 0.
    for (int t = 0; t < 64; ++t) {
        Prefs p;
        p.target = t;
        EXPECT_EQ(sk::master::hashMasterSettings(p) & 1, 1) << t;
    }
}

MasterSettings settingsOf(float lufs, float ceiling, float on, float toneAmount, float dynAmount, float glueAmount)
{
    MasterSettings s;
    s[0] = 1.0f;
    s[1] = lufs;
    s[2] = ceiling;
    // These seven places are the switch fields of SettingsFields.h (kToneOn, kDynamicsOn,
    // kLowMonoOn, kWidthOn, kGlueOn, kLimiterOn, kDeHarsh), all set to one value.
    for (const std::size_t f : {4, 53, 71, 73, 75, 80, 90})
        s[f] = on;
    s[91] = toneAmount;
    s[92] = dynAmount;
    s[93] = glueAmount;
    return s;
}

TEST(PrefsMatch, SettingsMatchTheirPrefs)
{
    Prefs custom;
    custom.target = 4;
    custom.loudness = -10.0f;
    custom.ceiling = -0.5f;
    Prefs streamingWithOwnLoudness;
    streamingWithOwnLoudness.loudness = -10.0f;
    streamingWithOwnLoudness.ceiling = -0.5f;
    Prefs loud;
    loud.target = 2;
    Prefs outOfRange;
    outOfRange.target = 9;
    Prefs toneOff;
    toneOff.tone = false;
    Prefs hot;
    hot.toneAmount = 1.6f;
    hot.glueAmount = -0.2f;
    Prefs part;
    part.dynamicsAmount = 0.8f;

    struct Case {
        const char* what;
        MasterSettings s;
        Prefs p;
        bool match;
    };
    // For the custom target 4, the stored loudness and ceiling must be within 0.01 of the Prefs: a
    // 0.009 gap matches, 0.02 does not. For the preset targets shown, the Prefs's own loudness and
    // ceiling are ignored and the row's values are expected: -14/-1 for the default, -9/-1 for
    // target 2, and -11/-2 for target 9. Amounts are clamped, 1.6 to 1.5 and -0.2 to 0, before a
    // 0.005 comparison. So 0.8045 matches 0.8 and 0.806 does not.
    const Case cases[] = {
        {"defaults", settingsOf(-14.0f, -1.0f, 1.0f, 1.0f, 1.0f, 1.0f), Prefs{}, true},
        {"custom within 0.01", settingsOf(-10.009f, -0.491f, 1.0f, 1.0f, 1.0f, 1.0f), custom, true},
        {"custom loudness off by 0.02", settingsOf(-10.02f, -0.5f, 1.0f, 1.0f, 1.0f, 1.0f), custom, false},
        {"custom ceiling off by 0.02", settingsOf(-10.0f, -0.52f, 1.0f, 1.0f, 1.0f, 1.0f), custom, false},
        {"preset row, own loudness ignored", settingsOf(-14.0f, -1.0f, 1.0f, 1.0f, 1.0f, 1.0f), streamingWithOwnLoudness,
         true},
        {"preset row, custom targets stored", settingsOf(-10.0f, -0.5f, 1.0f, 1.0f, 1.0f, 1.0f), streamingWithOwnLoudness,
         false},
        {"Loud row", settingsOf(-9.0f, -1.0f, 1.0f, 1.0f, 1.0f, 1.0f), loud, true},
        {"Loud row against streaming", settingsOf(-14.0f, -1.0f, 1.0f, 1.0f, 1.0f, 1.0f), loud, false},
        {"target held to the last row", settingsOf(-11.0f, -2.0f, 1.0f, 1.0f, 1.0f, 1.0f), outOfRange, true},
        {"switch differs", settingsOf(-14.0f, -1.0f, 1.0f, 1.0f, 1.0f, 1.0f), toneOff, false},
        {"switches at 0.5 are off", settingsOf(-14.0f, -1.0f, 0.5f, 1.0f, 1.0f, 1.0f), Prefs{}, false},
        {"amounts clamped to 1.5 and 0", settingsOf(-14.0f, -1.0f, 1.0f, 1.5f, 1.0f, 0.0f), hot, true},
        {"clamped amount within 0.005", settingsOf(-14.0f, -1.0f, 1.0f, 1.4952f, 1.0f, 0.0049f), hot, true},
        {"clamped amount off by 0.006", settingsOf(-14.0f, -1.0f, 1.0f, 1.494f, 1.0f, 0.0f), hot, false},
        {"unclamped amount stored", settingsOf(-14.0f, -1.0f, 1.0f, 1.6f, 1.0f, 0.0f), hot, false},
        {"amount within 0.005", settingsOf(-14.0f, -1.0f, 1.0f, 1.0f, 0.8045f, 1.0f), part, true},
        {"amount off by 0.006", settingsOf(-14.0f, -1.0f, 1.0f, 1.0f, 0.806f, 1.0f), part, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sk::master::settingsMatchPrefs(c.s, c.p), c.match) << c.what;

    // One switch off at a time: each of the seven is compared.
    for (const std::size_t f : {4, 53, 71, 73, 75, 80, 90}) {
        // Turning off each switch alone breaks the match, so all seven take part in the
        // comparison.
        MasterSettings s = settingsOf(-14.0f, -1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
        s[f] = 0.0f;
        EXPECT_FALSE(sk::master::settingsMatchPrefs(s, Prefs{})) << f;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
