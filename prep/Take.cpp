#include "prep/Take.h"

#include "dsp/DenormalGuard.h"
#include "dsp/TakeAnalyser.h"
#include "prep/BufferMeasures.h"
#include "prep/FloorEstimate.h"
#include "prep/HumSearch.h"
#include "prep/PreparationPass.h"
#include "prep/ResultSnapshot.h"
#include "prep/TakeAnalysisSteps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace sk::prep {

namespace {

void scale(std::vector<float>& x, float gain) noexcept
{
    for (auto& v : x)
        v *= gain;
}

bool stopAsked(const Progress& progress) noexcept
{
    if (progress.cancel != nullptr && progress.cancel->load(std::memory_order_relaxed) != 0)
        return true;
    return progress.stop != nullptr && progress.stop->load(std::memory_order_relaxed) == 1;
}

// The voice and floor levels the frame map is built with, from the cleaned take.
FloorEstimate cleanedFloor(const Take& take, const std::vector<float>& mono)
{
    std::vector<float> levels, audible;
    blockLevelsDb(mono, take.blockLength, levels);
    for (const float v : levels)
        if (v > -105.0f)
            audible.push_back(v);
    FloorEstimate f;
    f.found = take.floorFound;
    f.steady = false;
    f.toleranceDb = 3.5f;
    float v0 = -120.0f;
    if (!audible.empty()) {
        std::vector<float> sorted = audible;
        const std::size_t n = sorted.size();
        const std::size_t rank = std::min<std::size_t>({static_cast<std::size_t>(std::lround(0.05 * static_cast<double>(n - 1))), n - 1, 300});
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank), sorted.end(), std::greater<float>());
        v0 = sorted[rank];
    }
    std::vector<float> noiseLevels;
    for (std::size_t j = 0; j < levels.size() && j < take.noiseBlocks.size(); ++j)
        if (take.noiseBlocks[j] != 0 && levels[j] > -105.0f)
            noiseLevels.push_back(levels[j]);
    float f0;
    if (take.floorFound && take.noiseLevelDb <= -109.0f)
        f0 = -110.0f;
    else if (noiseLevels.size() >= 5)
        f0 = percentile(noiseLevels, 50.0f);
    else if (audible.size() <= 19)
        f0 = v0 - 60.0f;
    else
        f0 = std::min(percentile(audible, 2.0f), v0 - 40.0f);
    f.floorDb = f0;
    f.voiceDb = v0;
    return f;
}

// Rebuilds the clean-up cache of the take for clean-up amount c. False when the
// progress record asked to stop; workAmount then stays -1.
bool rebuildCleanUp(Take& take, float c, const Progress& progress)
{
    take.workAmount = -1.0f;
    take.prepareWork(take.work, c);
    const double rate = take.work.sampleRate;

    std::vector<float> before;
    if (!take.beforeMeasured)
        monoMix(take.work, before);

    float d = std::clamp((take.noiseLevelDb - take.voiceLevelDb) * 0.9f + 54.0f, 0.0f, 18.0f) * c;
    if (!take.noise.measured)
        d = std::min(d, 6.0f * c);
    if (d < 1.0f)
        d = 0.0f;
    d = std::min(d, 24.0f);
    // Spectral noise reduction: pass-through until the reduction stage is in.
    d = 0.0f;
    take.noiseReductionDb = d;
    if (!progress.report(0.3f))
        return false;

    std::vector<float> mono;
    monoMix(take.work, mono);
    const FloorEstimate floor = cleanedFloor(take, mono);
    (void)floor; // frame map: pass-through until the map is in
    if (!progress.report(0.48f))
        return false;

    std::vector<float> pitches;
    take.lowCutHz = lowCutCorner(pitches, take.pitchMedianHz);
    applyLowCut(take.work, take.lowCutHz);

    // Voice analysis of the cleaned take (the estimation ride and the excerpt need
    // the frame map; until it is in, the whole cleaned mono signal is analysed).
    monoMix(take.work, mono);
    if (!stopAsked(progress))
        take.voiceAnalysis = analyseTake(mono.data(), mono.size(), rate, nullptr);
    if (!progress.report(0.56f))
        return false;

    if (!take.beforeMeasured) {
        take.beforeSyllableSpreadDb = 0.0f;
        take.beforePhraseSpreadDb = 0.0f;
        take.beforeLowMidsDb = 0.0f;
        take.beforeSibilanceDb = 0.0f;
        take.beforeMeasured = true;
    }
    take.workAmount = c;
    return true;
}

} // namespace

