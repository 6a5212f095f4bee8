// The long-window hum spectrum, the prominence of a line in it, and the hum and
// steady-tone notch finder, against hand-worked spectra of sines in white noise.
#include "builder/FrontEndDetectors.h"
#include "builder/HumSpectrum.h"
#include "tests/builder/BuilderTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using buildertest::kPi;

constexpr double kRate = 48000.0;
constexpr int kHop = 1024;

// White noise of variance sigma2 with sines (frequency, amplitude) on top.
std::vector<float> linesInNoise(std::size_t n, double sigma2, const std::vector<std::pair<double, double>>& lines,
                                unsigned seed = 7, double rate = kRate)
{
    std::vector<float> x = buildertest::noise(n, std::sqrt(sigma2), seed);
    for (const auto& [hz, amplitude] : lines)
        for (std::size_t i = 0; i < n; ++i)
            x[i] += static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate + 0.4));
    return x;
}

std::vector<std::uint8_t> classesOf(std::size_t n, sk::FrameClass c, int hop = kHop)
{
    return std::vector<std::uint8_t>(n / static_cast<std::size_t>(hop) + 1, sk::classByte(c));
}

// Samples that give exactly `windows` windows of size w at a quarter-window step.
std::size_t lengthFor(int windows, int w = 16384) { return static_cast<std::size_t>(w + (windows - 1) * (w / 4)); }

struct Measured {
    int windows = 0;
    int size = 0;
    std::vector<double> power;
    sk::HumSpectrum view() const
    {
        sk::HumSpectrum s;
        s.binHz = kRate / size;
        s.bins = size / 2 + 1;
        s.power = &power;
        return s;
    }
};

Measured measure(const std::vector<float>& x, const std::vector<std::uint8_t>& classes, double rate = kRate)
{
    Measured m;
    m.windows = sk::humSpectrum(x.data(), x.size(), rate, classes, kHop, &m.size, m.power);
    return m;
}

TEST(HumSpectrum, ProminenceOfAHumLineMatchesTheHandWorkedRatio)
{
    // Sine of power A^2/2 in bin k with Hann weights sums to A^2 N^2 / 16; white noise
    // gives sigma^2 3N/8 per bin with median ln 2 of its mean for one window.
    const double a2 = 2e-6;
    const double sigma2 = 1e-9;
    const double expected = 10.0 * std::log10(a2 * 16384.0 / (6.0 * sigma2 * std::log(2.0)));
    ASSERT_NEAR(expected, 69.0, 0.05);
    // The neighbourhood is a median of 12 noisy bins, so one take scatters by 2-3 dB:
    // the mean over takes is held to the figure, each take more loosely.
    const double onBin = 17.0 * kRate / 16384.0; // 49.8 Hz
    double sum = 0.0;
    constexpr int kTakes = 12;
    for (unsigned seed = 1; seed <= kTakes; ++seed) {
        const auto x = linesInNoise(lengthFor(3), sigma2, {{onBin, std::sqrt(a2)}}, seed);
        const Measured m = measure(x, classesOf(x.size(), sk::FrameClass::silence));
        ASSERT_EQ(m.windows, 3);
        ASSERT_EQ(m.size, 16384);
        double refined = 0.0;
        bool narrow = false;
        const float p = m.view().harmonicProminence(50.0, &refined, &narrow);
        sum += p;
        EXPECT_NEAR(p, expected, 4.5) << "seed " << seed;
        EXPECT_TRUE(narrow);
        EXPECT_NEAR(refined, onBin, 0.15);
    }
    EXPECT_NEAR(sum / kTakes, expected, 1.5);
    // At 50 Hz, 0.07 bin off a centre, the window's leakage 3 bins away (-51 dB)
    // stands above the -90 dB noise and lifts the neighbourhood: the line reads lower.
    const auto x = linesInNoise(lengthFor(3), sigma2, {{50.0, std::sqrt(a2)}}, 1);
    const Measured m = measure(x, classesOf(x.size(), sk::FrameClass::silence));
    const float p = m.view().harmonicProminence(50.0, nullptr, nullptr);
    EXPECT_GT(p, 60.0f);
    EXPECT_LT(p, expected);
}

