// The DAZA status that the window copies every frame.
#pragma once

#include "prep/AlignResult.h"
#include "prep/PageSettings.h"
#include "prep/Report.h"

#include <cstdint>
#include <string>

namespace sk::prep {

// The stages carry explicit values and are stored in FileSnapshot::stage as a plain 32-bit
// integer, so renumbering them changes what a stored stage means.
enum Stage : std::int32_t {
    kStageNoFile = 0,
    kStageLoading = 1,
    kStageAnalysing = 2,
    kStagePreparing = 3,
    kStagePrepared = 4,
    kStageCantPrepare = 5,
    kStageAligning = 6,
};

// Every member has a default, so a default-constructed snapshot reads as stage kStageNoFile with
// zero progress, empty strings and zero counters, flags, rate and position.
struct FileSnapshot {
    std::int32_t stage = kStageNoFile;
    std::uint8_t busy = 0;
    std::uint8_t saving = 0;
    std::uint8_t prepared = 0;
    float progress = 0.0f;
    std::int32_t generation = 0;
    std::string takePath;
    std::string fileName;
    std::string codec;
    std::int32_t fileChannels = 0;
    double fileRate = 0.0;
    double durationSeconds = 0.0;
    std::string loadingName;
    std::string error;
    std::string noteText;
    std::string noteFileName;
    std::int32_t noteCounter = 0;
    std::string savedPath;
    std::string saveError;
    std::int32_t saveCounter = 0;
    PageSettings settingsUsed;
    Report report;
    std::string leadPath;
    std::string leadFileName;
    std::uint8_t leadLoaded = 0;
    std::uint8_t leadLoading = 0;
    std::string leadMessage;
    std::int32_t leadCounter = 0;
    std::uint8_t aligned = 0;
    AlignResult alignResult;
    std::string alignText;
    std::uint8_t playing = 0;
    std::int32_t source = 0;
    double positionSeconds = 0.0;
};

} // namespace sk::prep
