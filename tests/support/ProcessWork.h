// What this process has done, as the kernel counts it: for tests that judge a read by the
// bytes it still read after a cancel, or a decode by the processor time its thread
// spent, neither of which waiting for a core on a busy machine adds to.
#pragma once

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace sk::test {

// Bytes this process has read so far, through any read call (/proc/self/io, rchar).
inline std::uint64_t bytesReadByThisProcess()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// Processor time the calling thread has spent, in milliseconds.
inline double threadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// The threads this process has now, read from the kernel.
inline std::size_t liveThreads()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The kernel wakes a joining thread before it has finished taking the joined one down, so
// a joined thread can stay in the list for a moment after the join returns, longest on a
// loaded machine. A thread left running never leaves it: the wait ends on the count itself,
// and its bound (ten thousand looks a millisecond apart) only keeps that fault from hanging.
inline bool threadsFallBackTo(std::size_t count)
{
    for (int look = 0; look < 10000; ++look) {
        if (liveThreads() <= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The count to compare with after work that starts and joins threads. A sanitizer starts a
// helper thread of its own along with the first thread a process makes, which stays: one
// thread made, joined and gone before the count keeps the helper out of the comparison.
inline std::size_t threadsBeforeWork()
{
    pid_t tid = 0;
    std::thread([&tid] { tid = ::gettid(); }).join();
    const std::filesystem::path task = "/proc/self/task/" + std::to_string(tid);
    for (int look = 0; look < 10000 && std::filesystem::exists(task); ++look)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return liveThreads();
}

} // namespace sk::test
