// An audio capture with its state word. Captures are filled by the file listen and
// claimed by the service thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace sk {

struct CaptureJob {
    enum State : int { Idle = 0, Capturing = 1, Queued = 2, Claimed = 3 };

    std::atomic<int> state{Idle};
    std::atomic<std::uint8_t> cancel{0};
    double inputRate = 48000.0;
    double captureRate = 48000.0;
    int decimation = 1;
    double targetSeconds = 30.0;
    double minimumSeconds = 5.0;
    std::vector<float> samples;
};

} // namespace sk
