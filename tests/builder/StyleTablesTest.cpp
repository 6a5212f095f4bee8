// The per-style tables: what other tables and the Parts' own cross-references say about
// them, and the shape every designed tone curve must keep.
#include "engine/records/ReferenceProfile.h"
#include "engine/records/VocalStyle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace ORVA_TEST_FILE {

namespace {

TEST(StyleTables, RowsAgreeWithWhatTheirReadersRelyOn)
{
    const char* names[] = {"Hip-Hop / Rap", "Pop / R&B", "Rock / Worship / Country", "Acoustic / Singer-Songwriter",
                           "Spoken Word / Podcast"};
    const float toneScale[] = {0.85f, 0.8f, 0.8f, 0.6f, 0.8f};
    const float breathTarget[] = {18, 22, 22, 24, 26};
    for (int s = 0; s < sk::kVocalStyleCount; ++s) {
        const sk::VocalStyle& style = sk::kVocalStyles[static_cast<std::size_t>(s)];
        EXPECT_EQ(std::string(style.name), names[s]);
        EXPECT_EQ(style.stage[0], toneScale[s]) << s;
        EXPECT_EQ(sk::kStyleBreathTargets[static_cast<std::size_t>(s)][3], breathTarget[s]) << s;
        // Every curve is 0 dB at 1 kHz, has its body below 400 Hz and falls from 2 kHz up.
        EXPECT_EQ(style.toneCurve[10], 0.0f) << s;
        EXPECT_GT(*std::max_element(style.toneCurve + 2, style.toneCurve + 6), 0.0f) << s;
        for (int i = 13; i < 24; ++i)
            EXPECT_LT(style.toneCurve[i], style.toneCurve[i - 1]) << s << " point " << i;
        // Wanted space levels are either none (-100) or a level under the voice.
        EXPECT_TRUE(style.stage[32] == -100.0f || (style.stage[32] < 0.0f && style.stage[32] > -60.0f)) << s;
        EXPECT_TRUE(style.stage[42] == -100.0f || (style.stage[42] < 0.0f && style.stage[42] > -60.0f)) << s;
        // The low cut's range and the compressors' reduction bounds are ordered.
        EXPECT_LT(style.stage[2], style.stage[3]) << s;
        EXPECT_LT(style.stage[13], style.stage[14]) << s;
        EXPECT_LT(style.stage[21], style.stage[22]) << s;
    }
    // Rows 1-3 hold the sibilant target floors 1 dB above rows 0 and 4; the rest is shared.
    for (std::size_t s = 1; s < 5; ++s)
        for (std::size_t i = 1; i < 53; ++i) {
            const float shift = i >= 29 && i <= 36 && s <= 3 ? 1.0f : 0.0f;
            EXPECT_FLOAT_EQ(sk::kStyleBankTargets[s][i], sk::kStyleBankTargets[0][i] + shift) << s << " " << i;
        }
    EXPECT_EQ(sk::kStyleBankTargets[1][29], -19.8f);
    EXPECT_EQ(sk::kStyleBankTargets[3][36], -21.0f);
    // Style 0 is the tighter tone fit; styles 1-4 share their limits and boosts.
    for (std::size_t s = 2; s < 5; ++s) {
        EXPECT_EQ(sk::kStyleToneLimits[s], sk::kStyleToneLimits[1]);
        EXPECT_EQ(sk::kStyleToneBoosts[s], sk::kStyleToneBoosts[1]);
    }
    EXPECT_NE(sk::kStyleToneLimits[0], sk::kStyleToneLimits[1]);
}

TEST(ReferenceProfile, DefaultsAreAnUncapturedProfile)
{
    const sk::ReferenceProfile p;
    EXPECT_FALSE(p.isValid());
    EXPECT_EQ(p[49], 4.5f);
    EXPECT_EQ(p[50], 13.0f);
    EXPECT_EQ(p[51], 150.0f);
    EXPECT_EQ(p[52], 9.0f);
    EXPECT_EQ(p[53], 0.0f);
    EXPECT_EQ(p[1], 0.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
