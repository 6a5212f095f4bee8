// A cancel raised at any moment of the analysis or the preparation, with the pool at
// 4 threads: the run ends at its next look at the cancel, reports nothing, and leaves
// the take as it was, so that the next complete run gives the bits of one that was
// never interrupted. The cancel is raised as the pool hands out a known piece, and the
// run is judged by the work it does after it, never by the time that takes.
#include "dsp/WorkPool.h"
#include "prep/PassResult.h"
#include "prep/Progress.h"
#include "prep/Take.h"

#include "tests/prep/RawTakes.h"
#include "tests/prep/UserTakes.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/StopRaiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The values of the bar each thread reports once the cancel is up: a run that ends at
// its next look reports at most once on any thread (the look that stops it).
struct ReportsAfterCancel {
    const std::atomic<std::uint8_t>* cancel = nullptr;
    std::mutex mutex;
    std::map<std::thread::id, int> perThread;

    void tell()
    {
        if (cancel->load() == 0)
            return;
        const std::lock_guard<std::mutex> lock(mutex);
        ++perThread[std::this_thread::get_id()];
    }
    int most()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        int m = 0;
        for (const auto& [id, n] : perThread)
            m = std::max(m, n);
        perThread.clear();
        return m;
    }
};

// Cancels the analysis and the first pass of audio at 12 moments each, as described above
// (4 each under ThreadSanitizer, spread over the same run: the stages and the pool's
// hand-over are the same at every moment, and each moment costs a whole run there).
void cancelAtEveryMoment(const sk::AudioBuffer& audio)
{
    sk::WorkPool pool(4);
    std::atomic<std::uint8_t> cancel{0};
    std::atomic<float> bar{0.0f};
    ReportsAfterCancel reports;
    reports.cancel = &cancel;
    const std::function<void(float)> told = [&reports](float) { reports.tell(); };
    sk::prep::Progress progress;
    progress.cancel = &cancel;
    progress.pool = &pool;
    progress.progress = &bar;
    progress.told = &told;
    constexpr std::uint64_t kNever = ~std::uint64_t{0};

    // The uninterrupted runs, and the pieces they take.
    sk::prep::Take take;
    std::string error;
    const auto analysis = sk::test::runRaisingAtPiece(pool, kNever, cancel, [&] {
        sk::AudioBuffer input = audio;
        return take.analyse(input, error, progress);
    });
    ASSERT_TRUE(analysis.result) << error;
    sk::prep::PageSettings settings;
    settings.deBreath = 0.75f;
    sk::prep::PassResult reference;
    const auto pass = sk::test::runRaisingAtPiece(pool, kNever, cancel, [&] { return take.process(settings, reference, progress); });
    ASSERT_TRUE(pass.result);
    ASSERT_GT(analysis.pieces, 100u);
    ASSERT_GT(pass.pieces, 100u);

    // Soon: the run ends at its next look at the cancel, so no thread reports the bar
    // twice after it.
    const auto expectSoon = [&] { EXPECT_LE(reports.most(), 1) << "a thread went on past a look at the cancel"; };
    constexpr std::uint64_t kMoments = sk::test::kUnderThreadSanitizer ? 4 : 12;
    std::vector<std::uint64_t> after;
    for (std::uint64_t m = 0; m < kMoments; ++m) {
        const std::uint64_t at = analysis.pieces * (2 * m + 1) / (2 * kMoments);
        SCOPED_TRACE("analysis, cancelled at piece " + std::to_string(at) + " of " + std::to_string(analysis.pieces));
        sk::prep::Take fresh;
        std::string message;
        cancel = 0;
        const auto run = sk::test::runRaisingAtPiece(pool, at, cancel, [&] {
            sk::AudioBuffer copy = audio;
            return fresh.analyse(copy, message, progress);
        });
        cancel = 0;
        ASSERT_TRUE(run.raised);
        expectSoon();
        after.push_back(run.after);
        // A run that ended by itself after the raise saw the cancel too late to matter.
        if (run.result)
            continue;
        EXPECT_TRUE(message.empty()) << message;
        EXPECT_FALSE(fresh.analysed);
    }
    for (std::uint64_t m = 0; m < kMoments; ++m) {
        const std::uint64_t at = pass.pieces * (2 * m + 1) / (2 * kMoments);
        SCOPED_TRACE("first pass, cancelled at piece " + std::to_string(at) + " of " + std::to_string(pass.pieces));
        // Every moment of a first pass: the clean-up is rebuilt.
        take.workAmount = -1.0f;
        take.forgetKept();
        take.forgetOriginalMeasures();
        sk::prep::PassResult out;
        cancel = 0;
        const auto run = sk::test::runRaisingAtPiece(pool, at, cancel, [&] { return take.process(settings, out, progress); });
        cancel = 0;
        ASSERT_TRUE(run.raised);
        expectSoon();
        after.push_back(run.after);
        if (!run.result) {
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
    std::sort(after.begin(), after.end());
    std::printf("[ figures  ] cancel at 4 threads, %zu moments: pieces handed out after it median %llu, largest %llu"
                " (%.0f s take: analysis %llu pieces, pass %llu)\n",
                after.size(), static_cast<unsigned long long>(after[after.size() / 2]),
                static_cast<unsigned long long>(after.back()),
                static_cast<double>(audio.planes[0].size()) / audio.sampleRate,
                static_cast<unsigned long long>(analysis.pieces), static_cast<unsigned long long>(pass.pieces));
}

TEST(CancelLatency, EveryMomentOfAnalysisAndPassAtFourThreads)
{
    const rawtake::Take raw = rawtake::make({48000.0, rawtake::Layout::Stereo, false, -6.0f, 50.0});
    if (raw.audio.channels == 0)
        GTEST_SKIP() << "espeak-ng or sox is missing";
    cancelAtEveryMoment(raw.audio);
}

// A raw spoken take as users record it, whose clicks and plosives send the pass
// through the phase search and the limiter's rounds on the pool.
TEST(CancelLatency, EveryMomentOnARawSpokenTakeAtFourThreads)
{
    cancelAtEveryMoment(usertake::make(usertake::Kind::Spoken, 16.0));
}

} // namespace

} // namespace ORVA_TEST_FILE
