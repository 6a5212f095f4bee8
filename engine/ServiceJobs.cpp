// The jobs of the service thread's passes. The take analysis and the chain build arrive
// with the chain builder; until then a claimed take is kept as the engine's take and the
// capture goes back to idle, and a claimed reference is released. The knob re-fits
// arrive with the chain builder too; until then nothing is re-fitted and the published
// chain stays as it is. The song analysis arrives with mastering; until then the MASTER
// step drops kept song features when asked and releases a finished song listen without
// a result.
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

void SkerraPlugin::refitChain() {}

void SkerraPlugin::refitForIntent() {}

int SkerraPlugin::serviceMaster()
{
    if (clearSongFeatures.exchange(0) != 0)
        songFeaturesKept.store(0);
    int heard = 2;
    if (songAnalyzer.listenState.compare_exchange_strong(heard, 3)) {
        bool valid = false;
        {
            std::lock_guard<std::mutex> lock(masterMutex);
            valid = songAnalysis.isValid();
        }
        songAnalyzer.listenState.store(0);
        masterResultState.store(valid ? 3 : 0);
    }
    return 0;
}

END_NAMESPACE_DISTRHO
