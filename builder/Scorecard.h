// How close a take, or its rendered result, comes to its aim: nine measures in dB that
// the builder takes before and after a chain. -99 marks ess, pop and loud when they
// could not be measured; the others stay 0 then.
#pragma once

#include "dsp/TakeAnalysis.h"
#include "engine/records/ReferenceProfile.h"

#include <cstddef>

namespace sk {

struct Scorecard {
    float tone = 0.0f;    // RMS distance of the tone from the target curve
    float mud = 0.0f;     // mean distance at 250-500 Hz
    float pres = 0.0f;    // mean distance at 2-5 kHz
    float ess = -99.0f;   // loud sibilants over the voice
    float ring = 0.0f;    // most prominent resonance under 6 kHz
    float spread = 0.0f;  // loudness spread of the voice
    float floor = 0.0f;   // voiced frames over silent frames
    float pop = -99.0f;   // low band over mids at the onsets
    float loud = -99.0f;  // loudness of the voice, LUFS
};

// The scorecard of count samples at rate. take is the input take's analysis, whose
// frames, classes, fundamental and sibilance frequency every measurement uses. The
// target is the reference's curve when reference is given and captured, else the tone
// curve of style (held to the style rows). reuse set: the tone measures read take itself
// (the caller scores the input); clear: the samples are analysed afresh on take's
// classes.
void measureScorecard(Scorecard& out, const TakeAnalysis& take, const float* samples, std::size_t count, double rate,
                      int style, const ReferenceProfile* reference, int reuse);

// The plosive thump at onsets: over blocks of 10 ms, the 90th percentile of the low
// band (50 Hz to clamp(0.8 x f0, 120, 180) Hz) over the mid band (300-3000 Hz) at
// blocks that rise to within 32 dB of the loud blocks; -99 with fewer than 51 blocks
// or 5 onsets.
float measureOnsetThump(const float* samples, std::size_t count, double rate, float f0Hz);

} // namespace sk
