// What the analysis of a loaded take leaves behind for the preparation pass:
// the take as it will be prepared, its report template, the pauses, the hum
// notches and the noise profile.
#pragma once

#include "engine/AudioBuffer.h"
#include "prep/HumNotch.h"
#include "prep/NoiseSpectrum.h"
#include "prep/Progress.h"
#include "prep/Report.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sk::prep {

struct AnalysedTake {
    bool analysed = false;
    AudioBuffer audio;
    std::vector<HumNotch> humNotches;
    Report report;
    NoiseSpectrum noise;
    std::vector<std::uint8_t> noiseBlocks;
    std::int32_t blockLength = 480;
    float analysisGainDb = 0.0f;
    float noiseLevelDb = -120.0f;
    float voiceLevelDb = -20.0f;
    bool floorFound = false;
    float workAmount = -1.0f;
    bool beforeMeasured = false;
};

// Analyses the decoded take once: refusals, the mono or stereo decision, peaks
// and loudness, the noise floor and pauses, mains hum and the noise profile.
// On success input is left empty (its content moved into take.audio). False with
// a sentence for the user on a refusal; false with error untouched when
// cancelled. Runs with flush-to-zero and puts the caller's mode back.
bool analyseLoadedTake(AnalysedTake& take, AudioBuffer& input, std::string& error, const Progress& progress);

} // namespace sk::prep
