// The preparation pass on long takes: the first preparation of a 3-minute 48 kHz
// mono take (the clean-up cache rebuilt), a re-preparation after a knob change (the
// cache reused), and both on a 20-minute stereo take with the heap they need.
// The takes are synthetic phrases, pauses, breaths and sibilants tiled to length,
// with room noise and mains hum added. The 3-minute figures run on a pool of 1, 2
// and 4 threads (the argument); the whole road goes through the job's requests, from
// a file on disk to the prepared result, with the pool the job makes (ORVA_THREADS).
#include "bench/HeapCounter.h"
#include "dsp/DenormalGuard.h"
#include "dsp/WorkPool.h"
#include "engine/io/WavWriter.h"
#include "prep/ControlGrid.h"
#include "prep/Job.h"
#include "prep/PeakLimiter.h"
#include "prep/Take.h"
#include "tests/dsp/SyntheticTake.h"
#include "tests/prep/UserTakes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <cmath>
#include <random>
#include <string>

namespace {

std::vector<float> tiledTake(double seconds, std::uint32_t seed)
{
    const synthetic::Take cycle = synthetic::mixedTake(48000.0, seed);
    const auto n = static_cast<std::size_t>(seconds * 48000.0);
    std::vector<float> x(n);
    std::mt19937 gen(seed);
    std::normal_distribution<float> noise(0.0f, 0.0005f);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = cycle.samples[i % cycle.samples.size()] + noise(gen)
            + 0.002f * static_cast<float>(std::sin(2.0 * M_PI * 50.0 * static_cast<double>(i) / 48000.0));
    return x;
}

sk::AudioBuffer takeOf(double seconds, bool stereo)
{
    sk::AudioBuffer b;
    b.sampleRate = 48000.0;
    b.channels = stereo ? 2 : 1;
    b.planes[0] = tiledTake(seconds, 11);
    if (stereo) {
        // A second microphone: later, quieter, with its own noise.
        std::mt19937 gen(3);
        std::normal_distribution<float> noise(0.0f, 0.0005f);
        const auto& left = b.planes[0];
        auto& right = b.planes[1];
        right.assign(left.size(), 0.0f);
        for (std::size_t i = 53; i < left.size(); ++i)
            right[i] = 0.7f * left[i - 53] + noise(gen);
    }
    return b;
}

// The bench's takes by number: 0 the tiled synthetic take, 1 a raw spoken take as a
// user records it (phrases far apart in level, hum, room noise, clicks, a DC offset),
// 2 a sung take with plosives, breaths and clipped crests; all mono.
constexpr const char* kTakeNames[] = {"bench", "raw spoken", "sung"};

sk::AudioBuffer benchTake(std::int64_t kind, double seconds)
{
    if (kind == 1)
        return usertake::make(usertake::Kind::Spoken, seconds);
    if (kind == 2)
        return usertake::make(usertake::Kind::Sung, seconds);
    return takeOf(seconds, false);
}

bool analysed(sk::prep::Take& take, double seconds, bool stereo, const sk::prep::Progress& progress = {})
{
    sk::AudioBuffer input = takeOf(seconds, stereo);
    std::string error;
    return take.analyse(input, error, progress);
}

void firstPreparationThreeMinutes(benchmark::State& state)
{
    sk::WorkPool pool(static_cast<int>(state.range(0)));
    sk::prep::Progress progress;
    progress.pool = &pool;
    sk::prep::Take take;
    // The synthetic take is made before the clock starts: making it takes longer than
    // the analysis.
    sk::AudioBuffer input = takeOf(180.0, false);
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    if (!take.analyse(input, error, progress)) {
        state.SkipWithError("analysis refused the take");
        return;
    }
    state.counters["analysis_ms"] = 1e3 * std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (auto _ : state) {
        take.workAmount = -1.0f;
        take.beforeMeasured = false;
        take.forgetOriginalMeasures();
        sk::prep::PassResult out;
        benchmark::DoNotOptimize(take.process(sk::prep::PageSettings{}, out, progress));
    }
}
BENCHMARK(firstPreparationThreeMinutes)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(1)->Arg(2)->Arg(4);

// Prepares a 3-minute take once, then again after every change of the settings.
void reprepareThreeMinutes(benchmark::State& state, const std::function<void(sk::prep::PageSettings&)>& change,
                           int threads)
{
    sk::WorkPool pool(threads);
    sk::prep::Progress progress;
    progress.pool = &pool;
    sk::prep::Take take;
    sk::prep::PassResult first;
    if (!analysed(take, 180.0, false, progress) || !take.process(sk::prep::PageSettings{}, first, progress)) {
        state.SkipWithError("no first preparation");
        return;
    }
    // As in the job, the result a pass replaces lends its storage to the next one.
    sk::prep::PageSettings s;
    sk::prep::PassResult shown = std::move(first);
    for (auto _ : state) {
        change(s);
        sk::prep::PassResult out;
        benchmark::DoNotOptimize(take.process(s, out, progress));
        take.recycle(shown.audio);
        shown = std::move(out);
    }
}

void knobChangeThreeMinutes(benchmark::State& state)
{
    reprepareThreeMinutes(
        state, [](sk::prep::PageSettings& s) { s.targetLufs = s.targetLufs == -18.0f ? -14.0f : -18.0f; },
        static_cast<int>(state.range(0)));
}
BENCHMARK(knobChangeThreeMinutes)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(1)->Arg(2)->Arg(4);

void twentyMinutesStereo(benchmark::State& state)
{
    // On the pool the job would make (ORVA_THREADS), whose threads' buffers count too.
    sk::WorkPool pool(sk::WorkPool::defaultThreads());
    sk::prep::Progress progress;
    progress.pool = &pool;
    for (auto _ : state) {
        const std::int64_t before = heapcount::now();
        heapcount::resetPeak();
        sk::prep::Take take;
        if (!analysed(take, 1200.0, true, progress)) {
            state.SkipWithError("analysis refused the take");
            return;
        }
        const std::int64_t analysedHeap = heapcount::now() - before;
        const std::int64_t analysisPeak = heapcount::peak() - before;
        heapcount::resetPeak();
        const auto t0 = std::chrono::steady_clock::now();
        sk::prep::PassResult first;
        take.process(sk::prep::PageSettings{}, first, progress);
        const auto t1 = std::chrono::steady_clock::now();
        const std::int64_t firstPeak = heapcount::peak() - before;
        // The job hands the first result to the player before it prepares again.
        sk::prep::PageSettings s;
        s.targetLufs = -14.0f;
        heapcount::resetPeak();
        sk::prep::PassResult again;
        take.process(s, again, progress);
        const auto t2 = std::chrono::steady_clock::now();
        state.counters["analysis_peak_MB"] = static_cast<double>(analysisPeak) / 1e6;
        state.counters["first_peak_MB"] = static_cast<double>(firstPeak) / 1e6;
        state.counters["again_peak_MB"] = static_cast<double>(heapcount::peak() - before) / 1e6;
        state.counters["channels"] = take.audio.channels;
        state.counters["first_s"] = std::chrono::duration<double>(t1 - t0).count();
        state.counters["again_s"] = std::chrono::duration<double>(t2 - t1).count();
        state.counters["threads"] = pool.threads();
        state.counters["analysed_MB"] = static_cast<double>(analysedHeap) / 1e6;
    }
}
BENCHMARK(twentyMinutesStereo)->Unit(benchmark::kSecond)->Iterations(1);

// A knob that the voice stages read: nothing of them can be replayed, only the
// clean-up cache is reused.
void levelChangeThreeMinutes(benchmark::State& state)
{
    reprepareThreeMinutes(
        state, [](sk::prep::PageSettings& s) { s.level = s.level == 1.0f ? 1.2f : 1.0f; },
        static_cast<int>(state.range(0)));
}
BENCHMARK(levelChangeThreeMinutes)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(1)->Arg(2)->Arg(4);

// Every page value in turn, at the pool's threads (second argument): 0 clean-up,
// 1 level, 2 de-ess, 3 de-mud, 4 de-breath, 5 the loudness target. Each round moves
// the value away from its start and back.
void eachKnobChangeThreeMinutes(benchmark::State& state)
{
    const auto knob = state.range(0);
    reprepareThreeMinutes(
        state,
        [knob](sk::prep::PageSettings& s) {
            using P = sk::prep::PageSettings;
            float P::* const values[] = {&P::cleanUp, &P::level, &P::deEss, &P::deMud, &P::deBreath, &P::targetLufs};
            float P::* const value = values[knob];
            const float from = P{}.*value, moved = knob == 5 ? from + 4.0f : from * 1.2f;
            s.*value = s.*value == from ? moved : from;
        },
        static_cast<int>(state.range(1)));
}
BENCHMARK(eachKnobChangeThreeMinutes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 4}});

