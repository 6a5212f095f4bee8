// The K-weighting of loudness measurement (a high shelf, then the RLB high-pass),
// designed for any rate from its analogue prototype by the bilinear transform.
#pragma once

#include "dsp/BiquadDesigner.h"

namespace sk {

struct KWeightingDesign {
    // The analogue prototype.
    static constexpr double kShelfHz = 1681.974450955533;
    static constexpr double kShelfGain = 1.5848647011308556;        // linear, about +4 dB at the top
    static constexpr double kShelfBandExponent = 0.4996667741545416; // band gain = kShelfGain ^ this
    static constexpr double kShelfQ = 0.7071752369554196;
    static constexpr double kHighPassHz = 38.13547087602444;
    static constexpr double kHighPassQ = 0.5003270373238773;

    // How the terms k/Q and Vb k/Q round: multiplied by the folded factors 1/Q and
    // Vb/Q (the meters, the take analyser, the chain model), or divided by Q (the file
    // engine's level measures). The two differ in the last bits at most rates, and each
    // reader keeps the rounding its figures have always had.
    enum class Rounding { FoldedFactors, DividedByQ };

    BiquadCoeffs shelf;
    BiquadCoeffs highPass;

    static KWeightingDesign at(double sampleRate, Rounding rounding) noexcept;
};

} // namespace sk
