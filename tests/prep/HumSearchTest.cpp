/*
 * Feeds made-up takes through the same chain the analysis uses before its hum search (mono, DC and
 * rumble removal, block levels, a gain, a second round of levels, a floor estimate and a noise
 * mask) and checks what findHum reports. The checks cover detected mains families, speech with no
 * hum, a lone tone, how prominent a single spectral line is, how deep removeHumNotches cuts, and
 * how the frame length and notch count behave at 8 kHz and 48 kHz. searchHum and withHum are
 * shared by the first two tests.
 */
#include "prep/BufferMeasures.h"
#include "prep/FloorEstimate.h"
#include "prep/HumSearch.h"
#include "prep/TakeAnalysisSteps.h"

#include "TakeFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ORVA_TEST_FILE {

namespace {

using namespace sk::prep;

// base is findHum's return value, which the tests expect to be 0 when no family is found. notches
// is the list findHum fills.
struct Search {
    float base = 0.0f;
    std::vector<sk::HumNotch> notches;
};

// The analysis's route to the hum search: normalised mono signal, floor, mask.
Search searchHum(const std::vector<float>& take, double rate)
{
    sk::AudioBuffer work = takefix::mono(take, rate);
    removeDcAndRumble(work);
    // The hum search works on a copy of the first plane taken after DC removal. levels starts
    // empty and is filled by blockLevelsDb.
    std::vector<float> signal = work.planes[0], levels;
    const std::int32_t block = analysisBlockLength(rate);
    blockLevelsDb(signal, block, levels);
    // The gain from analysisGainFromLevels is in dB and becomes a linear factor here: 6 dB gives
    // 10^(6/20), about 1.995.
    const float g = std::pow(10.0f, analysisGainFromLevels(levels) / 20.0f);
    for (auto& v : signal)
        v *= g;
    // The levels are measured again after the gain, so that the floor estimate and the noise mask
    // see the same signal that findHum searches.
    blockLevelsDb(signal, block, levels);
    FloorEstimate f;
    estimateNoiseFloor(f, levels, &signal, rate, block);
    std::vector<std::uint8_t> mask;
    markNoiseBlocks(levels, f, mask);
    Search s;
    s.base = findHum(signal, rate, mask, block, s.notches);
    return s;
}

// Each entry h of harmonicDb adds a sine at (h+1) times the fundamental. Its amplitude is
// 10^(dB/20), so -46 dB is about 0.0050. The last sine argument, 0.3·h, differs for each harmonic.
std::vector<float> withHum(const std::vector<float>& voice, double rate, double fundamental,
                           const std::vector<float>& harmonicDb)
{
    std::vector<float> take = voice;
    takefix::add(take, takefix::whiteNoise(take.size(), -72.0f, 5));
    for (std::size_t h = 0; h < harmonicDb.size(); ++h)
        takefix::add(take, takefix::sine(take.size(), rate, fundamental * static_cast<double>(h + 1),
                                          std::pow(10.0, harmonicDb[h] / 20.0), 0.3 * static_cast<double>(h)));
    return take;
}

TEST(HumSearch, FindsMainsHumInTheSpeechPauses)
{
    const double rate = 48000.0;
    const std::vector<float>& voice = takefix::speechWithPauses(rate);
    ASSERT_FALSE(voice.empty()) << "espeak-ng or sox failed";
    struct Case {
        double fundamental;
        float base;
        std::vector<float> harmonicDb;
    };
    // The fundamentals are off nominal. The expected base is the nominal 50 or 60 Hz, while each
    // notch follows the real harmonic within 0.5 %. For example, the third harmonic of 50.3 Hz is
    // 150.9 Hz, allowed ±0.75 Hz.
    const std::vector<Case> cases{
        {50.3, 50.0f, {-46.0f, -52.0f, -55.0f}},
        {59.8, 60.0f, {-48.0f, -50.0f, -56.0f, -58.0f}},
    };
    for (const Case& c : cases) {
        const Search s = searchHum(withHum(voice, rate, c.fundamental, c.harmonicDb), rate);
        EXPECT_EQ(s.base, c.base) << c.fundamental;
        // ASSERT stops this case before notches[h] could index past the list's end.
        ASSERT_GE(s.notches.size(), c.harmonicDb.size()) << c.fundamental;
        EXPECT_NEAR(s.notches[0].freq, c.fundamental, 0.5) << c.fundamental;
        for (std::size_t h = 0; h < c.harmonicDb.size(); ++h) {
            const double want = c.fundamental * static_cast<double>(h + 1);
            EXPECT_NEAR(s.notches[h].freq, want, 0.005 * want) << c.fundamental << " harmonic " << h + 1;
            EXPECT_GE(s.notches[h].depthDb, 12.0f);
            EXPECT_LE(s.notches[h].depthDb, 30.0f);
            EXPECT_GT(s.notches[h].q, 0.0f);
        }
        // The notches must come in rising frequency, and the last one may not pass 1200 Hz.
        for (std::size_t i = 1; i < s.notches.size(); ++i)
            EXPECT_GT(s.notches[i].freq, s.notches[i - 1].freq);
        EXPECT_LE(s.notches.back().freq, 1200.0f);
    }
}

TEST(HumSearch, NoHumOnCleanSpeechOrALoneTone)
{
    const double rate = 48000.0;
    const std::vector<float>& voice = takefix::speechWithPauses(rate);
    ASSERT_FALSE(voice.empty()) << "espeak-ng or sox failed";
    EXPECT_EQ(searchHum(voice, rate).base, 0.0f); // pauses of digital silence: no noise blocks

    std::vector<float> noisy = voice;
    // Noise at -60 gives noise blocks but no tone family, so the result is no base and no notches.
    takefix::add(noisy, takefix::whiteNoise(noisy.size(), -60.0f, 9));
    const Search clean = searchHum(noisy, rate);
    EXPECT_EQ(clean.base, 0.0f);
    EXPECT_TRUE(clean.notches.empty());

    // one strong 60 Hz tone without harmonics is no mains family
    const Search lone = searchHum(withHum(voice, rate, 60.0, {-45.0f}), rate);
    EXPECT_EQ(lone.base, 0.0f);
    EXPECT_TRUE(lone.notches.empty());

    // an empty mask gives nothing
    std::vector<sk::HumNotch> notches{{50.0f, 20.0f, 5.0f}};
    EXPECT_EQ(findHum(noisy, rate, {}, 480, notches), 0.0f);
    EXPECT_TRUE(notches.empty());
}

TEST(HumSearch, ProminenceOfAToneOverFlatNoise)
{
    ToneSpectrum s;
    s.binHz = 1.0;
    s.bins = 1001;
    s.power.assign(1001, 1.0);
    // With a floor of 1.0, the power ratio is 100, and 10·log10(100) gives the 20 dB expected
    // below.
    s.power[500] = 100.0; // 20 dB over its surroundings
    double measured = 0.0;
    // The tone is asked for at 501 Hz, yet the peak at bin 500 (500 Hz with 1 Hz bins) is both
    // found and measured.
    EXPECT_NEAR(toneProminenceDb(s, 501.0, measured), 20.0f, 1e-4);
    EXPECT_NEAR(measured, 500.0, 1e-9); // symmetric neighbours: no offset
    // The larger right neighbour pulls the measured frequency up from 500, but it must stay below
    // the midpoint 500.5.
    s.power[501] = 10.0;                // the true tone lies between 500 and 501
    toneProminenceDb(s, 500.0, measured);
    EXPECT_GT(measured, 500.0);
    EXPECT_LT(measured, 500.5);
    ToneSpectrum zero;
    zero.binHz = 1.0;
    zero.bins = 100;
    zero.power.assign(100, 0.0);
    // A spectrum of all zeros gives 0 dB and leaves the measured frequency at the one asked for.
    EXPECT_EQ(toneProminenceDb(zero, 50.0, measured), 0.0f);
    EXPECT_NEAR(measured, 50.0, 1e-9);
}

// Root mean square over [begin, end). It needs end > begin.
double rms(const std::vector<float>& x, std::size_t begin, std::size_t end)
{
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(end - begin));
}

