#include "dsp/BiquadDesigner.h"
#include "dsp/TakeMeasures.h"
#include "dsp/WorkPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <complex>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

constexpr double kRate = 48000.0;
constexpr int kBins = 2049;
constexpr double kBinWidth = kRate / 4096.0;

// Power gain of a biquad at hz.
double powerGain(const sk::BiquadCoeffs& c, double hz)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / kRate);
    const std::complex<double> h =
        (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
    return std::norm(h);
}

// A smooth voice-like long-term spectrum (falling above 500 Hz) with peaking bells added.
std::vector<double> voiceSpectrum(std::initializer_list<std::pair<double, double>> bells, double q = 8.0)
{
    std::vector<double> p(kBins);
    for (int j = 0; j < kBins; ++j) {
        const double f = j * kBinWidth;
        p[static_cast<std::size_t>(j)] = 1e-3 / (1.0 + (f / 500.0) * (f / 500.0));
    }
    for (auto [hz, db] : bells) {
        const sk::BiquadCoeffs c = sk::designBiquad(sk::kBiquadPeak, kRate, hz, q, db);
        for (int j = 0; j < kBins; ++j)
            p[static_cast<std::size_t>(j)] *= powerGain(c, j * kBinWidth);
    }
    return p;
}

// A flat spectrum with a narrow bump (a Gaussian in log frequency) at a bin.
std::vector<double> bumpSpectrum(int bins, double centreBin, double heightDb, double widthOctaves)
{
    std::vector<double> p(static_cast<std::size_t>(bins), 1e-4);
    for (int j = 1; j < bins; ++j) {
        const double o = std::log2(j / centreBin) / widthOctaves;
        p[static_cast<std::size_t>(j)] *= std::pow(10.0, heightDb * std::exp(-0.5 * o * o) / 10.0);
    }
    return p;
}

void expectCutRule(const sk::Resonance& r)
{
    const float expected = std::min(r.prominenceDb * (r.prominenceDb >= 7.0f ? 0.85f : 0.6f), 8.0f);
    EXPECT_NEAR(r.cutDb, expected, 1e-5f);
    EXPECT_GE(r.q, 3.0f);
    EXPECT_LE(r.q, 10.0f);
    EXPECT_GE(r.prominenceDb, 4.0f);
}

TEST(SmoothSpectrumDb, FlatStaysFlatAndBinZeroCopiesBinOne)
{
    std::vector<double> out;
    sk::smoothSpectrumDb(std::vector<double>(300, -12.0), 0.5, out);
    ASSERT_EQ(out.size(), 300u);
    for (double v : out)
        EXPECT_NEAR(v, -12.0, 1e-9);
    // one loud bin spreads over its half octave, at its share of the power
    std::vector<double> db(300, -300.0);
    db[100] = 0.0;
    sk::smoothSpectrumDb(db, 0.5, out);
    const double r = std::pow(2.0, 0.25);
    const int lo = static_cast<int>(std::floor(100 / r)), hi = static_cast<int>(std::ceil(100 * r));
    EXPECT_NEAR(out[100], 10.0 * std::log10(1.0 / (hi - lo + 1)), 1e-6);
    EXPECT_EQ(out[0], out[1]);
    EXPECT_LT(out[60], -250.0);
    sk::smoothSpectrumDb({-3.0}, 0.5, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], -3.0);
}

TEST(FindResonances, FindsABellWithinAThirdOctave)
{
    // On a smooth spectrum a +9 dB, Q 8 bell stands about 4 dB above its half-octave
    // surroundings, right at the finder's threshold (found at 1500 Hz, not at 2700 Hz);
    // +12 dB is found wherever it is. The analyser test finds +9 dB bells on a real take.
    std::vector<sk::Resonance> out;
    for (double hz : {400.0, 730.0, 1500.0, 2700.0, 4100.0}) {
        const std::vector<double> p = voiceSpectrum({{hz, 12.0}});
        sk::findResonances(p, p, p, 40, 40, kBinWidth, 9000.0, out);
        ASSERT_FALSE(out.empty()) << hz;
        EXPECT_LT(std::abs(std::log2(out[0].freqHz / hz)), 1.0 / 3.0) << hz;
        EXPECT_LE(out.size(), 3u);
        for (const sk::Resonance& r : out)
            expectCutRule(r);
    }
    const std::vector<double> nine = voiceSpectrum({{1500.0, 9.0}});
    sk::findResonances(nine, nine, nine, 40, 40, kBinWidth, 9000.0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].freqHz, 1500.0f, kBinWidth);
    EXPECT_NEAR(out[0].prominenceDb, 4.0f, 0.1f);
    EXPECT_NEAR(out[0].cutDb, 0.6f * out[0].prominenceDb, 1e-5f);
    // nothing to find in the plain spectrum
    const std::vector<double> plain = voiceSpectrum({});
    sk::findResonances(plain, plain, plain, 40, 40, kBinWidth, 9000.0, out);
    EXPECT_TRUE(out.empty());
}

