// Throughput of the mastering units on one core: the master chain with every stage
// on and the song meter, 48 kHz stereo in 256-frame blocks. The "x_realtime"
// counter is seconds of audio processed per second of wall time. Beside them the
// file engine's whole road over a made 3-minute song, for bench/master-peer-ratio.
#include "bench/HeapCounter.h"
#include "dsp/DenormalGuard.h"
#include "dsp/WorkPool.h"
#include "engine/io/WavWriter.h"
#include "master/FileEngine.h"
#include "master/MasterChain.h"
#include "master/MasterSettings.h"
#include "master/SongMeter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
// 256 frames per block times 375 blocks gives 96000 frames, which is the 2 s at 48 kHz.
constexpr int kBlock = 256;
constexpr int kBlocks = 375; // 2 s

// The two channels share a 55 Hz sine that is on for the first 0.15 s of every 0.5 s. Each side
// adds its own Gaussian noise with a deviation of 0.1, and seed 1 gives every run the same
// samples.
struct Material {
    std::vector<float> left, right;
    Material() : left(kBlock * kBlocks), right(kBlock * kBlocks)
    {
        std::mt19937 rng(1);
        std::normal_distribution<float> g(0.0f, 1.0f);
        for (std::size_t i = 0; i < left.size(); ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(kRate);
            const float kick = std::fmod(t, 0.5f) < 0.15f ? 0.6f * std::sin(2.0f * 3.14159265f * 55.0f * t) : 0.0f;
            left[i] = kick + 0.1f * g(rng);
            right[i] = kick + 0.1f * g(rng);
        }
    }
};

// kIsIterationInvariantRate multiplies the value by the iteration count and divides by the elapsed
// time. So 2 s of audio per iteration over 10 iterations in 0.1 s reads as 200.
void setRealtime(benchmark::State& state, std::int64_t frames)
{
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

sk::master::MasterSettings everyStageOn()
{
    sk::master::MasterSettings s;
    s[0] = 1.0f;
    // Row b, value k of this table lands at index 5 + 6*b + k, so the rows fill indices 5 to 52;
    // for example, row 2 value 1 (260) goes to index 18.
    const float bands[8][6] = {{1, 55, 1.5f, 0.75f, 0, 0},     {0, 95, -1, 1, 0, 0},       {0, 260, -2, 1, 0, 0},
                               {0, 560, 1, 1.1f, 0, 0},        {0, 1400, 0.5f, 1, 0, 0},   {0, 3300, 0, 1.2f, 3, 2},
                               {0, 7000, -1, 1.3f, 3, 4},      {2, 10500, 1.5f, 0.75f, 0, 0}};
    for (std::size_t b = 0; b < 8; ++b)
        for (std::size_t k = 0; k < 6; ++k)
            s[5 + 6 * b + k] = bands[b][k];
    for (std::size_t k = 0; k < 3; ++k) {
        s[56 + k] = -24.0f;
        s[59 + k] = 2.0f;
    }
    s[72] = 100.0f; // low mono
    s[74] = 1.5f;   // width
    s[78] = 0.5f;   // glue mix
    s[79] = 6.0f;   // gain to target
    return s;
}

void masterChainEveryStage(benchmark::State& state)
{
    const sk::DenormalGuard guard;
    const Material source;
    Material work;
    auto chain = std::make_unique<sk::master::MasterChain>();
    chain->prepare(kRate);
    // Both calls stay outside the timed loop, so only processing is measured.
    chain->configure(everyStageOn(), true);
    for (auto _ : state) {
        // Each iteration restores the untouched input, so every pass processes the same signal
        // instead of the previous pass's output. The copy keeps the vectors' size and is timed
        // along with the blocks.
        work = source;
        for (int b = 0; b < kBlocks; ++b) {
            // Each block points into both channels at offset b*256 and is processed in place;
            // block 374 covers frames 95744 to 95999.
            sk::StereoBuffer buffer{{work.left.data() + b * kBlock, work.right.data() + b * kBlock}};
            chain->process(buffer, kBlock);
        }
        benchmark::DoNotOptimize(work.left.data());
    }
    setRealtime(state, kBlock * kBlocks);
}
BENCHMARK(masterChainEveryStage)->Unit(benchmark::kMillisecond);

void songMeter(benchmark::State& state)
{
    const sk::DenormalGuard guard;
    const Material source;
    auto meter = std::make_unique<sk::master::SongMeter>();
    meter->prepare(kRate);
    // The meter only reads its input, so no copy is needed. It is never re-prepared between
    // iterations, so it keeps accumulating across every iteration's 2 s.
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b)
            meter->process(source.left.data() + b * kBlock, source.right.data() + b * kBlock, kBlock);
        benchmark::DoNotOptimize(meter->countedHops);
    }
    // The evaluation runs once, after the loop, and is not timed.
    sk::master::SongAnalysis analysis;
    meter->evaluate(analysis);
    benchmark::DoNotOptimize(analysis.data());
    setRealtime(state, kBlock * kBlocks);
}
BENCHMARK(songMeter)->Unit(benchmark::kMillisecond);

