// The VUDOVI & VUV jobs of the service thread: the take analysis (which may keep a
// capture listening), the reference analysis and the build of the learned sets. They
// run without the engine lock; the analysed take, the settings and the status each
// take their own lock, one at a time.
#include "engine/SkerraPlugin.h"

#include "builder/BuildList.h"
#include "builder/ChainBuilder.h"
#include "builder/LevelWindow.h"
#include "builder/MeasureReferenceProfile.h"
#include "dsp/DenormalGuard.h"
#include "dsp/TakeAnalyser.h"

#include <algorithm>
#include <cstdio>
#include <utility>

START_NAMESPACE_DISTRHO

namespace {

// A capture that heard its target but held little voice keeps listening when its buffer
// has this much room left.
constexpr double kExtensionRoomSeconds = 10.0;
// A capture that reached its target but yielded less analysed voice than this many seconds is
// extended rather than analysed as final.
constexpr float kExtensionVoiceSeconds = 12.0f;
// The extended target is the voiced seconds heard so far plus this; e.g. 20 s heard gives a new
// target of 50 s.
constexpr float kExtensionSeconds = 30.0f;

// Copies only the samples written so far, with writePos clamped to [0, buffer size] so the copy
// never reaches outside the buffer.
std::vector<float> copyCapture(const sk::CaptureJob& capture)
{
    const std::int64_t count =
        std::clamp<std::int64_t>(capture.writePos.load(), 0, static_cast<std::int64_t>(capture.samples.size()));
    return std::vector<float>(capture.samples.begin(), capture.samples.begin() + count);
}

} // namespace

// The stop check always honours plugin shutdown, and honours stopBuild only when stopOnRequest is
// set; success means the builder returned a non-null result.
bool SkerraPlugin::runChainBuilder(sk::ChainSettings& out, const sk::TakeAnalysis& take,
                                   const std::vector<float>& samples, double rate, float tempoBpm, int style,
                                   const sk::ReferenceProfile* reference, int passLimit,
                                   const sk::ChainIntent& intent, bool stopOnRequest)
{
    const sk::ChainBuilder::StopCheck stop = [this, stopOnRequest] {
        return stopping.load() != 0 || (stopOnRequest && stopBuild.load() != 0);
    };
    return sk::ChainBuilder::buildWithToneLoop(out, take, samples.data(), samples.size(), rate, tempoBpm, style,
                                               reference, passLimit, &intent, &stop) != nullptr;
}

void SkerraPlugin::recoverFromFailedJob(sk::CaptureJob& capture)
{
    // Whatever was stored before the failure stays; the capture must not stay claimed,
    // or every later listen would be refused.
    int claimed = sk::CaptureJob::Claimed;
    // The compare-exchange resets only a Claimed capture, so a capture in any other state is left
    // as it is.
    capture.state.compare_exchange_strong(claimed, sk::CaptureJob::Idle);
    resetActivity();
    setStatus("");
}

// Any exception from the analysis stops here: the capture is released and the activity and status
// are cleared.
void SkerraPlugin::analyseTakeJob()
{
    try {
        analyseTake();
    } catch (...) {
        recoverFromFailedJob(takeCapture);
    }
}

void SkerraPlugin::analyseReferenceJob()
{
    try {
        analyseReference();
    } catch (...) {
        recoverFromFailedJob(referenceCapture);
    }
}

// Copies and analyses the capture, then either extends the listen and returns, or releases the
// capture, stores the take and its voice model, invalidates every learned set and starts the
// build.
void SkerraPlugin::analyseTake()
{
    const sk::DenormalGuard guard;
    activity.store(2);
    setStatus("Analyzing the take...");
    std::vector<float> samples = copyCapture(takeCapture);
    const double rate = takeCapture.captureRate;
    sk::TakeAnalysis analysis = sk::analyseTake(samples.data(), samples.size(), rate, nullptr);

    // The free samples left in the capture buffer; at 48000 Hz the extension needs at least 480000
    // of them.
    const double room =
        static_cast<double>(static_cast<std::int64_t>(takeCapture.samples.size()) - takeCapture.writePos.load());
    // The capture is extended only if it ended by reaching its target, is still Claimed and has
    // room. The new target, cleared silence run, early-finish flag and reason, and the Capturing
    // state let it keep appending samples.
    if (takeCapture.finishReason == sk::CaptureJob::TargetReached && analysis.voiceSeconds < kExtensionVoiceSeconds &&
        takeCapture.state.load() == sk::CaptureJob::Claimed && room >= kExtensionRoomSeconds * rate) {
        const float heard = takeCapture.voicedSeconds.load();
        takeCapture.targetSeconds.store(heard + kExtensionSeconds);
        takeCapture.silenceRun = 0;
        takeCapture.finishEarly.store(0);
        takeCapture.finishReason = 0;
        takeCapture.state.store(sk::CaptureJob::Capturing);
        activity.store(1);
        char text[200];
        std::snprintf(text, sizeof text,
                      "Heard %.0f s, but only %.0f s of it sounded like a voice. Still listening - keep the vocal "
                      "playing.",
                      static_cast<double>(heard), static_cast<double>(analysis.voiceSeconds));
        setStatus(text);
        return;
    }

    // The capture is released before the validity check, so a rejected take frees it too.
    takeCapture.state.store(sk::CaptureJob::Idle);
    if (!analysis.valid) {
        resetActivity();
        setStatus("Not enough singing or rapping was detected. Play a section where the vocal is clearly present, "
                  "then try again.");
        return;
    }

    // The model and level window are computed before the lock, so lastTakeMutex is held only for
    // the stores.
    const sk::VoiceModel model = sk::buildVoiceModel(analysis);
    const sk::LevelWindow window =
        sk::chooseLevelWindow(analysis, static_cast<std::int64_t>(samples.size()), rate);
    {
        sk::MutexLock lock(lastTakeMutex);
        levelWindow = {window.start, window.length};
        // samples and analysis are moved out here and are not used again in this method.
        lastTakeSamples = std::move(samples);
        lastTake = std::move(analysis);
        lastTakeRate = rate;
        lastTakeTempo = tempo;
        baseLoudnessKey = -1;
    }
    // Raised only after the take is stored; analyseReference reads it to decide whether a
    // reference build can start at once.
    takeAnalysed.store(1);
    {
        sk::MutexLock lock(levelsMutex);
        presetLevels.clear();
    }
    {
        sk::MutexLock lock(settingsMutex);
        // Every learned set was built from the previous take, so all are marked invalid before the
        // new build replaces them.
        for (sk::ChainSettings& set : learnedSets)
            set[sk::ChainSettings::kValid] = 0.0f;
        voiceModel = model.values;
    }
    // Clearing an earlier stop request first keeps it from ending this build before its first
    // pair.
    stopBuild.store(0);
    buildVocalChain(0);
}

