// A small model of what a chain does to a voice, used to predict a change without
// rendering the take: EQ responses, the loudness change of an EQ over a voice model,
// band weights and the level change of the saturator over a level histogram.
#pragma once

#include "dsp/VoiceModel.h"

namespace sk {

// Magnitude in dB at frequency of the BS.1770 K-weighting stages at 48 kHz.
double kWeightingGainDb(double frequencyHz) noexcept;

// Static response in dB of one 8-float EQ band (on, kind, frequency, gain, Q, slope, ...).
double eqBandResponseDb(const float band[8], double sampleRate, double frequencyHz) noexcept;

// Response in dB of a cascade of Butterworth sections for a cut filter.
double cutFilterResponseDb(bool highPass, double sampleRate, double cornerHz, double slopeDbPerOctave,
                           double frequencyHz) noexcept;

// 24 Gaussian band weights around band 11.5 + centre that add up to 1.
void gaussianBandWeights(float out[24], float centre, float width) noexcept;

// Loudness change in dB of EQ set B against EQ set A (eight 8-float bands each, bands
// chosen by bandMask) over the voice model's sixth-octave points up to 0.45 x rate.
float eqLoudnessChange(const VoiceModel& model, const float bandsA[64], const float bandsB[64], double sampleRate,
                       unsigned bandMask, bool kWeighted) noexcept;

// Added level in dB that the saturator is expected to produce with a curve kind (0..2),
// drive and mix over a take's level histogram: 40 weights of 1/8 dB-spaced levels (the
// chain record keeps one in floats 181-220).
float predictSaturation(const float levelHistogram[40], int curveKind, float drive, float mix);

} // namespace sk