TEST(HumSpectrum, RefinedFrequencyNarrowFlagAndSummedWindows)
{
    const auto classes = classesOf(lengthFor(40), sk::FrameClass::silence);
    {
        const auto x = linesInNoise(lengthFor(40), 1e-9, {{50.6, 1e-3}});
        const Measured m = measure(x, classes);
        double refined = 0.0;
        bool narrow = false;
        EXPECT_GT(m.view().harmonicProminence(50.0, &refined, &narrow), 40.0f);
        EXPECT_NEAR(refined, 50.6, 0.15);
        EXPECT_TRUE(narrow);
    }
    {
        // Noise band-limited to 45-55 Hz: a sum of many close sines with random phases.
        std::vector<std::pair<double, double>> band;
        for (double f = 45.0; f <= 55.0; f += 0.25)
            band.push_back({f, 3e-4});
        std::vector<float> x = linesInNoise(lengthFor(40), 1e-9, {});
        for (std::size_t j = 0; j < band.size(); ++j)
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] += static_cast<float>(band[j].second *
                                           std::sin(2.0 * kPi * band[j].first * static_cast<double>(i) / kRate +
                                                    2.399 * static_cast<double>(j * j)));
        const Measured m = measure(x, classes);
        bool narrow = true;
        double refined = 0.0;
        m.view().harmonicProminence(50.0, &refined, &narrow);
        EXPECT_FALSE(narrow);
    }
    {
        // A tone that repeats every quarter window makes every window the same: six
        // windows must sum to exactly twice three.
        const double hz = 12.0 * kRate / 4096.0;
        const auto x3 = linesInNoise(lengthFor(3), 0.0, {{hz, 0.1}});
        const auto x6 = linesInNoise(lengthFor(6), 0.0, {{hz, 0.1}});
        const Measured m3 = measure(x3, classesOf(x3.size(), sk::FrameClass::silence));
        const Measured m6 = measure(x6, classesOf(x6.size(), sk::FrameClass::silence));
        ASSERT_EQ(m3.windows, 3);
        ASSERT_EQ(m6.windows, 6);
        ASSERT_EQ(m3.power.size(), 8193u);
        for (std::size_t b = 0; b < m3.power.size(); ++b)
            ASSERT_NEAR(m6.power[b], 2.0 * m3.power[b], 1e-9 * (m3.power[b] + 1e-12)) << b;
    }
}

