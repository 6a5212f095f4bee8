#include "dsp/WorkPool.h"
#include "master/GainSearch.h"
#include "master/MasterChain.h"
#include "master/MasterDecisions.h"
#include "master/MasterSettings.h"
#include "master/Prefs.h"
#include "master/SongMeter.h"
#include "tests/master/MadeSong.h"
#include "tests/master/SettingsFields.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::master::GainSearchResult;
using sk::master::LimitedLoudness;
using sk::master::MasterSettings;
using sk::master::SongChunk;
using songfix::Stereo;

using namespace masterfields;

float* bandOf(MasterSettings& s, int b) { return s.data() + kBand0 + 6 * b; }

SongChunk chunkOf(const Stereo& s, double fromSeconds = 0.0, double seconds = 1e9)
{
    const auto first = std::min(s.frames(), static_cast<std::size_t>(fromSeconds * s.rate));
    const auto last = std::min(s.frames(), first + static_cast<std::size_t>(std::min(seconds * s.rate, 1e12)));
    SongChunk c;
    c.left.assign(s.left.begin() + static_cast<std::ptrdiff_t>(first), s.left.begin() + static_cast<std::ptrdiff_t>(last));
    c.right.assign(s.right.begin() + static_cast<std::ptrdiff_t>(first),
                   s.right.begin() + static_cast<std::ptrdiff_t>(last));
    c.startSeconds = fromSeconds;
    return c;
}

Stereo sine(double rate, double seconds, double hz, double amplitude)
{
    Stereo s;
    s.rate = rate;
    const auto n = static_cast<std::size_t>(seconds * rate);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        s.left.push_back(v);
        s.right.push_back(v);
    }
    return s;
}

sk::master::SongAnalysis analyse(const Stereo& s)
{
    auto meter = std::make_unique<sk::master::SongMeter>();
    meter->prepare(s.rate);
    for (std::size_t i = 0; i < s.frames(); i += 4096) {
        const int n = static_cast<int>(std::min<std::size_t>(4096, s.frames() - i));
        meter->process(s.left.data() + i, s.right.data() + i, n);
    }
    sk::master::SongAnalysis a;
    meter->evaluate(a);
    return a;
}

struct Measured {
    double integrated = -70.0;
    double truePeakDb = -150.0;
    float largest = 0.0f;
};

