// A cancel raised at any moment of the analysis or the preparation, with the pool at
// 4 threads: the run ends soon after (a loose bound here; the figures are printed),
// reports nothing, and leaves the take as it was, so that the next complete run gives
// the bits of one that was never interrupted.
#include "dsp/WorkPool.h"
#include "prep/PassResult.h"
#include "prep/Progress.h"
#include "prep/Take.h"

#include "tests/prep/RawTakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Runs work with a cancel raised after `after`; the milliseconds from the raise to
// work's return, or a negative value when work returned before the raise.
template <class Work>
double cancelLatencyMs(std::atomic<std::uint8_t>& cancel, Clock::duration after, Work&& work, bool& finished)
{
    cancel = 0;
    std::atomic<bool> done{false};
    Clock::time_point raised{};
    std::atomic<bool> wasRaised{false};
    std::thread watcher([&] {
        const auto until = Clock::now() + after;
        while (!done.load() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (!done.load()) {
            raised = Clock::now();
            wasRaised = true;
            cancel = 1;
        }
    });
    finished = work();
    const auto returned = Clock::now();
    done = true;
    watcher.join();
    cancel = 0;
    if (!wasRaised.load())
        return -1.0;
    return std::chrono::duration<double, std::milli>(returned - raised).count();
}

TEST(CancelLatency, EveryMomentOfAnalysisAndPassAtFourThreads)
{
    const rawtake::Take raw = rawtake::make({48000.0, rawtake::Layout::Stereo, false, -6.0f, 50.0});
    if (raw.audio.channels == 0)
        GTEST_SKIP() << "espeak-ng or sox is missing";
    sk::WorkPool pool(4);
    std::atomic<std::uint8_t> cancel{0};
    sk::prep::Progress progress;
    progress.cancel = &cancel;
    progress.pool = &pool;

    // The uninterrupted runs, timed.
    sk::prep::Take take;
    sk::AudioBuffer input = raw.audio;
    std::string error;
    const auto a0 = Clock::now();
    ASSERT_TRUE(take.analyse(input, error, progress)) << error;
    const auto analysis = Clock::now() - a0;
    sk::prep::PageSettings settings;
    settings.deBreath = 0.75f;
    sk::prep::PassResult reference;
    const auto p0 = Clock::now();
    ASSERT_TRUE(take.process(settings, reference, progress));
    const auto pass = Clock::now() - p0;

    constexpr int kMoments = 12;
    // Loose, and scaled by the uninterrupted run, so that a sanitizer build on a busy
    // machine holds it too: a cancel must end a run well before it would have ended
    // by itself, not meet the figure aimed at. Half the run: on a machine whose load
    // changes between the timed run and a cancelled one, a third was seen to be missed
    // by a few milliseconds.
    const auto boundMs = [](Clock::duration whole) {
        return std::max(250.0, 0.5 * std::chrono::duration<double, std::milli>(whole).count());
    };
    std::vector<double> latencies;
    for (int m = 0; m < kMoments; ++m) {
        SCOPED_TRACE("analysis, moment " + std::to_string(m));
        sk::prep::Take fresh;
        bool finished = false;
        std::string message;
        const double ms = cancelLatencyMs(cancel, analysis * (2 * m + 1) / (2 * kMoments), [&] {
            sk::AudioBuffer copy = raw.audio;
            return fresh.analyse(copy, message, progress);
        }, finished);
        // A run that ended by itself after the raise saw the cancel too late to matter.
        if (ms < 0.0 || finished)
            continue;
        latencies.push_back(ms);
        EXPECT_LT(ms, boundMs(analysis));
        EXPECT_TRUE(message.empty()) << message;
        EXPECT_FALSE(fresh.analysed);
    }
    for (int m = 0; m < kMoments; ++m) {
        SCOPED_TRACE("first pass, moment " + std::to_string(m));
        // Every moment of a first pass: the clean-up is rebuilt.
        take.workAmount = -1.0f;
        take.forgetKept();
        take.forgetOriginalMeasures();
        sk::prep::PassResult out;
        bool finished = false;
        const double ms = cancelLatencyMs(cancel, pass * (2 * m + 1) / (2 * kMoments),
                                          [&] { return take.process(settings, out, progress); }, finished);
        if (ms >= 0.0 && !finished) {
            latencies.push_back(ms);
            EXPECT_LT(ms, boundMs(pass));
        }
        if (!finished) {
            EXPECT_EQ(out.columns, 0);
            EXPECT_TRUE(out.audio.planes[0].empty());
        }
        sk::prep::PassResult again;
        ASSERT_TRUE(take.process(settings, again, progress));
        for (int c = 0; c < reference.audio.channels; ++c)
            EXPECT_TRUE(sameBits(again.audio.planes[c], reference.audio.planes[c])) << "plane " << c;
        EXPECT_EQ(std::memcmp(&again.report, &reference.report, sizeof again.report), 0);
        EXPECT_TRUE(sameBits(again.rideDb, reference.rideDb));
    }
    ASSERT_FALSE(latencies.empty());
    std::sort(latencies.begin(), latencies.end());
    std::printf("[ figures  ] cancel at 4 threads, %zu moments: median %.1f ms, largest %.1f ms"
                " (%.0f s take: analysis %.0f ms, pass %.0f ms)\n",
                latencies.size(), latencies[latencies.size() / 2], latencies.back(),
                static_cast<double>(raw.audio.planes[0].size()) / raw.audio.sampleRate, std::chrono::duration<double, std::milli>(analysis).count(),
                std::chrono::duration<double, std::milli>(pass).count());
}

} // namespace
