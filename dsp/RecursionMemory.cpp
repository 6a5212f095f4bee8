#include "dsp/RecursionMemory.h"

#include <algorithm>
#include <cmath>

namespace sk {

std::size_t recursionMemory(double m00, double m01, double m10, double m11) noexcept
{
    // The spectral radius from the characteristic polynomial z^2 - t z + d.
    const double t = m00 + m11, d = m00 * m11 - m01 * m10;
    const double disc = t * t - 4.0 * d;
    double radius;
    if (disc < 0.0)
        radius = std::sqrt(std::max(d, 0.0));
    else
        radius = 0.5 * (std::fabs(t) + std::sqrt(disc));
    if (!(radius < 1.0))
        return kEndless;
    if (radius < 1e-3)
        return 64;
    // 2^-64 of decay; a quarter more and a fixed margin cover the growth a pair of
    // close poles shows before it decays.
    const double steps = 1.25 * 64.0 * std::log(2.0) / -std::log(radius) + 256.0;
    if (!(steps < 1e12))
        return kEndless;
    return static_cast<std::size_t>(std::ceil(steps));
}

std::size_t memoryInSeries(std::size_t a, std::size_t b) noexcept
{
    if (a == kEndless || b == kEndless || a > kEndless - b)
        return kEndless;
    return a + b;
}

std::size_t biquadMemory(double a1, double a2) noexcept
{
    // Transposed direct form II with no input: s1' = -a1 s1 + s2, s2' = -a2 s1.
    return recursionMemory(-a1, 1.0, -a2, 0.0);
}

} // namespace sk
