// The loaded take inside the DAZA job: the audio as it will be prepared, what its
// analysis found, and the preparation pass's working buffer.
#pragma once

#include "dsp/BiquadDesigner.h"
#include "dsp/SampleSpares.h"
#include "dsp/TakeAnalysis.h"
#include "engine/io/AudioBuffer.h"
#include "prep/ControlGrid.h"
#include "prep/FrameMap.h"
#include "prep/HumNotch.h"
#include "prep/LevelMeasures.h"
#include "prep/NoiseSpectrum.h"
#include "prep/PageSettings.h"
#include "prep/PassReplay.h"
#include "prep/PassResult.h"
#include "prep/PreparationPass.h"
#include "prep/Progress.h"
#include "prep/Report.h"
#include "prep/ToneSummary.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sk::prep {

class Take {
public:
    bool analysed = false;
    AudioBuffer audio;                        // as it will be prepared, at the file's own level
    AudioBuffer work;
    std::vector<HumNotch> humNotches;         // ascending frequency
    Report report;                            // the template every pass starts from
    NoiseSpectrum noise;
    std::vector<std::uint8_t> noiseBlocks;    // 1 marks a noise-only block
    std::int32_t blockLength = 480;           // samples per analysis block
    float analysisGainDb = 0.0f;              // brings the loud blocks to -20 dBFS
    float noiseLevelDb = -120.0f;             // on the gain-normalised scale
    float voiceLevelDb = -20.0f;              // on the gain-normalised scale
    bool floorFound = false;
    float workAmount = -1.0f;                 // clean-up amount the cache below was built for; -1: rebuild

    // The working copy the analysis made of audio (DC and rumble removed, levelled,
    // the hum notched at full depth): what prepareWork gives for a clean-up of 1 or
    // more. Kept from the analysis to the first clean-up rebuild, which takes it over
    // rather than making it again.
    AudioBuffer analysedWork;

    // The clean-up cache: valid for workAmount, kept from one pass to the next.
    float noiseReductionDb = 0.0f;            // depth applied to work, 0 = none
    float lowCutHz = 80.0f;
    float pitchMedianHz = 0.0f;               // of the voiced frames; 0 with 19 or fewer
    FrameMap frameMap;                        // of the cleaned take
    TakeAnalysis voiceAnalysis;               // of the cleaned, levelled voice
    ToneSummary toneSummary;                  // taken from voiceAnalysis
    bool beforeMeasured = false;              // the four values below are valid
    float beforeSyllableSpreadDb = 0.0f;
    float beforePhraseSpreadDb = 0.0f;
    float beforeLowMidsDb = 0.0f;
    float beforeSibilanceDb = 0.0f;

    // Measures of the unprocessed take (audio) that every pass reports, kept until
    // the take changes: block levels of its mono mix at originalFramesHop samples (0:
    // not measured) and its waveform column peaks for originalColumnsFor columns.
    std::int32_t originalFramesHop = 0;
    std::vector<float> originalFramesDb;
    std::int32_t originalColumnsFor = -1;
    std::vector<float> originalColumnPeaks;

    // The phase rotation the last finished loudness stage applied: the likely choice of
    // the next one, whose search it may then be rotated beside. Kept through clean-up
    // rebuilds (the choice seldom changes with a knob), dropped with the take.
    RotationChoice lastRotation;

    // What the voice stages of the last complete run did, each part under the key a
    // later pass must match to apply it again.
    PassReplay replay;

    // Storage of the take-long buffers one pass frees, for the next pass to write
    // into (see SampleSpares): at most four buffers of 2^25 samples together, so a
    // long take's buffers are freed as before.
    SampleSpares spares{4, std::size_t{1} << 25};
    // Takes the storage of a pass's result that is no longer wanted (played or held)
    // into the spares, for the next pass's copy; finished is left empty.
    void recycle(AudioBuffer& finished) noexcept;

    // Analyses the decoded take once: refusals, the mono or stereo decision, peaks
    // and loudness, the noise floor and pauses, mains hum and the noise profile.
    // Takes the decoded audio over (input is left empty on success). False with a
    // sentence for the user on a refusal; false with error untouched when cancelled.
    // Runs with flush-to-zero and puts the caller's floating-point mode back.
    bool analyse(AudioBuffer& input, std::string& error, const Progress& progress);

    // Cuts the take's hum notches out of every plane of buffer at amount (0..1).
    void removeHum(AudioBuffer& buffer, float amount, WorkPool* pool = nullptr) const;

    // work = audio with DC and rumble removed, the analysis gain applied and the hum
    // notched out at the clean-up amount.
    // The planes of a stereo take go side by side on pool. With progress, work is
    // left part-made once the step should end.
    void prepareWork(AudioBuffer& work, float cleanUp, WorkPool* pool = nullptr,
                     const Progress* progress = nullptr) const;

    // How loud the "s" sounds of mono are against its voice, with the sibilance
    // centre of the voice analysis; 0 when it cannot be measured.
    float sibilanceVsVoiceDb(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                             const FrameMap& map,
                             WorkPool* pool = nullptr) const;

    // Prepares the analysed take with the page values into out. False when the take is
    // not analysed or the run was cancelled or stopped; out is only written by a run
    // that returns true. The expensive clean-up is rebuilt only when the clean-up
    // amount changed since the last complete one. Runs with flush-to-zero and puts
    // the caller's floating-point mode back.
    bool process(const PageSettings& settings, PassResult& out, const Progress& progress);

    // Drops what the passes keep with the clean-up cache: the replay record.
    void forgetKept();
    // Drops what stands as long as the take does: the unprocessed take's measures and
    // the last rotation.
    void forgetOriginalMeasures();
};

} // namespace sk::prep