// How soon a raised cancel ends a first preparation of a 3-minute take (the argument,
// see benchTake) on 4 threads: the cancel lands at 24 moments spread over an
// uninterrupted run.
void cancelLatencyThreeMinutes(benchmark::State& state)
{
    sk::WorkPool pool(4);
    std::atomic<std::uint8_t> cancel{0};
    sk::prep::Progress progress;
    progress.pool = &pool;
    progress.cancel = &cancel;
    sk::prep::Take take;
    sk::AudioBuffer input = benchTake(state.range(0), 180.0);
    std::string error;
    if (!take.analyse(input, error, progress)) {
        state.SkipWithError("analysis refused the take");
        return;
    }
    for (auto _ : state) {
        const auto first = [&] {
            take.workAmount = -1.0f;
            take.forgetKept();
            take.forgetOriginalMeasures();
            sk::prep::PassResult out;
            return take.process(sk::prep::PageSettings{}, out, progress);
        };
        const auto t0 = std::chrono::steady_clock::now();
        first();
        const auto whole = std::chrono::steady_clock::now() - t0;
        std::vector<double> ms;
        for (int m = 0; m < 24; ++m) {
            std::atomic<bool> done{false};
            std::chrono::steady_clock::time_point raised{};
            std::thread watcher([&] {
                const auto until = std::chrono::steady_clock::now() + whole * (2 * m + 1) / 48;
                while (!done.load() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                raised = std::chrono::steady_clock::now();
                cancel = 1;
            });
            const bool finished = first();
            const auto returned = std::chrono::steady_clock::now();
            done = true;
            watcher.join();
            cancel = 0;
            if (!finished)
                ms.push_back(std::chrono::duration<double, std::milli>(returned - raised).count());
        }
        std::sort(ms.begin(), ms.end());
        state.counters["cancelled"] = static_cast<double>(ms.size());
        state.counters["median_ms"] = ms.empty() ? 0.0 : ms[ms.size() / 2];
        state.counters["largest_ms"] = ms.empty() ? 0.0 : ms.back();
    }
}
BENCHMARK(cancelLatencyThreeMinutes)->Unit(benchmark::kSecond)->Iterations(1)->Arg(0)->Arg(1)->Arg(2);

// The bench table of one take (first argument, see benchTake) on a pool of the second
// argument's threads: the analysis, the first preparation (the better of two), and a
// re-preparation after each page value moves away from its start and back (the mean
// of the two), in ms.
void tableThreeMinutes(benchmark::State& state)
{
    sk::WorkPool pool(static_cast<int>(state.range(1)));
    sk::prep::Progress progress;
    progress.pool = &pool;
    sk::AudioBuffer input = benchTake(state.range(0), 180.0);
    const auto ms = [](auto from) {
        return 1e3 * std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    };
    for (auto _ : state) {
        sk::prep::Take take;
        std::string error;
        sk::AudioBuffer copy = input;
        auto t0 = std::chrono::steady_clock::now();
        if (!take.analyse(copy, error, progress)) {
            state.SkipWithError("analysis refused the take");
            return;
        }
        state.counters["analysis_ms"] = ms(t0);
        double first = 1e30;
        sk::prep::PassResult shown;
        for (int round = 0; round < 2; ++round) {
            take.workAmount = -1.0f;
            take.beforeMeasured = false;
            take.forgetKept();
            take.forgetOriginalMeasures();
            sk::prep::PassResult out;
            t0 = std::chrono::steady_clock::now();
            if (!take.process(sk::prep::PageSettings{}, out, progress)) {
                state.SkipWithError("no first preparation");
                return;
            }
            first = std::min(first, ms(t0));
            shown = std::move(out);
        }
        state.counters["first_ms"] = first;
        using P = sk::prep::PageSettings;
        const std::pair<float P::*, const char*> knobs[] = {
            {&P::cleanUp, "cleanUp_ms"}, {&P::level, "level_ms"},       {&P::deEss, "deEss_ms"},
            {&P::deMud, "deMud_ms"},     {&P::deBreath, "deBreath_ms"}, {&P::targetLufs, "target_ms"},
        };
        for (const auto& [value, name] : knobs) {
            P s;
            const float from = P{}.*value;
            double sum = 0.0;
            for (const float v : {value == &P::targetLufs ? from + 4.0f : from * 1.2f, from}) {
                s.*value = v;
                sk::prep::PassResult out;
                t0 = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(take.process(s, out, progress));
                sum += ms(t0);
                // As in the job, the result a pass replaces lends its storage to the next one.
                take.recycle(shown.audio);
                shown = std::move(out);
            }
            state.counters[name] = sum / 2.0;
        }
        state.counters["threads"] = pool.threads();
    }
    state.SetLabel(kTakeNames[state.range(0)]);
}
BENCHMARK(tableThreeMinutes)->Unit(benchmark::kSecond)->Iterations(1)->ArgsProduct({{0, 1, 2}, {1, 2, 4}});

// One take (first argument, see benchTake) on a pool of the third argument's threads,
// prepared once, then prepared again over and over as one value swings to and fro:
// the second argument picks it (0 Level 1.0 <-> 1.2, 1 the target -18 <-> -14, 2 the
// clean-up amount 1.0 <-> 1.2, which rebuilds the clean-up cache and runs the whole
// pass). Each iteration is one change; a profiler sees the re-preparation almost alone.
void swingThreeMinutes(benchmark::State& state)
{
    sk::WorkPool pool(static_cast<int>(state.range(2)));
    sk::prep::Progress progress;
    progress.pool = &pool;
    sk::AudioBuffer input = benchTake(state.range(0), 180.0);
    sk::prep::Take take;
    std::string error;
    sk::prep::PassResult shown;
    if (!take.analyse(input, error, progress) || !take.process(sk::prep::PageSettings{}, shown, progress)) {
        state.SkipWithError("no first preparation");
        return;
    }
    sk::prep::PageSettings s;
    bool away = false;
    for (auto _ : state) {
        away = !away;
        if (state.range(1) == 0)
            s.level = away ? 1.2f : 1.0f;
        else if (state.range(1) == 1)
            s.targetLufs = away ? -14.0f : -18.0f;
        else
            s.cleanUp = away ? 1.2f : 1.0f;
        sk::prep::PassResult out;
        benchmark::DoNotOptimize(take.process(s, out, progress));
        take.recycle(shown.audio);
        shown = std::move(out);
    }
    state.SetLabel(kTakeNames[state.range(0)]);
}
BENCHMARK(swingThreeMinutes)->Unit(benchmark::kMillisecond)->Iterations(10)->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {1, 2, 4}});


