// The build jobs on the engine's own service thread: what the status line shows on the
// way, that the host's activation and rate changes never wait for a build, and that a
// new listen or the engine's end stops a real build without storing half of it.
#include "support/EngineHost.h"
#include "tests/support/StatusLines.h"

#include "AudioTestFolder.h"
#include "engine/io/AudioBuffer.h"
#include "builder/ChainBuilder.h"
#include "engine/io/WavWriter.h"
#include "tests/builder/BuilderTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::CaptureJob;
using sk::ChainSettings;
using sk::test::EngineHost;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kIntentTone = 406;

// Waits for a state that stays once reached; the limit only ends a test whose state never
// comes, and is far beyond any machine's load.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(5))
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

const std::vector<float>& take()
{
    static const std::vector<float> t = buildertest::voicedTake(6.0, 48000.0, 0.3, 220.0);
    return t;
}

void queue(CaptureJob& c, const std::vector<float>& samples)
{
    c.start(48000.0, 1.0f);
    c.samples = samples;
    c.samples.resize(samples.size() + 48000);
    c.writePos.store(static_cast<std::int64_t>(samples.size()));
    c.finishReason = CaptureJob::FinishedEarly;
    c.state.store(CaptureJob::Queued);
}

// Holds every build until released (or 30 s, so that a blocked host call fails the test
// instead of hanging it).
struct Latch {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> waiting{0};

