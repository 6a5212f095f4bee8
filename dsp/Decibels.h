// Exact decibel conversions with the engine's floors: 1e-15 inside amplitude
// logarithms and 1e-30 inside power logarithms keep silence finite.
#pragma once

#include <algorithm>
#include <cmath>

namespace sk {

inline constexpr double kAmplitudeFloor = 1e-15;
inline constexpr double kPowerFloor = 1e-30;

inline float dbToGain(float db) noexcept { return std::pow(10.0f, db * 0.05f); }
inline double dbToGain(double db) noexcept { return std::pow(10.0, db * 0.05); }

inline float gainToDb(float gain) noexcept
{
    return static_cast<float>(20.0 * std::log10(std::max(static_cast<double>(gain), kAmplitudeFloor)));
}
inline double gainToDb(double gain) noexcept { return 20.0 * std::log10(std::max(gain, kAmplitudeFloor)); }

inline float powerToDb(float power) noexcept
{
    return static_cast<float>(10.0 * std::log10(std::max(static_cast<double>(power), kPowerFloor)));
}
inline double powerToDb(double power) noexcept { return 10.0 * std::log10(std::max(power, kPowerFloor)); }

// One-pole smoothing coefficient for a time constant in seconds at a rate.
inline double smoothingCoefficient(double seconds, double rate) noexcept
{
    if (!(seconds > 0.0) || !(rate > 0.0))
        return 1.0;
    return 1.0 - std::exp(-1.0 / (seconds * rate));
}

} // namespace sk
