/*
 * Measures sk::master::SongMeter against libebur128 and against signals whose analysis can be
 * worked out by hand. It also checks that SongAnalyzer's preparation follows the rate and that the
 * pooled processSong walk agrees with plain processing. analyse feeds a signal in blocks of a
 * chosen size and calls evaluate, so most tests read one SongAnalysis at fixed indices. reference
 * reads libebur128 over the same 100 ms blocks. Other tests open the meter's fields (transform
 * size, hop sums, band weights, loudness state) to check how the analysis is built.
 */
#include "dsp/WorkPool.h"
#include "master/SongAnalysis.h"
#include "master/SongAnalyzer.h"
#include "master/SongMeter.h"
#include "master/ToneRegion.h"
#include "tests/master/MadeSong.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using songfix::Stereo;
constexpr double kPi = std::numbers::pi;

// Tonal-balance target of the 31 third-octave bands, dB, written out again here.
constexpr double kTarget[31] = {-10, -6,   -2,   2,    5,    7,    8,    8,    7,    6,    5,    4.3, 3.6, 3.0, 2.3, 1.5,
                                0.8, 0,    -0.8, -1.7, -2.6, -3.5, -4.4, -5.3, -6.3, -7.5, -9,  -11, -13.5, -17, -22};

// Writes the same sine to both channels over seconds x rate frames.
Stereo sine(double rate, double seconds, double hz, double amplitude)
{
    Stereo s;
    s.rate = rate;
    const auto n = static_cast<std::size_t>(seconds * rate);
    s.left.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        s.left[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate));
    s.right = s.left;
    return s;
}

std::vector<float> noise(std::size_t n, double rms, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, rms);
    std::vector<float> out(n);
    for (float& v : out)
        v = static_cast<float>(d(rng));
    return out;
}

// Pink noise by Kellet's filter bank, scaled to about rms.
std::vector<float> pink(std::size_t n, double rms, unsigned seed)
{
    // Unit-variance white noise drives six first-order recursions and a one-sample term, and their
    // sum is scaled toward the requested rms.
    std::vector<float> w = noise(n, 1.0, seed);
    double b[7] = {};
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = w[i];
        b[0] = 0.99886 * b[0] + x * 0.0555179;
        b[1] = 0.99332 * b[1] + x * 0.0750759;
        b[2] = 0.96900 * b[2] + x * 0.1538520;
        b[3] = 0.86650 * b[3] + x * 0.3104856;
        b[4] = 0.55000 * b[4] + x * 0.5329522;
        b[5] = -0.7616 * b[5] - x * 0.0168980;
        out[i] = static_cast<float>((b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + x * 0.5362) * 0.11 * rms / 0.1);
        // b[6] is set after the output, so it enters the next sample as a one-sample-delayed term.
        b[6] = x * 0.115926;
    }
    return out;
}

sk::master::SongAnalysis analyse(const Stereo& s, int block = 4096, bool mono = false)
{
    auto meter = std::make_unique<sk::master::SongMeter>();
    meter->prepare(s.rate);
    // The last block is shorter when the length is not a multiple of block; a mono feed passes a
    // null right channel.
    for (std::size_t i = 0; i < s.frames(); i += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), s.frames() - i));
        meter->process(s.left.data() + i, mono ? nullptr : s.right.data() + i, n);
    }
    sk::master::SongAnalysis a;
    meter->evaluate(a);
    return a;
}

struct Reference {
    double integrated, range, maxMomentary, maxShortTerm, truePeakDb, samplePeakDb;
};

// libebur128's readings; momentary and short-term read after every 100 ms.
Reference reference(const Stereo& s)
{
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(s.rate),
                                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK |
                                         EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_M | EBUR128_MODE_S);
    const auto block = static_cast<std::size_t>(std::llround(0.1 * s.rate));
    Reference r{-70, 0, -70, -70, 0, 0};
    std::vector<float> inter(block * 2);
    std::size_t blocks = 0;
    // Frames are interleaved left/right per 100 ms block, the layout ebur128_add_frames_float
    // takes. A partial block at the end is never fed, which is why the comparisons pass through
    // wholeBlocks.
    for (std::size_t i = 0; i + block <= s.frames(); i += block) {
        for (std::size_t k = 0; k < block; ++k) {
            inter[2 * k] = s.left[i + k];
            inter[2 * k + 1] = s.right[i + k];
        }
        ebur128_add_frames_float(st, inter.data(), block);
        ++blocks;
        double m = -HUGE_VAL, st3 = -HUGE_VAL;
        // Momentary loudness is read only after 4 blocks, once its 400 ms window is full, and
        // short-term loudness after 30 blocks (3 s), so a partly filled window never sets a
        // maximum. Both maxima start at -70.
        if (blocks >= 4 && ebur128_loudness_momentary(st, &m) == EBUR128_SUCCESS)
            r.maxMomentary = std::max(r.maxMomentary, m);
        if (blocks >= 30 && ebur128_loudness_shortterm(st, &st3) == EBUR128_SUCCESS)
            r.maxShortTerm = std::max(r.maxShortTerm, st3);
    }
    ebur128_loudness_global(st, &r.integrated);
    ebur128_loudness_range(st, &r.range);
    double tp[2] = {}, sp[2] = {};
    for (unsigned c = 0; c < 2; ++c) {
        ebur128_true_peak(st, c, &tp[c]);
        ebur128_sample_peak(st, c, &sp[c]);
    }
    // Each peak takes the louder channel and turns the linear value into dB.
    r.truePeakDb = 20.0 * std::log10(std::max(tp[0], tp[1]));
    r.samplePeakDb = 20.0 * std::log10(std::max(sp[0], sp[1]));
    ebur128_destroy(&st);
    return r;
}