TEST(FindResonances, SearchRangeNeighboursAndStrongPeaks)
{
    std::vector<sk::Resonance> out;
    const std::vector<double> p = voiceSpectrum({{1000.0, 12.0}, {1200.0, 15.0}});
    sk::findResonances(p, p, p, 40, 40, kBinWidth, 9000.0, out);
    ASSERT_EQ(out.size(), 1u); // a quarter octave apart: only the more prominent one
    EXPECT_NEAR(out[0].freqHz, 1200.0, 2 * kBinWidth);

    sk::findResonances(p, p, p, 40, 40, kBinWidth, 240.0, out);
    EXPECT_TRUE(out.empty());

    const std::vector<double> strong = bumpSpectrum(kBins, 256.0, 26.0, 0.03);
    sk::findResonances(strong, strong, strong, 40, 40, kBinWidth, 9000.0, out);
    ASSERT_FALSE(out.empty());
    EXPECT_GE(out[0].prominenceDb, 9.5f);
    EXPECT_EQ(out[0].cutDb, 8.0f);
}

TEST(FindResonances, PitchCrossCheckNeedsMoreThan14FramesInEachHalf)
{
    // The peak stands out in the voiced average but in neither pitch half: a harmonic of
    // one pitch, not a resonance of the voice.
    const std::vector<double> voiced = voiceSpectrum({{1800.0, 14.0}});
    const std::vector<double> half = voiceSpectrum({});
    std::vector<sk::Resonance> out;
    sk::findResonances(voiced, half, half, 15, 40, kBinWidth, 9000.0, out);
    EXPECT_TRUE(out.empty());
    sk::findResonances(voiced, half, half, 14, 40, kBinWidth, 9000.0, out);
    EXPECT_FALSE(out.empty());
}

TEST(FindResonances, ShortInputsAreNotReadPastTheirEnd)
{
    std::vector<sk::Resonance> out;
    // a peak in the top bins, where the cross-check window reaches past the spectrum
    const std::vector<double> p = bumpSpectrum(kBins, 2030.0, 12.0, 0.01);
    sk::findResonances(p, p, p, 40, 40, kBinWidth, 1e6, out);
    ASSERT_FALSE(out.empty());
    EXPECT_NEAR(out[0].freqHz, 2030.0 * kBinWidth, 0.01 * 2030.0 * kBinWidth);
    // pitch halves shorter than the voiced spectrum, tiny spectra and no bin width
    sk::findResonances(p, {}, {}, 40, 40, kBinWidth, 1e6, out);
    EXPECT_TRUE(out.empty());
    sk::findResonances({1.0, 2.0, 1.0}, {}, {}, 0, 0, kBinWidth, 1e6, out);
    EXPECT_TRUE(out.empty());
    sk::findResonances(p, p, p, 40, 40, 0.0, 1e6, out);
    EXPECT_TRUE(out.empty());
}

sk::TakeAnalysis classesOnly(std::vector<std::uint8_t> classes)
{
    sk::TakeAnalysis a;
    a.frameLength = 4096;
    a.hop = 2048;
    a.frameClasses = std::move(classes);
    return a;
}

