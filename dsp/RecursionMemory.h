// How long a linear recursion remembers where it started: the samples after which a
// difference in its state has shrunk below 2^-64 of itself, from the state update of
// one step with no input (a 2 x 2 matrix, one second-order section). A walk that
// starts a recursion this many samples early, from rest, reaches the state the whole
// walk from the beginning would have, but for the rounding each walk makes on its
// way: well-conditioned forms (the state-variable sections) meet it to the bit,
// a low-frequency section in transposed direct form comes within about 1e-13 of it,
// a last-bit change in a few samples in a million.
#pragma once

#include <cstddef>

namespace sk {

// No memory bound (returns kEndless): the recursion does not decay.
inline constexpr std::size_t kEndless = static_cast<std::size_t>(-1);

std::size_t recursionMemory(double m00, double m01, double m10, double m11) noexcept;

// Memories of sections in series add up; of recursions side by side the longest holds.
std::size_t memoryInSeries(std::size_t a, std::size_t b) noexcept;

// A transposed direct-form-II (or direct-form-I) biquad's memory, from a1 and a2.
std::size_t biquadMemory(double a1, double a2) noexcept;

} // namespace sk