    bool wait()
    {
        waiting.fetch_add(1);
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
    }
    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

TEST(EngineBuildThreads, TheStatusLineFollowsTheJobs)
{
    // Every change in order, as set: a window polling the line on a busy machine can miss
    // the take's short analysis. Made before the engine, so that they outlive its threads.
    std::mutex seenMutex;
    std::condition_variable seenChanged;
    std::vector<std::string> seen;
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    e.statusSet = [&](const std::string& now) {
        {
            const std::lock_guard<std::mutex> lock(seenMutex);
            if (seen.empty() ? !now.empty() : seen.back() != now)
                seen.push_back(now);
        }
        seenChanged.notify_all();
    };
    // Each job's last line is set after its activity settles: the next job is queued
    // only once the line reached it.
    const auto lines = [&](std::size_t count) {
        std::unique_lock<std::mutex> lock(seenMutex);
        return seenChanged.wait_for(lock, std::chrono::minutes(5), [&] { return seen.size() >= count; });
    };
    std::atomic<int> builds{0};
    e.setBuilder = [&](ChainSettings& out, const sk::TakeAnalysis&, const std::vector<float>&, double, float, int,
                       const sk::ReferenceProfile*, int, const sk::ChainIntent&) {
        out[0] = 1.0f;
        builds.fetch_add(1);
        return true;
    };
    auto settle = [&](int wantBuilds) {
        return waitFor([&] {
            const int a = e.activity.load();
            return builds.load() == wantBuilds && (a == 0 || a == 4) &&
                   e.takeCapture.state.load() == CaptureJob::Idle &&
                   e.referenceCapture.state.load() == CaptureJob::Idle;
        });
    };
    queue(e.referenceCapture, take());
    ASSERT_TRUE(settle(0));
    ASSERT_TRUE(lines(2));
    queue(e.takeCapture, take());
    ASSERT_TRUE(settle(10));
    ASSERT_TRUE(lines(5));
    queue(e.referenceCapture, take());
    ASSERT_TRUE(settle(15));

    const std::vector<std::string> want = {
        "Analyzing the reference...",
        "Reference captured. Press VUDOVI & VUV on your vocal to build a chain that matches it.",
        "Analyzing the take...",
        "Building the vocal chain...",
        "",
        "Analyzing the reference...",
        "Building the vocal chain...",
        "",
    };
    ASSERT_TRUE(lines(want.size()));
    const std::lock_guard<std::mutex> lock(seenMutex);
    EXPECT_EQ(seen, want);
    EXPECT_EQ(e.activity.load(), 4);
}

TEST(EngineBuildThreads, ActivationAndRateChangesDoNotWaitForABuild)
{
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    DISTRHO::PluginExporter& p = *host.exporter;
    Latch latch;
    std::atomic<int> timedOut{0}, returned{0};
    auto held = [&](ChainSettings& out, const sk::TakeAnalysis&, const std::vector<float>&, double, float, int,
                    const sk::ReferenceProfile*, int, const sk::ChainIntent&) {
        if (!latch.wait())
            timedOut.fetch_add(1);
        returned.fetch_add(1);
        out[0] = 1.0f;
        return true;
    };
    e.setBuilder = held;
    e.intentBuilder = held;
    // The host's calls while a build is held: one that waited for the build would return
    // only once the latch gave up on its release, with the build returned.
    auto hostCalls = [&](double rate) {
        p.setSampleRate(rate, true);
        p.activate();
        p.deactivate();
    };

    queue(e.takeCapture, take());
    ASSERT_TRUE(waitFor([&] { return latch.waiting.load() == 1; }));
    hostCalls(44100.0);
    EXPECT_EQ(returned.load(), 0) << "the host waited for the set build";
    EXPECT_EQ(e.preparedRate, 44100.0);
    latch.release();
    ASSERT_TRUE(waitFor([&] { return e.activity.load() == 4; }));

    // The intent re-fit of the idle pass builds outside the lock too.
    {
        const std::lock_guard<std::mutex> lock(latch.mutex);
        latch.open = false;
    }
    const int before = latch.waiting.load();
    const int returnedBefore = returned.load();
    e.paramValues[kIntentTone].store(40.0f);
    ASSERT_TRUE(waitFor([&] { return latch.waiting.load() == before + 1; }));
    hostCalls(48000.0);
    EXPECT_EQ(returned.load(), returnedBefore) << "the host waited for the intent re-fit";
    EXPECT_EQ(e.preparedRate, 48000.0);
    latch.release();
    ASSERT_TRUE(waitFor([&] { return e.activity.load() == 4; }));
    EXPECT_EQ(timedOut.load(), 0);
}

// The engine's real chain builder with a stop check of its own, which the engine's flags
// answer as the engine's own check does: at its kRaiseAt-th look, raise() stands for what
// stops the build (a new listen, the engine's end), and the looks after that are counted.
// A build that ends at its next look at a raised stop looks no more.
struct CountedStops {
    static constexpr int kRaiseAt = 5;
    std::function<void()> raise;
    std::atomic<int> looks{0};
    std::atomic<int> looksAfter{0};

    void install(DISTRHO::SkerraPlugin& e)
    {
        e.setBuilder = [this, &e](ChainSettings& out, const sk::TakeAnalysis& take, const std::vector<float>& samples,
                                  double rate, float tempo, int style, const sk::ReferenceProfile* profile,
                                  int passLimit, const sk::ChainIntent& intent) {
            const sk::ChainBuilder::StopCheck stop = [this, &e] {
                const int look = looks.fetch_add(1) + 1;
                if (look > kRaiseAt)
                    looksAfter.fetch_add(1);
                else if (look == kRaiseAt)
                    raise();
                return e.stopping.load() != 0 || e.stopBuild.load() != 0;
            };
            return sk::ChainBuilder::buildWithToneLoop(out, take, samples.data(), samples.size(), rate, tempo, style,
                                                       profile, passLimit, &intent, &stop) != nullptr;
        };
    }
};

TEST(EngineBuildThreads, ANewListenStopsARealBuildAndNothingHalfBuiltIsStored)
{
    CountedStops stops;
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    stops.raise = [&e] { e.stopBuild.store(1); }; // what starting a file listen does
    stops.install(e);
    queue(e.takeCapture, take());
    // The build's end: its activity settled and then its line cleared.
    ASSERT_TRUE(waitFor([&] {
        return stops.looks.load() >= CountedStops::kRaiseAt && e.activity.load() != 3 && e.status().empty();
    }));
    EXPECT_EQ(stops.looksAfter.load(), 0) << "the build went on past a look at the stop";
    EXPECT_EQ(e.buildDone.load(), 0);
    EXPECT_EQ(e.learnedMask(), 0) << "the pair being built was dropped";
    EXPECT_EQ(e.activity.load(), 0);
    EXPECT_EQ(e.status(), "");
}

TEST(EngineBuildThreads, DestructionDuringARealBuildIsPrompt)
{
    CountedStops stops;
    auto host = std::make_unique<EngineHost>();
    DISTRHO::SkerraPlugin& e = host->engine();
    // The build is held at its look until the destruction raised the engine's stop.
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    stops.raise = [&] {
        {
            const std::lock_guard<std::mutex> lock(m);
            held = true;
        }
        cv.notify_all();
        while (e.stopping.load() == 0)
            std::this_thread::yield();
    };
    stops.install(e);
    queue(e.takeCapture, take());
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(5), [&] { return held; }));
    }
    host.reset();
    EXPECT_EQ(stops.looksAfter.load(), 0) << "the build went on past a look at the stop";
}