TEST(HumSearch, NotchesCutFromTheFirstSample)
{
    const double rate = 48000.0;
    const std::vector<float> tone = takefix::sine(48000, rate, 50.0, 0.5, 1.0);
    const std::vector<sk::HumNotch> notches{{50.0f, 30.0f, 20.0f}};

    sk::AudioBuffer untouched = takefix::stereo(tone, tone, rate);
    // An amount of 0 must leave the samples bit for bit unchanged.
    removeHumNotches(notches, untouched, 0.0f);
    EXPECT_EQ(untouched.planes[0], tone);
    // A notch only 0.4 dB deep at full amount also leaves the right plane identical.
    removeHumNotches({{50.0f, 0.4f, 5.0f}}, untouched, 1.0f);
    EXPECT_EQ(untouched.planes[1], tone);

    sk::AudioBuffer full = takefix::mono(tone, rate);
    removeHumNotches(notches, full, 1.0f);
    // 2400 samples at 48 kHz are the first 50 ms of the tone.
    const double in = rms(tone, 0, 2400);
    // the first 50 ms are cut as deep as the rest: no ringing in
    EXPECT_LT(20.0 * std::log10(rms(full.planes[0], 0, 2400) / in), -25.0);
    EXPECT_LT(20.0 * std::log10(rms(full.planes[0], 24000, 48000) / in), -28.0);

    sk::AudioBuffer half = takefix::mono(tone, rate);
    removeHumNotches(notches, half, 0.5f);
    // Half the amount gives half of the 30 dB depth: about -15 dB, within 0.3 dB.
    EXPECT_NEAR(20.0 * std::log10(rms(half.planes[0], 24000, 48000) / in), -15.0, 0.3);
}

