// The chain builder's front-end detectors: mains hum and other steady tones for the
// notches, and clipped peaks for the de-clip unit.
#pragma once

#include "dsp/TakeAnalysis.h"
#include "engine/records/ChainSettings.h"
#include "prep/HumNotch.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sk {

// Looks for a 50 or 60 Hz hum family in the quiet stretches of a take, then for other
// narrow steady tones, and writes up to maxNotches notches (the family's first, at
// most 16 of them, up to 1200 Hz). baseHz receives 50 or 60 when family notches were
// written, else 0. Returns the number of notches written; none when the quiet
// stretches hold fewer than 3 spectrum windows.
int findHumNotches(const float* samples, std::size_t count, double rate, const std::vector<std::uint8_t>& frameClasses,
                   int hop, HumNotch* notches, int maxNotches, float* baseHz);

// Writes the de-clip threshold (float 681, 0 = off) and the share of the voice in flat
// tops (float 682, percent). A take counts as clipped with at least 40 flat tops
// holding at least 0.03 % of its voiced samples.
void detectClipping(const TakeAnalysis& take, const std::vector<float>& samples, double rate,
                    ChainSettings& settings);

} // namespace sk
