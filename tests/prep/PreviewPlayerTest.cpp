// The preview player and its lock-free hand-over, driven as the audio callback and the
// DAZA worker drive them.
#include "prep/Job.h"

#include "engine/io/WavWriter.h"
#include "tests/support/Rests.h"
#include "tests/engine/AudioTestFolder.h"
#include "tests/support/AllocationControl.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::AudioBuffer;
using sk::prep::Job;
using sk::prep::PreviewBuffer;

constexpr double kPi = 3.14159265358979323846;

AudioBuffer sine(double rate, double hz, double seconds, float amp, int channels = 1)
{
    AudioBuffer a;
    a.sampleRate = rate;
    a.channels = channels;
    const auto n = static_cast<size_t>(seconds * rate);
    for (int c = 0; c < channels; ++c) {
        auto& p = a.planes[static_cast<size_t>(c)];
        p.resize(n);
        for (size_t i = 0; i < n; ++i)
            p[i] = amp * static_cast<float>(std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate + c));
    }
    return a;
}

std::unique_ptr<PreviewBuffer> makePreview(AudioBuffer prepared, const AudioBuffer* original, float preparedGain = 1.0f,
                                           float originalGain = 1.0f)
{
    auto b = std::make_unique<PreviewBuffer>();
    b->prepared = std::move(prepared);
    b->original = original;
    b->sampleRate = b->prepared.sampleRate;
    b->frames = static_cast<std::int64_t>(b->prepared.planes[0].size());
    if (original != nullptr)
        b->frames = std::min<std::int64_t>(b->frames, static_cast<std::int64_t>(original->planes[0].size()));
    b->preparedGain = preparedGain;
    b->originalGain = originalGain;
    return b;
}

struct Rendered {
    std::vector<float> left, right;
};

Rendered render(Job& job, size_t frames, double rate, size_t block = 512)
{
    Rendered out;
    out.left.assign(frames, 0.0f);
    out.right.assign(frames, 0.0f);
    for (size_t at = 0; at < frames; at += block) {
        const auto n = static_cast<std::uint32_t>(std::min(block, frames - at));
        job.renderPreview(out.left.data() + at, out.right.data() + at, n, rate);
    }
    return out;
}

TEST(PreviewPlayer, RestsWithoutTouchingTheOutputs)
{
    Job job;
    AudioBuffer original = sine(48000, 440, 1.0, 0.5f);
    job.publishPreview(makePreview(original, &original));
    std::vector<float> l(256, 0.25f), r(256, -0.25f);
    EXPECT_FALSE(job.renderPreview(l.data(), r.data(), 256, 48000));
    EXPECT_EQ(l[100], 0.25f);
    EXPECT_EQ(r[100], -0.25f);
    EXPECT_EQ(job.audioIdle.load(), 1);
}

TEST(PreviewPlayer, PlaysThePreparedTakeAfterAnEightMillisecondFade)
{
    Job job;
    AudioBuffer original = sine(48000, 220, 1.0, 0.5f);
    job.publishPreview(makePreview(sine(48000, 440, 1.0, 0.5f), &original, 0.5f, 2.0f));
    job.source.store(0);
    job.playing.store(1);
    const Rendered out = render(job, 4800, 48000);
    // The fade takes 384 frames at 48 kHz; afterwards every output frame is a buffer
    // sample (integer read positions) at the prepared gain.
    const AudioBuffer expected = sine(48000, 440, 1.0, 0.5f);
    EXPECT_LT(std::fabs(out.left[1]), 0.01f);
    for (size_t i = 400; i < 4800; ++i) {
        ASSERT_NEAR(out.left[i], 0.5f * expected.planes[0][i], 1e-6f) << i;
        ASSERT_EQ(out.right[i], out.left[i]) << "a mono source feeds both outputs";
    }
    EXPECT_NEAR(job.position.load(), 0.1, 1e-9);
}

