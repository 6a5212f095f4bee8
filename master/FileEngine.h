// Masters a song file on its own worker. The worker and its requests arrive with
// mastering; this holds the request fields other parts of the engine touch.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace sk::master {

class FileEngine {
public:
    FileEngine() = default;
    ~FileEngine();

    FileEngine(const FileEngine&) = delete;
    FileEngine& operator=(const FileEngine&) = delete;

    std::mutex mutex;
    std::condition_variable wake;
    std::thread worker;
    std::uint8_t quitRequest = 0;
    std::uint8_t saveRequest = 0;
    std::string savePath;
    std::int32_t saveBits = 24;
    std::int32_t saveGeneration = 0;
};

} // namespace sk::master