bool Take::analyse(AudioBuffer& input, std::string& error, const Progress& progress)
{
    const DenormalGuard denormals;
    analysed = false;
    workAmount = -1.0f;
    beforeMeasured = false;
    report = Report{};

    if (!checkTakeFormat(input, error))
        return false;
    removeUnusableSamples(input);

    const double rate = input.sampleRate;
    report.sampleRate = rate;
    report.fileChannels = input.channels;
    report.durationSeconds = static_cast<float>(static_cast<double>(input.planes[0].size()) / rate);

    const std::int32_t decision = decideStereo(input);
    takeDecidedChannels(input, decision, audio);
    report.stereoDecision = decision;
    report.channels = audio.channels;

    const float peakDb = samplePeakDb(audio);
    report.before.samplePeakDb = peakDb;
    report.before.truePeakDb = truePeakDb(audio);
    report.clippedSamples = countClippedSamples(audio, peakDb);
    if (peakDb < -100.0f) {
        error = "The recording is silent.";
        return false;
    }
    if (!progress.report(0.05f))
        return false;

    // All corrective working happens on a copy; the take keeps its own level.
    AudioBuffer working = audio;
    removeDcAndRumble(working);
    std::vector<float> mono, levels;
    monoMix(working, mono);

    blockLength = analysisBlockLength(rate);
    blockLevelsDb(mono, blockLength, levels);
    analysisGainDb = analysisGainFromLevels(levels);
    const float gain = std::pow(10.0f, analysisGainDb / 20.0f);
    for (int ch = 0; ch < working.channels; ++ch)
        scale(working.planes[static_cast<std::size_t>(ch)], gain);
    scale(mono, gain);

    // Gated at the normalised level, stated at the take's own.
    report.before.loudnessLufs = bufferLoudness(audio, analysisGainDb) - analysisGainDb;
    report.before.peakToLoudnessDb = report.before.truePeakDb - report.before.loudnessLufs;
    if (!progress.report(0.3f))
        return false;

    blockLevelsDb(mono, blockLength, levels);
    FloorEstimate estimate;
    estimateNoiseFloor(estimate, levels, &mono, rate, blockLength);
    markNoiseBlocks(levels, estimate, noiseBlocks);

    humNotches.clear();
    report.humBaseHz = findHum(mono, rate, noiseBlocks, blockLength, humNotches);
    report.humNotchCount = static_cast<std::int32_t>(humNotches.size());
    if (!humNotches.empty()) {
        // The noise profile is learned without the hum.
        removeHum(working, 1.0f);
        monoMix(working, mono);
        blockLevelsDb(mono, blockLength, levels);
    }
    if (!progress.report(0.6f))
        return false;

    measureNoiseSpectrum(working, estimate.steady ? noiseBlocks : std::vector<std::uint8_t>{}, blockLength,
                         noise);
    report.noiseMeasured = noise.measured;
    std::vector<float> cut;
    report.steadyToneCount = noise.findSteadyTones(rate, cut, &report.steadyToneHz);

    std::vector<float> voiceLevels, noiseLevels;
    for (std::size_t j = 0; j < levels.size(); ++j) {
        if (levels[j] > estimate.voiceDb - 25.0f)
            voiceLevels.push_back(levels[j]);
        if (j < noiseBlocks.size() && noiseBlocks[j] != 0)
            noiseLevels.push_back(levels[j]);
    }
    noiseLevelDb = (levels.empty() || noiseLevels.size() < 5) ? estimate.floorDb : percentile(noiseLevels, 50.0f);
    voiceLevelDb = voiceLevels.size() < 5 ? estimate.voiceDb - 6.0f : percentile(voiceLevels, 50.0f);

    floorFound = estimate.found;
    report.pausesSilent = estimate.found && estimate.floorDb <= -109.0f;
    report.noiseUnsteady = estimate.found && !estimate.steady && estimate.floorDb > -109.0f;

    analysed = true;
    progress.report(1.0f);
    return true;
}

void Take::removeHum(AudioBuffer& buffer, float amount) const
{
    removeHumNotches(humNotches, buffer, amount);
}

void Take::prepareWork(AudioBuffer& buffer, float cleanUp) const
{
    buffer = audio;
    removeDcAndRumble(buffer);
    const float gain = std::pow(10.0f, analysisGainDb / 20.0f);
    for (int ch = 0; ch < std::clamp(buffer.channels, 0, 2); ++ch)
        scale(buffer.planes[static_cast<std::size_t>(ch)], gain);
    removeHum(buffer, cleanUp);
}

