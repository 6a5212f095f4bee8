// What this process has done, as the kernel counts it: for tests that judge a read by the
// bytes it still read after a cancel, or a decode by the processor time its thread
// spent, neither of which waiting for a core on a busy machine adds to.
#pragma once

#include <time.h>

#include <cstdint>
#include <fstream>
#include <string>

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

} // namespace sk::test
