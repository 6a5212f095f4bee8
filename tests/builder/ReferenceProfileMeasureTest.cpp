// The reference profile of an analysed reference vocal: defaults, the tone curve on the
// third-octave centres, the sibilance excess and the copied figures.
#include "SibilantTakeSignals.h"

#include "builder/MeasureReferenceProfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using namespace buildertest;

// Third-octave centres from 100 Hz to 20 kHz; profile slots 1 to 24 hold their levels and 25 to 48
// their flags.
constexpr float kCentres[24] = {100,  125,  160,  200,  250,  315,  400,  500,  630,   800,   1000,  1250,
                                1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};

TEST(ReferenceProfileMeasure, AnInvalidAnalysisGivesTheDefaults)
{
    // A default-built analysis does not count as valid, so the whole profile is expected to equal
    // a default-built one.
    sk::TakeAnalysis a;
    const std::vector<float> x = noise(48000, 0.1, 1u);
    const sk::ReferenceProfile p = sk::measureReferenceProfile(a, x.data(), x.size(), 48000.0);
    EXPECT_EQ(p.values, sk::ReferenceProfile().values);
    EXPECT_FALSE(p.isValid());
    EXPECT_EQ(p[49], 4.5f);
    EXPECT_EQ(p[50], 13.0f);
    EXPECT_EQ(p[51], 150.0f);
    EXPECT_EQ(p[52], 9.0f);
    EXPECT_EQ(p[53], 0.0f);
}

// The analysis is built as all voiced, then its tone grid, f0, top frequency, crest, voice seconds
// and sibilant count are overwritten.
sk::TakeAnalysis analysed(const std::vector<float>& grid, const std::vector<float>& tone, std::size_t samples)
{
    sk::TakeAnalysis a = analysisOf(samples, 48000.0, sk::FrameClass::voiced);
    a.gridHz = grid;
    a.toneDb = tone;
    // f0 200 and top 8000 set the flag range of 230 to 8400 Hz checked in the test below.
    a.f0Median = 200.0f;
    a.topHz = 8000.0f;
    a.crestDb = 11.5f;
    a.voiceSeconds = 0.75f;
    a.sibilantFrames = 0;
    return a;
}

TEST(ReferenceProfileMeasure, ToneCurveOnTheCentres)
{
    const std::vector<float> x = voicedTake(1.0, 48000.0);
    // Grid 150..12000 Hz: levels linear in log2 frequency between 150 (0 dB), 600 (12 dB)
    // and 12000 Hz (-6 dB).
    const sk::TakeAnalysis a = analysed({150.0f, 600.0f, 12000.0f}, {0.0f, 12.0f, -6.0f}, x.size());
    const sk::ReferenceProfile p = sk::measureReferenceProfile(a, x.data(), x.size(), 48000.0);
    EXPECT_EQ(p[0], 1.0f);
    for (int i = 0; i < 24; ++i) {
        const double c = kCentres[i];
        double level = -60.0;
        if (c >= 150.0 && c <= 600.0)
            level = 12.0 * std::log2(c / 150.0) / 2.0;
        else if (c > 600.0 && c <= 12000.0)
            level = 12.0 - 18.0 * std::log2(c / 600.0) / std::log2(20.0);
        const bool onGrid = c >= 150.0 && c <= 12000.0;
        EXPECT_NEAR(p[1 + static_cast<std::size_t>(i)], level, 1e-4) << c;
        const float flag = onGrid && c >= 230.0 && c <= 8400.0 ? 1.0f : 0.0f; // 1.15 x 200, 1.05 x 8000
        EXPECT_EQ(p[25 + static_cast<std::size_t>(i)], flag) << c;
    }
    EXPECT_EQ(p[51], 200.0f);
    EXPECT_EQ(p[52], 11.5f);
    EXPECT_EQ(p[53], 0.75f);
    EXPECT_EQ(p[50], 13.0f); // no sibilant frames

    // Without a tone curve the spectrum curve serves; a one-point grid fills every centre
    // in range.
    sk::TakeAnalysis one = analysed({1000.0f}, {}, x.size());
    // The spectrum's single point of -3 dB is expected at every centre in range.
    one.spectrumDb = {-3.0f};
    const sk::ReferenceProfile q = sk::measureReferenceProfile(one, x.data(), x.size(), 48000.0);
    for (int i = 0; i < 24; ++i) {
        const bool inRange = kCentres[i] >= 230.0f && kCentres[i] <= 8400.0f;
        EXPECT_EQ(q[1 + static_cast<std::size_t>(i)], inRange ? -3.0f : -60.0f) << kCentres[i];
        EXPECT_EQ(q[25 + static_cast<std::size_t>(i)], inRange ? 1.0f : 0.0f) << kCentres[i];
    }
    // No grid at all: every centre reads -60, flag 0; nothing is NaN.
    const sk::ReferenceProfile none = sk::measureReferenceProfile(analysed({}, {}, 0), nullptr, 0, 48000.0);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(none[1 + static_cast<std::size_t>(i)], -60.0f);
        EXPECT_EQ(none[25 + static_cast<std::size_t>(i)], 0.0f);
    }
    for (float v : none.values)
        EXPECT_TRUE(std::isfinite(v));
}

TEST(ReferenceProfileMeasure, SibilanceExcessOfTheBandEnergies)
{
    const double rate = 48000.0;
    const SibilantTake t = sibilantTake(3.0, rate, 0.2, 0.002);
    sk::TakeAnalysis a = t.analysis;
    a.gridHz = {100.0f, 20000.0f};
    a.toneDb = {0.0f, 0.0f};
    ASSERT_GE(a.sibilantFrames, 3);
    const sk::ReferenceProfile p = sk::measureReferenceProfile(a, t.samples.data(), t.samples.size(), rate);
    // Medians of the band energy (two Q 1 band-pass sections at 7 kHz) written here.
    PlainSection s1 = bandPass(7000.0, 1.0, rate), s2 = s1;
    std::vector<float> y(t.samples.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = s2.run(s1.run(t.samples[i]));
    std::vector<double> sib, voi;
    for (std::size_t f = 0; f < a.frameClasses.size(); ++f) {
        double e = 0.0;
        // Frames hop by 1024 samples and span 2048, with the last frames cut at the signal's end.
        for (std::size_t i = f * 1024; i < std::min(f * 1024 + 2048, y.size()); ++i)
            e += double(y[i]) * y[i];
        (a.frameClasses[f] == 2 ? sib : voi).push_back(10.0 * std::log10(std::max(e, 1e-30)));
    }
    std::sort(sib.begin(), sib.end());
    std::sort(voi.begin(), voi.end());
    // The index (n - 1) / 2 takes the lower middle value when the count is even.
    const double expected = sib[(sib.size() - 1) / 2] - voi[(voi.size() - 1) / 2];
    EXPECT_NEAR(p[50], expected, 1e-3);
    EXPECT_GT(p[50], 10.0f);

    // Two sibilant frames: exactly 13.
    a.sibilantFrames = 2;
    EXPECT_EQ(sk::measureReferenceProfile(a, t.samples.data(), t.samples.size(), rate)[50], 13.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
