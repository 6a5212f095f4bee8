// The MASTER preferences the decisions take: the loudness target, the switches of
// the chain's stages and their amounts.
#pragma once

#include <cstdint>

namespace sk::master {

struct Prefs {
    // 0 Streaming, 1 Apple Music, 2 Loud, 3 Club, 4 Custom, 5 Spotify Loud; others are
    // held to 0..5.
    std::int32_t target = 0;
    float loudness = -14.0f; // LUFS, used by the Custom target
    float ceiling = -1.0f;   // dBTP, used by the Custom target
    bool tone = true;
    bool dynamics = true;
    bool lowMono = true;
    bool width = true;
    bool deHarsh = true;
    bool glue = true;
    bool limiter = true;
    float toneAmount = 1.0f; // fractions, 1 = 100 %
    float dynamicsAmount = 1.0f;
    float glueAmount = 1.0f;
};

} // namespace sk::master