// libebur128's integrated loudness and true peak, and the largest sample.
Measured measure(const Stereo& s)
{
    Measured m;
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(s.rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> inter(2 * s.frames());
    for (std::size_t i = 0; i < s.frames(); ++i) {
        inter[2 * i] = s.left[i];
        inter[2 * i + 1] = s.right[i];
        m.largest = std::max({m.largest, std::abs(s.left[i]), std::abs(s.right[i])});
    }
    ebur128_add_frames_float(st, inter.data(), s.frames());
    ebur128_loudness_global(st, &m.integrated);
    double tp[2] = {0.0, 0.0};
    ebur128_true_peak(st, 0, &tp[0]);
    ebur128_true_peak(st, 1, &tp[1]);
    m.truePeakDb = 20.0 * std::log10(std::max({tp[0], tp[1], 1e-15}));
    ebur128_destroy(&st);
    return m;
}

// The whole chain, limiter included, with its delay taken out.
Stereo render(const Stereo& in, const MasterSettings& settings)
{
    auto chain = std::make_unique<sk::master::MasterChain>();
    chain->prepare(in.rate);
    chain->configure(settings, true);
    chain->reset();
    const std::size_t delay =
        static_cast<std::size_t>(chain->latency()) + static_cast<std::size_t>(sk::OversampledSaturator::kLatency);
    Stereo out = in;
    out.left.resize(in.frames() + delay, 0.0f);
    out.right.resize(in.frames() + delay, 0.0f);
    for (std::size_t i = 0; i < out.frames(); i += 256) {
        sk::StereoBuffer b;
        b.channels[0] = out.left.data() + i;
        b.channels[1] = out.right.data() + i;
        chain->process(b, static_cast<int>(std::min<std::size_t>(256, out.frames() - i)));
    }
    out.left.erase(out.left.begin(), out.left.begin() + static_cast<std::ptrdiff_t>(delay));
    out.right.erase(out.right.begin(), out.right.begin() + static_cast<std::ptrdiff_t>(delay));
    return out;
}

// Valid, target -14 / -1, every stage before the limiter off.
MasterSettings plainRecord()
{
    MasterSettings s;
    s[0] = 1.0f;
    s[kToneOn] = 0.0f;
    s[kDynamicsOn] = 0.0f;
    s[kLowMonoOn] = 0.0f;
    s[kGlueOn] = 0.0f;
    return s;
}

TEST(GainSearchLoop, AcceptsOrKeepsAGainWithItsOwnPrediction)
{
    struct Call {
        float gain;
        float lufs;
    };
    struct Case {
        const char* name;
        float target, rendered;
        float (*model)(float level); // limited loudness for an unlimited level
        bool converges;
        int predictions;
    };
    const Case cases[] = {
        // A limiter that never acts: the first step lands, accepted at the first iteration.
        {"never limits", -14.0f, -23.0f, [](float level) { return level; }, true, 2},
        // A limiter that takes 70 % of whatever passes -12 LUFS.
        {"soft ceiling", -9.0f, -23.0f, [](float level) { return level - 0.7f * std::max(0.0f, level + 12.0f); },
         true, -1},
        // Always 0.2 LU off the target, on one side or the other: never converges.
        {"never within 0.05", -14.0f, -20.0f, [](float level) { return level < -14.0f ? -14.2f : -13.8f; }, false, 8},
        // So quiet that the first step would ask for more gain than the record holds.
        {"out of range", -14.0f, -70.0f, [](float level) { return std::min(level, -50.0f); }, false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Call> calls;
        const auto predict = [&](float gain) {
            LimitedLoudness out;
            out.lufs = c.model(c.rendered + gain);
            out.truePeakDbtp = gain - 5.0f; // tied to the gain, to see whose values are stored
            out.meanReductionDb = 0.01f * gain;
            calls.push_back({gain, out.lufs});
            return out;
        };
        const GainSearchResult r = sk::master::searchGain(c.target, c.rendered, predict, {});
        EXPECT_FALSE(r.stopped);
        EXPECT_EQ(r.converged, c.converges);
        if (c.predictions > 0) {
            EXPECT_EQ(r.predictions, c.predictions);
        }
        EXPECT_LE(r.predictions, 8);
        ASSERT_EQ(static_cast<int>(calls.size()), r.predictions);
        // The stored gain is the last one predicted, and everything stored is its prediction.
        EXPECT_EQ(r.gainDb, calls.back().gain);
        EXPECT_EQ(r.expected.lufs, calls.back().lufs);
        EXPECT_EQ(r.expected.truePeakDbtp, r.gainDb - 5.0f);
        EXPECT_EQ(r.expected.meanReductionDb, 0.01f * r.gainDb);
        EXPECT_GE(r.gainDb, -40.0f);
        EXPECT_LE(r.gainDb, 40.0f);
        if (c.converges) {
            EXPECT_LT(std::abs(r.expected.lufs - c.target), 0.05f);
        }
    }
    // The never-acting limiter is accepted at f = G - L1 exactly.
    const GainSearchResult r = sk::master::searchGain(
        -14.0f, -23.0f, [](float gain) { return LimitedLoudness{-23.0f + gain, 0.0f, 0.0f}; }, {});
    EXPECT_EQ(r.gainDb, 9.0f);
}

TEST(GainSearchLoop, StopsWhenTheCallbackSaysSo)
{
    for (const int allowed : {0, 1, 3}) {
        int reports = 0;
        int predictions = 0;
        const GainSearchResult r = sk::master::searchGain(
            -14.0f, -20.0f,
            [&](float) {
                ++predictions;
                return LimitedLoudness{-15.0f, 0.0f, 0.0f};
            },
            [&](float) { return reports++ < allowed; });
        EXPECT_TRUE(r.stopped) << allowed;
        EXPECT_EQ(predictions, 1 + allowed);
    }
}

TEST(GainCalibration, NeverActingLimiterIsAcceptedAtTheFirstIteration)
{
    // A 1 kHz sine some 28 LU down: 14 dB of gain keeps its peaks near -16 dBFS.
    const Stereo s = sine(48000.0, 3.0, 1000.0, std::pow(10.0, -30.0 / 20.0));
    const double before = measure(s).integrated;
    MasterSettings settings = plainRecord();
    std::vector<float> reports;
    const bool done = sk::master::calibrateMasterSettings(settings, sk::master::SongAnalysis{}, {chunkOf(s)}, s.rate,
                                                          true, [&](float p) {
                                                              reports.push_back(p);
                                                              return true;
                                                          });
    ASSERT_TRUE(done);
    // The neutral chain leaves the loudness alone, so G - L1 is the target minus the
    // sine's own loudness.
    EXPECT_NEAR(settings[kGain], -14.0 - before, 0.02);
    EXPECT_NEAR(settings[kExpectedLufs], -14.0f, 0.05f);
    EXPECT_LT(settings[kLimiterReduction], 0.001f);
    EXPECT_LT(settings[kExpectedPeak], -10.0f);
    // 0.1, one rendered chunk (0.5), then one search iteration only (0.5 again, no
    // 0.57). The long passes ask again with the fraction last reported, so repeats in
    // a row are collapsed.
    std::vector<float> distinct;
    for (const float p : reports)
        if (distinct.empty() || distinct.back() != p)
            distinct.push_back(p);
    const std::vector<float> want = {0.1f, 0.5f};
    EXPECT_EQ(distinct, want);
    EXPECT_GT(reports.size(), want.size()); // 3 s at 48 kHz: asked between pieces
}

TEST(GainCalibration, MadeSongsLandOnTheTargetUnderTheCeiling)
{
    const Stereo& song = songfix::madeSong(48000);
    if (song.frames() == 0)
        GTEST_SKIP() << "sox or espeak-ng is missing";
    const sk::master::SongAnalysis analysis = analyse(song);
    ASSERT_TRUE(analysis.isValid());
    for (const int target : {0, 2}) { // Streaming -14 / -1, Loud -9 / -1
        sk::master::Prefs prefs;
        prefs.target = target;
        MasterSettings s;
        sk::master::decideMasterSettings(s, analysis, prefs);
        ASSERT_TRUE(sk::master::calibrateMasterSettings(s, analysis, {chunkOf(song)}, song.rate, true, {}));
        const float goal = s[kTarget];
        const bool converged = std::abs(s[kExpectedLufs] - goal) < 0.05f;
        const Stereo out = render(song, s);
        const Measured m = measure(out);
        std::printf("[ measured ] target %.0f LUFS: gain %.2f dB, expected %.2f LUFS / %.2f dBTP, limiter %.2f dB; "
                    "libebur128 %.2f LUFS, true peak %.2f dBTP, largest sample %.2f dBFS\n",
                    goal, s[kGain], s[kExpectedLufs], s[kExpectedPeak], s[kLimiterReduction], m.integrated,
                    m.truePeakDb, 20.0 * std::log10(m.largest));
        EXPECT_TRUE(converged) << goal;
        if (converged) {
            EXPECT_NEAR(m.integrated, goal, 0.15) << goal;
        }
        EXPECT_LE(m.largest, std::pow(10.0f, s[kCeiling] / 20.0f)) << goal;
        // The expected loudness is what the whole chain gives, to the search's own tolerance.
        EXPECT_NEAR(m.integrated, s[kExpectedLufs], 0.15) << goal;
    }
}

TEST(GainCalibration, ExcerptPredictionFollowsTheWholeSong)
{
    const Stereo& part = songfix::madeSong(48000);
    if (part.frames() == 0)
        GTEST_SKIP() << "sox or espeak-ng is missing";
    // Four passes of the made song at different levels, like verses and choruses.
    Stereo song;
    song.rate = part.rate;
    for (const float g : {0.5f, 1.0f, 0.7f, 1.0f})
        for (std::size_t i = 0; i < part.frames(); ++i) {
            song.left.push_back(g * part.left[i]);
            song.right.push_back(g * part.right[i]);
        }
    const double passSeconds = static_cast<double>(part.frames()) / part.rate;
    // The six loudest 6 s sections, as a listen picks them: the two full passes and
    // the 0.7 pass.
    std::vector<SongChunk> sections;
    for (const int pass : {1, 2, 3})
        for (const double half : {0.0, 6.0})
            sections.push_back(chunkOf(song, pass * passSeconds + half, 6.0));
    const sk::master::SongAnalysis analysis = analyse(song);
    ASSERT_TRUE(analysis.isValid());

    // A characterisation of the excerpt prediction, not a law. It carries two
    // approximations over from the excerpts to the whole song: the chain's loudness
    // change before the limiter (the song's quieter passages, compressed less and
    // raised by the make-up, gain more than the loud excerpts: 0.48 LU here with the
    // limiter idle), and the limiter's loss, whose integrated value over the excerpts
    // is given to the blocks at the excerpts' loudness although it comes mostly from
    // louder ones. Both make the whole render louder than predicted: 0.98 LU here.
    {
        sk::master::Prefs prefs;
        prefs.target = 2; // Loud: -9 LUFS, the limiter works
        MasterSettings s;
        sk::master::decideMasterSettings(s, analysis, prefs);
        // The thresholds as a calibration sets them, from the sections.
        for (const int b : {5, 6}) {
            float* band = bandOf(s, b);
            band[5] = band[4] > 0.0f ? sk::master::dynamicBandThreshold(static_cast<int>(band[0]), band[1], band[3],
                                                                        sections, song.rate)
                                     : 100.0f;
        }
        sk::master::GainSearchContext context;
        ASSERT_TRUE(sk::master::prepareGainSearch(context, s, analysis, sections, song.rate, false, {}));
        float peak = 0.0f;
        float reduction = 0.0f;
        const float gain = s[kGain];
        const float predicted = sk::master::predictLimitedLoudness(context, gain, peak, reduction);
        const Measured m = measure(render(song, s));
        std::printf("[ measured ] gain %.2f dB: excerpts predict %.2f LUFS (limiter %.2f dB on them); the whole "
                    "render measures %.2f LUFS\n",
                    gain, predicted, reduction, m.integrated);
        EXPECT_GT(reduction, 0.3f); // the limiter is part of the prediction
        EXPECT_LT(predicted, m.integrated);
        EXPECT_NEAR(predicted, m.integrated, 1.25);
    }
}

TEST(GainCalibration, ShortAudioAndStoppingLeaveTheRecord)
{
    const Stereo s = sine(48000.0, 3.0, 1000.0, 0.1);
    MasterSettings decided = plainRecord();
    decided[kGain] = 3.5f;
    decided[kExpectedLufs] = -14.0f;
    decided[kExpectedPeak] = -4.0f;
    decided[kLimiterReduction] = 1.5f;

    // Under 2 s of audio in all, even split into chunks: the record stays as decided.
    MasterSettings shortSong = decided;
    EXPECT_FALSE(sk::master::calibrateMasterSettings(shortSong, sk::master::SongAnalysis{},
                                                     {chunkOf(s, 0.0, 1.0), chunkOf(s, 1.0, 0.99)}, s.rate, true,
                                                     {}));
    EXPECT_EQ(shortSong.values, decided.values);

    // Stopped at the first report, after the render and in the search: false, gain and
    // expectations not written.
    for (const int allowed : {0, 1, 2}) {
        MasterSettings stopped = decided;
        int reports = 0;
        EXPECT_FALSE(sk::master::calibrateMasterSettings(stopped, sk::master::SongAnalysis{}, {chunkOf(s)}, s.rate,
                                                         false, [&](float) { return reports++ < allowed; }))
            << allowed;
        EXPECT_EQ(reports, allowed + 1);
        for (const std::size_t f : {kGain, kExpectedLufs, kExpectedPeak, kLimiterReduction})
            EXPECT_EQ(stopped[f], decided[f]) << allowed << " " << f;
    }
}

// Magnitude of the constant-peak band-pass (bilinear, prewarped) at hz.
double bandPassDb(double rate, double centre, double q, double hz)
{
    const double w0 = 2.0 * std::numbers::pi * centre / rate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    const std::complex<double> h = (alpha - alpha * z * z) / ((1.0 + alpha) - 2.0 * std::cos(w0) * z + (1.0 - alpha) * z * z);
    return 20.0 * std::log10(std::abs(h));
}

TEST(GainCalibration, DynamicThresholdsStandTwoDecibelsOverTheLoudMoments)
{
    struct Case {
        double hz;
        float depth5, depth6;
    };
    for (const Case c : {Case{3300.0, 2.0f, 0.0f}, Case{1000.0, 1.5f, 0.0f}, Case{7000.0, 0.0f, 2.0f}}) {
        SCOPED_TRACE(c.hz);
        const Stereo s = sine(48000.0, 2.5, c.hz, 0.25);
        MasterSettings settings = plainRecord();
        float* harsh = bandOf(settings, 5);
        float* sibilant = bandOf(settings, 6);
        harsh[0] = sibilant[0] = 0.0f;
        harsh[1] = 3300.0f, harsh[3] = 1.2f, harsh[4] = c.depth5, harsh[5] = 100.0f;
        sibilant[1] = 7000.0f, sibilant[3] = 1.3f, sibilant[4] = c.depth6, sibilant[5] = 100.0f;
        ASSERT_TRUE(sk::master::calibrateMasterSettings(settings, sk::master::SongAnalysis{}, {chunkOf(s)}, s.rate,
                                                        true, {}));
        // Steady sines: the band's envelope stands |H| under the broadband one; the 0.25 dB
        // bin's centre + 2 dB is the threshold.
        for (const auto& [band, depth, centre, q] :
             {std::tuple{harsh, c.depth5, 3300.0, 1.2}, std::tuple{sibilant, c.depth6, 7000.0, 1.3}}) {
            if (depth > 0.0f) {
                EXPECT_NEAR(band[5], bandPassDb(s.rate, centre, q, c.hz) + 2.125, 0.3);
            } else {
                EXPECT_EQ(band[5], 100.0f);
                MasterSettings copy = settings;
                MasterSettings::sanitize(copy.data());
                EXPECT_EQ(copy[static_cast<std::size_t>(band - settings.data()) + 5], 30.0f);
            }
        }
    }
}

// The render's preparation measures the chunks and their render as measureLoudness
// does, played in order, with or without threads: chunks of uneven lengths, one empty,
// one under a stretch and one just over three.
TEST(GainCalibration, PreparedLoudnessIsTheChunksMeasuredInOrder)
{
    const Stereo song = songfix::synthSong(48000.0, 8.0);
    const sk::master::SongAnalysis analysis = analyse(song);
    ASSERT_TRUE(analysis.isValid());
    MasterSettings s;
    sk::master::decideMasterSettings(s, analysis, sk::master::Prefs{});
    std::vector<SongChunk> chunks;
    double from = 0.0;
    for (const std::size_t frames : {std::size_t{60000}, std::size_t{0}, std::size_t{1000}, std::size_t{3 * 32768 + 17}}) {
        chunks.push_back(chunkOf(song, from, static_cast<double>(frames) / song.rate));
        from += 1.5;
    }
    sk::WorkPool pool(4);
    std::vector<SongChunk> first;
    for (sk::WorkPool* threads : {static_cast<sk::WorkPool*>(nullptr), &pool}) {
        sk::master::GainSearchContext context;
        context.pool = threads;
        ASSERT_TRUE(sk::master::prepareGainSearch(context, s, analysis, chunks, song.rate, false, {}));
        EXPECT_EQ(context.sourceLufs, sk::master::measureLoudness(chunks, song.rate)) << threads;
        EXPECT_EQ(context.renderedLufs, sk::master::measureLoudness(context.rendered, song.rate)) << threads;
        EXPECT_GT(context.renderedLufs, -70.0f);
        if (first.empty()) {
            first = context.rendered;
            continue;
        }
        for (std::size_t k = 0; k < chunks.size(); ++k) {
            EXPECT_EQ(context.rendered[k].left, first[k].left) << k;
            EXPECT_EQ(context.rendered[k].right, first[k].right) << k;
        }
    }
}

TEST(GainCalibration, LoudnessOfChunksPlayedInOrder)
{
    // Two chunks at -20 and -30 dBFS measure as libebur128 measures them joined.
    const Stereo a = sine(48000.0, 3.0, 1000.0, 0.1);
    const Stereo b = sine(48000.0, 2.0, 440.0, 0.0316);
    Stereo joined = a;
    joined.left.insert(joined.left.end(), b.left.begin(), b.left.end());
    joined.right.insert(joined.right.end(), b.right.begin(), b.right.end());
    float peak = 0.0f;
    const float l = sk::master::measureLoudness({chunkOf(a), chunkOf(b)}, 48000.0, &peak);
    const Measured m = measure(joined);
    EXPECT_NEAR(l, m.integrated, 0.1);
    EXPECT_NEAR(peak, m.truePeakDb, 0.3);
    EXPECT_EQ(sk::master::measureLoudness({}, 48000.0), -70.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
