// How much room a dry take carries, from the tails at the ends of its phrases.
#pragma once

namespace sk {

struct RoomEstimate {
    float t60Seconds = 0.0f;    // median decay time; 0 when none was fitted
    float tailDb = -99.0f;      // median level 100 ms after a phrase end, against the voice
    float offsetCount = 0.0f;   // phrase ends found
    float decaySpread = 99.0f;  // (P75 - P25) / max(median, 0.05) of the decay times
};

} // namespace sk