TEST(HumSpectrum, WindowSizeAndWhichStretchesAreMeasured)
{
    struct Case {
        double rate;
        int size;
    };
    // The smallest power of two of at least 4096 and 0.34 x rate.
    for (const Case& c : {Case{44100.0, 16384}, Case{48000.0, 16384}, Case{96000.0, 32768}, Case{16000.0, 8192}}) {
        const auto x = linesInNoise(lengthFor(3, c.size), 1e-6, {}, 3, c.rate);
        const Measured m = measure(x, classesOf(x.size(), sk::FrameClass::silence), c.rate);
        EXPECT_EQ(m.windows, 3) << c.rate;
        EXPECT_EQ(m.size, c.size) << c.rate;
    }

    // Silence (with a 1 kHz line) beside a longer quiet breath stretch (2 kHz line):
    // the silent windows alone are summed.
    const std::size_t silent = lengthFor(3);
    const std::size_t quiet = lengthFor(12);
    std::vector<float> x = linesInNoise(silent + quiet, 1e-9, {});
    std::vector<std::uint8_t> classes = classesOf(x.size(), sk::FrameClass::breath);
    for (std::size_t i = 0; i < silent; ++i)
        x[i] += static_cast<float>(1e-3 * std::sin(2.0 * kPi * 1000.0 * static_cast<double>(i) / kRate));
    for (std::size_t i = silent; i < x.size(); ++i)
        x[i] += static_cast<float>(1e-3 * std::sin(2.0 * kPi * 2000.0 * static_cast<double>(i) / kRate));
    for (std::size_t f = 0; f * kHop < silent; ++f)
        classes[f] = sk::classByte(sk::FrameClass::silence);
    const Measured m = measure(x, classes);
    ASSERT_GE(m.windows, 3);
    const auto view = m.view();
    EXPECT_GT(view.harmonicProminence(1000.0, nullptr, nullptr), 30.0f);
    EXPECT_LT(view.harmonicProminence(2000.0, nullptr, nullptr), 6.0f);

    // With no silence at all the quiet breath stretch is measured instead.
    const Measured q = measure(x, classesOf(x.size(), sk::FrameClass::breath));
    EXPECT_GE(q.windows, 3);
    EXPECT_GT(q.view().harmonicProminence(2000.0, nullptr, nullptr), 30.0f);

    // Voiced from end to end, or shorter than half a window: nothing.
    EXPECT_EQ(measure(x, classesOf(x.size(), sk::FrameClass::voiced)).windows, 0);
    const std::vector<float> brief(8191, 0.01f);
    EXPECT_EQ(measure(brief, classesOf(brief.size(), sk::FrameClass::silence)).windows, 0);
    const std::vector<float> empty;
    EXPECT_EQ(measure(empty, {}).windows, 0);
}

// Runs the finder with `slots` notches preset as the builder presets them.
struct Found {
    std::vector<sk::HumNotch> notches;
    float base = -1.0f;
};

Found findNotches(const std::vector<float>& x, int slots)
{
    Found f;
    f.notches.assign(static_cast<std::size_t>(slots), sk::HumNotch{0.0f, 0.0f, 30.0f});
    const int n = sk::findHumNotches(x.data(), x.size(), kRate, classesOf(x.size(), sk::FrameClass::silence), kHop,
                                     f.notches.data(), slots, &f.base);
    f.notches.resize(static_cast<std::size_t>(n));
    return f;
}

// Amplitude of a sine that stands p dB over white noise of variance sigma2 in a sum of
// many 16384-sample Hann windows (median of the noise about its mean).
double amplitudeFor(double p, double sigma2) { return std::sqrt(6.0 * sigma2 * std::pow(10.0, p / 10.0) / 16384.0); }

