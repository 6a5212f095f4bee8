#include "master/SongAnalysis.h"

#include "master/ToneRegion.h"

#include <algorithm>
#include <cmath>

namespace sk::master {

namespace {

// NaN becomes nanValue, anything else is limited to lo..hi.
float limit(float v, float nanValue, float lo, float hi) noexcept
{
    if (std::isnan(v))
        return nanValue;
    return std::clamp(v, lo, hi);
}

void limitRange(float* r, std::size_t first, std::size_t last, float nanValue, float lo, float hi) noexcept
{
    for (std::size_t i = first; i <= last; ++i)
        r[i] = limit(r[i], nanValue, lo, hi);
}

double bandCentre(int band) noexcept
{
    static constexpr double kLowCentres[5] = {19.6862664046074, 24.803141437003124, 31.25, 39.3725328092148,
                                              49.60628287400625};
    if (band < 5)
        return kLowCentres[band];
    return 1000.0 * std::pow(2.0, (band - 17) / 3.0);
}

double bandWeight(int band) noexcept
{
    if (band <= 2)
        return 0.25;
    if (band <= 4)
        return 0.6;
    if (band <= 26)
        return 1.0;
    if (band <= 28)
        return 0.6;
    return 0.3;
}

} // namespace

void SongAnalysis::writeDefaults(float* r) noexcept
{
    std::fill(r, r + kCount, 0.0f);
    r[1] = 48000.0f;
    std::fill(r + 4, r + 7, -70.0f);
    r[8] = r[9] = -100.0f;
    r[11] = r[12] = -150.0f;
    r[13] = 1.0f;
    r[14] = r[15] = -60.0f;
}

void SongAnalysis::sanitize(float* r) noexcept
{
    if (!(r[0] >= 0.0f && r[0] <= 1.0f))
        r[0] = 0.0f;
    r[1] = limit(r[1], 48000.0f, 8000.0f, 384000.0f);
    limitRange(r, 2, 3, 0.0f, 0.0f, 1000000.0f);
    limitRange(r, 4, 6, -70.0f, -70.0f, 10.0f);
    r[7] = limit(r[7], 0.0f, 0.0f, 60.0f);
    limitRange(r, 8, 9, -100.0f, -150.0f, 20.0f);
    r[10] = limit(r[10], 0.0f, -20.0f, 80.0f);
    limitRange(r, 11, 12, -150.0f, -200.0f, 0.0f);
    r[13] = limit(r[13], 1.0f, -1.0f, 1.0f);
    limitRange(r, 14, 15, -60.0f, -100.0f, 30.0f);
    r[16] = limit(r[16], 0.0f, -60.0f, 10.0f);
    limitRange(r, 17, 47, -60.0f, -120.0f, 10.0f);
    limitRange(r, 48, 78, -60.0f, -100.0f, 30.0f);
    limitRange(r, 79, 109, 0.0f, -60.0f, 60.0f);
    limitRange(r, 110, 112, -60.0f, -150.0f, 10.0f);
    limitRange(r, 113, 115, -40.0f, -150.0f, 10.0f);
    limitRange(r, 116, 118, -30.0f, -150.0f, 10.0f);
    limitRange(r, 119, 121, -25.0f, -150.0f, 10.0f);
    limitRange(r, 122, 130, -20.0f, -100.0f, 10.0f);
    limitRange(r, 131, 139, -15.0f, -100.0f, 10.0f);

    limitRange(r, 140, 299, 0.0f, 0.0f, 1.0f);
    double sum = 0.0;
    for (std::size_t i = 140; i <= 299; ++i)
        sum += r[i];
    if (sum > 1.01) {
        const double scale = 1.0 / sum;
        for (std::size_t i = 140; i <= 299; ++i)
            r[i] = static_cast<float>(r[i] * scale);
    }

    limitRange(r, 300, 301, 0.0f, 0.0f, 1000000000.0f);
    r[302] = limit(r[302], 0.0f, -60.0f, 60.0f);

    if (r[2] < 1.0f || r[300] < 4.0f)
        r[0] = 0.0f;
}

float regionLevel(const SongAnalysis& analysis, int region) noexcept
{
    const int index = std::clamp(region, 0, static_cast<int>(kToneRegionCount) - 1);
    const ToneRegion& row = kToneRegions[static_cast<std::size_t>(index)];
    const double low = row.lowHz;
    const double high = row.highHz;
    double sum = 0.0;
    double weights = 0.0;
    for (int band = 0; band < 31; ++band) {
        const double centre = bandCentre(band);
        if (centre >= low && centre < high) {
            const double w = bandWeight(band);
            sum += w * analysis[SongAnalysis::kBandDeviations + static_cast<std::size_t>(band)];
            weights += w;
        }
    }
    return weights > 0.0 ? static_cast<float>(sum / weights) : 0.0f;
}

} // namespace sk::master
