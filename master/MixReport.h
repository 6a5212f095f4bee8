// The mix report: short sentences on what the song measured, what the master
// chain will do about it and what to check in the mix, each with a severity.
#pragma once

#include "master/MasterOutcome.h"
#include "master/MasterSettings.h"
#include "master/ReportLine.h"
#include "master/SongAnalysis.h"

#include <vector>

namespace sk::master {

// Display name of a tone region in the report, nullptr for a region that has no
// line of its own; the tone band that works on it, -1 when none.
const char* reportRegionName(int region) noexcept;
int reportRegionBand(int region) noexcept;

// withListeningSections adds the streaming paragraph from the expected loudness and
// the lines on the vocal instances heard; a mastered file's report leaves them out
// and adds the paragraph from its measured values itself.
std::vector<ReportLine> writeMixReport(const SongAnalysis& song, const MasterSettings& settings,
                                       const MasterOutcome& outcome, bool withListeningSections);

} // namespace sk::master
