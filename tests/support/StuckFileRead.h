#pragma once

#include "engine/io/AudioFile.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// A stand-in for a decoder stuck inside a damaged file: a file loader that neither returns nor
// looks at its cancel until the test lets it go. Paths without "stuck" in them are read for real.
namespace sk::test {

inline std::atomic<int> stuckReadsRunning{0};
inline std::atomic<bool> stuckReadsReleased{false};

inline bool stuckFileRead(const std::string& path, AudioBuffer& out, AudioFileInfo& info, std::string& error,
                          double maxSeconds, const std::atomic<uint8_t>* cancel)
{
    if (path.find("stuck") == std::string::npos)
        return loadAudioFile(path, out, info, error, maxSeconds, cancel);
    stuckReadsRunning.fetch_add(1);
    while (!stuckReadsReleased.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    error = "released";
    stuckReadsRunning.fetch_sub(1);
    return false;
}

// Lets every stuck read go and waits until they have all returned; false after the time limit.
inline bool releaseStuckReads(double seconds = 5.0)
{
    stuckReadsReleased.store(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (stuckReadsRunning.load() != 0) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The reads' threads let go of their shared state right after the loader returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stuckReadsReleased.store(false);
    return true;
}

} // namespace sk::test
