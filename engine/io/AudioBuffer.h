#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sk {

// Decoded audio at its own sample rate: plane 0 is the left (or mono) signal, plane 1 the right
// one. The planes in use have the same length, the frame count.
struct AudioBuffer {
    double sampleRate = 48000.0;
    int32_t channels = 0;
    std::array<std::vector<float>, 2> planes;

    // Releases the sample storage as well, so a cleared take gives its memory back.
    void clear()
    {
        channels = 0;
        for (auto& p : planes)
            std::vector<float>().swap(p);
    }
};

} // namespace sk