TEST(HumNotchFinder, FamiliesAndTheirNotches)
{
    const double sigma2 = 1e-9;
    const std::size_t n = lengthFor(40);
    {
        // Only the second and third harmonics of 50 Hz show, at about 14 dB.
        const Found f = findNotches(
            linesInNoise(n, sigma2, {{100.0, amplitudeFor(14.0, sigma2)}, {150.0, amplitudeFor(14.0, sigma2)}}), 8);
        EXPECT_EQ(f.base, 50.0f);
        ASSERT_EQ(f.notches.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(f.notches[i].freq, 50.0 * (i + 2), 1.0);
            EXPECT_NEAR(f.notches[i].depthDb, 17.0, 1.5);
            // Q = f / (10^(-depth/40) x clamp(0.02 f, 3, 12)).
            const double width = std::clamp(0.02 * 50.0 * (i + 2), 3.0, 12.0);
            EXPECT_NEAR(f.notches[i].q, f.notches[i].freq / (std::pow(10.0, -f.notches[i].depthDb / 40.0) * width),
                        1e-3 * f.notches[i].q);
        }
    }
    {
        // Two lines of each family: equal counts choose 50 Hz. (Lines at 240 or 360 Hz
        // would fall within the 1.2 % search of 250 or 350 Hz and pull the fitted base.)
        const double a = amplitudeFor(20.0, sigma2);
        const Found f = findNotches(linesInNoise(n, sigma2, {{100.0, a}, {150.0, a}, {120.0, a}, {180.0, a}}), 8);
        EXPECT_EQ(f.base, 50.0f);
        ASSERT_GE(f.notches.size(), 2u);
        EXPECT_NEAR(f.notches[0].freq, 100.0, 0.5);
        EXPECT_NEAR(f.notches[1].freq, 150.0, 0.75);
    }
    {
        // A strong 50 Hz family up to 1200 Hz: never more than 16 family notches (up to
        // 800 Hz); the finder's tone search may add the higher lines after them.
        std::vector<std::pair<double, double>> lines;
        for (int h = 1; h <= 24; ++h)
            lines.push_back({50.0 * h, amplitudeFor(30.0, sigma2)});
        const auto x = linesInNoise(n, sigma2, lines);
        const Found many = findNotches(x, 32);
        ASSERT_GE(many.notches.size(), 16u);
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_NEAR(many.notches[i].freq, 50.0 * (i + 1), 0.005 * 50.0 * (i + 1)) << i;
        for (std::size_t i = 16; i < many.notches.size(); ++i)
            EXPECT_GT(many.notches[i].freq, 820.0f) << i;
        const Found eight = findNotches(x, 8);
        ASSERT_EQ(eight.notches.size(), 8u);
        EXPECT_NEAR(eight.notches[7].freq, 400.0, 2.0);
        EXPECT_EQ(eight.base, 50.0f);
    }
    {
        // A 60 Hz family at -45 dBFS over -90 dBFS noise: the notches sit within 0.5 %
        // of each harmonic and take the full 30 dB.
        std::vector<std::pair<double, double>> lines;
        for (int h = 1; h <= 8; ++h)
            lines.push_back({60.0 * h, std::sqrt(2.0) * std::pow(10.0, -45.0 / 20.0)});
        const Found f = findNotches(linesInNoise(n, 1e-9, lines), 8);
        EXPECT_EQ(f.base, 60.0f);
        ASSERT_EQ(f.notches.size(), 8u);
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_NEAR(f.notches[i].freq, 60.0 * (i + 1), 0.005 * 60.0 * (i + 1)) << i;
            EXPECT_FLOAT_EQ(f.notches[i].depthDb, 30.0f);
        }
    }
}

TEST(HumNotchFinder, SteadyTonesAndCleanTakes)
{
    const double sigma2 = 1e-9;
    const std::size_t n = lengthFor(40);
    // A narrow tone on a bin centre, 20 dB over its neighbourhood: depth 20 + 3.
    const double hz = 341.0 * kRate / 16384.0;
    const Found tone = findNotches(linesInNoise(n, sigma2, {{hz, amplitudeFor(20.0, sigma2)}}), 8);
    EXPECT_EQ(tone.base, 0.0f);
    ASSERT_EQ(tone.notches.size(), 1u);
    EXPECT_NEAR(tone.notches[0].freq, hz, 0.005 * hz);
    EXPECT_NEAR(tone.notches[0].depthDb, 23.0, 1.0);

    // Plain noise, a voiced take, an empty list and no room: no notches.
    EXPECT_TRUE(findNotches(linesInNoise(n, sigma2, {}), 8).notches.empty());
    const auto sung = buildertest::voicedTake(4.0, kRate);
    std::vector<sk::HumNotch> list(8);
    float base = -1.0f;
    EXPECT_EQ(sk::findHumNotches(sung.data(), sung.size(), kRate, classesOf(sung.size(), sk::FrameClass::voiced),
                                 kHop, list.data(), 8, &base),
              0);
    EXPECT_EQ(base, 0.0f);
    const auto hum = linesInNoise(n, sigma2, {{50.0, 1e-3}, {100.0, 1e-3}});
    EXPECT_EQ(sk::findHumNotches(hum.data(), hum.size(), kRate, classesOf(hum.size(), sk::FrameClass::silence), kHop,
                                 list.data(), 0, &base),
              0);
    EXPECT_EQ(sk::findHumNotches(nullptr, 0, kRate, {}, kHop, list.data(), 8, &base), 0);
}

} // namespace

} // namespace ORVA_TEST_FILE
