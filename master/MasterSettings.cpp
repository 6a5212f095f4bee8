#include "master/MasterSettings.h"

#include <algorithm>
#include <cmath>

namespace sk::master {

namespace {

float limit(float v, float nanValue, float lo, float hi) noexcept
{
    if (std::isnan(v))
        return nanValue;
    return std::clamp(v, lo, hi);
}

float flag(float v) noexcept { return v > 0.5f ? 1.0f : 0.0f; }

} // namespace

void MasterSettings::writeDefaults(float* r) noexcept
{
    std::fill(r, r + kCount, 0.0f);
    r[1] = -14.0f;
    r[2] = -1.0f;
    r[4] = 1.0f;
    for (std::size_t b = 0; b < 8; ++b) {
        r[6 + 6 * b] = 1000.0f;
        r[8 + 6 * b] = 0.8f;
    }
    r[53] = 1.0f;
    r[54] = 120.0f;
    r[55] = 3000.0f;
    std::fill(r + 56, r + 59, -20.0f);
    std::fill(r + 59, r + 62, 1.5f);
    r[62] = 30.0f;
    r[63] = 10.0f;
    r[64] = 5.0f;
    r[65] = 250.0f;
    r[66] = 150.0f;
    r[67] = 80.0f;
    r[71] = 1.0f;
    r[73] = 1.0f;
    r[75] = 1.0f;
    r[76] = 1.0f;
    r[77] = 0.6f;
    r[80] = 1.0f;
    r[81] = 80.0f;
    r[82] = 1.0f;
    r[83] = 1.0f;
    r[84] = -70.0f;
    r[85] = -100.0f;
    r[90] = 1.0f;
    std::fill(r + 91, r + 94, 1.0f);
}

void MasterSettings::sanitize(float* r) noexcept
{
    if (!(r[0] >= 0.0f && r[0] <= 1.0f))
        r[0] = 0.0f;
    r[1] = limit(r[1], -14.0f, -40.0f, 0.0f);
    r[2] = limit(r[2], -1.0f, -12.0f, 0.0f);
    r[3] = limit(r[3], 0.0f, -24.0f, 24.0f);
    r[4] = flag(r[4]);
    for (std::size_t b = 0; b < 8; ++b) {
        float* band = r + 5 + 6 * b;
        band[0] = std::round(limit(band[0], 0.0f, 0.0f, 5.0f));
        band[1] = limit(band[1], 1000.0f, 20.0f, 20000.0f);
        band[2] = limit(band[2], 0.0f, -12.0f, 12.0f);
        band[3] = limit(band[3], 0.8f, 0.1f, 18.0f);
        band[4] = limit(band[4], 0.0f, 0.0f, 12.0f);
        band[5] = limit(band[5], 0.0f, -60.0f, 30.0f);
    }
    r[53] = flag(r[53]);
    r[54] = limit(r[54], 120.0f, 40.0f, 500.0f);
    r[55] = limit(r[55], 3000.0f, 1000.0f, 8000.0f);
    for (std::size_t i = 56; i <= 58; ++i)
        r[i] = limit(r[i], -20.0f, -80.0f, 0.0f);
    for (std::size_t i = 59; i <= 61; ++i)
        r[i] = limit(r[i], 1.5f, 1.0f, 10.0f);
    for (std::size_t i = 62; i <= 64; ++i)
        r[i] = limit(r[i], 10.0f, 0.1f, 300.0f);
    for (std::size_t i = 65; i <= 67; ++i)
        r[i] = limit(r[i], 150.0f, 5.0f, 3000.0f);
    for (std::size_t i = 68; i <= 70; ++i)
        r[i] = limit(r[i], 0.0f, -12.0f, 12.0f);
    r[71] = flag(r[71]);
    r[72] = limit(r[72], 0.0f, 0.0f, 400.0f);
    r[73] = flag(r[73]);
    r[74] = limit(r[74], 0.0f, -12.0f, 12.0f);
    r[75] = flag(r[75]);
    r[76] = std::round(limit(r[76], 1.0f, 0.0f, 2.0f));
    r[77] = limit(r[77], 0.6f, 0.2f, 6.0f);
    r[78] = limit(r[78], 0.0f, 0.0f, 1.0f);
    r[79] = limit(r[79], 0.0f, -40.0f, 40.0f);
    r[80] = flag(r[80]);
    r[81] = limit(r[81], 80.0f, 1.0f, 1000.0f);
    r[82] = flag(r[82]);
    r[83] = limit(r[83], 1.0f, 0.0f, 6.0f);
    r[84] = limit(r[84], -70.0f, -70.0f, 10.0f);
    r[85] = limit(r[85], -100.0f, -150.0f, 20.0f);
    r[86] = limit(r[86], 0.0f, 0.0f, 60.0f);
    for (std::size_t i = 87; i <= 89; ++i)
        r[i] = limit(r[i], 0.0f, 0.0f, 40.0f);
    r[90] = flag(r[90]);
    for (std::size_t i = 91; i <= 93; ++i)
        r[i] = limit(r[i], 1.0f, 0.0f, 1.5f);
}

} // namespace sk::master