TEST(HumSearch, RetriesWithShorterFramesAndTopAt8k)
{
    // at 8 kHz the frames are 4096 long; at most 16 harmonics are notched
    const double rate = 8000.0;
    // 80000 samples at 8 kHz make 10 s, holding 30 harmonics of 50 Hz up to 1500 Hz. The mask has
    // 1000 blocks of 80 samples, marking every sample as noise.
    std::vector<float> hum = takefix::whiteNoise(80000, -60.0f, 12);
    for (int h = 1; h <= 30; ++h)
        takefix::add(hum, takefix::sine(hum.size(), rate, 50.0 * h, 0.01, 0.1 * h));
    std::vector<sk::HumNotch> notches;
    EXPECT_EQ(findHum(hum, rate, std::vector<std::uint8_t>(1000, 1), 80, notches), 50.0f);
    ASSERT_EQ(notches.size(), 16u);
    // 16 notches on a 50 Hz family put the last one near 16 × 50 = 800 Hz.
    EXPECT_NEAR(notches.back().freq, 800.0f, 4.0f);

    // at 48 kHz two frames of 16384 fit in the pause but not three: frames of 8192 are used
    const double r48 = 48000.0;
    // 24000 samples at 48 kHz make 0.5 s, matching the 50 mask blocks of 480 samples.
    std::vector<float> shortPause = takefix::whiteNoise(24000, -60.0f, 13);
    takefix::add(shortPause, takefix::sine(shortPause.size(), r48, 50.0, 0.01));
    takefix::add(shortPause, takefix::sine(shortPause.size(), r48, 100.0, 0.01));
    EXPECT_EQ(findHum(shortPause, r48, std::vector<std::uint8_t>(50, 1), 480, notches), 50.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