// A 3-minute 48 kHz stereo song of uneven loudness: a kick, a bass line, noise hats
// and a stereo pad, in sections whose level moves over 15 dB and whose balance moves
// between the sides, so that the calibration and the dynamics have work to do.
sk::AudioBuffer threeMinuteSong()
{
    constexpr double seconds = 180.0;
    const auto n = static_cast<std::size_t>(seconds * kRate);
    sk::AudioBuffer b;
    b.sampleRate = kRate;
    b.channels = 2;
    b.planes[0].resize(n);
    b.planes[1].resize(n);
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.0f, 1.0f);
    constexpr double pi = 3.14159265358979;
    const float sectionDb[] = {-12.0f, -3.0f, -8.0f, 0.0f, -15.0f, -2.0f, -6.0f, -1.0f, -10.0f};
    const float bassHz[] = {55.0f, 65.4f, 49.0f, 73.4f};
    float hatEnv = 0.0f;
    float hatLow = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Each section lasts 20 s, so 180 s plays the nine levels once each; at t = 65 s the
        // section is 3 (0 dB), and -12 dB becomes a gain of about 0.251.
        const std::size_t section = static_cast<std::size_t>(t / 20.0) % std::size(sectionDb);
        const auto level = static_cast<float>(std::pow(10.0, sectionDb[section] / 20.0));
        const double beat = std::fmod(t, 0.5);
        // In the first 0.18 s of each half-second beat, a decaying sine sweeps from 135 Hz at the
        // beat's start down toward 45 Hz.
        const float kick = beat < 0.18 ? static_cast<float>(0.9 * std::exp(-beat * 18.0) *
                                                            std::sin(2.0 * pi * (45.0 + 90.0 * std::exp(-beat * 30.0)) * beat))
                                       : 0.0f;
        // The bass note changes every 2 s and cycles through the four pitches.
        const float f = bassHz[static_cast<std::size_t>(t / 2.0) % 4];
        const auto bass = static_cast<float>(0.25 * std::sin(2.0 * pi * f * t) + 0.08 * std::sin(4.0 * pi * f * t));
        // This is true only in the first sample period after each multiple of 0.25 s, where it
        // restarts the hat at 0.2. The 0.9993 decay per sample then halves it in about 990
        // samples, roughly 21 ms.
        if (std::fmod(t, 0.25) < 1.0 / kRate)
            hatEnv = 0.2f;
        hatEnv *= 0.9993f;
        const float white = g(rng);
        // hatLow is a one-pole low-pass of the noise, so white minus hatLow keeps the noise's
        // upper part.
        hatLow += 0.3f * (white - hatLow);
        const float hat = hatEnv * (white - hatLow);
        const auto padL = static_cast<float>(0.12 * std::sin(2.0 * pi * 220.0 * t) * (0.6 + 0.4 * std::sin(0.3 * t)));
        const auto padR = static_cast<float>(0.12 * std::sin(2.0 * pi * 330.0 * t) * (0.6 + 0.4 * std::cos(0.2 * t)));
        const float centre = kick + bass;
        b.planes[0][i] = level * (centre + hat * 0.7f + padL + 0.01f * g(rng));
        b.planes[1][i] = level * (centre + hat * 1.0f + padR + 0.01f * g(rng));
    }
    return b;
}

