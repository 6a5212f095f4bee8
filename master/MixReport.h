// The mix report written from a master result. The report's wording arrives with
// mastering; until then it is empty.
#pragma once

#include "master/MasterOutcome.h"
#include "master/MasterSettings.h"
#include "master/ReportLine.h"
#include "master/SongAnalysis.h"

#include <vector>

namespace sk::master {

std::vector<ReportLine> writeMixReport(const SongAnalysis& song, const MasterSettings& settings,
                                       const MasterOutcome& outcome, bool withListeningSections);

} // namespace sk::master
