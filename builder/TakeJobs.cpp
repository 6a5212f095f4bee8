// The take and reference jobs of the service thread. The take analysis and the chain
// build arrive with the chain builder; until then a claimed take is kept as the engine's
// take and the capture goes back to idle, and a claimed reference is released.
#include "engine/SkerraPlugin.h"

#include <algorithm>

START_NAMESPACE_DISTRHO

void SkerraPlugin::analyseTakeJob()
{
    activity.store(2);
    setStatus("Analyzing the take...");
    const std::int64_t count =
        std::clamp<std::int64_t>(takeCapture.writePos.load(), 0, static_cast<std::int64_t>(takeCapture.samples.size()));
    std::vector<float> samples(takeCapture.samples.begin(), takeCapture.samples.begin() + count);
    const double rate = takeCapture.captureRate;
    takeCapture.state.store(sk::CaptureJob::Idle);
    {
        std::lock_guard<std::mutex> lock(takeMutex);
        takeSamples = std::move(samples);
        takeRate = rate;
        takeTempo = tempo;
        cachedLevelKey = -1;
    }
    resetActivity();
    setStatus("");
}

void SkerraPlugin::analyseReferenceJob()
{
    activity.store(6);
    setStatus("Analyzing the reference...");
    referenceCapture.state.store(sk::CaptureJob::Idle);
    resetActivity();
    setStatus("");
}

END_NAMESPACE_DISTRHO