TEST(PreviewPlayer, SwitchesSourceAtSilenceAndKeepsThePosition)
{
    Job job;
    AudioBuffer original = sine(48000, 300, 1.0, 0.4f, 2);
    job.publishPreview(makePreview(sine(48000, 300, 1.0, 0.4f), &original, 1.0f, 1.0f));
    job.playing.store(1);
    render(job, 4800, 48000);
    job.source.store(1);
    const Rendered out = render(job, 4800, 48000);
    // Fade out over 384 frames, switch at silence, fade in over 384 frames.
    float quietest = 1.0f;
    for (size_t i = 370; i < 400; ++i)
        quietest = std::min(quietest, std::fabs(out.right[i]) + std::fabs(out.left[i]));
    EXPECT_LT(quietest, 1e-3f);
    // 4800 frames were played before; the read goes on while the fade is above zero,
    // so the original continues within a frame of where the prepared take stopped.
    double bestError = 1.0;
    for (int offset = -2; offset <= 2; ++offset) {
        double worst = 0.0;
        for (size_t i = 800; i < 4800; ++i) {
            const size_t at = 4800 + i + static_cast<size_t>(offset);
            worst = std::max(worst, static_cast<double>(std::fabs(out.left[i] - original.planes[0][at])));
            worst = std::max(worst, static_cast<double>(std::fabs(out.right[i] - original.planes[1][at])));
        }
        bestError = std::min(bestError, worst);
    }
    EXPECT_LT(bestError, 1e-6) << "the original's own two planes at the same position";
}

TEST(PreviewPlayer, ReachingTheEndStopsAndRewinds)
{
    Job job;
    AudioBuffer original = sine(48000, 300, 0.05, 0.4f);
    job.publishPreview(makePreview(original, &original));
    job.playing.store(1);
    render(job, 4800, 48000);
    EXPECT_EQ(job.playing.load(), 0);
    EXPECT_EQ(job.position.load(), 0.0);
    // Play again: it starts from the beginning.
    job.playing.store(1);
    const Rendered again = render(job, 512, 48000);
    EXPECT_GT(std::fabs(again.left[500]), 0.0f);
    EXPECT_NEAR(job.position.load(), 512.0 / 48000.0, 1e-9);
}

TEST(PreviewPlayer, SeeksFadeOutJumpAndClampPastTheEnd)
{
    Job job;
    AudioBuffer original = sine(48000, 300, 1.0, 0.4f);
    job.publishPreview(makePreview(original, &original));
    job.playing.store(1);
    render(job, 1024, 48000);
    job.seekRequest.store(0.5);
    const Rendered out = render(job, 2048, 48000);
    // After the fade-out (384 frames) the read position is 24000; 384 frames later the
    // source is fully back.
    for (size_t i = 800; i < 2048; ++i)
        ASSERT_NEAR(out.left[i], original.planes[0][24000 + (i - 384)], 1e-6f) << i;

    // A jump past the end lands on the last frame, which ends playback and rewinds.
    job.seekRequest.store(99.0);
    render(job, 2048, 48000);
    EXPECT_EQ(job.playing.load(), 0);
    EXPECT_EQ(job.position.load(), 0.0);
}

TEST(PreviewPlayer, StopsWithoutAPlayableBufferOrDeviceRate)
{
    for (const auto& [frames, rate] : std::vector<std::pair<int, double>>{{3, 48000.0}, {48000, 0.0}, {0, 48000.0}}) {
        Job job;
        AudioBuffer original = sine(48000, 300, 1.0, 0.4f);
        job.publishPreview(makePreview(original, &original));
        job.playing.store(1);
        render(job, 2048, 48000);
        if (frames == 0) {
            job.publishPreview(nullptr);
        } else if (frames == 3) {
            AudioBuffer tiny = sine(48000, 300, 3.0 / 48000.0, 0.4f);
            job.publishPreview(makePreview(tiny, &original));
        }
        // The output fade runs down over what the outputs already hold.
        std::vector<float> l(1024, 1.0f), r(1024, 1.0f);
        job.renderPreview(l.data(), r.data(), 1024, rate);
        EXPECT_EQ(job.playing.load(), 0) << frames << " " << rate;
        EXPECT_EQ(l[1023], 1.0f) << "faded back to the previous content";
        EXPECT_EQ(job.audioIdle.load(), 1);
    }
}

