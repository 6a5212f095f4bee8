// Tone curves given by 24 values in dB on the ISO third-octave centres 100 Hz..20 kHz.
#pragma once

namespace sk {

// The curve at hz, interpolated over log frequency; flat beyond either end.
float thirdOctaveCurveAt(const float curve[24], float hz) noexcept;

} // namespace sk
