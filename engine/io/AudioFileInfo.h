#pragma once

#include <cstdint>
#include <string>

namespace sk {

// What the reader learned of a file; meaningful only after a successful read.
struct AudioFileInfo {
    std::string codec;       // "WAV", "AIFF", "FLAC" or "MP3"
    uint32_t channels = 0;   // the file's own channel count, maybe more than the planes kept
    double sampleRate = 0.0;
    uint64_t frames = 0;
};

} // namespace sk