TEST(PreviewPlayer, ResamplesToTheDeviceRate)
{
    Job job;
    AudioBuffer original = sine(44100, 1000, 2.0, 0.5f);
    job.publishPreview(makePreview(original, &original));
    job.playing.store(1);
    const Rendered out = render(job, 48000, 48000);
    // Pitch kept: 1000 Hz at the device rate means 2000 zero crossings per second.
    int crossings = 0;
    for (size_t i = 1000; i < 47000; ++i)
        crossings += (out.left[i - 1] < 0.0f) != (out.left[i] < 0.0f) ? 1 : 0;
    EXPECT_NEAR(crossings, 2000 * 46000 / 48000, 4);
    double peak = 0.0;
    for (size_t i = 1000; i < 47000; ++i)
        peak = std::max(peak, static_cast<double>(std::fabs(out.left[i])));
    EXPECT_NEAR(peak, 0.5, 0.005);
    EXPECT_NEAR(job.position.load(), 1.0, 1e-6);
}

TEST(PreviewPlayer, AudioThreadNeitherAllocatesNorReadsAFreedBuffer)
{
    Job job;
    AudioBuffer original = sine(48000, 200, 0.5, 0.5f);
    job.publishPreview(makePreview(sine(48000, 200, 0.5, 0.5f), &original));
    job.playing.store(1);

    std::atomic<bool> stop{false};
    std::atomic<long> callbacks{0};
    std::atomic<float> loudest{0.0f};
    std::thread audio([&] {
        testalloc::watchThisThread = true;
        float l[256], r[256];
        float peak = 0.0f;
        while (!stop.load()) {
            std::fill(l, l + 256, 0.0f);
            std::fill(r, r + 256, 0.0f);
            job.playing.store(1);
            job.renderPreview(l, r, 256, 48000);
            for (int i = 0; i < 256; ++i)
                peak = std::max(peak, std::max(std::fabs(l[i]), std::fabs(r[i])));
            callbacks.fetch_add(1);
            std::this_thread::yield();
        }
        loudest.store(peak);
        testalloc::watchThisThread = false;
    });
    // The worker replaces the buffer again and again while it plays: every old one is
    // freed (and overwritten) by the worker once the audio thread let go of it.
    for (int i = 0; i < 40; ++i) {
        job.publishPreview(makePreview(sine(48000, 200 + i, 0.5, 0.5f), &original));
        while (callbacks.load() < 4L * (i + 1))
            std::this_thread::yield();
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(testalloc::watchedAllocations.load(), 0);
    EXPECT_GT(loudest.load(), 0.1f);
    EXPECT_LE(loudest.load(), 0.5f + 1e-4f);
}

TEST(PreviewPlayer, AStalledAudioThreadDelaysTheSwapAndTheFreeButNotForever)
{
    Job job;
    AudioBuffer original = sine(48000, 200, 0.5, 0.5f);
    job.publishPreview(makePreview(original, &original));
    PreviewBuffer* old = job.preview.load();
    // The audio thread hangs inside a callback that reads the old buffer.
    job.audioIdle.store(0);
    job.previewInUse.store(old);
    std::atomic<bool> done{false};
    auto fresh = makePreview(original, &original);
    PreviewBuffer* freshPtr = fresh.get();
    const auto started = std::chrono::steady_clock::now();
    std::thread worker([&] {
        job.publishPreview(std::move(fresh));
        done.store(true);
    });
    // The swap comes although the audio thread never rests: not before the worker waited
    // its while for it (a wait no busy machine makes shorter), and not never.
    const auto giveUp = started + std::chrono::minutes(5);
    while (job.preview.load() != freshPtr && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(job.preview.load(), freshPtr) << "the swap never came";
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load()) << "the old buffer is still in use";
    EXPECT_EQ(job.swapping.load(), 1);
    job.previewInUse.store(nullptr);
    worker.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(job.swapping.load(), 0);
}

// Integrated loudness by ffmpeg's meter, an implementation independent of ours.
double ffmpegLoudness(const std::string& wav)
{
    const std::string cmd = "ffmpeg -nostats -hide_banner -i '" + wav + "' -af ebur128 -f null - 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr)
        return NAN;
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr)
        text += buf;
    ::pclose(pipe);
    const auto at = text.rfind("I:");
    if (at == std::string::npos)
        return NAN;
    return std::strtod(text.c_str() + at + 2, nullptr);
}

