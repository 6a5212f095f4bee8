/*
 * Checks the loudness meter's integrated loudness, loudness range, momentary and short-term
 * readings, sample and true peak and DC offset, both against libebur128 run on the same signals
 * and against exact expected values. Test signals are generated in code (sines, pink noise, pink
 * noise with a level ramp, sine with silent gaps) or spoken by espeak-ng and converted by sox into
 * a per-process scratch folder. feed cuts each signal into chunks and passes them to process,
 * after which the tests read the meter's fields and methods. Other tests check that a true peak
 * computed apart from process, stretch by stretch, matches the one process computes, and that NaN
 * samples never reach a reading.
 */
#include "dsp/LoudnessMeter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

constexpr double kPi = std::numbers::pi;

struct Stereo {
    std::vector<float> left, right;
};

struct Reference {
    double integrated, range, truePeakDb;
};

// Runs the reference library on the whole signal in one call, interleaving the channels as L,R
// pairs because ebur128_add_frames_float takes interleaved frames. The larger channel true peak is
// turned into dB with a floor of 1e-15, so silence reads as -300 dB rather than the log of zero.
// The library's return codes are not checked.
Reference measureWithLibebur128(const Stereo& s, double rate)
{
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rate),
                                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> inter(s.left.size() * 2);
    for (std::size_t i = 0; i < s.left.size(); ++i) {
        inter[2 * i] = s.left[i];
        inter[2 * i + 1] = s.right[i];
    }
    ebur128_add_frames_float(st, inter.data(), s.left.size());
    Reference r{};
    ebur128_loudness_global(st, &r.integrated);
    ebur128_loudness_range(st, &r.range);
    double tpL = 0, tpR = 0;
    ebur128_true_peak(st, 0, &tpL);
    ebur128_true_peak(st, 1, &tpR);
    r.truePeakDb = 20.0 * std::log10(std::max(1e-15, std::max(tpL, tpR)));
    ebur128_destroy(&st);
    return r;
}

// The last chunk is shorter; e.g. 6 s at 48 kHz is 288000 frames, and with block 777 that is 370
// full chunks and one of 510. An empty right vector is passed as nullptr, which the meter treats
// as mono.
void feed(sk::LoudnessMeter& m, const Stereo& s, int block = 1000)
{
    for (std::size_t i = 0; i < s.left.size(); i += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), s.left.size() - i));
        m.process(s.left.data() + i, s.right.empty() ? nullptr : s.right.data() + i, n);
    }
}

Stereo sine(double rate, double seconds, double hz, double amp, double phase = 0.0)
{
    Stereo s;
    // The frame count is truncated from seconds times rate, and right is a copy of left, so both
    // channels are identical.
    const auto n = static_cast<std::size_t>(seconds * rate);
    s.left.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        s.left[i] = static_cast<float>(amp * std::sin(2 * kPi * hz * static_cast<double>(i) / rate + phase));
    s.right = s.left;
    return s;
}

std::vector<float> pink(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, 1.0);
    std::vector<float> out(n);
    // Sums several one-pole filtered copies of the same Gaussian draw, scaled by 0.05; b6 is set
    // after the output is formed, so its term enters one sample late.
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (float& v : out) {
        const double w = d(rng);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        v = static_cast<float>((b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362) * 0.05);
        b6 = w * 0.115926;
    }
    return out;
}

// Pink noise whose level glides by 24 dB, so that the loudness range is well
// away from zero and its percentiles do not depend on how often the short-term
// loudness is sampled.
Stereo rampedPink(double rate, double seconds, unsigned seed)
{
    Stereo s;
    const auto n = static_cast<std::size_t>(seconds * rate);
    s.left = pink(n, seed);
    s.right = pink(n, seed + 1);
    for (std::size_t i = 0; i < n; ++i) {
        // The gain falls linearly in dB from 0 dB at the first frame toward -24 dB at the end;
        // halfway, i = n/2 gives -12 dB, a gain of about 0.251. The two channels use different
        // seeds, so they are not correlated.
        const float g = static_cast<float>(std::pow(10.0, (-24.0 * static_cast<double>(i) / static_cast<double>(n)) / 20.0));
        s.left[i] *= g;
        s.right[i] *= g;
    }
    return s;
}

