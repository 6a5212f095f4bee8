// The words of the WHAT IT DID card, made from a report record alone: the
// measure rows, the notes and one line per correction stage. The card and any
// other reader of the report take their texts from here.
#pragma once

#include "prep/Report.h"

#include <string>
#include <vector>

namespace sk::prep {

struct ReportText {
    struct Row {
        std::string label;
        std::string before;
        std::string after;
        bool improved = false; // the after value is better by a clear margin
    };
    struct Line {
        std::string stage;     // "Clean", "Tone", "Level", "De-ess"
        std::string text;
    };

    std::vector<Row> rows;
    std::vector<std::string> notes;
    std::vector<Line> lines;
};

inline constexpr const char* kReportPlaceholder =
    "After a file is loaded, the measurements before and after and every correction ORVA made appear here.";

// "%.0f Hz" below 1 kHz, "%.1f kHz" from 1 kHz, "%.0f kHz" from 9950 Hz.
std::string frequencyText(float hz);

ReportText wordReport(const Report& report);

} // namespace sk::prep

namespace sk::prep {

// How the take's channels were decided, for a file of more than one channel;
// empty for a one-channel file.
std::string stereoDecisionText(const Report& report);

} // namespace sk::prep

namespace sk::prep {

// The Align line of a take that was timed to the lead.
std::string alignLineText(const std::string& leadFileName, float maxShiftMs);

} // namespace sk::prep