AudioBuffer toBuffer(const Rendered& r)
{
    AudioBuffer a;
    a.sampleRate = 48000;
    a.channels = 2;
    a.planes[0] = r.left;
    a.planes[1] = r.right;
    return a;
}

TEST(PreviewPlayer, EqualLoudnessGainsPlayOriginalAndPreparedAlike)
{
    AudioTestFolder folder;
    ASSERT_TRUE(folder.ok());
    ASSERT_TRUE(AudioTestFolder::run("ffmpeg -version"));
    std::string error;
    struct Case {
        float originalAmp;
        float preparedGainDb;
    };
    for (const Case c : {Case{0.05f, 9.0f}, Case{0.6f, 4.0f}, Case{0.3f, -6.0f}}) {
        // A speech-like original: noise bursts under a syllable-rate envelope. The
        // prepared take has another tone (a tilt) and another level.
        AudioBuffer original;
        original.sampleRate = 48000;
        original.channels = 1;
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, 0.25f);
        const size_t n = 48000 * 4;
        original.planes[0].resize(n);
        float lp = 0.0f;
        for (size_t i = 0; i < n; ++i) {
            lp += 0.2f * (noise(rng) - lp);
            const double env = 0.55 + 0.45 * std::sin(2.0 * kPi * 4.0 * static_cast<double>(i) / 48000.0);
            original.planes[0][i] = std::clamp(c.originalAmp * 4.0f * lp * static_cast<float>(env), -1.0f, 1.0f);
        }
        AudioBuffer prepared = original;
        const float g = std::pow(10.0f, c.preparedGainDb / 20.0f);
        float prev = 0.0f;
        for (float& v : prepared.planes[0]) {
            const float x = v;
            v = g * (x + 0.6f * (x - prev));
            prev = x;
        }
        const std::string originalWav = folder.path("original.wav");
        const std::string preparedWav = folder.path("prepared.wav");
        ASSERT_TRUE(sk::writeWavFile(originalWav, original, 32, error)) << error;
        ASSERT_TRUE(sk::writeWavFile(preparedWav, prepared, 32, error)) << error;
        // What the pass reports: the loudness change and the original's sample peak.
        const double change = ffmpegLoudness(preparedWav) - ffmpegLoudness(originalWav);
        float peak = 0.0f;
        for (float v : original.planes[0])
            peak = std::max(peak, std::fabs(v));
        const float peakDb = 20.0f * std::log10(peak);

        Job job;
        auto buffer = makePreview(prepared, &original);
        buffer->setGains(static_cast<float>(change), peakDb);
        const float originalGain = buffer->originalGain;
        job.publishPreview(std::move(buffer));
        job.playing.store(1);
        job.source.store(0);
        const Rendered playedPrepared = render(job, n, 48000);
        render(job, 2048, 48000); // the end fades out and rewinds
        EXPECT_EQ(job.playing.load(), 0);
        job.source.store(1);
        job.playing.store(1);
        const Rendered playedOriginal = render(job, n, 48000);

        ASSERT_TRUE(sk::writeWavFile(folder.path("a.wav"), toBuffer(playedPrepared), 32, error)) << error;
        ASSERT_TRUE(sk::writeWavFile(folder.path("b.wav"), toBuffer(playedOriginal), 32, error)) << error;
        const double a = ffmpegLoudness(folder.path("a.wav"));
        const double b = ffmpegLoudness(folder.path("b.wav"));
        EXPECT_NEAR(a, b, 0.5) << "amp " << c.originalAmp << " gain " << c.preparedGainDb;
        // Lowered together when the raised original would pass -0.5 dBFS.
        EXPECT_LE(20.0f * std::log10(peak * originalGain), -0.5f + 1e-3f);
    }
}

