/*
 * Collects a mono, optionally decimated copy of incoming audio blocks into a fixed buffer until
 * enough voiced time has been heard, the buffer is nearly full, or an early finish is allowed.
 * start resets every field and chooses the decimation. The single feeder then calls feed once per
 * block: it measures the block's level, adds voiced time, stops storing after more than a second
 * of silence, and passes samples through zero, one or two half-rate stages into store. When a
 * finish condition holds, feed records the reason, sets Queued and returns true. A cancel seen by
 * feed sends the job back to Idle.
 */
#include "engine/CaptureJob.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

constexpr double kVoicedDb = -60.0;
constexpr double kSilentDb = -75.0;

} // namespace

void CaptureJob::start(double rate, float bufferSeconds)
{
    // Keeps the capture rate at or below 50 kHz: 96000 gives 2 (48000), 192000 gives 4 (48000),
    // and 44100 gives 1.
    decimation = rate > 100000.0 ? 4 : (rate > 50000.0 ? 2 : 1);
    captureRate = rate / decimation;
    inputRate = rate;
    samples.assign(static_cast<std::size_t>(captureRate * bufferSeconds) + 1024, 0.0f);
    writePos.store(0);
    voicedSeconds.store(0.0f);
    silenceRun = 0;
    finishEarly.store(0);
    cancel.store(0);
    finishReason = 0;
    pendingFirst = pendingSecond = 0.0f;
    hasPendingFirst = hasPendingSecond = 0;
    firstStage = Downsampler2x();
    secondStage = Downsampler2x();
    targetSeconds.store(30.0f);
    minimumSeconds = 5.0f;
    // Capturing is stored last, after every reset, so a thread that reads Capturing also sees the
    // reset fields.
    state.store(Capturing);
}

void CaptureJob::store(float x) noexcept
{
    const std::int64_t pos = writePos.load(std::memory_order_relaxed);
    if (pos >= static_cast<std::int64_t>(samples.size()))
        return;
    samples[static_cast<std::size_t>(pos)] = x;
    // The release store makes the sample visible before the position that counts it; a full buffer
    // drops samples without notice.
    writePos.store(pos + 1, std::memory_order_release);
}

void CaptureJob::storeThroughSecondStage(float x) noexcept
{
    // Pairs half-rate samples, so each second call emits one output; together with the first
    // stage, four inputs give one stored sample.
    if (!hasPendingSecond) {
        pendingSecond = x;
        hasPendingSecond = 1;
        return;
    }
    hasPendingSecond = 0;
    store(secondStage.process(pendingSecond, x));
}

bool CaptureJob::feed(const float* left, const float* right, std::uint32_t frames) noexcept
{
    if (state.load() != Capturing)
        return false;
    if (cancel.load() != 0) {
        state.store(Idle);
        return false;
    }

    auto mono = [&](std::uint32_t i) { return right != nullptr ? (left[i] + right[i]) * 0.5f : left[i]; };

    double sum = 0.0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double m = mono(i);
        sum += m * m;
    }
    // An empty block divides by 1, and the 1e-30 floor then gives -300 dB, which counts as silent.
    const double meanSquare = sum / static_cast<double>(frames > 0 ? frames : 1);
    const double levelDb = 10.0 * std::log10(std::max(meanSquare, 1e-30));

    // Voiced time is measured in input time: a 512-frame block at 48000 adds about 0.0107 s.
    if (levelDb > kVoicedDb)
        voicedSeconds.store(voicedSeconds.load() + static_cast<float>(frames / inputRate));
    // Levels between -75 and -60 dB are neither voiced nor silent, but they still end a silence
    // run. At 48000, with 512-frame blocks, 93 silent blocks (47616 frames) are still stored and
    // the 94th (48128) is dropped.
    if (levelDb < kSilentDb)
        silenceRun += frames;
    else
        silenceRun = 0;

    // Long silences are not kept: the capture holds voice and short pauses only.
    if (static_cast<double>(silenceRun) <= inputRate) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float x = mono(i);
            if (decimation == 1) {
                store(x);
                continue;
            }
            // The pending sample survives across blocks, so odd block lengths still pair
            // correctly.
            if (!hasPendingFirst) {
                pendingFirst = x;
                hasPendingFirst = 1;
                continue;
            }
            hasPendingFirst = 0;
            const float half = firstStage.process(pendingFirst, x);
            if (decimation == 2)
                store(half);
            else
                storeThroughSecondStage(half);
        }
    }

    const bool room = writePos.load() < static_cast<std::int64_t>(samples.size()) - 8;
    const float voiced = voicedSeconds.load();
    const bool early = finishEarly.load() != 0 && voiced >= minimumSeconds;
    if (!room || early || voiced >= targetSeconds.load()) {
        // When more than one reason holds, an early finish wins over a full buffer, and a full
        // buffer wins over the target.
        finishReason = early ? FinishedEarly : (!room ? BufferFull : TargetReached);
        state.store(Queued);
        return true;
    }
    // An early-finish request made before minimumSeconds of voice is discarded rather than kept,
    // so it must be asked for again.
    if (finishEarly.load() != 0 && voiced < minimumSeconds)
        finishEarly.store(0);
    return false;
}

} // namespace sk
