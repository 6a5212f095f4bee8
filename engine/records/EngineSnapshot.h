// The engine state the window reads every frame through the direct pointer.
#pragma once

#include "engine/records/ChainSettings.h"

#include <array>
#include <cstdint>

namespace sk {

struct EngineSnapshot {
    std::int32_t activity = 0;
    float captureSeconds = 0.0f;
    float captureTarget = 0.0f;
    std::int32_t learnedMask = 0;
    std::int32_t buildStepsDone = 0;
    std::int32_t buildStepsTotal = 0;
    std::uint8_t takeAnalysed = 0;
    std::uint8_t previousSetsValid = 0;
    std::uint8_t previousSetsInUse = 0;
    std::uint8_t referenceValid = 0;
    std::array<std::int32_t, 4> activeIds{};
    float tempo = 0.0f;
    float latencyMs = 0.0f;
    double captureInputRate = 0.0;
    // Default-constructed, so it holds the default record, whose kValid is 0, and isValid() is
    // false.
    ChainSettings activeSettings;
    std::array<float, 112> voiceModel{};
    std::array<float, 54> reference{};
    // Zero-filled, so the status reads as an empty C string until text is written into its 200
    // bytes.
    char status[200] = {};
};

} // namespace sk
