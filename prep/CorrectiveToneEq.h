// The fixed EQ bands a voice needs, decided from its tone summary against two
// reference contours: a low shelf against boom, a low-mid bell against mud, a bell
// against boxiness, a harshness cut or presence lift, and a top cut or air lift.
#pragma once

#include "dsp/BiquadDesigner.h"
#include "prep/Report.h"
#include "prep/ToneSummary.h"

#include <array>
#include <vector>

namespace sk::prep {

// The contour the lower bands are judged against (the reference tone curve) and the
// one the harshness and top decisions are judged against, on the ISO third-octave
// centres 100 Hz..20 kHz.
inline constexpr std::array<float, 24> kToneBodyContourDb = kReferenceToneDb;
inline constexpr std::array<float, 24> kToneEdgeContourDb{
    1.5f, 3.3f, 4.5f, 5.0f, 4.5f, 3.5f, 2.8f, 2.0f, 1.5f, 1.3f, 0.8f, 0.3f,
    -0.5f, -1.2f, -2.2f, -3.0f, -4.2f, -5.7f, -7.5f, -9.2f, -11.0f, -12.7f, -17.0f, -24.0f,
};

// amount is the de-mud amount (0..1.5). Each band chosen is designed into filters and
// recorded in report.toneBands (at most 8 in all; bands under 0.5 dB are skipped).
// mudHz receives the mud centre, and is written only when the mud band is evaluated.
void correctiveToneEq(const ToneSummary& tone, float amount, double sampleRate, Report& report,
                      std::vector<BiquadCoeffs>& filters, float& mudHz);

} // namespace sk::prep