// The file engine's road through its requests: load (read, analyse, calibrate,
// render) and save as 24-bit WAV. ORVA_BENCH_SONG names the song file; when it does not
// exist yet the made song is written there and kept (bench/master-peer-ratio runs the
// peer on it). ORVA_THREADS sets the engine's pool.
void masterRoadThreeMinutes(benchmark::State& state)
{
    const char* named = std::getenv("ORVA_BENCH_SONG");
    // A non-empty ORVA_BENCH_SONG keeps the file and reuses it if it exists; otherwise the
    // temporary song is written fresh on every run.
    const bool keep = named != nullptr && named[0] != '\0';
    const std::string path =
        keep ? std::string(named) : (std::filesystem::temp_directory_path() / "orva-bench-song.wav").string();
    const std::string out = path + ".master.wav";
    std::string error;
    if ((!keep || !std::filesystem::exists(path)) && !sk::writeWavFile(path, threeMinuteSong(), 24, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        sk::master::FileEngine engine;
        std::mutex mutex;
        std::condition_variable changed;
        int rests = 0;
        sk::master::FileSnapshot last;
        // The engine's rest is counted and its snapshot stored under the lock, and the waiter is
        // woken after the lock is released.
        engine.rested = [&](const sk::master::FileSnapshot& s) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                ++rests;
                last = s;
            }
            changed.notify_all();
        };
        // The count is read before the request is issued, so a rest that fires before wait starts
        // still satisfies the predicate and is not lost.
        const auto serve = [&](const auto& request) {
            std::unique_lock<std::mutex> lock(mutex);
            const int before = rests;
            lock.unlock();
            request();
            lock.lock();
            changed.wait(lock, [&] { return rests > before; });
            return last;
        };
        // When the bar first passes the start of each part: the read, the analysis, the
        // calibration (its render, then its gain search), the chain pass and the after
        // measure.
        const float marks[] = {0.08f, 0.25f, 0.475f, 0.7f, 0.925f};
        std::chrono::steady_clock::time_point passed[std::size(marks)];
        std::size_t next = 0;
        // The while loop stamps every mark that one progress step jumps over, all with the same
        // time: a step from 0.2 to 0.5 stamps both 0.25 and 0.475.
        engine.progressSet = [&](float value) {
            while (next < std::size(marks) && value >= marks[next])
                passed[next++] = std::chrono::steady_clock::now();
        };
        // The peak is reset first, so peak minus heapBefore is the most extra heap the load and
        // save reached above the starting point.
        heapcount::resetPeak();
        const std::int64_t heapBefore = heapcount::now();
        const auto t0 = std::chrono::steady_clock::now();
        const sk::master::FileSnapshot loaded = serve([&] { engine.requestLoad(path); });
        const auto t1 = std::chrono::steady_clock::now();
        // The save names the generation the load produced.
        const sk::master::FileSnapshot saved = serve([&] { engine.requestSave(out, 24, loaded.generation); });
        const auto t2 = std::chrono::steady_clock::now();
        // A failure marks the run as errored, but the counters below are still written.
        if (loaded.stage != 4 || !saved.saveError.empty())
            state.SkipWithError("the engine did not master and save the song");
        state.counters["load_to_mastered_s"] = std::chrono::duration<double>(t1 - t0).count();
        state.counters["load_to_saved_s"] = std::chrono::duration<double>(t2 - t0).count();
        // The phase times are written only when all five marks passed. calibration_s spans both
        // the render and the gain search, so it equals their sum.
        if (next == std::size(marks)) {
            state.counters["read_s"] = std::chrono::duration<double>(passed[0] - t0).count();
            state.counters["analysis_s"] = std::chrono::duration<double>(passed[1] - passed[0]).count();
            state.counters["calibration_s"] = std::chrono::duration<double>(passed[3] - passed[1]).count();
            state.counters["calibration_render_s"] = std::chrono::duration<double>(passed[2] - passed[1]).count();
            state.counters["gain_search_s"] = std::chrono::duration<double>(passed[3] - passed[2]).count();
            state.counters["render_s"] = std::chrono::duration<double>(passed[4] - passed[3]).count();
            state.counters["after_s"] = std::chrono::duration<double>(t1 - passed[4]).count();
        }
        state.counters["peak_heap_mb"] = static_cast<double>(heapcount::peak() - heapBefore) / (1024.0 * 1024.0);
        // With no pool, one thread is reported.
        state.counters["threads"] = engine.pool ? engine.pool->threads() : 1;
        state.counters["lufs_after"] = saved.measures.after[4];
        state.counters["dbtp_after"] = saved.measures.after[8];
        // The callback holds this iteration's mutex, condition variable and snapshot by reference.
        // It is cleared under the engine's mutex before those locals are destroyed, which happens
        // ahead of the engine.
        const std::lock_guard<std::mutex> lock(engine.mutex);
        engine.rested = nullptr;
    }
    // The mastered output is always removed, but the song is removed only when it was not named.
    std::filesystem::remove(out);
    if (!keep)
        std::filesystem::remove(path);
}
// One iteration, since each one reads, masters and saves a whole three-minute song.
BENCHMARK(masterRoadThreeMinutes)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
