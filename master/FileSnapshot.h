// The status of the MASTER file engine, which readers copy under its mutex.
#pragma once

#include "master/FileMeasures.h"
#include "master/Prefs.h"

#include <cstdint>
#include <string>

namespace sk::master {

struct FileSnapshot {
    std::int32_t stage = 0; // 0 no file, 1 loading, 2 analysing, 3 mastering, 4 mastered, 5 failed
    std::uint8_t busy = 0;
    std::uint8_t saving = 0;
    std::uint8_t mastered = 0;
    std::int32_t generation = 0; // + 1 for every new result, reset and failure
    std::string path;
    std::string fileName;
    std::string codec;
    std::int32_t channels = 0;
    double sampleRate = 0.0;
    double lengthSeconds = 0.0;
    std::string loadingName;
    std::string error;     // a failed step (stage 5)
    std::string note;      // a failed load while a mastered result stays
    std::string noteFile;
    std::int32_t noteCount = 0;
    std::string savedPath;
    std::string saveError;
    std::int32_t saveCount = 0;
    Prefs prefs;
    FileMeasures measures;
};

} // namespace sk::master
