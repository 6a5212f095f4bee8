#include "prep/Take.h"

#include "prep/ResultSnapshot.h"

#include <algorithm>
#include <cmath>

namespace sk::prep {

namespace {

float samplePeakDb(const AudioBuffer& a)
{
    float peak = 0.0f;
    for (int c = 0; c < a.channels; ++c)
        for (float v : a.planes[static_cast<size_t>(c)])
            peak = std::max(peak, std::fabs(v));
    return static_cast<float>(20.0 * std::log10(std::max(static_cast<double>(peak), 1e-15)));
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
    analysed = false;
    workAmount = -1.0f;
    report = Report{};
    const double rate = input.sampleRate;
    if (!(rate >= 8000.0 && rate <= 384000.0) || (input.channels != 1 && input.channels != 2)
        || (input.channels == 2 && input.planes[0].size() != input.planes[1].size())) {
        error = "This audio format cannot be prepared.";
        return false;
    }
    if (input.planes[0].size() < static_cast<size_t>(0.5 * rate)) {
        error = "The recording is too short (under half a second).";
        return false;
    }
    if (!progress.report(0.05f))
        return false;
    report.sampleRate = rate;
    report.fileChannels = input.channels;
    report.channels = input.channels;
    report.durationSeconds = static_cast<float>(static_cast<double>(input.planes[0].size()) / rate);
    report.before.samplePeakDb = samplePeakDb(input);
    audio.clear();
    audio = std::move(input);
    input.clear();
    if (!progress.report(1.0f))
        return false;
    analysed = true;
    return true;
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