// The peak limiter alone on the raw spoken take raised by 12 dB, as the loudness
// stage's rounds call it, on a pool of the argument's threads.
void limiterRawSpoken(benchmark::State& state)
{
    sk::WorkPool pool(static_cast<int>(state.range(0)));
    sk::AudioBuffer take = benchTake(1, 180.0);
    for (auto& v : take.planes[0])
        v *= 4.0f;
    sk::AudioBuffer trial = take;
    // As in the pass, denormals are flushed.
    const sk::DenormalGuard denormals;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(take.planes[0].begin(), take.planes[0].end(), trial.planes[0].begin());
        state.ResumeTiming();
        benchmark::DoNotOptimize(sk::prep::limitPeaks(trial, -2.2f, &pool));
    }
}
BENCHMARK(limiterRawSpoken)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(1)->Arg(2)->Arg(4);

// The phase-rotation search and the applying of its deepest choice on the raw spoken
// take, as the loudness stage runs them, on a pool of the argument's threads.
void phaseRotationRawSpoken(benchmark::State& state)
{
    sk::WorkPool pool(static_cast<int>(state.range(0)));
    const sk::AudioBuffer take = benchTake(1, 180.0);
    sk::AudioBuffer rotated = take;
    const sk::DenormalGuard denormals;
    double searchS = 0.0, applyS = 0.0;
    for (auto _ : state) {
        sk::prep::PhaseSearch search;
        const auto t0 = std::chrono::steady_clock::now();
        sk::prep::searchPhaseRotation(take, search, &pool);
        const auto t1 = std::chrono::steady_clock::now();
        // Every choice made usable, so that the deepest one is applied.
        search.best = 10.0f;
        for (auto& c : search.candidates)
            c.gain = c.sections == 4 ? 10.0f : 0.0f;
        state.PauseTiming();
        std::copy(take.planes[0].begin(), take.planes[0].end(), rotated.planes[0].begin());
        state.ResumeTiming();
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(sk::prep::applyPhaseRotation(rotated, search, 1.0f));
        const auto t3 = std::chrono::steady_clock::now();
        searchS += std::chrono::duration<double>(t1 - t0).count();
        applyS += std::chrono::duration<double>(t3 - t2).count();
    }
    state.counters["search_ms"] = 1e3 * searchS / static_cast<double>(state.iterations());
    state.counters["apply4_ms"] = 1e3 * applyS / static_cast<double>(state.iterations());
}
BENCHMARK(phaseRotationRawSpoken)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(1)->Arg(2)->Arg(4);

