// Kaiser-windowed half-band low-pass tables of the 2x resamplers, built once per
// process on first use and then only read. Each keeps only its non-zero taps.
#pragma once

namespace sk {

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x, int terms = 40) noexcept;

// 63 taps (centre 31, beta 8): the 32 taps at the even positions 0, 2, ..., 62.
// The centre tap of the full filter is 0.5.
const double* designHalfband63() noexcept;
// 25 taps (centre 12, beta 8): the 12 taps at the odd positions 1, 3, ..., 23,
// then the centre tap.
const double* designHalfband25() noexcept;
// 17 taps (centre 8, beta 8): the 8 taps at the odd positions 1, 3, ..., 15,
// then the centre tap.
const double* designHalfband17() noexcept;

} // namespace sk
