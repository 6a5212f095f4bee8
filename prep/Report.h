// The WHAT IT DID record: what the take was, what every stage of the preparation
// did to it, and the measures before and after. Plain data, copied whole.
#pragma once

#include "prep/Measures.h"
#include "prep/ToneBand.h"

#include <array>
#include <cstdint>

namespace sk::prep {

struct Report {
    static constexpr int kMaxToneBands = 8;

    bool voiceFound = false;
    // Named filler where the compiler would pad, always zero: the record is compared
    // byte for byte (a take prepared twice gives the same bytes), and the bytes of
    // unnamed padding are whatever a copy happened to leave there.
    std::array<std::uint8_t, 7> fillAfterVoiceFound{};
    double sampleRate = 48000.0;
    std::int32_t fileChannels = 1;
    std::int32_t channels = 1;
    std::int32_t stereoDecision = 0; // 0 real stereo, 1 same on both sides, 2 left only, 3 right only
    float durationSeconds = 0.0f;
    float voicedSeconds = 0.0f;
    float vocalSeconds = 0.0f;
    std::int32_t clippedSamples = 0;
    float pitchMedianHz = 0.0f;
    float lowCutHz = 0.0f;
    float humBaseHz = 0.0f;
    std::int32_t humNotchCount = 0;
    bool noiseMeasured = false;
    bool pausesSilent = false;
    bool noiseUnsteady = false;
    std::uint8_t fillAfterNoiseFlags = 0;
    float noiseReductionDb = 0.0f;
    std::int32_t steadyToneCount = 0;
    float steadyToneHz = 0.0f;
    std::int32_t clickCount = 0;
    std::int32_t popCount = 0;
    std::array<ToneBand, kMaxToneBands> toneBands{};
    std::int32_t toneBandCount = 0;
    std::int32_t ringCount = 0;
    float boomHz = 0.0f;
    float boomDb = 0.0f;
    float mudHz = 0.0f;
    float mudDb = 0.0f;
    float sibilanceHz = 0.0f;
    float sibilanceTypicalDb = 0.0f;
    float sibilanceMaxDb = 0.0f;
    std::int32_t sibilanceCount = 0;
    std::int32_t phraseCount = 0;
    float rideMinDb = 0.0f;
    float rideMaxDb = 0.0f;
    float peakTypicalDb = 0.0f;
    float peakMaxDb = 0.0f;
    std::int32_t breathCount = 0;
    float breathCutDb = 0.0f;
    float pauseCutDb = 0.0f;
    float phaseHeadroomDb = 0.0f;
    float levelGainDb = 0.0f;
    float limiterMaxDb = 0.0f;
    float targetLufs = -18.0f;
    float ceilingDb = -2.0f;
    float loudnessChangeDb = 0.0f;
    Measures before;
    Measures after;
    std::array<std::uint8_t, 4> fillAtEnd{};
};

} // namespace sk::prep
