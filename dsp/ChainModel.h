// A small model of what a chain does to a voice, used to predict a change without
// rendering the take: EQ responses, the loudness change of an EQ over a voice model,
// band weights and the level change of the saturator over a level histogram; and the
// BS.1770 K-weighting and integrated loudness of a buffer.
#pragma once

#include "dsp/BiquadDesigner.h"
#include "dsp/VoiceModel.h"

#include <cstdint>
#include <vector>

namespace sk {

// The two K-weighting stages: the high shelf, then the high-pass.
struct KWeightingStages {
    BiquadCoeffs shelf;
    BiquadCoeffs highPass;
};

// The stages designed for a sample rate.
KWeightingStages kWeightingStages(double sampleRate) noexcept;

// The 48 kHz stages, designed on the first call (safe when first calls race) and kept.
const KWeightingStages& initKWeighting48k() noexcept;

// Magnitude in dB at frequency of the BS.1770 K-weighting stages at 48 kHz, whatever
// the rate of the chain that asks.
double kWeightingGainDb(double frequencyHz) noexcept;

// The K-weighted copy of a signal at its rate: double precision inside, float out.
void kWeight(std::vector<float>& out, const std::vector<float>& in, double sampleRate);

// BS.1770 integrated loudness (LUFS) of one channel, or of two with right given, whose
// 100 ms block power is then (L^2 + R^2) / 2. -100 when there are fewer than four
// blocks or none passes the gates.
float measureIntegratedLoudness(const float* left, const float* right, std::int64_t frames, double sampleRate);

// Static response in dB of one 8-float EQ band (on, kind, frequency, gain, Q, slope, ...).
double eqBandResponseDb(const float band[8], double sampleRate, double frequencyHz) noexcept;

// One 8-float tone-filter slot of the settings record: on, kind (0 bell, 1 low shelf,
// 2 high shelf, 3 high-pass, 4 low-pass, 5 notch), frequency, gain, Q, slope, dynamic
// amount, threshold.
struct EqBand {
    float values[8];

    static double responseDb(const float band[8], double sampleRate, double frequencyHz) noexcept
    {
        return eqBandResponseDb(band, sampleRate, frequencyHz);
    }
};

// Summed response of the eight bands of EQ set B minus that of set A, in dB.
double eqResponseChangeDb(const float bandsA[64], const float bandsB[64], double sampleRate,
                          double frequencyHz) noexcept;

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

// Loudness change in dB of a cut of depth dB (a bell at frequency with Q) over the voice
// model; 0 for a depth of 0.01 dB or less.
float bellLoudnessChange(const VoiceModel& model, double sampleRate, double frequencyHz, double q, double depthDb,
                         bool kWeighted) noexcept;

} // namespace sk
