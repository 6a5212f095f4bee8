// Small render helpers shared by the builder's stages: a one-channel unit over a
// working take in blocks, a compressor likewise, a plain gain, and the compressor
// model the stages simulate and render with.
#pragma once

#include "dsp/CompressorStage.h"
#include "dsp/StereoBuffer.h"
#include "engine/records/ChainSettings.h"
#include "engine/records/ReferenceProfile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sk {

// Runs a one-channel unit over x in blocks, both channel pointers on the block.
template <typename Unit>
void renderUnitBlocks(Unit& unit, std::vector<float>& x, std::int32_t blockLength)
{
    const std::size_t n = x.size();
    const auto b = static_cast<std::size_t>(std::max(blockLength, 1));
    for (std::size_t at = 0; at < n; at += b) {
        StereoBuffer block;
        block.channels[0] = block.channels[1] = x.data() + at;
        unit.process(block, static_cast<int>(std::min(b, n - at)));
    }
}

inline void renderCompressor(CompressorStage& unit, std::vector<float>& x, std::int32_t blockLength)
{
    const std::size_t n = x.size();
    const auto b = static_cast<std::size_t>(std::max(blockLength, 1));
    for (std::size_t at = 0; at < n; at += b) {
        float* channel = x.data() + at;
        unit.process(&channel, static_cast<int>(std::min(b, n - at)));
    }
}

inline void applyGainDb(std::vector<float>& x, float db)
{
    const auto g = static_cast<float>(std::pow(10.0, static_cast<double>(db) * 0.05));
    for (float& v : x)
        v *= g;
}

// The density factor of the compressors for the density intent i1.
float densityFactor(float i1) noexcept;
// exp(-1 / (ms x 0.001 x rate)).
float compressorTimePole(float ms, double rate) noexcept;
// Compressor 1 (second false) or 2 as the settings give it, on one channel at the rate,
// at the threshold, with no make-up and full mix.
CompressorStage builderCompressor(const ChainSettings& s, bool second, float thresholdDb, double rate);

struct ChainBuildState;

// The low-mid bank stage with a row of band-bank targets: the banks reset and switched
// on, and the six low-mid bands fitted (rendering the working take) only when one of
// the row's A range limits (floats 7-12) is above 0.
void runLowMidBank(ChainBuildState& state, const std::array<float, 53>& row);

// The de-esser's sibilance excess target: the valid reference's, held to 8..22 dB, or
// the style's without one (reference null).
float deEsserExcessTarget(const ReferenceProfile* reference, float styleTarget) noexcept;
// The saturator's tone frequency: 0.55 x the sibilance frequency, held to 2800..4500 Hz.
float saturationToneHz(float sibilanceHz) noexcept;

// The breath reduction (dB, 0..14) that brings the louder breaths w dB under the voice,
// from the measured distance d and a trial that returns the distance after a reduction
// (the first call is at 0).
template <typename Trial>
float searchBreathReduction(float d, float w, Trial&& trial)
{
    if (d <= -98.0f || d <= 1.0f - w)
        return 0.0f;
    const float b0 = trial(0.0f);
    if (b0 <= -98.0f)
        return std::clamp(d + w, 0.0f, 14.0f);
    auto g = [&](float x) { return trial(x) - b0 + d; };
    if (g(14.0f) > -w)
        return 14.0f;
    float lo = 0.0f, hi = 14.0f;
    for (int round = 0; round < 7; ++round) {
        const float x = 0.5f * (lo + hi);
        (g(x) > -w ? lo : hi) = x;
    }
    return hi;
}

// A send level in dB for a wanted level (LU against the dry voice; -99 or lower for
// none), the dry loudness and the wet return measured at a send of 0 dB.
inline float sendForLevel(float wanted, float dryLoudness, float wetLoudness) noexcept
{
    return wanted > -99.0f ? std::clamp(wanted + dryLoudness - wetLoudness, -60.0f, 12.0f) : -100.0f;
}

} // namespace sk