// The whole road through the job's requests: a 3-minute 48 kHz mono take (the
// argument, see benchTake) written to a 24-bit file, then load, analysis and first preparation until the job shows the
// prepared result, and a Level change until the next one. The job's pool takes
// ORVA_THREADS (default: the hardware's threads, at most 8).
void jobRoadThreeMinutes(benchmark::State& state)
{
    // ORVA_BENCH_TAKE names a file to prepare instead; when it does not exist yet the
    // synthetic take is written there and kept (bench/peer-ratio runs the peer on it).
    const char* named = std::getenv("ORVA_BENCH_TAKE");
    const bool keep = named != nullptr && named[0] != '\0';
    const std::string path =
        keep ? std::string(named) : (std::filesystem::temp_directory_path() / "orva-bench-road.wav").string();
    std::string error;
    if ((!keep || !std::filesystem::exists(path)) && !sk::writeWavFile(path, benchTake(state.range(0), 180.0), 24, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto waitForGeneration = [](sk::prep::Job& job, std::int32_t past) {
        for (;;) {
            const sk::prep::FileSnapshot s = job.statusCopy();
            if (s.generation > past && s.busy == 0 &&
                (s.stage == sk::prep::kStagePrepared || s.stage == sk::prep::kStageCantPrepare))
                return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    for (auto _ : state) {
        sk::prep::Job job;
        const float values[6] = {1.0f, 1.0f, 1.0f, 1.0f, -18.0f, 0.75f};
        job.applyPageSettings(values);
        const auto t0 = std::chrono::steady_clock::now();
        job.requestLoad(path);
        const sk::prep::FileSnapshot loaded = waitForGeneration(job, 0);
        const auto t1 = std::chrono::steady_clock::now();
        const float level[6] = {1.0f, 1.2f, 1.0f, 1.0f, -18.0f, 0.75f};
        job.applyPageSettings(level);
        waitForGeneration(job, loaded.generation);
        const auto t2 = std::chrono::steady_clock::now();
        if (loaded.stage != sk::prep::kStagePrepared)
            state.SkipWithError("the job did not prepare the take");
        state.counters["load_to_prepared_s"] = std::chrono::duration<double>(t1 - t0).count();
        state.counters["level_change_s"] = std::chrono::duration<double>(t2 - t1).count();
        state.counters["threads"] = job.pool ? job.pool->threads() : 0;
    }
    if (!keep)
        std::filesystem::remove(path);
    state.SetLabel(kTakeNames[state.range(0)]);
}
BENCHMARK(jobRoadThreeMinutes)->Unit(benchmark::kSecond)->Iterations(1)->Arg(0)->Arg(1)->Arg(2);

} // namespace

namespace {

// One band-pair walk with its frame sums over a 3-minute take (the de-ess bands), the
// walk each voice stage and the after-measures run, on 1, 2 and 4 threads.
void bandPairWalkThreeMinutes(benchmark::State& state)
{
    sk::WorkPool pool(static_cast<int>(state.range(0)));
    const std::vector<float> mono = tiledTake(180.0, 11);
    const sk::prep::ControlGrid grid = sk::prep::makeControlGrid(48000.0, static_cast<std::int64_t>(mono.size()));
    std::vector<float> high, low;
    const sk::prep::BandLevelRequest bands[] = {{2, 5000.0, 0.7071, 2, 1.5f, &high}, {0, 5000.0, 0.7071, 2, 1.5f, &low}};
    const std::int32_t hop = 480;
    std::vector<double> weightedMs(mono.size() / hop, 0.0), plainMs;
    for (auto _ : state)
        sk::prep::bandPairAndFrames(mono, 48000.0, grid, bands, hop, weightedMs.size() * hop, weightedMs, plainMs,
                                    &pool);
}
BENCHMARK(bandPairWalkThreeMinutes)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(2)->Arg(4);

} // namespace
