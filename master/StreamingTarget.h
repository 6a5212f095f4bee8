// The streaming services' loudness normalisation and the paragraph that closes a
// mix report: what each service does with the master's loudness and whether its
// peaks meet the services' delivery limits.
#pragma once

#include "master/ReportLine.h"

#include <array>
#include <cstdint>
#include <vector>

namespace sk::master {

struct StreamingTarget {
    // How a service treats a master quieter than its reference.
    static constexpr std::int32_t kDownOnly = 0;        // never turns it up
    static constexpr std::int32_t kUpToPeakLimit = 1;   // up only while the peaks stay under the limit
    static constexpr std::int32_t kUpThroughLimiter = 2; // the full amount, through its own limiter

    const char* name;
    float referenceLufs; // 0: the service does not normalise
    std::int32_t mode;
    float peakLimitDbtp;
};

inline constexpr std::array<StreamingTarget, 8> kStreamingTargets = {{
    {"Spotify", -14.0f, StreamingTarget::kUpToPeakLimit, -1.0f},
    {"Spotify Loud", -11.0f, StreamingTarget::kUpThroughLimiter, -1.0f},
    {"Apple Music", -16.0f, StreamingTarget::kUpToPeakLimit, 0.0f},
    {"YouTube", -14.0f, StreamingTarget::kDownOnly, -1.0f},
    {"Amazon Music", -14.0f, StreamingTarget::kDownOnly, -1.0f},
    {"Tidal", -14.0f, StreamingTarget::kUpToPeakLimit, -1.0f},
    {"Deezer", -15.0f, StreamingTarget::kUpToPeakLimit, -1.0f},
    {"SoundCloud", 0.0f, StreamingTarget::kDownOnly, -1.0f},
}};

// Appends two to four lines for a master of loudness L (LUFS) and true peak P
// (dBTP); expected picks the wording for values predicted rather than measured.
void writeStreamingParagraph(std::vector<ReportLine>& report, float loudnessLufs, float truePeakDbtp,
                             bool expected);

} // namespace sk::master
