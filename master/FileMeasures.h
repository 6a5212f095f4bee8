// The measures block of the MASTER file engine's status: the song before and after
// mastering, the chain built for it and its report.
#pragma once

#include "master/MasterSettings.h"
#include "master/ReportLine.h"
#include "master/SongAnalysis.h"

#include <cstdint>
#include <vector>

namespace sk::master {

struct FileMeasures {
    SongAnalysis before;
    SongAnalysis after;
    MasterSettings settings;
    std::vector<ReportLine> report;
    float loudnessChangeDb = 0.0f; // after integrated loudness - before
    double sampleRate = 48000.0;
    std::int32_t channels = 2;
};

} // namespace sk::master
