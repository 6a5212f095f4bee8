// Bit-level approximations of log2 and 2^x for bulk gain and level conversions
// on hot paths. Measured over -140..+24 dB: fastLog2 within 1.5e-4 log2 units
// (under 0.001 dB), fastPow2 within 6.6e-5 relative. Exact code paths
// use std::log2 / std::exp2.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace sk {

// fastLog2's curve into out from the parts of v's bits: e, the bits read as a number
// and scaled, and m, the mantissa with the exponent of 1/2. The scalar and the vector
// forms share it, so that every lane gives the scalar value to the bit. (Vectors go
// by reference: by value, a wide one would change the calling convention.)
template <class F>
[[gnu::always_inline]] inline void fastLog2FromParts(const F& e, const F& m, F& out) noexcept
{
    out = e - 124.22552f - 1.4980303f * m - 1.72588f / (0.35208872f + m);
}

inline float fastLog2(float v) noexcept
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F000000u);
    const float e = static_cast<float>(bits) * 1.1920928955078125e-7f;
    float out;
    fastLog2FromParts(e, m, out);
    return out;
}

// fastLog2 lane by lane into out, for a vector F of floats whose lanes are all
// positive: their bits read as signed integers then give the values fastLog2 reads
// unsigned.
template <class F>
[[gnu::always_inline]] inline void fastLog2Lanes(const F& v, F& out) noexcept
{
    using Bits = decltype(F{} < F{});
    const Bits bits = __builtin_bit_cast(Bits, v);
    const F m = __builtin_bit_cast(F, (bits & 0x007FFFFF) | 0x3F000000);
    const F e = __builtin_convertvector(bits, F) * 1.1920928955078125e-7f;
    fastLog2FromParts(e, m, out);
}

inline float fastPow2(float p) noexcept
{
    if (!(p > -126.0f)) // NaN lands here too: the smallest normal is the safe answer
        p = -126.0f;
    if (p > 126.0f)
        p = 126.0f;
    const float z = p - std::trunc(p) + (p < 0.0f ? 1.0f : 0.0f);
    const float scaled = 8388608.0f * (p + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z);
    return std::bit_cast<float>(static_cast<std::uint32_t>(scaled));
}

// 1 / ln 2: turns a natural exponent into the power of two that fastPow2 takes.
inline constexpr float kLog2E = 1.4426950408889634f;

// Decibels per log2 unit.
inline constexpr float kDbPerLog2Amplitude = 6.0206f;
inline constexpr float kDbPerLog2Power = 3.0103f;

inline float fastAmplitudeToDb(float amplitude) noexcept { return kDbPerLog2Amplitude * fastLog2(amplitude); }
inline float fastPowerToDb(float power) noexcept { return kDbPerLog2Power * fastLog2(power); }
inline float fastDbToAmplitude(float db) noexcept { return fastPow2(db * (1.0f / kDbPerLog2Amplitude)); }
inline float fastDbToPower(float db) noexcept { return fastPow2(db * (1.0f / kDbPerLog2Power)); }

} // namespace sk
