// Eleven measures of a take, taken before and after the preparation.
#pragma once

namespace sk::prep {

struct Measures {
    float loudnessLufs = -70.0f;
    float samplePeakDb = -120.0f;
    float truePeakDb = -120.0f;
    float voiceLevelDb = -120.0f;
    float noiseLevelDb = -120.0f;
    float noiseBelowVoiceDb = 0.0f;
    float syllableSpreadDb = 0.0f;
    float phraseSpreadDb = 0.0f;
    float sibilanceDb = 0.0f;
    float lowMidsDb = 0.0f;
    float peakToLoudnessDb = 0.0f;
};

static_assert(sizeof(Measures) == 11 * sizeof(float));

} // namespace sk::prep
