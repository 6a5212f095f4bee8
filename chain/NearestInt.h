// Sample counts from times: rounded to the nearest integer with halves away from
// zero, clamped in double first so that a huge or NaN time never overflows.
#pragma once

#include <cmath>
#include <limits>

namespace sk {

inline int nearestInt(double x) noexcept
{
    if (std::isnan(x))
        return 0;
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    const double r = std::round(x); // halves away from zero
    if (r <= lo)
        return std::numeric_limits<int>::min();
    if (r >= hi)
        return std::numeric_limits<int>::max();
    return static_cast<int>(r);
}

} // namespace sk