// Integrated loudness of what the player rendered, by libebur128.
double renderedLoudness(const Rendered& r)
{
    ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_I);
    std::vector<float> inter(2 * r.left.size());
    for (size_t i = 0; i < r.left.size(); ++i) {
        inter[2 * i] = r.left[i];
        inter[2 * i + 1] = r.right[i];
    }
    ebur128_add_frames_float(st, inter.data(), r.left.size());
    double loudness = NAN;
    ebur128_loudness_global(st, &loudness);
    ebur128_destroy(&st);
    return loudness;
}

float peakDbOf(const Rendered& r)
{
    float p = 0.0f;
    for (size_t i = 0; i < r.left.size(); ++i)
        p = std::max({p, std::fabs(r.left[i]), std::fabs(r.right[i])});
    return 20.0f * std::log10(std::max(p, 1e-15f));
}

// The gains a real preparation hands over, heard through the player: a quiet take with a
// click near full scale, so that the pass raises it by several dB while the click is held
// under the ceiling, and the original, raised to the prepared loudness, would pass -0.5 dBFS
// by its click. Both are then lowered together until the original's click sits at -0.5 dBFS.
TEST(PreviewPlayer, AJobsResultPlaysOriginalAndPreparedAtOneLoudness)
{
    AudioTestFolder folder;
    ASSERT_TRUE(folder.ok());
    const double rate = 48000.0;
    const size_t n = static_cast<size_t>(5.0 * rate);
    AudioBuffer take;
    take.sampleRate = rate;
    take.channels = 1;
    take.planes[0].resize(n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double env = std::pow(std::fabs(std::sin(2.0 * kPi * 1.5 * t)), 0.5);
        phase += 2.0 * kPi * (160.0 + 25.0 * std::sin(2.0 * kPi * 0.4 * t)) / rate;
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin(h * phase) / h;
        take.planes[0][i] = static_cast<float>(0.03 * env * v);
    }
    const size_t click = static_cast<size_t>(2.2 * rate);
    take.planes[0][click] = 0.95f;
    take.planes[0][click + 1] = -0.7f;
    const std::string path = folder.path("take.wav");
    std::string error;
    ASSERT_TRUE(sk::writeWavFile(path, take, 32, error)) << error;

    Job job;
    sk::test::Rests<Job> rests(job);
    const sk::prep::FileSnapshot s = rests.serve([&] { job.requestLoad(path); });
    ASSERT_TRUE(s.stage == 4 && s.busy == 0 && s.prepared == 1) << s.error;

    job.source.store(0);
    job.playing.store(1);
    const Rendered prepared = render(job, n, rate);
    render(job, 4096, rate); // the end fades out and rewinds
    ASSERT_EQ(job.playing.load(), 0);
    job.source.store(1);
    job.playing.store(1);
    const Rendered original = render(job, n, rate);

    const double a = renderedLoudness(prepared);
    const double b = renderedLoudness(original);
    std::printf("[ figures  ] played prepared %.2f LUFS, %.2f dBFS; original %.2f LUFS, %.2f dBFS\n", a, peakDbOf(prepared),
                b, peakDbOf(original));
    EXPECT_NEAR(a, b, 0.5);
    // The prepared take holds its click well under the original's, so the original's peak,
    // not the prepared one's, sets the shared lowering.
    EXPECT_LT(peakDbOf(prepared), peakDbOf(original) - 3.0f);
    EXPECT_LE(peakDbOf(original), -0.5f + 1e-3f);
    EXPECT_NEAR(peakDbOf(original), -0.5f, 0.05f);
}

} // namespace

} // namespace ORVA_TEST_FILE
