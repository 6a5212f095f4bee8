#include "master/MixReport.h"

namespace sk::master {

std::vector<ReportLine> writeMixReport(const SongAnalysis&, const MasterSettings&, const MasterOutcome&, bool)
{
    return {};
}

} // namespace sk::master