TEST(CrestFactorDb, SquareSineAndTooFewWindows)
{
    const sk::TakeAnalysis voice = classesOnly(std::vector<std::uint8_t>(100, 1));
    std::vector<float> square(48000), tone(48000);
    for (std::size_t i = 0; i < square.size(); ++i) {
        square[i] = (i / 24) % 2 ? 1.0f : -1.0f;
        tone[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRate));
    }
    EXPECT_NEAR(sk::crestFactorDb(square.data(), 48000, kRate, voice), 0.0f, 1e-4f);
    EXPECT_NEAR(sk::crestFactorDb(tone.data(), 48000, kRate, voice), 3.0103f, 0.01f);
    EXPECT_EQ(sk::crestFactorDb(tone.data(), 4 * 4800, kRate, voice), 10.0f);
    EXPECT_NE(sk::crestFactorDb(tone.data(), 5 * 4800, kRate, voice), 10.0f);
    EXPECT_EQ(sk::crestFactorDb(tone.data(), 4799, kRate, voice), 10.0f);
    // breaths and silence are not voice
    EXPECT_EQ(sk::crestFactorDb(tone.data(), 48000, kRate, classesOnly(std::vector<std::uint8_t>(100, 3))), 10.0f);
    EXPECT_EQ(sk::crestFactorDb(tone.data(), 48000, kRate, classesOnly({})), 10.0f);
}

TEST(CrestFactorDb, AloneAndOnAPoolTheMedianOfEveryWindow)
{
    // 30 s of windows of different crests, more windows than one run of them: the
    // median of the windows' crests as formed here, alone and on a pool.
    const std::size_t n = 30 * 48000, w = 4800;
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = i / w;
        x[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / kRate));
        if (i % w == 1000)
            x[i] = 0.3f + static_cast<float>((k * 37) % 101) / 101.0f;
    }
    const sk::TakeAnalysis voice = classesOnly(std::vector<std::uint8_t>((n - 4096) / 2048 + 1, 1));
    std::vector<float> crests;
    for (std::size_t a = 0; a + w <= n; a += w) {
        float peak = 0.0f;
        double sum = 0.0;
        for (std::size_t i = a; i < a + w; ++i) {
            peak = std::max(peak, std::abs(x[i]));
            sum += static_cast<double>(x[i]) * x[i];
        }
        crests.push_back(static_cast<float>(20.0 * std::log10(peak / std::sqrt(sum / static_cast<double>(w)))));
    }
    std::sort(crests.begin(), crests.end());
    const float median = crests[(crests.size() - 1) / 2];
    sk::WorkPool pool(4);
    EXPECT_EQ(sk::crestFactorDb(x.data(), static_cast<std::int64_t>(n), kRate, voice), median);
    EXPECT_EQ(sk::crestFactorDb(x.data(), static_cast<std::int64_t>(n), kRate, voice, &pool), median);
}

TEST(VoiceBlockLevels, BlockLengthAndLevels)
{
    const sk::TakeAnalysis voice = classesOnly(std::vector<std::uint8_t>(100, 1));
    const std::vector<float> x(48000, 0.1f);
    std::vector<float> out{1.0f};
    sk::voiceBlockLevels(x.data(), 19199, kRate, voice, out, false);
    EXPECT_TRUE(out.empty());
    sk::voiceBlockLevels(x.data(), 19200, kRate, voice, out, false);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0], -20.0f - 0.691f, 1e-3f);
    sk::voiceBlockLevels(x.data(), 48000, kRate, voice, out, false);
    EXPECT_EQ(out.size(), 7u); // starts 0, 0.1, ... 0.6 s
    for (float v : out)
        EXPECT_NEAR(v, -20.691f, 1e-3f);
}

TEST(VoiceBlockLevels, StrictAlsoWantsHalfTheFramesVoicedOrSibilant)
{
    // The only block (0..19200) maps to frames 0..8: 7 of 9 are voice, 4 of 9 voiced.
    const std::vector<float> x(19200, 0.1f);
    std::vector<float> out;
    const sk::TakeAnalysis mixed = classesOnly({1, 1, 1, 1, 4, 4, 4, 0, 0, 0});
    sk::voiceBlockLevels(x.data(), 19200, kRate, mixed, out, false);
    EXPECT_EQ(out.size(), 1u);
    sk::voiceBlockLevels(x.data(), 19200, kRate, mixed, out, true);
    EXPECT_TRUE(out.empty());
    const sk::TakeAnalysis voiced = classesOnly({1, 1, 2, 1, 1, 4, 4, 0, 0, 0});
    sk::voiceBlockLevels(x.data(), 19200, kRate, voiced, out, true);
    EXPECT_EQ(out.size(), 1u);
    const sk::TakeAnalysis sparse = classesOnly({1, 1, 1, 1, 4, 4, 0, 0, 0, 0});
    sk::voiceBlockLevels(x.data(), 19200, kRate, sparse, out, false);
    EXPECT_TRUE(out.empty());
}

