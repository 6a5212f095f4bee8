// Tone curves given by 24 values in dB on the ISO third-octave centres 100 Hz..20 kHz.
#pragma once

#include <cstddef>

namespace sk {

inline constexpr float kThirdOctaveCentres[24] = {100,  125,  160,  200,  250,  315,  400,   500,
                                                 630,  800,  1000, 1250, 1600, 2000, 2500,  3150,
                                                 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};

// The curve at hz, interpolated over log frequency; flat beyond either end.
float thirdOctaveCurveAt(const float curve[24], float hz) noexcept;

// The index of the centre nearest hz in log frequency; the lower one on a tie.
std::size_t nearestThirdOctaveCentre(float hz) noexcept;

} // namespace sk
