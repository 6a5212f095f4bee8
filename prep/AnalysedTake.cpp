/*
 * Runs the one-time analysis of a loaded take in a fixed order. It checks the format, writes the
 * channel decision into take.audio, and measures peaks, refusing silence. Then, on a
 * gain-normalised copy, it measures loudness, the noise floor and pause blocks, hum, the noise
 * spectrum and the median voice and noise levels. Progress is asked at 0.05, 0.3 and 0.6. A false
 * answer returns false with take.analysed still false, because the result flags are reset on
 * entry.
 */
#include "prep/AnalysedTake.h"

#include "dsp/DenormalGuard.h"
#include "prep/BufferMeasures.h"
#include "prep/FloorEstimate.h"
#include "prep/HumSearch.h"
#include "prep/TakeAnalysisSteps.h"

#include <cmath>

namespace sk::prep {

namespace {

void scale(std::vector<float>& x, float gain) noexcept
{
    for (auto& v : x)
        v *= gain;
}

} // namespace

bool analyseLoadedTake(AnalysedTake& take, AudioBuffer& input, std::string& error, const Progress& progress)
{
    // Held for the whole call, so every step below runs under the guard.
    const DenormalGuard denormals;
    take.analysed = false;
    take.workAmount = -1.0f;
    take.beforeMeasured = false;
    take.report = Report{};

    if (!checkTakeFormat(input, error))
        return false;
    removeUnusableSamples(input);

    Report& report = take.report;
    const double rate = input.sampleRate;
    report.sampleRate = rate;
    report.fileChannels = input.channels;
    report.durationSeconds = static_cast<float>(static_cast<double>(input.planes[0].size()) / rate);

    const std::int32_t decision = decideStereo(input);
    takeDecidedChannels(input, decision, take.audio);
    report.stereoDecision = decision;
    report.channels = take.audio.channels;

    const float peakDb = samplePeakDb(take.audio);
    report.before.samplePeakDb = peakDb;
    report.before.truePeakDb = truePeakDb(take.audio);
    report.clippedSamples = countClippedSamples(take.audio, peakDb);
    // The refusal uses the sample peak of the decided channels, so a take that stays under -100 dB
    // everywhere never reaches the noise analysis.
    if (peakDb < -100.0f) {
        error = "The recording is silent.";
        return false;
    }
    if (!progress.report(0.05f))
        return false;

    // All corrective work happens on a copy; the take keeps its own level.
    AudioBuffer work = take.audio;
    removeDcAndRumble(work);
    std::vector<float> mono, levels;
    monoMix(work, mono);

    take.blockLength = analysisBlockLength(rate);
    blockLevelsDb(mono, take.blockLength, levels);
    take.analysisGainDb = analysisGainFromLevels(levels);
    // Converts dB to a linear gain: an analysisGainDb of 6 gives about 2.0.
    const float gain = std::pow(10.0f, take.analysisGainDb / 20.0f);
    for (int ch = 0; ch < work.channels; ++ch)
        scale(work.planes[static_cast<std::size_t>(ch)], gain);
    scale(mono, gain);

    // Gated at the normalised level, stated at the take's own.
    report.before.loudnessLufs = bufferLoudness(take.audio, take.analysisGainDb) - take.analysisGainDb;
    report.before.peakToLoudnessDb = report.before.truePeakDb - report.before.loudnessLufs;
    if (!progress.report(0.3f))
        return false;

    // The levels are taken again from the scaled mono, so the floor and the voice and noise levels
    // below are on the normalised scale.
    blockLevelsDb(mono, take.blockLength, levels);
    FloorEstimate floor;
    estimateNoiseFloor(floor, levels, &mono, rate, take.blockLength);
    markNoiseBlocks(levels, floor, take.noiseBlocks);

    take.humNotches.clear();
    report.humBaseHz = findHum(mono, rate, take.noiseBlocks, take.blockLength, take.humNotches);
    report.humNotchCount = static_cast<std::int32_t>(take.humNotches.size());
    if (!take.humNotches.empty()) {
        // The noise profile is learned without the hum.
        removeHumNotches(take.humNotches, work, 1.0f);
        monoMix(work, mono);
        blockLevelsDb(mono, take.blockLength, levels);
    }
    if (!progress.report(0.6f))
        return false;

    // An unsteady floor gets an empty block mask instead of the marked pause blocks.
    measureNoiseSpectrum(work, floor.steady ? take.noiseBlocks : std::vector<std::uint8_t>{}, take.blockLength,
                         take.noise);
    report.noiseMeasured = take.noise.measured;
    std::vector<float> cut;
    report.steadyToneCount = take.noise.findSteadyTones(rate, cut, &report.steadyToneHz);

    std::vector<float> voiceLevels, noiseLevels;
    for (std::size_t j = 0; j < levels.size(); ++j) {
        if (levels[j] > floor.voiceDb - 25.0f)
            voiceLevels.push_back(levels[j]);
        if (j < take.noiseBlocks.size() && take.noiseBlocks[j] != 0)
            noiseLevels.push_back(levels[j]);
    }
    // With fewer than five qualifying blocks, each median falls back to the floor estimate: its
    // floor for the noise level, and its voice level less 6 dB for the voice.
    take.noiseLevelDb = (levels.empty() || noiseLevels.size() < 5) ? floor.floorDb : percentile(noiseLevels, 50.0f);
    take.voiceLevelDb = voiceLevels.size() < 5 ? floor.voiceDb - 6.0f : percentile(voiceLevels, 50.0f);

    take.floorFound = floor.found;
    // A floor found at or below -109 dB marks silent pauses and rules out the unsteady flag. For
    // example, floorDb -115 with found set gives pausesSilent true and noiseUnsteady false.
    report.pausesSilent = floor.found && floor.floorDb <= -109.0f;
    report.noiseUnsteady = floor.found && !floor.steady && floor.floorDb > -109.0f;

    take.analysed = true;
    // The answer of this last report is ignored, since every result is already in place.
    progress.report(1.0f);
    return true;
}

} // namespace sk::prep
