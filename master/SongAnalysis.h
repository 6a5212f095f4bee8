// What a song is like, as one listen measured it: 303 floats, named field by field in
// song:: below in their stored order. Float 0 is the valid flag (valid above 0.5). The
// record travels through the host state and between the mastering steps as a raw
// block.
#pragma once

#include "master/RecordField.h"

#include <array>
#include <cstddef>

namespace sk::master {

// The song analysis record's fields: {first float, number of floats}. The 31 band
// fields hold third-octave band b (centre 1000 x 2^((b - 17) / 3) Hz) at index + b;
// the range fields hold the low, middle and high range; the region fields the nine
// tone regions in their order.
namespace song {
inline constexpr RecordField valid{0, 1};
inline constexpr RecordField sampleRate{1, 1};
inline constexpr RecordField secondsHeard{2, 1};
inline constexpr RecordField gatedSeconds{3, 1};
inline constexpr RecordField integratedLufs{4, 1};
inline constexpr RecordField maxShortTermLufs{5, 1};
inline constexpr RecordField maxMomentaryLufs{6, 1};
inline constexpr RecordField loudnessRange{7, 1}; // LU
inline constexpr RecordField truePeakDbtp{8, 1};
inline constexpr RecordField samplePeakDbfs{9, 1};
inline constexpr RecordField peakToLoudness{10, 1}; // true peak - integrated loudness, dB
inline constexpr RecordField dcDb{11, 2};           // left, right
inline constexpr RecordField correlation{13, 1};
inline constexpr RecordField lowSideToMid{14, 1}; // below 120 Hz, dB
inline constexpr RecordField sideToMid{15, 1};
inline constexpr RecordField midShare{16, 1};
inline constexpr RecordField bandLevels{17, 31};     // against the song's total, dB
inline constexpr RecordField bandSideToMid{48, 31};  // dB
inline constexpr RecordField bandDeviations{79, 31}; // against the tonal-balance target, dB
inline constexpr RecordField rangeP10{110, 3};       // percentiles of the range levels, dB
inline constexpr RecordField rangeMedian{113, 3};
inline constexpr RecordField rangeP90{116, 3};
inline constexpr RecordField rangeP99{119, 3};
inline constexpr RecordField regionMedian{122, 9}; // region levels against the hop's total, dB
inline constexpr RecordField regionP95{131, 9};
inline constexpr RecordField loudnessShares{140, 160}; // momentary blocks per 0.5 LU step from -70 LUFS
inline constexpr RecordField countedHops{300, 1};
inline constexpr RecordField loudHops{301, 1};
inline constexpr RecordField tonalOffset{302, 1}; // dB
} // namespace song

struct SongAnalysis {
    static constexpr std::size_t kCount = 303;
    static constexpr std::size_t kRegions = 9;

    std::array<float, kCount> values;

    SongAnalysis() noexcept { writeDefaults(values.data()); }

    static void writeDefaults(float* record) noexcept;
    // Limits every float to its range and replaces values it cannot use, in place.
    static void sanitize(float* record) noexcept;

    bool isValid() const noexcept { return values[song::valid] > 0.5f; }
    float* data() noexcept { return values.data(); }
    const float* data() const noexcept { return values.data(); }
    float& operator[](std::size_t i) noexcept { return values[i]; }
    float operator[](std::size_t i) const noexcept { return values[i]; }
};

static_assert(sizeof(SongAnalysis) == SongAnalysis::kCount * sizeof(float));
static_assert(tilesRecord({song::valid,          song::sampleRate,     song::secondsHeard,    song::gatedSeconds,
                           song::integratedLufs, song::maxShortTermLufs, song::maxMomentaryLufs, song::loudnessRange,
                           song::truePeakDbtp,   song::samplePeakDbfs, song::peakToLoudness,  song::dcDb,
                           song::correlation,    song::lowSideToMid,   song::sideToMid,       song::midShare,
                           song::bandLevels,     song::bandSideToMid,  song::bandDeviations,  song::rangeP10,
                           song::rangeMedian,    song::rangeP90,       song::rangeP99,        song::regionMedian,
                           song::regionP95,      song::loudnessShares, song::countedHops,     song::loudHops,
                           song::tonalOffset},
                          SongAnalysis::kCount));

// Weighted mean tonal-balance deviation in dB of tone region 0..8 (clamped), 0 when no
// band falls in the region.
float regionLevel(const SongAnalysis& analysis, int region) noexcept;

} // namespace sk::master
