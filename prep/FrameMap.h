// What is in each 10 ms frame of a take: level, pitch, voicing, "s" sounds, breaths,
// short isolated noises, louder non-vocal sounds and the phrases. Every stage of the
// preparation pass that treats voice, pauses and breaths differently reads it.
#pragma once

#include "prep/Progress.h"

#include <cstdint>
#include <vector>

namespace sk::prep {

struct FloorEstimate;

struct FrameMap {
    std::int32_t hop = 480;                 // samples per frame
    std::int32_t frameCount = 0;
    std::vector<float> levelDb;             // block level of the frame
    std::vector<float> pitchHz;             // 0 = none
    std::vector<float> aperiodicity;        // YIN aperiodicity at the chosen lag, 1 = none
    std::vector<float> highRatio;           // share of the power above 4500 Hz
    std::vector<std::uint8_t> active;       // something above the activity threshold
    std::vector<std::uint8_t> voiced;       // clearly pitched
    std::vector<std::uint8_t> sibilant;     // active, unvoiced and bright
    std::vector<std::uint8_t> vocal;        // voiced runs with onsets, releases, attached "s" and bridged gaps
    std::vector<std::uint8_t> breath;       // quiet non-vocal sound of at least 100 ms
    std::vector<std::uint8_t> burst;        // short isolated sound in a pause
    std::vector<std::uint8_t> loud;         // non-vocal sound within 15 dB of the voice
    std::vector<std::int32_t> phrase;       // phrase index of vocal frames, -1 elsewhere
    std::int32_t phraseCount = 0;
    std::int32_t breathCount = 0;
    std::int32_t burstCount = 0;
    std::uint8_t envelopeFound = 0;
    float floorDb = -120.0f;
    float voiceDb = -20.0f;
    float activityDb = -60.0f;
    float voicedSeconds = 0.0f;
    float vocalSeconds = 0.0f;

    FrameMap() = default;
    FrameMap(FrameMap&&) noexcept = default;
    FrameMap& operator=(FrameMap&&) noexcept = default;
    // The map is large and only ever handed on, never duplicated.
    FrameMap(const FrameMap&) = delete;
    FrameMap& operator=(const FrameMap&) = delete;

    // Cuts the vocal frames of signal, with 750 ms of context, out of the pauses and
    // joins them with short fades into out. False (out untouched) when there is no
    // vocal frame or the excerpt would keep 90 % or more of the take.
    bool voiceExcerpt(const std::vector<float>& signal, std::vector<float>& out) const;
};

// Fills map from the take's mono signal. floor, when given, supplies the noise floor
// and voice level; otherwise they are estimated from the frame levels. False only when
// progress asked to stop (the map is then partly filled and must not be used).
bool buildFrameMap(const std::vector<float>& mono, double sampleRate, FrameMap& map, const Progress& progress,
                   const FloorEstimate* floor);
// The same, with the frame levels of mono already measured by a caller that needed
// them too (blockLevelsDb at frameHop(sampleRate) samples): they are taken over
// rather than measured again.
bool buildFrameMap(const std::vector<float>& mono, double sampleRate, FrameMap& map, const Progress& progress,
                   const FloorEstimate* floor, std::vector<float>&& frameLevels);

// Samples per frame of the map at sampleRate: 10 ms.
std::int32_t frameHop(double sampleRate) noexcept;

} // namespace sk::prep
