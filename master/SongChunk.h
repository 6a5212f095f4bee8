// One section of a song: the whole song for a file, or an excerpt picked while
// listening.
#pragma once

#include <vector>

namespace sk::master {

struct SongChunk {
    std::vector<float> left;
    std::vector<float> right;
    double startSeconds = 0.0;
    float loudnessLufs = -70.0f; // -70 when not measured
};

} // namespace sk::master
