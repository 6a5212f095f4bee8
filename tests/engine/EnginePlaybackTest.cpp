// The audio callback plays what the DAZA job prepared: a take loaded through the engine's
// job comes out of run() as the prepared buffer (after the fade-in), and silence before
// it is asked to play.
#include "support/EngineHost.h"
#include "tests/support/HoldAtProgress.h"

#include "AudioTestFolder.h"
#include "engine/io/AudioBuffer.h"
#include "engine/io/WavWriter.h"
#include "prep/PreviewBuffer.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::test::EngineHost;
using Clock = std::chrono::steady_clock;

sk::prep::FileSnapshot statusOf(sk::prep::Job& job)
{
    std::lock_guard<std::mutex> lock(job.mutex);
    return job.status;
}

TEST(EnginePlayback, APreparedTakePlaysThroughTheOutputs)
{
    AudioTestFolder folder;
    ASSERT_TRUE(folder.ok());
    sk::AudioBuffer take;
    take.sampleRate = 48000.0;
    take.channels = 1;
    take.planes[0].resize(48000 * 6);
    for (std::size_t i = 0; i < take.planes[0].size(); ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        take.planes[0][i] = static_cast<float>(0.2 * std::sin(2.0 * std::numbers::pi * 180.0 * t) *
                                               (0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 1.5 * t)));
    }
    const std::string path = folder.root() + "/vocal.wav";
    std::string error;
    ASSERT_TRUE(sk::writeWavFile(path, take, 24, error)) << error;

    EngineHost host;
    DISTRHO::PluginExporter& p = *host.exporter;
    DISTRHO::SkerraPlugin& e = host.engine();
    p.activate();
    std::vector<float> left(512), right(512);
    float* outs[2] = {left.data(), right.data()};

    e.prepJob.requestLoad(path);
    // The limit only ends a test whose take never gets prepared; no load comes near it.
    const auto limit = Clock::now() + std::chrono::minutes(5);
    while (!(statusOf(e.prepJob).stage == 4 && statusOf(e.prepJob).busy == 0)) {
        ASSERT_LT(Clock::now(), limit) << "the take was not prepared";
        // Nothing plays while the take is loaded and prepared.
        p.run(nullptr, outs, 512);
        for (std::size_t i = 0; i < 512; ++i)
            ASSERT_EQ(left[i], 0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const sk::prep::PreviewBuffer* preview = e.prepJob.preview.load();
    ASSERT_NE(preview, nullptr);
    ASSERT_EQ(preview->sampleRate, 48000.0);

    e.prepJob.source.store(0);
    e.prepJob.playing.store(1);
    const std::size_t blocks = 40;
    std::vector<float> playedLeft, playedRight;
    for (std::size_t b = 0; b < blocks; ++b) {
        p.run(nullptr, outs, 512);
        playedLeft.insert(playedLeft.end(), left.begin(), left.end());
        playedRight.insert(playedRight.end(), right.begin(), right.end());
    }
    // Past the fade-in, every sample is the prepared sample at its play-back gain; the
    // player may start a frame or two late (a seek to the start is taken on silence).
    const sk::AudioBuffer& prepared = preview->prepared;
    const float gain = preview->preparedGain;
    double largest = 1e9, peak = 0.0;
    for (std::size_t lag = 0; lag <= 2; ++lag) {
        double worst = 0.0;
        for (std::size_t i = 1024; i < playedLeft.size(); ++i) {
            const float wantLeft = prepared.planes[0][i - lag] * gain;
            const float wantRight = prepared.planes[prepared.channels > 1 ? 1 : 0][i - lag] * gain;
            worst = std::max(worst, static_cast<double>(std::fabs(playedLeft[i] - wantLeft)));
            worst = std::max(worst, static_cast<double>(std::fabs(playedRight[i] - wantRight)));
            peak = std::max(peak, static_cast<double>(std::fabs(wantLeft)));
        }
        largest = std::min(largest, worst);
    }
    EXPECT_GT(peak, 0.01);
    EXPECT_LT(largest, 1e-6);

    e.prepJob.playing.store(0);
    for (int b = 0; b < 4; ++b)
        p.run(nullptr, outs, 512);
    for (float v : left)
        EXPECT_EQ(v, 0.0f) << "silence again once stopped";
    p.deactivate();
}

TEST(EnginePlayback, RunFlushesDenormalsWhilePlaying)
{
    // A preview of denormal samples: the callback's flush-to-zero mode turns it into
    // silence, while the same player without that mode lets the tiny values through.
    EngineHost host(48000.0, 512, true);
    DISTRHO::PluginExporter& p = *host.exporter;
    DISTRHO::SkerraPlugin& e = host.engine();
    auto buffer = std::make_unique<sk::prep::PreviewBuffer>();
    buffer->prepared.sampleRate = 48000.0;
    buffer->prepared.channels = 1;
    buffer->prepared.planes[0].assign(48000, 1e-39f);
    buffer->sampleRate = 48000.0;
    buffer->frames = 48000;
    e.prepJob.publishPreview(std::move(buffer));
    e.prepJob.source.store(0);
    e.prepJob.playing.store(1);
    p.activate();

    std::vector<float> left(512), right(512);
    float* outs[2] = {left.data(), right.data()};
    const unsigned original = _mm_getcsr();
    _mm_setcsr(original & ~0x8040u);
    for (int b = 0; b < 4; ++b)
        p.run(nullptr, outs, 512);
    bool allZero = true;
    for (float v : left)
        allZero = allZero && v == 0.0f;
    EXPECT_TRUE(allZero) << "run plays with flush-to-zero set";
    EXPECT_EQ(_mm_getcsr(), original & ~0x8040u) << "and puts the caller's mode back";

    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    e.prepJob.renderPreview(left.data(), right.data(), 512, 48000.0);
    bool anyTiny = false;
    for (float v : left)
        anyTiny = anyTiny || (v != 0.0f && std::fabs(v) < 1e-37f);
    EXPECT_TRUE(anyTiny) << "without the mode the denormals pass";
    _mm_setcsr(original);
    p.deactivate();
}

// Destroyed while the DAZA job prepares a long take, the engine ends the job at its next
// look at the cancel: no thread reports another piece of the work after the destruction
// began.
TEST(EnginePlayback, DestructionWhileTheJobWorksIsPrompt)
{
    AudioTestFolder folder;
    sk::AudioBuffer take;
    take.sampleRate = 48000.0;
    take.channels = 2;
    for (auto& plane : take.planes) {
        plane.resize(48000 * 90);
        for (std::size_t i = 0; i < plane.size(); ++i)
            plane[i] = 0.2f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 200.0 * static_cast<double>(i) / 48000.0));
    }
    const std::string path = folder.root() + "/long.wav";
    std::string error;
    ASSERT_TRUE(sk::writeWavFile(path, take, 16, error)) << error;

    for (const float above : {0.0f, 0.085f, 0.21f}) { // reading, analysing, preparing
        SCOPED_TRACE(above);
        auto host = std::make_unique<EngineHost>();
        sk::prep::Job& job = host->engine().prepJob;
        sk::test::HoldAtProgress hold(above, job.cancel);
        job.progressSet = [&hold](float value) { hold.tell(value); };
        job.requestLoad(path);
        ASSERT_TRUE(hold.held());
        host.reset();
        EXPECT_LE(hold.mostOnOneThread(), 1) << "a thread went on past a look at the cancel";
        RecordProperty("valuesAfter" + std::to_string(static_cast<int>(above * 1000.0f)), hold.after());
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