// Whole 100 ms blocks only, so that both meters see the same samples.
Stereo wholeBlocks(Stereo s)
{
    const auto block = static_cast<std::size_t>(std::llround(0.1 * s.rate));
    // Integer division drops the partial block. At 44100 Hz a block is 4410 frames, so 8 s of pink
    // noise, 352,800 frames, is 80 whole blocks and stays whole.
    const std::size_t n = s.frames() / block * block;
    s.left.resize(n);
    s.right.resize(n);
    return s;
}

TEST(SongMeter, LoudnessAndPeaksAgreeWithLibebur128)
{
    for (const int rate : {44100, 48000, 96000}) {
        Stereo pinkNoise;
        pinkNoise.rate = rate;
        pinkNoise.left = pink(static_cast<std::size_t>(8.0 * rate), 0.03, 3);
        pinkNoise.right = pink(static_cast<std::size_t>(8.0 * rate), 0.03, 4);
        const Stereo& song = songfix::madeSong(rate);
        // madeSong returns an empty signal when its tools are missing, and the test is then
        // skipped.
        if (song.frames() == 0)
            GTEST_SKIP() << "sox or espeak-ng is missing";
        const std::pair<const char*, Stereo> signals[] = {
            {"1 kHz sine at -20 dBFS", sine(rate, 5.0, 1000.0, 0.1)},
            {"pink noise", pinkNoise},
            {"made song", song},
        };
        // Indices 4 to 9 are compared with integrated loudness, maximum short-term, maximum
        // momentary, range, true peak and sample peak. Index 10 must equal 8 minus 4, index 2 the
        // length in seconds, index 1 the rate, and index 0 reads 1.
        for (const auto& [name, raw] : signals) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate));
            const Stereo s = wholeBlocks(raw);
            const Reference ref = reference(s);
            const sk::master::SongAnalysis a = analyse(s);
            EXPECT_NEAR(a[4], ref.integrated, 0.1);
            EXPECT_NEAR(a[5], ref.maxShortTerm, 0.1);
            EXPECT_NEAR(a[6], ref.maxMomentary, 0.1);
            EXPECT_NEAR(a[7], ref.range, 0.2);
            EXPECT_NEAR(a[8], ref.truePeakDb, 0.3);
            EXPECT_NEAR(a[9], ref.samplePeakDb, 0.01);
            EXPECT_NEAR(a[10], a[8] - a[4], 1e-4);
            EXPECT_NEAR(a[2], static_cast<double>(s.frames()) / rate, 1e-4);
            EXPECT_EQ(a[1], static_cast<float>(rate));
            EXPECT_EQ(a[0], 1.0f);
        }
    }
}

TEST(SongMeter, MadeSongSectionsShowInRangeAndDistribution)
{
    const Stereo& song = songfix::madeSong(48000);
    if (song.frames() == 0)
        GTEST_SKIP() << "sox or espeak-ng is missing";
    const sk::master::SongAnalysis a = analyse(song);
    // Sections 12 and 6 dB apart give a range of several LU.
    EXPECT_GT(a[7], 5.0f);
    double share = 0.0;
    // Entries 140 to 299 form a distribution that sums to 1; entry 301 must be positive and no
    // larger than entry 300.
    for (std::size_t i = 140; i < 300; ++i)
        share += a[i];
    EXPECT_NEAR(share, 1.0, 1e-4);
    EXPECT_GT(a[301], 0.0f);
    EXPECT_LE(a[301], a[300]);
    EXPECT_GT(a[3], 5.0f);
    EXPECT_LT(a[3], 12.0f);
}

TEST(SongMeter, SineAtBandCentreStaysInItsBand)
{
    for (const int rate : {44100, 48000, 96000}) {
        // From band 5 (62.5 Hz) up; the bands below are narrower than the window's
        // main lobe at these transform sizes and keep only 40-93 % of a sine.
        for (int band = 5; band <= 30; ++band) {
            const double centre = sk::master::SongMeter::bandCentre(band);
            const sk::master::SongAnalysis a = analyse(sine(rate, 0.6, centre, 0.3));
            // The band's entry at 17 + band is a level in dB, turned back here into a power share.
            // At least 95 % of a 0.6 s sine at the centre must land in its own band.
            const double share = std::pow(10.0, a[17 + static_cast<std::size_t>(band)] / 10.0);
            EXPECT_GE(share, 0.95) << "band " << band << " at " << rate;
        }
    }
}

