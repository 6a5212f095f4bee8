#pragma once

#include "engine/io/AudioFile.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A stand-in for a decoder stuck inside a damaged file: a file loader that neither returns nor
// looks at its cancel until the test lets it go. Paths without "stuck" in them are read for real.
namespace sk::test {

inline std::mutex stuckReadsMutex;
inline std::condition_variable stuckReadsChanged;
inline std::atomic<int> stuckReadsRunning{0};
inline std::atomic<bool> stuckReadsReleased{false};
inline std::vector<long> stuckReadThreads; // under stuckReadsMutex: the threads the stuck reads ran on

inline bool stuckFileRead(const std::string& path, AudioBuffer& out, AudioFileInfo& info, std::string& error,
                          double maxSeconds, const std::atomic<uint8_t>* cancel)
{
    if (path.find("stuck") == std::string::npos)
        return loadAudioFile(path, out, info, error, maxSeconds, cancel);
    std::unique_lock<std::mutex> lock(stuckReadsMutex);
    stuckReadThreads.push_back(static_cast<long>(::syscall(SYS_gettid)));
    stuckReadsRunning.fetch_add(1);
    stuckReadsChanged.notify_all();
    stuckReadsChanged.wait(lock, [] { return stuckReadsReleased.load(); });
    error = "released";
    stuckReadsRunning.fetch_sub(1);
    stuckReadsChanged.notify_all();
    return false;
}

// Waits until at least count stuck reads run; false when minutes went by.
inline bool waitForStuckReads(int count)
{
    std::unique_lock<std::mutex> lock(stuckReadsMutex);
    return stuckReadsChanged.wait_for(lock, std::chrono::minutes(5), [count] { return stuckReadsRunning.load() >= count; });
}

// Lets every stuck read go, now and until releaseStuckReads is done.
inline void letStuckReadsGo()
{
    {
        const std::lock_guard<std::mutex> lock(stuckReadsMutex);
        stuckReadsReleased.store(true);
    }
    stuckReadsChanged.notify_all();
}

// Lets every stuck read go and waits until they have all returned and the threads they ran
// on have ended (a read left behind runs on a thread of its own); false when minutes went by.
inline bool releaseStuckReads()
{
    letStuckReadsGo();
    std::vector<long> threads;
    {
        std::unique_lock<std::mutex> lock(stuckReadsMutex);
        if (!stuckReadsChanged.wait_for(lock, std::chrono::minutes(5), [] { return stuckReadsRunning.load() == 0; }))
            return false;
        threads.swap(stuckReadThreads);
    }
    const long self = static_cast<long>(::syscall(SYS_gettid));
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (const long tid : threads) {
        if (tid == self)
            continue;
        const std::string task = "/proc/self/task/" + std::to_string(tid);
        while (std::filesystem::exists(task)) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const std::lock_guard<std::mutex> lock(stuckReadsMutex);
    stuckReadsReleased.store(false);
    return true;
}

} // namespace sk::test
