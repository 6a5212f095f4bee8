// The DAZA job shared by the interface, the engine and the worker. The worker,
// requests and snapshots arrive with the DAZA engine; this holds the preview player
// fields the audio callback and the window use.
#pragma once

#include "prep/FileSnapshot.h"
#include "prep/PageSettings.h"
#include "prep/ResultSnapshot.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace sk::prep {

class Job {
public:
    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Adds the preview into the outputs on the audio thread; lock-free.
    void renderPreview(float* left, float* right, std::uint32_t frames, double deviceRate) noexcept;

    std::mutex mutex;
    PageSettings settings;
    FileSnapshot status;
    ResultSnapshot result;
    std::atomic<float> progress{0.0f};
    std::atomic<std::int32_t> playing{0};
    std::atomic<std::int32_t> source{0};
    std::atomic<double> position{0.0};
    std::atomic<double> seekRequest{-1.0};
};

} // namespace sk::prep
