/*
 * Builds the half-band low-pass tables. halfband lays out a Kaiser-windowed ideal half-band
 * response and scales it to unit gain at DC. Each design function keeps only the taps its
 * resampler reads, in a function-local static that is filled on the first call and only read
 * after.
 */
#include "dsp/HalfbandTables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace sk {

// Sums the squares of (x/2)^k / k! for k below terms, each term built from the one before, so
// terms bounds the accuracy; terms 0 gives 0.
double besselI0(double x, int terms) noexcept
{
    double sum = 0.0;
    double term = 1.0;
    for (int k = 0; k < terms; ++k) {
        if (k > 0)
            term *= (x / 2.0) / k;
        sum += term * term;
    }
    return sum;
}

namespace {

std::vector<double> halfband(int length, double beta, int terms)
{
    const int c = (length - 1) / 2;
    std::vector<double> taps(static_cast<std::size_t>(length));
    double sum = 0.0;
    const double i0Beta = besselI0(beta, terms);
    for (int n = 0; n < length; ++n) {
        const double offset = n - c;
        // The ideal response at offset d from the centre is sin(pi*d/2)/(pi*d), and 0.5 at the
        // centre; the window's r runs from -1 at the first tap to 1 at the last.
        const double ideal = n == c ? 0.5 : std::sin(offset * std::numbers::pi / 2.0) / (offset * std::numbers::pi);
        const double r = 2.0 * n / (length - 1) - 1.0;
        const double window = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r)), terms) / i0Beta;
        taps[static_cast<std::size_t>(n)] = ideal * window;
        sum += ideal * window;
    }
    // Dividing by the sum makes the taps sum to 1, unit gain at DC.
    for (double& t : taps)
        t /= sum;
    return taps;
}

// Array size for Length 25: 24/4*2+1 = 13, the 12 odd taps 1..23, then the centre tap at index 12.
template <int Length>
std::array<double, (Length - 1) / 4 * 2 + 1> oddTapsAndCentre(int terms)
{
    const std::vector<double> full = halfband(Length, 8.0, terms);
    std::array<double, (Length - 1) / 4 * 2 + 1> out{};
    std::size_t k = 0;
    for (int n = 1; n < Length - 1; n += 2)
        out[k++] = full[static_cast<std::size_t>(n)];
    out[k] = full[static_cast<std::size_t>((Length - 1) / 2)];
    return out;
}

} // namespace

const double* designHalfband63() noexcept
{
    static const std::array<double, 32> table = [] {
        const std::vector<double> full = halfband(63, 8.0, 40);
        std::array<double, 32> t{};
        for (std::size_t k = 0; k < 32; ++k)
            t[k] = full[2 * k];
        return t;
    }();
    return table.data();
}

const double* designHalfband25() noexcept
{
    static const auto table = oddTapsAndCentre<25>(50);
    return table.data();
}

const double* designHalfband17() noexcept
{
    static const auto table = oddTapsAndCentre<17>(50);
    return table.data();
}

} // namespace sk
