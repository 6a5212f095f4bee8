// The working state of one call of the chain builder: its arguments, the working take
// and its copies, and the values that one stage derives for the ones after it. Lives
// for one call only.
#pragma once

#include "builder/LevelProfile.h"
#include "builder/RenderedTake.h"
#include "dsp/TakeAnalysis.h"
#include "engine/records/ChainSettings.h"
#include "engine/records/ReferenceProfile.h"
#include "engine/records/VocalStyle.h"

#include <cstdint>
#include <vector>

namespace sk {

struct ChainBuildState {
    // Arguments.
    ChainSettings* settings = nullptr;
    const TakeAnalysis* take = nullptr;
    const float* samples = nullptr;
    std::uint64_t count = 0;
    double rate = 48000.0;
    double tempo = 90.0;
    std::int32_t style = 0;                       // as given
    std::int32_t row = 0;                         // clamp(style, 0, 4)
    const VocalStyle* vocalStyle = nullptr;       // the style's row
    const ReferenceProfile* reference = nullptr;  // only a valid one
    const float* curveOffsets = nullptr;          // 24 floats or none
    RenderedTake* rendered = nullptr;
    float intentTone = 0.0f;     // i0
    float intentDensity = 0.0f;  // i1
    float intentDistance = 0.0f; // i2
    float carriedLevel = 0.0f;   // dB

    // Working buffers.
    std::vector<float> working;      // W
    std::vector<float> postSpectral; // S
    std::vector<float> preDynamics;  // D
    std::vector<float> plosiveKey;   // K
    LevelProfile trimProfile;        // P0
    std::int32_t blockLength = 480;  // B
    std::vector<std::uint8_t> voiceMask; // M

    // Values of the set-up.
    float voiceLevel = 0.0f;    // V, after the trim
    float noiseLevel = 0.0f;    // N, after the trim
    float density = 1.0f;      // k
    float f0Median = 0.0f;      // m
    float f0Low10 = 110.0f;     // f10
    float f0Low5 = 99.0f;       // f5

    // Spectral stage.
    bool takeChanged = false;

    // Front end.
    std::int32_t expanderLookahead = 0; // Le
    std::int32_t riderLookahead = 0;    // Lr

    // Space: the wanted effect levels (LU against the dry voice; -99 or lower = none).
    float reverbLevel = -100.0f; // rv
    float echoLevel = -100.0f;   // ev
};

} // namespace sk
