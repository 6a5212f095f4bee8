// Ready-made characters for the vocal chain: the vocal and FX preset rows laid over a
// fitted (or preset) chain, a complete chain made from a style without any take, and
// the voice model that stands in for a take that is not there. None of these fails:
// a missing row is skipped and every value that reaches the chain is clamped.
#pragma once

#include "dsp/VoiceModel.h"
#include "engine/records/ChainSettings.h"
#include "engine/params/FxPreset.h"
#include "engine/params/VocalPreset.h"

namespace sk {

// The voice model of a preset category (0 Male, 1 Female, 2 Industry; any other value
// counts as Male): f0 125, 215 or 160 Hz, tone levels from the first style's curve.
VoiceModel presetVoiceModel(int category) noexcept;

// The FX values a vocal row carries for use when no FX preset is chosen.
void fxValuesFromVocal(const VocalPreset& row, float fx[FxPreset::kValueCount]) noexcept;

// out = base with the chosen rows laid over it (either may be null); records the
// numbers in floats 174 and 236.
void applyPresets(ChainSettings& out, const ChainSettings& base, const VocalPreset* vocal, int vocalNumber,
                  const FxPreset* fx, int fxNumber, const VoiceModel& model, double rate);

// The vocal row's tone offsets over the base's tone EQ.
void applyPresetTone(ChainSettings& out, const ChainSettings& base, const VocalPreset& row) noexcept;

// The FX values over the base: dynamics, band banks, de-esser, saturation, space and
// the output level that keeps the chain's loudness. out carries the tone EQ already.
void applyPresetBanks(ChainSettings& out, const ChainSettings& base, const float fxValues[FxPreset::kValueCount],
                      const VoiceModel& model, double rate);

// A complete chain for a style (clamped 0..4) and category, with float 1 = 1.
void buildPresetChain(ChainSettings& out, int style, int category, double tempoBpm);

// The bank threshold at which the weighted ramp of the band levels over it sums to the
// target (sibilanceRamp selects the steeper ramp). The start when the depth is 0.01 or
// less or the weights sum to less than 0.5.
float solveBankThreshold(const float weights[24], float start, float depth, float target,
                         int sibilanceRamp) noexcept;

} // namespace sk