TEST(VocalSpread, GatedPercentileRange)
{
    const sk::TakeAnalysis voice = classesOnly(std::vector<std::uint8_t>(1000, 1));
    // seven blocks are too few
    const std::vector<float> steady(48000, 0.1f);
    EXPECT_EQ(sk::vocalSpread(steady.data(), 48000, kRate, voice), 6.0f);
    const std::vector<float> longSteady(96000, 0.1f);
    EXPECT_NEAR(sk::vocalSpread(longSteady.data(), 96000, kRate, voice), 0.0f, 1e-3f);

    // 2 s stretches at 0, -6, -12 and -50 dB: the last is gated out; the 10th and 90th
    // percentiles of the rest fall in the -12 and 0 dB stretches.
    std::vector<float> x;
    for (float g : {1.0f, 0.5f, 0.25f, 0.00316f})
        x.insert(x.end(), 96000, 0.1f * g);
    const float spread = sk::vocalSpread(x.data(), x.size(), kRate, voice);
    EXPECT_NEAR(spread, 12.04f, 0.05f);
    EXPECT_EQ(sk::vocalSpread(x.data(), x.size(), kRate, classesOnly({})), 6.0f);
}

TEST(VocalSpread, HandedOutInPiecesAsFromTheWholeSignal)
{
    // A minute of noise whose level wanders, under classes with gaps: the block sums of
    // the signal handed over in stretches of many sizes, each holding only the samples
    // from the first one still needed, give the spread of the whole signal to the bit,
    // at rates whose block and step do not divide the stretches; and what must be kept
    // stays within the look-back.
    std::mt19937 rng(23);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (double rate : {48000.0, 44100.0, 8000.0}) {
        const auto n = static_cast<std::size_t>(60.0 * rate) + 123;
        std::vector<float> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = noise(rng) * 0.05f * static_cast<float>(1.2 + std::sin(static_cast<double>(i) / (0.7 * rate)));
        std::vector<std::uint8_t> classes(n / 2048 + 1, 1);
        for (std::size_t k = 0; k < classes.size(); ++k)
            classes[k] = k % 17 < 3 ? 0 : (k % 11 == 0 ? 4 : 1);
        const sk::TakeAnalysis voice = classesOnly(classes);
        const float whole = sk::vocalSpread(x.data(), n, rate, voice);
        sk::VoiceBlockSums sums(n, rate);
        std::mt19937 sizes(5);
        std::size_t to = 0, calls = 0;
        while (to < n) {
            // Mostly short stretches, now and then one longer than a block and its step.
            const std::size_t more = calls % 7 == 6 ? 40000 : 1 + sizes() % 9000;
            to = std::min(n, to + more);
            const auto from = static_cast<std::size_t>(sums.firstNeeded());
            ASSERT_LE(from, to);
            const std::vector<float> held(x.begin() + static_cast<std::ptrdiff_t>(from),
                                          x.begin() + static_cast<std::ptrdiff_t>(to));
            sums.take(held.data(), static_cast<std::int64_t>(from), static_cast<std::int64_t>(to));
            if (n - to > static_cast<std::size_t>(sums.lookBack())) {
                EXPECT_LE(to - static_cast<std::size_t>(sums.firstNeeded()), static_cast<std::size_t>(sums.lookBack()));
            }
            ++calls;
        }
        const float streamed = sk::vocalSpread(sums.sums(), rate, voice);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(streamed), std::bit_cast<std::uint32_t>(whole)) << rate;
        EXPECT_NE(whole, 6.0f) << rate;
        EXPECT_EQ(sums.sums().size(), (n - static_cast<std::size_t>(0.4 * rate)) / static_cast<std::size_t>(0.1 * rate) + 1)
            << rate;
        EXPECT_GT(calls, 4u) << rate;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
