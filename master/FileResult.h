// What the song mastering pass fills: the mastered stereo audio and its measures.
#pragma once

#include "master/FileMeasures.h"

#include <cstdint>
#include <vector>

namespace sk::master {

struct FileResult {
    double sampleRate = 48000.0;
    std::int32_t channels = 0; // 2 once filled
    std::vector<float> left;
    std::vector<float> right;
    FileMeasures measures;
};

} // namespace sk::master