// Loud passages separated by digital silence: the gates must drop the silence.
Stereo gatedSilence(double rate)
{
    Stereo s = sine(rate, 9.0, 440.0, 0.3);
    // Only seconds 0, 3 and 6 keep the sine, because (i / second) % 3 is zero only there, so 3 of
    // the 9 seconds are loud.
    const auto second = static_cast<std::size_t>(rate);
    for (std::size_t i = 0; i < s.left.size(); ++i)
        if ((i / second) % 3 != 0) {
            s.left[i] = 0.0f;
            s.right[i] = 0.0f;
        }
    return s;
}

std::vector<float> readRawFloats(const std::filesystem::path& p)
{
    // A missing file gives an empty vector, and trailing bytes that do not make up a whole float
    // are dropped; the bytes are read as native-endian floats, matching what sox writes with -e
    // floating-point -b 32.
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// A folder of this process's own, removed when the tests end.
struct ScratchFolder {
    // The process id in the name keeps test processes that run at the same time from sharing a
    // folder.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("orva-meter-" + std::to_string(::getpid()));
    ScratchFolder() { std::filesystem::create_directories(path); }
    ~ScratchFolder()
    {
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// A spoken sentence from espeak-ng, resampled with sox to the rate asked for.
std::vector<float> speech(double rate)
{
    // Static, so the folder is created on the first call and removed at program exit. The wav is
    // made once and reused for every rate, while each rate's raw file is converted fresh and
    // deleted after it is read. Either command failing returns an empty vector.
    static const ScratchFolder scratch;
    const auto& dir = scratch.path;
    const auto wav = dir / "speech.wav";
    const auto raw = dir / ("speech-" + std::to_string(static_cast<int>(rate)) + ".raw");
    if (!std::filesystem::exists(wav)) {
        const std::string say = "espeak-ng -w '" + wav.string()
            + "' 'The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore, "
              "and the shells she sells are surely sea shells.' >/dev/null 2>&1";
        if (std::system(say.c_str()) != 0)
            return {};
    }
    const std::string conv = "sox '" + wav.string() + "' -t raw -e floating-point -b 32 -c 1 -r "
        + std::to_string(static_cast<int>(rate)) + " '" + raw.string() + "' >/dev/null 2>&1";
    if (std::system(conv.c_str()) != 0)
        return {};
    std::vector<float> samples = readRawFloats(raw);
    std::filesystem::remove(raw);
    return samples;
}

TEST(LoudnessMeter, KWeightingAt48kMatchesThePublishedCoefficients)
{
    sk::LoudnessMeter::WeightingStage shelf, hp;
    sk::LoudnessMeter::designKWeighting(48000.0, shelf, hp);
    EXPECT_NEAR(shelf.b0, 1.53512485958697, 1e-9);
    EXPECT_NEAR(shelf.b1, -2.69169618940638, 1e-9);
    EXPECT_NEAR(shelf.b2, 1.19839281085285, 1e-9);
    EXPECT_NEAR(shelf.a1, -1.69065929318241, 1e-9);
    EXPECT_NEAR(shelf.a2, 0.73248077421585, 1e-9);
    // The high-pass numerator is compared exactly, while the other coefficients only have to match
    // to within 1e-9.
    EXPECT_EQ(hp.b0, 1.0);
    EXPECT_EQ(hp.b1, -2.0);
    EXPECT_EQ(hp.b2, 1.0);
    EXPECT_NEAR(hp.a1, -1.99004745483398, 1e-9);
    EXPECT_NEAR(hp.a2, 0.99007225036621, 1e-9);
}

void checkAgainstLibebur128(double rate)
{
    {
        struct Case {
            std::string name;
            Stereo signal;
        };
        // Each case is fed to a new meter in 777-frame chunks, so 100 ms blocks fall across chunk
        // boundaries. The allowed differences are 0.1 for integrated loudness, 0.5 for range and
        // 0.3 dB for true peak.
        std::vector<Case> cases;
        cases.push_back({"sine 1k -20", sine(rate, 6.0, 1000.0, 0.1)});
        cases.push_back({"sine 100 -6", sine(rate, 5.0, 100.0, 0.5)});
        cases.push_back({"sine 9k fs/4-ish", sine(rate, 5.0, 9000.0, 0.7, 0.3)});
        cases.push_back({"ramped pink", rampedPink(rate, 16.0, 7)});
        Stereo oneSilent = rampedPink(rate, 16.0, 11);
        // Silencing the right channel tests a stereo signal whose two channels carry very
        // different energy.
        std::fill(oneSilent.right.begin(), oneSilent.right.end(), 0.0f);
        cases.push_back({"one silent channel", oneSilent});
        cases.push_back({"gated silence", gatedSilence(rate)});
        const std::vector<float> voice = speech(rate);
        // ASSERT_FALSE leaves the whole function, so if the speech tools fail, no case is measured
        // at that rate.
        ASSERT_FALSE(voice.empty()) << "espeak-ng or sox failed";
        cases.push_back({"speech", Stereo{voice, voice}});

        for (const Case& c : cases) {
            sk::LoudnessMeter m;
            m.prepare(rate);
            feed(m, c.signal, 777);
            const Reference ref = measureWithLibebur128(c.signal, rate);
            SCOPED_TRACE(c.name + " at " + std::to_string(static_cast<int>(rate)));
            EXPECT_NEAR(m.integratedLoudness(), ref.integrated, 0.1);
            EXPECT_NEAR(m.loudnessRange(), ref.range, 0.5);
            EXPECT_NEAR(m.truePeakDb(), ref.truePeakDb, 0.3);
            // Interpolated peaks can only add to the sample peaks, so the true peak must never be
            // below the sample peak.
            EXPECT_GE(m.truePeakMax, m.samplePeakMax);
        }
    }
}

TEST(LoudnessMeter, AgreesWithLibebur128At44100) { checkAgainstLibebur128(44100.0); }
TEST(LoudnessMeter, AgreesWithLibebur128At48000) { checkAgainstLibebur128(48000.0); }
TEST(LoudnessMeter, AgreesWithLibebur128At96000) { checkAgainstLibebur128(96000.0); }

TEST(LoudnessMeter, BlockTimingAndLengths)
{
    sk::LoudnessMeter m;
    m.prepare(48000.0);
    // 4800 frames is 100 ms at 48 kHz. Each process call below is exactly one block, so
    // blocksClosed equals the call count. The momentary reading stays at the -70 floor until 4
    // blocks have closed, and the short-term reading until 30 have, which leaves 30 - 4 + 1 = 27
    // momentary blocks and 1 short-term block.
    EXPECT_EQ(m.blockLength, 4800);
    // 3.1 s gives 148800 frames, enough for the 30 blocks of 4800 read below.
    const Stereo s = sine(48000.0, 3.1, 1000.0, 0.5);
    for (int block = 1; block <= 30; ++block) {
        m.process(s.left.data() + (block - 1) * 4800, s.right.data() + (block - 1) * 4800, 4800);
        EXPECT_EQ(m.blocksClosed, block);
        if (block < 4)
            EXPECT_EQ(m.momentary, -70.0f);
        else
            EXPECT_NEAR(m.momentary, -6.0, 0.1) << block; // a stereo -6 dBFS 1 kHz sine
        if (block < 30)
            EXPECT_EQ(m.shortTerm, -70.0f);
        else
            EXPECT_GT(m.shortTerm, -10.0f);
    }
    EXPECT_EQ(m.momentaryBlocks, 27u);
    EXPECT_EQ(m.shortTermBlocks, 1u);
    m.prepare(100.0);
    // The block length is not simply a tenth of the rate here: 100 Hz gives 16, not 10.
    EXPECT_EQ(m.blockLength, 16);
    m.prepare(8000.0);
    EXPECT_EQ(m.blockLength, 800);
}

// The true peak read apart from the walk, stretch by stretch from rings carried over,
// must be the walk's own to the bit wherever the stretches are cut, and the walk that
// leaves it aside must read everything else the same.
TEST(LoudnessMeter, TruePeakReadInStretchesIsTheWalksToTheBit)
{
    // The aside meter has truePeakAside set, so process leaves truePeakMax alone. The test
    // computes the true peak itself with truePeakOver, using one ring per channel that holds the
    // frames before each stretch, folds it in with addTruePeak, and then advances the rings. In
    // mono the second ring is fed the left channel. The cuts range from a single frame to the
    // whole second.
    constexpr double kRate = 48000.0;
    struct Case {
        std::string name;
        Stereo signal;
        bool mono;
    };
    std::vector<Case> cases;
    cases.push_back({"fs/4 sine, peaks between samples", sine(kRate, 1.0, 12000.0, 0.9, kPi / 4.0), false});
    Stereo noisy = rampedPink(kRate, 1.0, 3);
    for (std::size_t i = 0; i < noisy.left.size(); i += 997)
        noisy.right[i] = -noisy.right[i] * 40.0f; // lone spikes, the largest on the right
    cases.push_back({"pink with spikes", noisy, false});
    cases.push_back({"mono", rampedPink(kRate, 1.0, 5), true});
    Stereo broken = rampedPink(kRate, 1.0, 9);
    broken.left[12345] = std::numeric_limits<float>::quiet_NaN();
    broken.right[23456] = std::numeric_limits<float>::quiet_NaN();
    cases.push_back({"a NaN in each channel", broken, false});

    const std::size_t cuts[] = {1, 5, 11, 12, 16, 17, 255, 256, 257, 4096, 48000};
    for (const Case& c : cases) {
        const std::size_t n = c.signal.left.size();
        const float* right = c.mono ? nullptr : c.signal.right.data();
        sk::LoudnessMeter walked;
        walked.prepare(kRate);
        walked.process(c.signal.left.data(), right, static_cast<int>(n));
        for (std::size_t cut : cuts) {
            SCOPED_TRACE(c.name + ", stretches of " + std::to_string(cut));
            sk::LoudnessMeter aside;
            aside.prepare(kRate);
            aside.truePeakAside = true;
            sk::LoudnessMeter::PeakRing rings[2];
            for (std::size_t begin = 0; begin < n; begin += cut) {
                const std::size_t count = std::min(cut, n - begin);
                const float* l = c.signal.left.data() + begin;
                const float* r = right != nullptr ? right + begin : nullptr;
                // Taken before process so the test can show that process did not change the true
                // peak.
                const float folded = aside.truePeakMax;
                aside.process(l, r, static_cast<int>(count));
                EXPECT_EQ(aside.truePeakMax, folded); // the walk leaves it alone
                aside.addTruePeak(sk::LoudnessMeter::truePeakOver(rings[0], rings[1], l, r, count));
                sk::LoudnessMeter::advanceRing(rings[0], l, count);
                sk::LoudnessMeter::advanceRing(rings[1], r != nullptr ? r : l, count);
            }
            // The comparison is bytewise, so the two results must be identical to the bit, not
            // merely close.
            EXPECT_EQ(std::memcmp(&aside.truePeakMax, &walked.truePeakMax, sizeof(float)), 0)
                << aside.truePeakMax << " against " << walked.truePeakMax;
            EXPECT_EQ(aside.blocksClosed, walked.blocksClosed);
            EXPECT_EQ(std::memcmp(aside.momentaryEnergy, walked.momentaryEnergy, sizeof(walked.momentaryEnergy)), 0);
            EXPECT_EQ(std::memcmp(aside.shortTermEnergy, walked.shortTermEnergy, sizeof(walked.shortTermEnergy)), 0);
            EXPECT_EQ(std::memcmp(&aside.samplePeakMax, &walked.samplePeakMax, sizeof(float)), 0);
        }
        // Only the fs/4 sine with 45 degree phase has crests far enough between samples to put the
        // true peak more than 20% above the sample peak.
        if (&c == &cases.front()) {
            EXPECT_GT(walked.truePeakMax, 1.2f * walked.samplePeakMax);
        }
    }
}

TEST(LoudnessMeter, MonoReadsAsTwoIdenticalChannels)
{
    const Stereo s = sine(48000.0, 3.0, 1000.0, 1.0);
    sk::LoudnessMeter mono, leftOnly;
    mono.prepare(48000.0);
    leftOnly.prepare(48000.0);
    const std::vector<float> zeros(s.left.size(), 0.0f);
    mono.process(s.left.data(), nullptr, static_cast<int>(s.left.size()));
    leftOnly.process(s.left.data(), zeros.data(), static_cast<int>(s.left.size()));
    // A null right channel counts as a copy of the left, which doubles the energy of left with
    // silent right: 10·log10(2) ≈ 3.01 dB.
    EXPECT_NEAR(mono.integratedLoudness() - leftOnly.integratedLoudness(), 3.01, 0.05);
    EXPECT_EQ(mono.totalSamples, s.left.size());
}

TEST(LoudnessMeter, SilenceAndExtremeLevels)
{
    sk::LoudnessMeter m;
    m.prepare(48000.0);
    const std::vector<float> silence(48000 * 5, 0.0f);
    m.process(silence.data(), silence.data(), static_cast<int>(silence.size()));
    EXPECT_EQ(m.momentaryBlocks, 0u);
    EXPECT_EQ(m.integratedLoudness(), -70.0f);
    EXPECT_EQ(m.loudnessRange(), 0.0f);
    EXPECT_EQ(m.maxMomentary, -70.0f);

    // -70 maps to bin 0 and 12 to bin 799. Levels below -70 and NaN give -1, meaning no bin, and
    // +infinity is held at the top bin.
    EXPECT_EQ(sk::LoudnessMeter::histogramBin(12.0f), 799);
    EXPECT_EQ(sk::LoudnessMeter::histogramBin(-70.0f), 0);
    EXPECT_EQ(sk::LoudnessMeter::histogramBin(-70.05f), -1);
    EXPECT_EQ(sk::LoudnessMeter::histogramBin(std::numeric_limits<float>::quiet_NaN()), -1);
    EXPECT_EQ(sk::LoudnessMeter::histogramBin(std::numeric_limits<float>::infinity()), 799);

    // +12 LUFS: a stereo 1 kHz sine four times full scale
    m.prepare(48000.0);
    const Stereo loud = sine(48000.0, 1.0, 1000.0, 4.0);
    feed(m, loud);
    EXPECT_GT(m.momentaryCount[799], 0);
    EXPECT_GT(m.maxMomentary, 11.5f);

    // NaN samples make the block NaN: it must not enter a histogram or crash the readings
    m.prepare(48000.0);
    std::vector<float> bad(48000 * 4, 0.25f);
    bad[1000] = std::numeric_limits<float>::quiet_NaN();
    bad[100000] = std::numeric_limits<float>::quiet_NaN();
    m.process(bad.data(), bad.data(), static_cast<int>(bad.size()));
    // The histogram counts must add up to momentaryBlocks, so any block that is counted also sits
    // in a bin, and a NaN block is in neither.
    std::uint64_t entered = 0;
    for (int c : m.momentaryCount)
        entered += static_cast<std::uint64_t>(c);
    EXPECT_EQ(entered, m.momentaryBlocks);
    // Every reading stays a number a display can show: the loudness readings either "not
    // measured" (-70 LUFS, no range, no gated time) or those of the finite samples; the
    // peaks those of the finite samples, never a NaN taken for a peak.
    std::vector<float> good = bad;
    good[1000] = good[100000] = 0.25f;
    sk::LoudnessMeter clean;
    clean.prepare(48000.0);
    clean.process(good.data(), good.data(), static_cast<int>(good.size()));
    const float integrated = m.integratedLoudness();
    ASSERT_FALSE(std::isnan(integrated));
    // Either outcome is accepted: no reading at all, or the readings of the same signal with the
    // NaNs replaced.
    if (integrated == -70.0f) {
        EXPECT_EQ(m.loudnessRange(), 0.0f);
        EXPECT_EQ(m.gatedDurationSeconds(), 0.0);
    } else {
        EXPECT_NEAR(integrated, clean.integratedLoudness(), 0.1f);
        EXPECT_NEAR(m.loudnessRange(), clean.loudnessRange(), 0.1f);
    }
    EXPECT_FALSE(std::isnan(m.maxMomentary));
    EXPECT_FALSE(std::isnan(m.maxShortTerm));
    EXPECT_EQ(m.samplePeakDb(), clean.samplePeakDb());
    EXPECT_NEAR(m.samplePeakDb(), 20.0f * std::log10(0.25f), 1e-5f);
    EXPECT_EQ(m.truePeakDb(), clean.truePeakDb());
    EXPECT_FALSE(std::isnan(m.dcOffsetDb(0)));
    EXPECT_FALSE(std::isnan(m.dcOffsetDb(1)));
    // A new preparation measures normally again.
    m.prepare(48000.0);
    m.process(good.data(), good.data(), static_cast<int>(good.size()));
    EXPECT_EQ(m.integratedLoudness(), clean.integratedLoudness());
}

TEST(LoudnessMeter, TruePeakBetweenSamples)
{
    // a sine at fs/4 with 45 degrees phase: every sample is 0.707 of the crest
    const Stereo s = sine(48000.0, 0.5, 12000.0, 1.0, kPi / 4);
    sk::LoudnessMeter m;
    m.prepare(48000.0);
    feed(m, s);
    // Each sample is sin(45°) ≈ 0.7071 of the crest, which is -3.01 dBFS, while the interpolated
    // peak comes close to the crest of 1.0.
    EXPECT_NEAR(m.samplePeakMax, 0.7071f, 1e-3f);
    EXPECT_GT(m.truePeakMax, 0.95f);
    EXPECT_NEAR(m.samplePeakDb(), -3.01f, 0.01f);

    // the last block's true peak is that of the block just closed
    m.prepare(48000.0);
    const Stereo loud = sine(48000.0, 0.1, 1000.0, 0.9);
    const Stereo quiet = sine(48000.0, 0.1, 1000.0, 0.1);
    // Each 0.1 s signal is exactly one 4800-frame block, so every feed closes one block.
    feed(m, loud, 4800);
    EXPECT_NEAR(m.lastBlockTruePeak, 0.9f, 0.01f);
    feed(m, quiet, 4800);
    EXPECT_LT(m.lastBlockTruePeak, 0.7f); // its first samples still see the loud block end
    feed(m, quiet, 4800);
    EXPECT_NEAR(m.lastBlockTruePeak, 0.1f, 0.005f);
    EXPECT_NEAR(m.truePeakMax, 0.9f, 0.01f);
}

TEST(LoudnessMeter, DcOffset)
{
    sk::LoudnessMeter m;
    m.prepare(48000.0);
    std::vector<float> l(4800, 0.01f), r(4800, -0.001f);
    m.process(l.data(), r.data(), 4800);
    // A constant 0.01 on the left reads back as that offset. The right offset of -0.001 gives
    // 20·log10(0.001) = -60 dB, so the dB form uses the offset's magnitude.
    EXPECT_NEAR(m.dcOffset(0), 0.01, 1e-7);
    EXPECT_NEAR(m.dcOffsetDb(1), -60.0f, 0.01f);
}

} // namespace

} // namespace ORVA_TEST_FILE