TEST(SongMeter, TargetCurveNoiseHasNoDeviation)
{
    const double rate = 48000.0;
    const auto n = static_cast<std::size_t>(3.0 * rate);
    Stereo s;
    s.rate = rate;
    s.left.assign(n, 0.0f);
    s.right.assign(n, 0.0f);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
    constexpr int kSines = 6;
    std::vector<double> left(n, 0.0), right(n, 0.0);
    for (int b = 0; b < 31; ++b) {
        // Band 17 is 1 kHz and each band is a third of an octave. Bands above 0.45 of the rate are
        // left out, though at 48 kHz even band 30, about 20.2 kHz, stays under the 21.6 kHz limit.
        const double centre = 1000.0 * std::pow(2.0, (b - 17) / 3.0);
        if (centre > 0.45 * rate)
            break;
        const double power = 0.02 * std::pow(10.0, kTarget[b] / 10.0); // mean square of the band
        // Each sine has a mean square of amplitude^2 / 2, so six sines with amplitude sqrt(2P / 6)
        // sum to the band power P.
        const double amplitude = std::sqrt(2.0 * power / kSines);
        for (int k = 0; k < kSines; ++k) {
            // spread over the middle of the band, away from its edges
            const double f = centre * std::pow(2.0, (-0.1 + 0.2 * k / (kSines - 1)) / 3.0);
            // Rotating a complex phasor by step each sample gives the sine as its imaginary part
            // without a sin call per sample. Each channel starts at its own random phase, so the
            // channels are unrelated.
            const std::complex<double> step = std::polar(1.0, 2.0 * kPi * f / rate);
            std::complex<double> l = std::polar(amplitude, phase(rng)), r = std::polar(amplitude, phase(rng));
            for (std::size_t i = 0; i < n; ++i) {
                left[i] += l.imag();
                right[i] += r.imag();
                l *= step;
                r *= step;
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        s.left[i] = static_cast<float>(left[i]);
        s.right[i] = static_cast<float>(right[i]);
    }
    const sk::master::SongAnalysis a = analyse(s);
    // Entry 79 + b is the band's deviation in dB from the target, so power that follows the target
    // leaves bands 5 to 28 within 0.5 dB.
    for (std::size_t b = 5; b <= 28; ++b)
        EXPECT_NEAR(a[79 + b], 0.0, 0.5) << "band " << b;
    // The offset is minus the level of the target's summed band powers.
    double sum = 0.0;
    for (const double t : kTarget)
        sum += std::pow(10.0, t / 10.0);
    // Summing 10^(t/10) over the 31 targets and negating its level gives about -17.1 dB.
    EXPECT_NEAR(a[302], -10.0 * std::log10(sum), 0.5);
    EXPECT_NEAR(a[302], -17.1, 0.5);
}

TEST(SongMeter, SteadySineLevelsInRangesAndRegions)
{
    // 1 kHz at amplitude 0.1 in both channels: mean square 0.005, -23.0 dB, all of it
    // in the middle range and in the "mids" region.
    const sk::master::SongAnalysis a = analyse(sine(48000, 4.0, 1000.0, 0.1));
    EXPECT_NEAR(a[113 + 1], -23.0, 0.6);
    EXPECT_NEAR(a[119 + 1], -23.0, 0.6);
    // Ranges from 113 are absolute levels, while regions from 122 and 131 are relative to the
    // whole, so 0 dB holds all of the sine. The low range below -100 and the first region below
    // -40 show no leakage.
    EXPECT_LT(a[113 + 0], -100.0f);
    EXPECT_NEAR(a[122 + 4], 0.0, 0.6);
    EXPECT_NEAR(a[131 + 4], 0.0, 0.6);
    EXPECT_LT(a[122 + 0], -40.0f);
    EXPECT_GT(a[301], 10.0f);
}

// Tones three transform bins either side of every edge of the three ranges and the
// nine regions, the edges written out again here. The Hann window's main lobe spans
// two bins either side of a tone, so each tone lies wholly on its own side; an edge
// moved by two bins (11-12 Hz at these rates) or more toward either tone puts a good
// part of that tone on the wrong side.
TEST(SongMeter, TonesJustEitherSideOfEachRangeAndRegionEdge)
{
    struct Span {
        double low, high;
    };
    const Span ranges[] = {{20, 120}, {120, 3000}, {3000, 20000}};
    // Regions 5 and 6 share 2500-5000 Hz, so a tone there must show in both.
    const Span regions[] = {{20, 60},     {60, 150},     {150, 400},    {400, 800},     {800, 2500},
                            {2500, 5000}, {2500, 5000},  {5000, 9000},  {9000, 20000}};
    const double edges[] = {20, 60, 120, 150, 400, 800, 2500, 3000, 5000, 9000, 20000};
    const double amplitude = 0.1;
    const double levelDb = 10.0 * std::log10(amplitude * amplitude / 2.0); // -23.0 dB
    const auto inside = [](const Span& s, double f) { return s.low <= f && f < s.high; };
    const auto bordering = [](const Span& s, double edge) { return s.low == edge || s.high == edge; };

    for (const double rate : {44100.0, 48000.0}) {
        // The transform is 8192 points at both rates, so a bin is about 5.38 Hz at 44.1 kHz and
        // 5.86 Hz at 48 kHz. Three bins are then about 16.2 and 17.6 Hz.
        const double bin = rate / 8192.0;
        for (const double edge : edges) {
            for (const double side : {-1.0, 1.0}) {
                const double hz = edge + side * 3.0 * bin;
                // Below the 20 Hz edge this leaves 20 - 17.6 = 2.4 Hz at 48 kHz, under three bins,
                // so that tone is skipped.
                if (hz < 3.0 * bin)
                    continue; // too near 0 Hz to count as a tone below 20 Hz
                SCOPED_TRACE(testing::Message() << hz << " Hz beside the " << edge << " Hz edge at " << rate);
                const sk::master::SongAnalysis a = analyse(sine(rate, 1.0, hz, amplitude));
                ASSERT_GT(a[301], 10.0f);
                // A range or region that holds the tone must show its full level, and one that
                // only borders the edge must sit at least 25 dB lower; the others are not checked.
                for (std::size_t r = 0; r < 3; ++r) {
                    if (inside(ranges[r], hz)) {
                        EXPECT_NEAR(a[113 + r], levelDb, 0.6) << "range " << r;
                    } else if (bordering(ranges[r], edge)) {
                        EXPECT_LT(a[113 + r], levelDb - 25.0) << "range " << r;
                    }
                }
                for (std::size_t r = 0; r < 9; ++r) {
                    if (inside(regions[r], hz)) {
                        EXPECT_GT(a[122 + r], -0.6f) << sk::master::kToneRegions[r].name;
                    } else if (bordering(regions[r], edge)) {
                        EXPECT_LT(a[122 + r], -25.0f) << sk::master::kToneRegions[r].name;
                    }
                }
            }
        }
    }
}

TEST(SongMeter, StereoPictureAndEdges)
{
    const double rate = 48000.0;
    const auto n = static_cast<std::size_t>(3.0 * rate);
    const std::vector<float> a1 = noise(n, 0.1, 21), a2 = noise(n, 0.1, 22);
    const auto make = [&](const std::vector<float>& l, const std::vector<float>& r, std::size_t frames) {
        Stereo s;
        s.rate = rate;
        s.left.assign(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(frames));
        s.right.assign(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(frames));
        return s;
    };
    std::vector<float> inverted(a1);
    for (float& v : inverted)
        v = -v;

    {
        SCOPED_TRACE("left equals right");
        const auto a = analyse(make(a1, a1, n));
        // With identical channels, entries 14 and 15 read their -100 floor and the correlation at
        // 13 is 1.
        EXPECT_EQ(a[14], -100.0f);
        EXPECT_EQ(a[15], -100.0f);
        EXPECT_NEAR(a[13], 1.0, 1e-6);
        EXPECT_NEAR(a[16], 0.0, 1e-6);
    }
    {
        SCOPED_TRACE("mono feed");
        const auto a = analyse(make(a1, a1, n), 4096, true);
        EXPECT_EQ(a[15], -100.0f);
        EXPECT_NEAR(a[13], 1.0, 1e-6);
    }
    {
        SCOPED_TRACE("left is minus right");
        const auto a = analyse(make(a1, inverted, n));
        EXPECT_NEAR(a[13], -1.0, 1e-6);
        // With left = -right, the correlation is -1 and entry 15 rises above 25.
        EXPECT_GT(a[15], 25.0f);
    }
    {
        SCOPED_TRACE("independent noises");
        const auto a = analyse(make(a1, a2, n));
        EXPECT_LT(std::abs(a[13]), 0.05f);
        // Independent equal-power noises give a correlation near 0, entry 15 near 0 and entry 16
        // near -3.01.
        EXPECT_NEAR(a[15], 0.0, 0.2);
        EXPECT_NEAR(a[16], -3.01, 0.1);
    }
    {
        SCOPED_TRACE("0.99 s is too short, 1.01 s is enough");
        // The flag at 0 needs at least one second of signal: 0.99 s leaves it 0 and 1.01 s sets
        // it.
        EXPECT_EQ(analyse(make(a1, a2, static_cast<std::size_t>(0.99 * rate)))[0], 0.0f);
        EXPECT_EQ(analyse(make(a1, a2, static_cast<std::size_t>(1.01 * rate)))[0], 1.0f);
    }
    {
        SCOPED_TRACE("digital silence");
        const std::vector<float> zero(n, 0.0f);
        const auto a = analyse(make(zero, zero, n));
        EXPECT_EQ(a[0], 0.0f);
        // Digital silence reads each measure's floor: -70 for loudness, -150 for both peaks, -200
        // at 11 and 12, a correlation of 1, and 0 at 300.
        EXPECT_EQ(a[4], -70.0f);
        EXPECT_EQ(a[8], -150.0f);
        EXPECT_EQ(a[9], -150.0f);
        EXPECT_EQ(a[11], -200.0f);
        EXPECT_EQ(a[12], -200.0f);
        EXPECT_EQ(a[13], 1.0f);
        EXPECT_EQ(a[300], 0.0f);
    }
    {
        SCOPED_TRACE("DC of 0.1 on the left only");
        std::vector<float> dc(n, 0.1f);
        const std::vector<float> zero(n, 0.0f);
        const auto a = analyse(make(dc, zero, n));
        // A DC of 0.1 on the left gives 20 log10(0.1) = -20 dB at 11, while the silent right reads
        // -200 at 12.
        EXPECT_NEAR(a[11], -20.0, 1e-3);
        EXPECT_EQ(a[12], -200.0f);
    }
    {
        SCOPED_TRACE("nothing fed");
        sk::master::SongMeter meter;
        meter.prepare(rate);
        sk::master::SongAnalysis a;
        meter.evaluate(a);
        // With nothing fed, entry 11 reads -150 where fed silence gave -200, and the length is 0.
        EXPECT_EQ(a[11], -150.0f);
        EXPECT_EQ(a[2], 0.0f);
        EXPECT_EQ(a[0], 0.0f);
    }
}

TEST(SongMeter, QuietHopsKeepTheirSumsForTheNextCountedHop)
{
    // Four hops far below -70 dB count nothing but keep their sums; the first loud hop
    // then takes them into its correlation.
    const double rate = 48000.0;
    Stereo s = sine(rate, 2.0, 440.0, 0.2);
    // The first 8192 frames, four hops of 2048 at 48 kHz, are scaled to an amplitude of 2e-5 with
    // the right inverted. That is about -97 dB, so they count no hop but leave a negative cross
    // sum.
    for (std::size_t i = 0; i < 8192; ++i) {
        s.left[i] *= 1e-4f;
        s.right[i] *= -1e-4f;
    }
    double leftSquares = 0.0, cross = 0.0;
    for (std::size_t i = 0; i < 8192; ++i) {
        leftSquares += static_cast<double>(s.left[i]) * s.left[i];
        cross += static_cast<double>(s.left[i]) * s.right[i];
    }
    auto meter = std::make_unique<sk::master::SongMeter>();
    meter->prepare(rate);
    meter->process(s.left.data(), s.right.data(), 8192);
    EXPECT_EQ(meter->countedHops, 0);
    EXPECT_NEAR(meter->hopLeftSquares, leftSquares, 1e-9 * leftSquares);
    EXPECT_NEAR(meter->hopCross, cross, 1e-9 * leftSquares);
    // The next 2048 loud frames make one counted hop, which empties the carried sums and folds
    // them into its correlation. The negative quiet cross sum keeps that correlation just below 1.
    meter->process(s.left.data() + 8192, s.right.data() + 8192, 2048);
    EXPECT_EQ(meter->countedHops, 1);
    EXPECT_EQ(meter->hopLeftSquares, 0.0);
    double l2 = leftSquares, r2 = leftSquares, lr = cross;
    for (std::size_t i = 8192; i < 8192 + 2048; ++i) {
        l2 += static_cast<double>(s.left[i]) * s.left[i];
        r2 += static_cast<double>(s.right[i]) * s.right[i];
        lr += static_cast<double>(s.left[i]) * s.right[i];
    }
    EXPECT_NEAR(meter->correlationSum, lr / std::sqrt(l2 * r2), 1e-9);
    EXPECT_LT(meter->correlationSum, 1.0 - 1e-8);
}

TEST(SongMeter, BlockSizesGiveTheSameAnalysis)
{
    std::vector<float> l = pink(100000, 0.1, 5), r = pink(100000, 0.1, 6);
    Stereo s;
    s.rate = 44100.0;
    s.left = l;
    s.right = r;
    const auto whole = analyse(s, 100000);
    const auto single = analyse(s, 1);
    const auto odd = analyse(s, 997);
    // Feeding the whole signal at once, one frame at a time or 997 frames at a time must give
    // bit-equal results, so the meter's state does not depend on how the input is cut.
    for (std::size_t i = 0; i < sk::master::SongAnalysis::kCount; ++i) {
        EXPECT_EQ(whole[i], single[i]) << i;
        EXPECT_EQ(whole[i], odd[i]) << i;
    }
}

TEST(SongMeter, TransformSizeFollowsTheRate)
{
    struct Case {
        double rate;
        int size;
        int lowBin;
    };
    // The expected low bins equal floor(120 x size / rate): 120 x 8192 / 48000 = 20.48 gives 20,
    // and 22.29 at 44.1 kHz gives 22. The size doubles at 88.2 kHz and again at 192 kHz, keeping a
    // bin between about 5.4 and 6.1 Hz wide.
    const Case cases[] = {{44100, 8192, 22}, {48000, 8192, 20},   {50000, 8192, 19},
                          {88200, 16384, 22}, {96000, 16384, 20}, {192000, 32768, 20}};
    for (const Case& c : cases) {
        auto meter = std::make_unique<sk::master::SongMeter>();
        meter->prepare(c.rate);
        EXPECT_EQ(meter->size, c.size) << c.rate;
        EXPECT_EQ(meter->hop, c.size / 4) << c.rate;
        EXPECT_EQ(meter->lowBin, c.lowBin) << c.rate;
        // Region bins: ceil(low N / rate) .. min(N/2, floor(high N / rate)).
        EXPECT_EQ(meter->regionFirst[4], static_cast<int>(std::ceil(800.0 * c.size / c.rate)));
        // At 48 kHz the first bin of region 4 is ceil(136.5) = 137, and the last bin of region 8
        // is floor(3413.3) = 3413, below the half-size bin 4096.
        EXPECT_EQ(meter->regionLast[8], std::min(c.size / 2, static_cast<int>(std::floor(20000.0 * c.size / c.rate))));
        // Every bin's band weights sum to at most 1, and to 1 well inside the band range.
        for (std::size_t i = 1; i < meter->binBands.size(); ++i) {
            double sum = 0.0;
            for (int k = 0; k < meter->binBands[i].count; ++k)
                sum += meter->binBands[i].weight[k];
            // Bin 0 is skipped. A bin may split its power over several bands, and near the ends of
            // the band range part of it belongs to no band, so its weights sum to less than 1.
            EXPECT_LE(sum, 1.0 + 1e-6);
            const double f = static_cast<double>(i) * c.rate / c.size;
            if (f > 30.0 && f < 17000.0) {
                EXPECT_NEAR(sum, 1.0, 1e-6) << f;
            }
        }
    }
}

TEST(SongMeter, ProcessBeforePrepareIsIgnored)
{
    sk::master::SongMeter meter;
    const float x[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    // Without prepare the samples are dropped, and evaluate reports a length of 0.
    meter.process(x, x, 4);
    sk::master::SongAnalysis a;
    meter.evaluate(a);
    EXPECT_EQ(a[2], 0.0f);
}

TEST(RegionLevel, WeightsAndLimits)
{
    sk::master::SongAnalysis a;
    // Setting each band's deviation to its index makes a region's level the weighted mean of the
    // indices of the bands it covers.
    for (std::size_t b = 0; b < 31; ++b)
        a[79 + b] = static_cast<float>(b); // deviation = band index
    // "sub" (20-60 Hz) takes bands 1-4 with weights 0.25, 0.25, 0.6, 0.6; band 0 lies below 20 Hz.
    const double sub = (0.25 * 1 + 0.25 * 2 + 0.6 * 3 + 0.6 * 4) / (0.25 + 0.25 + 0.6 + 0.6);
    EXPECT_NEAR(sk::master::regionLevel(a, 0), sub, 1e-5);
    // "presence" and "harsh" share their limits: bands 21-23 (2520, 3175, 4000 Hz).
    EXPECT_NEAR(sk::master::regionLevel(a, 5), 22.0, 1e-5);
    EXPECT_EQ(sk::master::regionLevel(a, 5), sk::master::regionLevel(a, 6));
    // "air" (9-20 kHz): bands 27-28 weigh 0.6, 29-30 weigh 0.3; band 30 (20159 Hz) is out.
    const double air = (0.6 * 27 + 0.6 * 28 + 0.3 * 29) / (0.6 + 0.6 + 0.3);
    EXPECT_NEAR(sk::master::regionLevel(a, 8), air, 1e-5);
    // Indices outside 0..8 read the nearest region.
    EXPECT_EQ(sk::master::regionLevel(a, -3), sk::master::regionLevel(a, 0));
    EXPECT_EQ(sk::master::regionLevel(a, 40), sk::master::regionLevel(a, 8));
    EXPECT_STREQ(sk::master::kToneRegions[6].name, "harsh");
}

TEST(SongAnalyzer, PreparationFollowsTheRate)
{
    struct Case {
        double rate;
        int steps;
        double feedRate;
    };
    // Each decimation step halves the rate. 44.1 kHz reaches 11,025 Hz after two steps and 96 kHz
    // reaches 12 kHz after three; 384 kHz stops at 24 kHz after four, and 16 kHz needs none. The
    // first prepare answers false, and the listen and section lengths are 90 s and 6 s of source
    // frames.
    const Case cases[] = {{44100, 2, 11025}, {48000, 2, 12000}, {96000, 3, 12000}, {192000, 4, 12000},
                          {384000, 4, 24000}, {16000, 0, 16000}};
    for (const Case& c : cases) {
        auto analyzer = std::make_unique<sk::master::SongAnalyzer>();
        EXPECT_FALSE(analyzer->prepare(c.rate));
        EXPECT_EQ(analyzer->feed.decimationSteps, c.steps) << c.rate;
        EXPECT_EQ(analyzer->feed.feedRate, c.feedRate) << c.rate;
        EXPECT_EQ(analyzer->feed.sourceRate, c.rate);
        EXPECT_EQ(analyzer->listenLength, static_cast<std::int64_t>(90.0 * c.rate));
        EXPECT_EQ(analyzer->sectionLength, static_cast<std::int64_t>(6.0 * c.rate));
        EXPECT_EQ(analyzer->meter.sampleRate, c.rate);
    }
}

TEST(SongAnalyzer, NewRateEndsARunningListen)
{
    auto analyzer = std::make_unique<sk::master::SongAnalyzer>();
    EXPECT_FALSE(analyzer->prepare(48000));
    const float x[2] = {0.5f, 0.5f};
    // State is planted first so the test can see which prepare calls reset it.
    analyzer->meter.process(x, x, 2);
    analyzer->feed.writeCounter = 77;
    analyzer->feed.startMarker = 5;

    // The same rate again changes nothing and answers false, even while listening.
    analyzer->listenState.store(1);
    EXPECT_FALSE(analyzer->prepare(48000));
    EXPECT_EQ(analyzer->listenState.load(), 1);
    EXPECT_EQ(analyzer->meter.loudness.totalSamples, 2u);
    EXPECT_EQ(analyzer->feed.writeCounter, 77);

    struct Case {
        int state;
        double rate;
        bool ended;
        int after;
    };
    // A new rate during state 1 or 2 answers true and returns the state to 0, while states 0, 3
    // and 4 are kept and answer false. Every rate change here clears the feed counter, sets the
    // start marker to -1 and empties the loudness meter.
    const Case cases[] = {{1, 96000, true, 0}, {2, 44100, true, 0}, {0, 88200, false, 0}, {3, 48000, false, 3},
                          {4, 96000, false, 4}};
    for (const Case& c : cases) {
        analyzer->listenState.store(c.state);
        EXPECT_EQ(analyzer->prepare(c.rate), c.ended) << c.state;
        EXPECT_EQ(analyzer->listenState.load(), c.after) << c.state;
        EXPECT_EQ(analyzer->sampleRate(), c.rate);
        EXPECT_EQ(analyzer->feed.writeCounter, 0);
        EXPECT_EQ(analyzer->feed.startMarker, -1);
        EXPECT_EQ(analyzer->meter.loudness.totalSamples, 0u);
    }
}

// A whole song measured on a pool gives the analysis of one plain walk, to the bit:
// any thread count, mono or stereo, rates of each transform size, lengths that end
// inside a hop, before the first hop, and silent openings whose hops carry their sums.
TEST(SongMeter, ASongMeasuredOnAPoolEqualsOnePlainWalk)
{
    struct Case {
        const char* what;
        double rate;
        double seconds;
        bool mono;
        double silentSeconds; // at silentAt
        // silentAt defaults to 0, so a case that gives only silentSeconds silences the opening.
        double silentAt = 0.0;
    };
    const Case cases[] = {
        {"stereo 48k, 10 s", 48000.0, 10.0, false, 0.0},
        {"stereo 44.1k, ends inside a hop", 44100.0, 9.71, false, 0.0},
        {"mono 96k", 96000.0, 6.3, true, 0.0},
        {"stereo 192k", 192000.0, 3.1, false, 0.0},
        {"silent opening of 2 s", 48000.0, 8.0, false, 2.0},
        {"shorter than a hop", 48000.0, 0.03, false, 0.0},
        // Quiet hops whose sums carry over, across the seam of two stretches of hops.
        {"silent 1.5 s inside", 48000.0, 8.0, false, 1.5, 1.2},
    };
    sk::WorkPool one(1), two(2), four(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        songfix::Stereo song = songfix::synthSong(c.rate, c.seconds);
        // Both ends are clamped to the song length, so a silence longer than the song stops at its
        // end.
        const auto from = std::min(song.frames(), static_cast<std::size_t>(c.silentAt * c.rate));
        const auto to = std::min(song.frames(), from + static_cast<std::size_t>(c.silentSeconds * c.rate));
        std::fill(song.left.begin() + static_cast<std::ptrdiff_t>(from), song.left.begin() + static_cast<std::ptrdiff_t>(to), 0.0f);
        std::fill(song.right.begin() + static_cast<std::ptrdiff_t>(from), song.right.begin() + static_cast<std::ptrdiff_t>(to), 0.0f);
        const float* right = c.mono ? nullptr : song.right.data();
        auto plain = std::make_unique<sk::master::SongMeter>();
        plain->prepare(c.rate);
        // The reference walks the song in 16384-frame blocks on one thread; processSong must match
        // it bit for bit whatever pool it gets.
        for (std::size_t i = 0; i < song.frames(); i += 16384)
            plain->process(song.left.data() + i, right != nullptr ? right + i : nullptr,
                           static_cast<int>(std::min<std::size_t>(16384, song.frames() - i)));
        sk::master::SongAnalysis want;
        plain->evaluate(want);
        // A null pool is tried alongside pools of one, two and four threads.
        for (sk::WorkPool* pool : {static_cast<sk::WorkPool*>(nullptr), &one, &two, &four}) {
            SCOPED_TRACE(pool != nullptr ? pool->threads() : 0);
            auto meter = std::make_unique<sk::master::SongMeter>();
            meter->prepare(c.rate);
            std::vector<std::size_t> fed;
            // The callback receives the number of frames done so far and returns true to go on.
            // The counts must rise and end at the song's length.
            ASSERT_TRUE(meter->processSong(song.left.data(), right, song.frames(), pool, [&](std::size_t n) {
                fed.push_back(n);
                return true;
            }));
            sk::master::SongAnalysis got;
            meter->evaluate(got);
            // memcmp compares bytes, so even a one-bit rounding difference in a sum fails here.
            EXPECT_EQ(0, std::memcmp(got.data(), want.data(), sizeof want)) << "analysis differs";
            EXPECT_EQ(meter->countedHops, plain->countedHops);
            // The sums behind the analysis, to the bit.
            EXPECT_EQ(meter->midBandEnergy, plain->midBandEnergy);
            EXPECT_EQ(meter->sideBandEnergy, plain->sideBandEnergy);
            EXPECT_EQ(meter->lowMidEnergy, plain->lowMidEnergy);
            EXPECT_EQ(meter->midEnergy, plain->midEnergy);
            EXPECT_EQ(meter->correlationSum, plain->correlationSum);
            EXPECT_EQ(meter->correlationCount, plain->correlationCount);
            EXPECT_EQ(meter->rangeHistogram, plain->rangeHistogram);
            EXPECT_EQ(meter->regionHistogram, plain->regionHistogram);
            EXPECT_EQ(meter->hopLeftSquares, plain->hopLeftSquares);
            EXPECT_EQ(meter->hopCross, plain->hopCross);
            const sk::LoudnessMeter& a = meter->loudness;
            const sk::LoudnessMeter& b = plain->loudness;
            EXPECT_EQ(a.dcSum[0], b.dcSum[0]);
            EXPECT_EQ(a.dcSum[1], b.dcSum[1]);
            EXPECT_EQ(a.samplePeakMax, b.samplePeakMax);
            EXPECT_EQ(a.totalSamples, b.totalSamples);
            EXPECT_EQ(a.blockSum, b.blockSum);
            // The loudness meter's arrays are compared byte for byte too, including its weighting
            // state.
            EXPECT_EQ(0, std::memcmp(a.momentaryEnergy, b.momentaryEnergy, sizeof a.momentaryEnergy));
            EXPECT_EQ(0, std::memcmp(a.shortTermEnergy, b.shortTermEnergy, sizeof a.shortTermEnergy));
            EXPECT_EQ(0, std::memcmp(a.weighting, b.weighting, sizeof a.weighting));
            ASSERT_FALSE(fed.empty());
            EXPECT_EQ(fed.back(), song.frames());
            EXPECT_TRUE(std::is_sorted(fed.begin(), fed.end()));
        }
    }
}

// A false from the feed's question ends the walk there: the stretches after it are
// never measured.
TEST(SongMeter, ASongWalkStopsWhereItIsAsked)
{
    const songfix::Stereo song = songfix::synthSong(48000.0, 12.0);
    sk::WorkPool pool(4);
    auto meter = std::make_unique<sk::master::SongMeter>();
    meter->prepare(48000.0);
    std::size_t asked = 0, last = 0;
    // The callback answers false once it is told 100,000 frames or more, so processSong returns
    // false.
    EXPECT_FALSE(meter->processSong(song.left.data(), song.right.data(), song.frames(), &pool, [&](std::size_t n) {
        ++asked;
        last = n;
        return n < 100000;
    }));
    // The count that stopped the walk lies within two 32768-frame stretches past 100,000.
    EXPECT_GE(last, 100000u);
    EXPECT_LT(last, 100000u + 2 * 32768u);
    // The loudness walk is at most two stretches ahead of the sums it was asked about.
    EXPECT_LE(meter->loudness.totalSamples, last + 3 * 32768u);
    // The printed line reports how far each part of the meter got; it checks nothing.
    std::printf("[ measured ] stopped after %zu of %zu frames summed, %llu walked by the loudness meter\n", last,
                song.frames(), static_cast<unsigned long long>(meter->loudness.totalSamples));
}

} // namespace

} // namespace ORVA_TEST_FILE