bool Take::process(const PageSettings& settings, PassResult& out, const Progress& progress)
{
    const DenormalGuard denormals;
    if (!analysed)
        return false;
    const PassAmounts amounts = passAmounts(settings);
    const float c = amounts.cleanUp;
    const float level = amounts.level;
    const float t = amounts.targetLufs;
    const double rate = audio.sampleRate;

    if (!(c == workAmount) && !rebuildCleanUp(*this, c, progress))
        return false;
    if (!progress.report(0.6f))
        return false;

    Report rep = report;
    rep.noiseReductionDb = noiseReductionDb;
    rep.pitchMedianHz = pitchMedianHz;
    rep.lowCutHz = lowCutHz;
    rep.voicedSeconds = 0.0f;
    rep.vocalSeconds = 0.0f;
    rep.voiceFound = rep.voicedSeconds >= 0.3f;
    rep.phraseCount = 0;
    rep.before.syllableSpreadDb = beforeSyllableSpreadDb;
    rep.before.phraseSpreadDb = beforePhraseSpreadDb;
    rep.before.lowMidsDb = beforeLowMidsDb;
    rep.before.sibilanceDb = beforeSibilanceDb;
    if (c == 0.0f) {
        rep.humBaseHz = 0.0f;
        rep.humNotchCount = 0;
    }
    if (noiseReductionDb == 0.0f) {
        rep.steadyToneCount = 0;
        rep.steadyToneHz = 0.0f;
    }

    AudioBuffer buf = work;
    std::vector<float> mono;
    monoMix(buf, mono);
    const std::int32_t hop = analysisBlockLength(rate);
    std::vector<float> rideView;                 // per frame; the frame map gives its length
    std::vector<std::uint8_t> voiced, vocal, breath;

    // Clicks, pops, tone, boom and mud: pass-through until their stages are in.
    if (!progress.report(0.65f) || !progress.report(0.72f))
        return false;
    // Level ride: pass-through until the ride is in.
    if (!progress.report(0.76f))
        return false;
    // Peaks: pass-through until the band levels are in.
    if (!progress.report(0.8f))
        return false;

    float sHz = 6500.0f;
    if (voiceAnalysis.valid && voiceAnalysis.sibilantFrames >= 3)
        sHz = voiceAnalysis.sibilanceHz;
    sHz = std::min(sHz, static_cast<float>(0.4 * rate));
    rep.sibilanceHz = sHz;
    if (!progress.report(0.85f))
        return false;
    // Breaths and pauses: pass-through until the frame map is in.
    if (!progress.report(0.88f))
        return false;

    const float ceiling = ceilingForTarget(t);
    LoudnessOutcome loud;
    const float maxGain = rep.voiceFound ? std::numeric_limits<float>::infinity() : 30.0f - analysisGainDb;
    if (!bringToTarget(buf, t, ceiling, maxGain, level > 0.0f && rep.voiceFound, progress, loud))
        return false;
    rep.phaseHeadroomDb = loud.phaseHeadroomDb;
    rep.limiterMaxDb = loud.limiterDb;
    rep.levelGainDb = loud.appliedGainDb + analysisGainDb;
    rep.targetLufs = t;
    rep.ceilingDb = ceiling;
    if (!progress.report(0.93f))
        return false;

    // After-measures, and the voice and noise medians of both takes.
    monoMix(buf, mono);
    rep.after.loudnessLufs = bufferLoudness(buf, 0.0f);
    rep.after.samplePeakDb = samplePeakDb(buf);
    rep.after.truePeakDb = truePeakDb(buf);
    rep.after.peakToLoudnessDb = rep.after.truePeakDb - rep.after.loudnessLufs;
    {
        std::vector<float> afterLevels, beforeLevels, original;
        blockLevelsDb(mono, hop, afterLevels);
        monoMix(audio, original);
        blockLevelsDb(original, hop, beforeLevels);
        for (auto [levels, m] : {std::pair{&afterLevels, &rep.after}, std::pair{&beforeLevels, &rep.before}}) {
            markedMedianDb(*levels, voiced, m->voiceLevelDb);
            if (markedMedianDb(*levels, noiseBlocks, m->noiseLevelDb))
                m->noiseBelowVoiceDb = m->voiceLevelDb - m->noiseLevelDb;
        }
    }
    rep.loudnessChangeDb = rep.after.loudnessLufs - rep.before.loudnessLufs;

    WaveformView view;
    buildWaveformView(audio, buf, rep.loudnessChangeDb, ResultSnapshot::kColumns, hop, rideView, vocal, breath, view);

    out.report = rep;
    out.audio = std::move(buf);
    out.columns = ResultSnapshot::kColumns;
    out.originalPeak = std::move(view.originalPeak);
    out.preparedPeak = std::move(view.preparedPeak);
    out.rideDb = std::move(view.rideDb);
    out.frameClass = std::move(view.frameClass);
    progress.report(1.0f);
    return true;
}

} // namespace sk::prep