TEST(EngineBuildThreads, AFileListenGoesOnWhenTheTakeJobAsksForMoreVoice)
{
    // 31 s of a low hum that the capture counts as heard but the analysis not as a
    // voice, then 20 s of singing: the capture reaches its 30 s, the take job keeps it
    // listening, and the rest of the file is heard and analysed.
    AudioTestFolder folder;
    ASSERT_TRUE(folder.ok());
    sk::AudioBuffer audio;
    audio.sampleRate = 48000.0;
    audio.channels = 1;
    const auto hum = static_cast<std::size_t>(31.0 * 48000.0);
    std::vector<float>& plane = audio.planes[0];
    plane.resize(hum);
    for (std::size_t i = 0; i < hum; ++i)
        plane[i] = 0.05f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 40.0 * static_cast<double>(i) / 48000.0));
    const std::vector<float> sung = buildertest::voicedTake(20.0, 48000.0, 0.3, 220.0);
    plane.insert(plane.end(), sung.begin(), sung.end());
    const std::string path = folder.root() + "/hum-then-song.wav";
    std::string error;
    ASSERT_TRUE(sk::writeWavFile(path, audio, 24, error)) << error;

    // Every line as set: a window polling the line on a busy machine can miss the short
    // one that asks for more voice.
    sk::test::StatusLines lines;
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    lines.listen(e);
    std::atomic<int> builds{0};
    e.setBuilder = [&](ChainSettings& out, const sk::TakeAnalysis&, const std::vector<float>&, double, float, int,
                       const sk::ReferenceProfile*, int, const sk::ChainIntent&) {
        out[0] = 1.0f;
        builds.fetch_add(1);
        return true;
    };
    e.loadFileForListening(path);
    const bool finished = waitFor([&] { return builds.load() == 5 && e.activity.load() == 4; });
    ASSERT_TRUE(finished);
    EXPECT_TRUE(waitFor([&] { return e.listenRunning.load() == 0; }));
    const std::string still = "Still listening - keep the vocal playing.";
    const bool extended = lines.any([&](const sk::test::StatusLines::Line& line) {
        const std::string& text = line.text;
        return text.rfind("Heard 30 s, but only ", 0) == 0 && text.size() > still.size() &&
               text.compare(text.size() - still.size(), still.size(), still) == 0;
    });
    EXPECT_TRUE(extended);
    EXPECT_EQ(e.takeCapture.finishReason, CaptureJob::FinishedEarly) << "the file ended before the new target";
    const std::lock_guard<std::mutex> lock(e.lastTakeMutex);
    EXPECT_GT(e.lastTakeSamples.size(), static_cast<std::size_t>(50.0 * 48000.0)) << "the whole file was heard";
    EXPECT_GT(e.lastTake.voiceSeconds, 12.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