void SkerraPlugin::analyseReference()
{
    const sk::DenormalGuard guard;
    activity.store(6);
    setStatus("Analyzing the reference...");
    const std::vector<float> samples = copyCapture(referenceCapture);
    const double rate = referenceCapture.captureRate;
    // Unlike the take, the reference capture is released before analysis, since it is never
    // extended.
    referenceCapture.state.store(sk::CaptureJob::Idle);
    const sk::TakeAnalysis analysis = sk::analyseTake(samples.data(), samples.size(), rate, nullptr);
    if (!analysis.valid) {
        resetActivity();
        setStatus("No clear vocal in the reference. Use an isolated, professionally mixed vocal (acapella).");
        return;
    }

    const sk::ReferenceProfile profile = sk::measureReferenceProfile(analysis, samples.data(), samples.size(), rate);
    {
        sk::MutexLock lock(settingsMutex);
        reference = profile.values;
        // Only the odd slots are invalidated: a set's slot is style * 2 + reference, so the odd
        // ones are the sets built against the old reference.
        for (std::size_t i = 1; i < kLearnedSets; i += 2)
            learnedSets[i][sk::ChainSettings::kValid] = 0.0f;
    }
    settingsGeneration.fetch_add(1);
    // With a take already analysed, the reference sets are rebuilt at once; otherwise the user is
    // asked to analyse the vocal first.
    if (takeAnalysed.load() == 1) {
        stopBuild.store(0);
        buildVocalChain(1);
        return;
    }
    resetActivity();
    setStatus("Reference captured. Press VUDOVI & VUV on your vocal to build a chain that matches it.");
}

void SkerraPlugin::buildVocalChain(int referenceJob)
{
    sk::ReferenceProfile profile;
    {
        sk::MutexLock lock(settingsMutex);
        profile.values = reference;
    }
    const sk::RefitInputs in = sk::readRefitInputs(paramValues.data());
    const std::vector<sk::BuildPair> pairs =
        sk::buildListFor(in.style, in.target != 0, referenceJob != 0, profile.isValid());

    buildTotal.store(static_cast<std::int32_t>(pairs.size()));
    buildDone.store(0);
    activity.store(3);
    setStatus("Building the vocal chain...");

    // Checked before each pair, so a stop ends the build between pairs and never inside the stored
    // results.
    const auto stopped = [this] { return stopBuild.load() != 0 || stopping.load() != 0; };
    for (std::size_t i = 0; i < pairs.size() && !stopped(); ++i) {
        const sk::BuildPair pair = pairs[i];
        // The chain on screen gets the default passes; the others fewer, to be ready sooner.
        const int passLimit = i == 0 ? 0 : 2;
        sk::ChainSettings built;
        bool done = false;
        {
            // lastTakeMutex is held across each pair's whole build, so a new take cannot be stored
            // in the middle of it.
            sk::MutexLock lock(lastTakeMutex);
            // A missing setBuilder counts as a pair not done.
            done = setBuilder && setBuilder(built, lastTake, lastTakeSamples, lastTakeRate, lastTakeTempo, pair.style,
                                            pair.reference != 0 ? &profile : nullptr, passLimit, sk::ChainIntent{});
        }
        if (!done)
            continue; // a stopped pair is dropped; the loop's condition ends the build
        {
            sk::MutexLock lock(settingsMutex);
            // For example, style 2 built against the reference lands in slot 5.
            learnedSets[static_cast<std::size_t>(pair.style * 2 + pair.reference)] = built;
        }
        settingsGeneration.fetch_add(1);
        buildDone.fetch_add(1);
        refitChain();
    }

    // A build stopped before its first pair leaves no set of this take: the idle rule
    // says whether anything is ready.
    bool anyValid = false;
    {
        sk::MutexLock lock(settingsMutex);
        anyValid = std::any_of(learnedSets.begin(), learnedSets.end(),
                               [](const sk::ChainSettings& set) { return set.isValid(); });
    }
    int building = 3;
    // The compare-exchange changes activity only if it still reads 3, so a state set meanwhile by
    // another job is left, along with its status.
    if (activity.compare_exchange_strong(building, anyValid ? 4 : 0))
        setStatus("");
    // refitChain runs after each stored set and once more here, after the final activity update.
    refitChain();
}

END_NAMESPACE_DISTRHO
