// The two halves of the tone loop on an analysed render: notches for rings the chain
// made, and the tone miss against the target.
#pragma once

#include "builder/ToneCurveMiss.h"
#include "dsp/TakeAnalysis.h"
#include "engine/records/ChainSettings.h"
#include "engine/records/ReferenceProfile.h"

namespace sk {

// Notches each ring of the render (at most 2.5 kHz, at least 4.5 dB) that the input did
// not have and no notch covers, in the three notch slots (floats 77-100, 171).
void notchNewRings(const TakeAnalysis& input, const TakeAnalysis& render, ChainSettings& settings);

// The miss per centre (into miss) and the weighted miss beyond the style's dead band in
// dB, 0 when 0.2 dB or less or when nothing was measured. Reads float 169.
float measureToneMiss(const TakeAnalysis& input, const TakeAnalysis& render, int style,
                      const ReferenceProfile* reference, const ChainSettings& settings, ToneCurveMiss& miss,
                      const float* intentOffsets);

} // namespace sk
