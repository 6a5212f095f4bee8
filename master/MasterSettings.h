// The master chain built for a song: 94 floats, named field by field in field::
// below in their stored order. Float 0 is the valid flag (valid above 0.5); the
// chain's eight EQ bands are six floats each, named in field::band.
#pragma once

#include "master/RecordField.h"

#include <array>
#include <cstddef>

namespace sk::master {

// The settings record's fields: {first float, number of floats}.
namespace field {
inline constexpr RecordField valid{0, 1};
inline constexpr RecordField targetLufs{1, 1};
inline constexpr RecordField ceilingDbtp{2, 1};
inline constexpr RecordField inputTrimDb{3, 1};
inline constexpr RecordField toneOn{4, 1};
inline constexpr RecordField bands{5, 48}; // 8 bands of band::count floats
inline constexpr RecordField dynamicsOn{53, 1};
inline constexpr RecordField crossLowHz{54, 1};
inline constexpr RecordField crossHighHz{55, 1};
inline constexpr RecordField thresholdDb{56, 3}; // low, mid, high compressor
inline constexpr RecordField ratio{59, 3};
inline constexpr RecordField attackMs{62, 3};
inline constexpr RecordField releaseMs{65, 3};
inline constexpr RecordField makeupDb{68, 3};
inline constexpr RecordField lowMonoOn{71, 1};
inline constexpr RecordField lowMonoHz{72, 1};
inline constexpr RecordField widthOn{73, 1};
inline constexpr RecordField widthDb{74, 1};
inline constexpr RecordField glueOn{75, 1};
inline constexpr RecordField glueType{76, 1};
inline constexpr RecordField glueDrive{77, 1};
inline constexpr RecordField glueMix{78, 1};
inline constexpr RecordField gainDb{79, 1};
inline constexpr RecordField limiterOn{80, 1};
inline constexpr RecordField limiterReleaseMs{81, 1};
inline constexpr RecordField limiterAutoRelease{82, 1};
inline constexpr RecordField limiterKneeDb{83, 1};
inline constexpr RecordField expectedLufs{84, 1};
inline constexpr RecordField expectedPeakDbtp{85, 1};
inline constexpr RecordField limiterReductionDb{86, 1};
inline constexpr RecordField plannedReductionDb{87, 3}; // low, mid, high compressor
inline constexpr RecordField deHarshOn{90, 1};
inline constexpr RecordField toneAmount{91, 1};
inline constexpr RecordField dynamicsAmount{92, 1};
inline constexpr RecordField glueAmount{93, 1};

// The floats of one EQ band, from the band's first float.
namespace band {
inline constexpr std::size_t type = 0; // 0 peak, 1 low shelf, 2 high shelf, 5 notch
inline constexpr std::size_t freqHz = 1;
inline constexpr std::size_t gainDb = 2;
inline constexpr std::size_t q = 3;
inline constexpr std::size_t dynDepthDb = 4;
inline constexpr std::size_t dynThresholdDb = 5; // 29 or more: no dynamic cut
inline constexpr std::size_t count = 6;
} // namespace band

// The first float of EQ band i (0-7).
constexpr std::size_t bandAt(std::size_t i) noexcept { return bands.index + band::count * i; }
} // namespace field

struct MasterSettings {
    static constexpr std::size_t kCount = 94;

    std::array<float, kCount> values;

    MasterSettings() noexcept { writeDefaults(values.data()); }

    static void writeDefaults(float* record) noexcept;
    // Limits every float to its range and replaces values it cannot use, in place.
    static void sanitize(float* record) noexcept;

    bool isValid() const noexcept { return values[field::valid] > 0.5f; }
    float* data() noexcept { return values.data(); }
    const float* data() const noexcept { return values.data(); }
    float& operator[](std::size_t i) noexcept { return values[i]; }
    float operator[](std::size_t i) const noexcept { return values[i]; }
};

static_assert(sizeof(MasterSettings) == MasterSettings::kCount * sizeof(float));
static_assert(field::bands.count == 8 * field::band::count);
static_assert(tilesRecord({field::valid,         field::targetLufs,       field::ceilingDbtp,        field::inputTrimDb,
                           field::toneOn,        field::bands,            field::dynamicsOn,         field::crossLowHz,
                           field::crossHighHz,   field::thresholdDb,      field::ratio,              field::attackMs,
                           field::releaseMs,     field::makeupDb,         field::lowMonoOn,          field::lowMonoHz,
                           field::widthOn,       field::widthDb,          field::glueOn,             field::glueType,
                           field::glueDrive,     field::glueMix,          field::gainDb,             field::limiterOn,
                           field::limiterReleaseMs, field::limiterAutoRelease, field::limiterKneeDb, field::expectedLufs,
                           field::expectedPeakDbtp, field::limiterReductionDb, field::plannedReductionDb,
                           field::deHarshOn,     field::toneAmount,       field::dynamicsAmount,     field::glueAmount},
                          MasterSettings::kCount));

} // namespace sk::master
