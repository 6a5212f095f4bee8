/*
 * Builds the streaming paragraph of a report. It writes a line with each normalising service's
 * gain change for loudness L, then a line on whether the master gets turned up or down, then a
 * line when Spotify Loud's limiter would engage, and last a peaks line against the delivery
 * limits.
 */
#include "master/StreamingTarget.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace sk::master {

void writeStreamingParagraph(std::vector<ReportLine>& report, float L, float P, bool expected)
{
    std::string line = expected ? formatText("Streaming (2026), from the expected %.1f LUFS / %.1f dBTP: ", L, P)
                                : formatText("Streaming (2026), from the measured %.1f LUFS / %.1f dBTP: ", L, P);
    bool up = false;
    bool down = false;
    bool anyLimited = false;
    bool first = true;
    for (const StreamingTarget& row : kStreamingTargets) {
        if (row.referenceLufs == 0.0f)
            continue;
        // A positive change means the service would raise the master. For L = -18 and P = -3,
        // Spotify's +4 is capped at -1 - (-3) = 2 and YouTube's is zeroed. Spotify Loud keeps +7
        // but is flagged, since -3 + 7 passes -1.
        float change = row.referenceLufs - L;
        bool limited = false;
        if (change > 0.0f) {
            if (row.mode == StreamingTarget::kDownOnly)
                change = 0.0f;
            else if (row.mode == StreamingTarget::kUpToPeakLimit)
                change = std::min(change, std::max(0.0f, row.peakLimitDbtp - P));
            else
                limited = change + P > row.peakLimitDbtp;
        }
        if (!first)
            line += ", ";
        first = false;
        line += row.name;
        // A change that would print as +0.0 or -0.0 reads as unchanged; the same 0.05 dB margin
        // decides up and down below.
        if (std::abs(change) < 0.05f)
            line += " as it is";
        else
            line += formatText(" %+.1f dB", change);
        if (limited)
            line += " (limited)";
        up = up || change > 0.05f;
        down = down || change < -0.05f;
        anyLimited = anyLimited || limited;
    }
    line += "; SoundCloud plays it as it is.";
    addReportLine(report, 0, line);

    // When some services raise the master and others lower it, only the quieter-than-references
    // line is written.
    if (up)
        addReportLine(report, 1,
                      "Quieter than some references: those services turn it up only as far as its peaks allow, so a "
                      "quiet master plays quieter than the songs around it.");
    else if (down)
        addReportLine(report, 0,
                      "Louder than the references: the services turn it down - nothing is lost but headroom, and the "
                      "loud sound of the master itself stays.");
    if (anyLimited)
        addReportLine(report, 1,
                      "Spotify's Loud setting would run its own limiter on this master (its peaks would pass -1 dBTP "
                      "when turned up).");

    // The thresholds sit half a display step above -14 LUFS, -2 dBTP and -1 dBTP, so a value
    // printed as exactly the limit does not trip them.
    const bool twoDbRule = L > -13.95f && P > -1.95f;
    const bool oneDbRule = P > -0.95f;
    if (!twoDbRule && !oneDbRule) {
        addReportLine(report, 0,
                      formatText("Peaks: %.1f dBTP meets every service's delivery limit (-1 dBTP; Spotify asks -2 "
                                 "dBTP of a master louder than -14 LUFS).",
                                 P));
        return;
    }
    std::string peaks = formatText("Peaks: %.1f dBTP is above what ", P);
    // Above -1 dBTP every row is named, SoundCloud included; otherwise only Spotify's -2 dBTP rule
    // for loud masters is broken.
    if (oneDbRule) {
        for (std::size_t i = 0; i < kStreamingTargets.size(); ++i) {
            if (i > 0)
                peaks += ", ";
            peaks += kStreamingTargets[i].name;
        }
    } else {
        peaks += "Spotify";
    }
    peaks += " ask for (-1 dBTP; Spotify -2 dBTP above -14 LUFS) - transcoding to AAC / Ogg can clip; lower the ceiling.";
    addReportLine(report, 2, peaks);
}

} // namespace sk::master
