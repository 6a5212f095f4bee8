// An audio capture with its state word. Captures are filled by one feeder at a time
// (the file listen) and claimed by the service thread; the window may read their
// progress and ask for an early finish or a cancel at any time.
#pragma once

#include "dsp/Downsampler2x.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace sk {

struct CaptureJob {
    enum State : int { Idle = 0, Capturing = 1, Queued = 2, Claimed = 3 };
    enum FinishReason : std::int32_t { TargetReached = 1, BufferFull = 2, FinishedEarly = 3 };

    // Adds one block to a capturing job (right may be null for a mono block). True when
    // this block completed the job and queued it for the service thread.
    bool feed(const float* left, const float* right, std::uint32_t frames) noexcept;

    // Sets the job up for a feed at inputRate and starts it capturing; the buffer holds
    // bufferSeconds at the capture rate plus a margin. Only the feeder calls it, while the
    // job is idle.
    void start(double inputRate, float bufferSeconds);

    std::atomic<int> state{Idle};
    std::atomic<float> voicedSeconds{0.0f};
    std::atomic<std::uint8_t> finishEarly{0};
    std::atomic<std::uint8_t> cancel{0};
    std::vector<float> samples;
    std::atomic<std::int64_t> writePos{0};
    std::int32_t finishReason = 0;
    double captureRate = 48000.0;
    double inputRate = 48000.0;
    std::int32_t decimation = 1;
    std::atomic<float> targetSeconds{30.0f}; // read by the window while the feeder runs
    float minimumSeconds = 5.0f;
    std::int64_t silenceRun = 0;
    Downsampler2x firstStage;
    Downsampler2x secondStage;
    float pendingFirst = 0.0f;
    float pendingSecond = 0.0f;
    std::uint8_t hasPendingFirst = 0;
    std::uint8_t hasPendingSecond = 0;

private:
    void store(float x) noexcept;
    void storeThroughSecondStage(float x) noexcept;
};

} // namespace sk
