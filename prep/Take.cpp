#include "prep/Take.h"

#include "dsp/DenormalGuard.h"
#include "prep/BufferMeasures.h"
#include "prep/FloorEstimate.h"
#include "prep/HumSearch.h"
#include "prep/ResultSnapshot.h"
#include "prep/TakeAnalysisSteps.h"

#include <algorithm>
#include <cmath>

namespace sk::prep {

namespace {

void scale(std::vector<float>& x, float gain) noexcept
{
    for (auto& v : x)
        v *= gain;
}

std::vector<float> columnPeaks(const AudioBuffer& a, int columns, float gain)
{
    std::vector<float> peaks(static_cast<size_t>(columns), 0.0f);
    const size_t frames = a.channels > 0 ? a.planes[0].size() : 0;
    if (frames == 0)
        return peaks;
    for (int c = 0; c < a.channels; ++c) {
        const auto& plane = a.planes[static_cast<size_t>(c)];
        for (size_t i = 0; i < frames; ++i) {
            const size_t col = std::min(static_cast<size_t>(columns) - 1, i * static_cast<size_t>(columns) / frames);
            peaks[col] = std::max(peaks[col], std::fabs(plane[i]) * gain);
        }
    }
    return peaks;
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

bool Take::process(const PageSettings& settings, PassResult& out, const Progress& progress)
{
    if (!analysed)
        return false;
    if (!progress.report(0.0f))
        return false;
    out.report = report;
    out.report.targetLufs = settings.targetLufs;
    out.report.after = out.report.before;
    out.audio = audio;
    if (!progress.report(0.6f))
        return false;
    const int columns = ResultSnapshot::kColumns;
    out.columns = columns;
    out.originalPeak = columnPeaks(audio, columns, 1.0f);
    out.preparedPeak = columnPeaks(out.audio, columns, 1.0f);
    out.rideDb.assign(static_cast<size_t>(columns), 0.0f);
    out.frameClass.assign(static_cast<size_t>(columns), 0);
    progress.report(1.0f);
    return true;
}

} // namespace sk::prep
