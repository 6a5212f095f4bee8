/*
 * writeDefaults fills the 213-value record with zeros and fixed negative defaults. sanitize checks
 * it in place, group by group: it replaces values that are out of range or NaN with defaults,
 * clears whole blocks when any member fails, and rebuilds a stored total from its parts.
 */
#include "suite/LearnedState.h"

#include <algorithm>
#include <cmath>

namespace sk::suite {

namespace {

// NaN counts as outside.
bool within(float v, float lo, float hi) noexcept { return v >= lo && v <= hi; }

// first and last are both inclusive.
void replaceOutside(float* r, std::size_t first, std::size_t last, float lo, float hi, float value) noexcept
{
    for (std::size_t i = first; i <= last; ++i)
        if (!within(r[i], lo, hi))
            r[i] = value;
}

// A block whose values must all be small and whose scale value must be positive and
// bounded; a NaN anywhere fails it as well.
bool blockUsable(const float* r, std::size_t first, std::size_t last, float magnitude, std::size_t scale,
                 float scaleMax) noexcept
{
    for (std::size_t i = first; i <= last; ++i)
        if (!(std::fabs(r[i]) <= magnitude))
            return false;
    return r[scale] > 0.0f && r[scale] <= scaleMax;
}

} // namespace

void LearnedState::writeDefaults(float* r) noexcept
{
    std::fill(r, r + kCount, 0.0f);
    r[1] = -100.0f;
    r[2] = -100.0f;
    r[3] = -120.0f;
    r[10] = -120.0f;
    r[11] = -100.0f;
    r[12] = -100.0f;
    std::fill(r + 116, r + 124, -120.0f);
    std::fill(r + 124, r + 140, -200.0f);
    std::fill(r + 141, r + 144, -200.0f);
}

void LearnedState::sanitize(float* r) noexcept
{
    // The head needs r[0] within 0..1e6 and r[1..3] within -130..30; if any one fails, all of the
    // first ten values come back from a default record.
    bool headUsable = within(r[0], 0.0f, 1000000.0f);
    for (std::size_t i = 1; i <= 3; ++i)
        headUsable = headUsable && within(r[i], -130.0f, 30.0f);
    if (!headUsable) {
        LearnedState defaults;
        std::copy(defaults.values.begin(), defaults.values.begin() + 10, r);
    }
    replaceOutside(r, 4, 9, -120.0f, 40.0f, 0.0f);
    replaceOutside(r, 10, 10, -130.0f, 30.0f, -120.0f);
    replaceOutside(r, 11, 12, -130.0f, 30.0f, -100.0f);
    replaceOutside(r, 13, 13, 0.0f, 10.0f, 0.0f);
    replaceOutside(r, 14, 14, 0.0f, 1.0f, 0.0f);

    // Once entries 16..115 are non-negative, r[15] must match their sum within 5% plus 0.01.
    // Example: with a sum of 100, a stored 104 stays, while 106 is replaced by 100.
    replaceOutside(r, 16, 115, 0.0f, 1000000000.0f, 0.0f);
    double sum = 0.0;
    for (std::size_t i = 16; i <= 115; ++i)
        sum += r[i];
    if (!within(r[15], 0.0f, 1000000000.0f) || std::fabs(r[15] - sum) > 0.05 * sum + 0.01)
        r[15] = static_cast<float>(sum);

    replaceOutside(r, 116, 123, -119.0f, 0.0f, -120.0f);
    replaceOutside(r, 124, 139, -150.0f, 20.0f, -200.0f);
    replaceOutside(r, 140, 140, 3000.0f, 12000.0f, 0.0f);
    replaceOutside(r, 141, 141, -60.0f, 40.0f, -200.0f);
    replaceOutside(r, 142, 143, -90.0f, 10.0f, -200.0f);

    // A failed block is cleared together with its scale entry, which is why the fill ends one past
    // the last checked value.
    if (!blockUsable(r, 144, 159, 40.0f, 160, 10000000.0f))
        std::fill(r + 144, r + 161, 0.0f);
    replaceOutside(r, 161, 161, 50.0f, 1600.0f, 0.0f);
    if (!blockUsable(r, 162, 178, 60.0f, 179, 100000000.0f))
        std::fill(r + 162, r + 180, 0.0f);

    // The rows are six groups of five values from 180, each within -45..25 and never decreasing,
    // plus a scale r[210] in (0, 1e6]. Any failure clears 180..210.
    bool rowsUsable = r[210] > 0.0f && r[210] <= 1000000.0f;
    for (std::size_t row = 0; row < 6 && rowsUsable; ++row) {
        const float* v = r + 180 + 5 * row;
        for (std::size_t j = 0; j < 5 && rowsUsable; ++j) {
            rowsUsable = within(v[j], -45.0f, 25.0f);
            if (j > 0 && v[j] < v[j - 1])
                rowsUsable = false;
        }
    }
    if (!rowsUsable)
        std::fill(r + 180, r + 211, 0.0f);
    // r[211] and r[212] are kept only when the rows are usable and both lie within their own
    // ranges.
    if (!(rowsUsable && within(r[211], 40.0f, 500.0f) && within(r[212], 100.0f, 1200.0f))) {
        r[211] = 0.0f;
        r[212] = 0.0f;
    }
}

} // namespace sk::suite
