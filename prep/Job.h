// The DAZA job shared by the interface, the engine and the worker. The worker,
// requests and snapshots arrive with the DAZA engine; this holds the preview player
// fields the audio callback and the window use.
#pragma once

#include "prep/FileSnapshot.h"
#include "prep/PageSettings.h"
#include "prep/ResultSnapshot.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace sk::prep {

class Job {
public:
    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Requests from the window: each stores its path under the mutex, raises its flag
    // and wakes the worker. The worker that serves them arrives with the DAZA engine.
    void requestLoad(const std::string& pathUtf8);
    void requestLead(const std::string& path);
    void requestSave(const std::string& path, std::int32_t bits, std::int32_t generation);

    // Adds the preview into the outputs on the audio thread; lock-free.
    void renderPreview(float* left, float* right, std::uint32_t frames, double deviceRate) noexcept;

    std::mutex mutex;
    std::condition_variable wake;
    std::uint8_t loadRequest = 0;
    std::uint8_t saveRequest = 0;
    std::uint8_t resetRequest = 0;
    std::uint8_t leadRequest = 0;
    std::string takePath;
    std::string savePath;
    std::string leadPath;
    std::int32_t saveBits = 24;
    std::int32_t saveGeneration = 0;
    PageSettings settings;
    FileSnapshot status;
    ResultSnapshot result;
    std::atomic<std::uint8_t> cancel{0};
    std::atomic<float> progress{0.0f};
    std::atomic<std::int32_t> playing{0};
    std::atomic<std::int32_t> source{0};
    std::atomic<double> position{0.0};
    std::atomic<double> seekRequest{-1.0};

    // The page's six values in PageSettings order, brought to their steps and stored
    // under the mutex; values equal to those in force change nothing.
    void applyPageSettings(const float values[6]);
    // A copy of the page values in force, taken under the mutex.
    PageSettings pageSettings();
};

} // namespace sk::prep
