/*
 * Constructs, destroys and serves the host-facing side of the engine. The constructor fills
 * defaults, registers the instance in the master registry, wires the two chain builders and
 * prepares the engines, then, for a non-dummy instance, starts the work pool and service thread.
 * The destructor undoes this: it raises the stop flags, joins the listen and service threads,
 * makes a final autosave, releases the chain names and leaves the registry. The other methods
 * answer the host (ports, parameters, audio) and the window (status line, engine and meter
 * snapshots), reading shared state through atomics or the matching mutex.
 */
#include "engine/SkerraPlugin.h"

#include "dsp/TakeAnalyser.h"

#include "engine/records/ChainNameState.h"
#include "engine/records/ChainSource.h"
#include "engine/store/ChainStore.h"
#include "dsp/DenormalGuard.h"
#include "engine/io/AudioFile.h"
#include "engine/records/FloatArray.h"
#include "master/MixReport.h"
#include "master/Registry.h"
#include "master/TargetPreset.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

START_NAMESPACE_DISTRHO

namespace {

// The flag word sits between meter words 14 and 16.
constexpr std::size_t kMeterFlagWord = 15;

} // namespace

SkerraPlugin::SkerraPlugin()
    : Plugin(sk::kParameterCount, 0, kStateCount)
{
    // A dummy instance starts no pool or service thread and skips the final autosave.
    dummy_ = isDummyInstance();

    reference[49] = 4.5f;
    reference[50] = 13.0f;
    reference[51] = 150.0f;
    reference[52] = 9.0f;
    writeDefaultVoiceModel(voiceModel);
    previousModel = voiceModel;
    activeIds[0].store(-1);
    for (std::size_t i = 1; i < activeIds.size(); ++i)
        activeIds[i].store(0);

    // Registered before anything that can throw starts; the catch below and the destructor both
    // remove it again.
    sk::master::Registry::instance().add(link.registryEntry);

    // Relaxed stores suffice: no other thread is running yet.
    for (uint32_t i = 0; i < sk::kParameterCount; ++i)
        paramValues[i].store(sk::parameterDefault(i), std::memory_order_relaxed);
    for (auto& word : meterWords)
        word.store(0, std::memory_order_relaxed);
    for (auto& value : editorValues)
        value.store(0.0f, std::memory_order_relaxed);

    // The two builders differ only in the last flag: setBuilder's build also stops on stopBuild,
    // intentBuilder's only when the engine is going away.
    intentBuilder = [this](sk::ChainSettings& out, const sk::TakeAnalysis& take, const std::vector<float>& samples,
                           double rate, float tempoBpm, int style, const sk::ReferenceProfile* profile, int passLimit,
                           const sk::ChainIntent& intent) {
        return runChainBuilder(out, take, samples, rate, tempoBpm, style, profile, passLimit, intent, false);
    };
    setBuilder = [this](sk::ChainSettings& out, const sk::TakeAnalysis& take, const std::vector<float>& samples,
                        double rate, float tempoBpm, int style, const sk::ReferenceProfile* profile, int passLimit,
                        const sk::ChainIntent& intent) {
        return runChainBuilder(out, take, samples, rate, tempoBpm, style, profile, passLimit, intent, true);
    };

    prepareEngines(getSampleRate());

    if (!dummy_) {
        try {
            // The pool is made before the service thread that uses it for song calibration.
            songPool = std::make_unique<sk::WorkPool>(sk::WorkPool::defaultThreads());
            serviceThread = std::thread(&SkerraPlugin::serviceLoop, this);
        } catch (...) {
            // The destructor will not run: take the entry back out of the registry.
            sk::master::Registry::instance().remove(link.registryEntry.get());
            throw;
        }
    }
}

SkerraPlugin::~SkerraPlugin()
{
    // The stop flags go up before the joins so the service loop, the file read and the take
    // capture see them and return.
    stopping.store(1);
    stopBuild.store(1);
    takeCapture.cancel.store(1);
    try {
        if (listenThread.joinable())
            listenThread.join();
        if (serviceThread.joinable())
            serviceThread.join();
    } catch (...) {
    }
    // The final autosave comes after the service thread ended, since the autosave's remembered
    // state belongs to that thread; each step has its own try, so one failure does not skip the
    // registry removal.
    try {
        if (!dummy_)
            autosaveChain(true);
    } catch (...) {
    }
    try {
        sk::ChainStore::releaseNames(this);
    } catch (...) {
    }
    sk::master::Registry::instance().remove(link.registryEntry.get());
}

const char* SkerraPlugin::getDescription() const
{
    return "Listens to a vocal for 30 seconds, then builds and runs a full professional vocal chain. "
           "DAZA turns a raw vocal file into a clean, even, mix-ready one. SUITE adds gate, compressor, "
           "tone, space, limiter and tempo-synced vocal effects. MASTER listens to the whole song on the "
           "master bus and masters it, with a mix report.";
}

void SkerraPlugin::setStatus(const char* text)
{
    // A null text becomes an empty line.
    std::string now = text != nullptr ? text : "";
    {
        sk::MutexLock lock(statusMutex);
        statusText = now;
    }
    // The callback runs after the mutex is released.
    if (statusSet)
        statusSet(now);
}

std::string SkerraPlugin::status() const
{
    sk::MutexLock lock(statusMutex);
    return statusText;
}

std::int32_t SkerraPlugin::learnedMask() const
{
    sk::MutexLock lock(settingsMutex);
    std::int32_t mask = 0;
    // Bit i is set for each valid learned set: sets 0 and 3 valid give a mask of 9.
    for (std::size_t i = 0; i < learnedSets.size(); ++i)
        if (learnedSets[i].isValid())
            mask |= 1 << i;
    return mask;
}

void SkerraPlugin::initAudioPort(bool input, uint32_t index, AudioPort& port)
{
    if (input) {
        static constexpr const char* names[] = {"Input Left", "Input Right", "Reference Sidechain",
                                                "Reference Sidechain Right"};
        static constexpr const char* symbols[] = {"in_left", "in_right", "sc_left", "sc_right"};
        // Indices 2 and 3 are the sidechain pair; an input index of 4 or more leaves the port
        // untouched.
        if (index < 4) {
            port.hints = index >= 2 ? kAudioPortIsSidechain : 0;
            port.name = names[index];
            port.symbol = symbols[index];
        }
        return;
    }
    port.hints = 0;
    port.name = index == 0 ? "Output Left" : "Output Right";
    port.symbol = index == 0 ? "out_left" : "out_right";
}

void SkerraPlugin::initParameter(uint32_t index, Parameter& parameter)
{
    sk::describeParameter(index, parameter);
}

float SkerraPlugin::getParameterValue(uint32_t index) const
{
    if (index >= sk::kParameterCount)
        return 0.0f;
    return paramValues[index].load();
}

void SkerraPlugin::setParameterValue(uint32_t index, float value)
{
    if (index >= sk::kParameterCount)
        return;
    const float clamped = sk::clampParameterValue(index, value);
    // exchange returns the old value atomically, so only a real change moves the counter that
    // drives the autosave and the SUITE hand-over.
    const float old = paramValues[index].exchange(clamped);
    if (!(old == clamped))
        paramChangeCounter.fetch_add(1);
}

void SkerraPlugin::run(const float**, float** outputs, uint32_t frames)
{
    // The standalone host leaves the floating-point mode as it found it; decaying fades
    // must not fall into denormals here.
    const sk::DenormalGuard guard;
    // Both outputs are cleared first, so the result is silence plus whatever the prep preview
    // renders.
    std::fill(outputs[0], outputs[0] + frames, 0.0f);
    std::fill(outputs[1], outputs[1] + frames, 0.0f);
    prepJob.renderPreview(outputs[0], outputs[1], frames, getSampleRate());
}

void SkerraPlugin::getEngineSnapshot(sk::EngineSnapshot& out) const
{
    out.activity = activity.load();
    // The reference capture is shown only while it is capturing; otherwise the take capture.
    const sk::CaptureJob& shown =
        referenceCapture.state.load() == sk::CaptureJob::Capturing ? referenceCapture : takeCapture;
    out.captureSeconds = shown.voicedSeconds.load();
    out.captureTarget = shown.targetSeconds.load();
    out.tempo = tempo;
    const double inputRate = captureInputRate.load();
    // Latency in samples becomes milliseconds at the input rate, floored at 1 Hz against division
    // by zero: 480 samples at 48000 Hz give 10 ms.
    out.latencyMs = static_cast<float>(latency.load() * 1000.0 / std::max(inputRate, 1.0));
    out.captureInputRate = inputRate;
    out.takeAnalysed = takeAnalysed.load();
    for (std::size_t i = 0; i < out.activeIds.size(); ++i)
        out.activeIds[i] = activeIds[i].load();
    {
        sk::MutexLock lock(settingsMutex);
        std::int32_t mask = 0;
        for (std::size_t i = 0; i < learnedSets.size(); ++i)
            if (learnedSets[i].isValid())
                mask |= 1 << i;
        out.learnedMask = mask;
        out.previousSetsValid = previousSetsValid;
        out.previousSetsInUse = previousSetsValid != 0 ? previousSetsInUse : 0;
        out.referenceValid = reference[0] > 0.5f ? 1 : 0;
        out.activeSettings = activeSettings;
        out.voiceModel = voiceModel;
        out.reference = reference;
    }
    {
        sk::MutexLock lock(statusMutex);
        // The status is cut to fit the fixed buffer and always terminated.
        const std::size_t n = std::min(statusText.size(), sizeof(out.status) - 1);
        std::memcpy(out.status, statusText.data(), n);
        out.status[n] = '\0';
    }
    out.buildStepsDone = buildDone.load();
    out.buildStepsTotal = buildTotal.load();
}

void SkerraPlugin::takeMeterSnapshot(sk::MeterSnapshot& out)
{
    auto take = [this](std::size_t word) {
        // Word 2 is read and kept; each other word is read and cleared, so its value since the
        // last snapshot is reported once.
        return word == 2 ? meterWords[word].load() : meterWords[word].exchange(0);
    };
    // Output words 0-8 come from words 0-8, 9-16 from 16-23, 17-19 from 9-11 and 20-22 from 12-14;
    // the flag word is only read, never cleared.
    for (std::size_t i = 0; i <= 8; ++i)
        out.words[i] = take(i);
    for (std::size_t i = 0; i < 8; ++i)
        out.words[9 + i] = take(16 + i);
    for (std::size_t i = 0; i < 3; ++i) {
        out.words[17 + i] = take(9 + i);
        out.words[20 + i] = take(12 + i);
    }
    const std::uint32_t flags = meterWords[kMeterFlagWord].load();
    out.flags[0] = (flags & 1u) != 0 ? 1 : 0;
    out.flags[1] = (flags & 2u) != 0 ? 1 : 0;
}

Plugin* createPlugin() { return new SkerraPlugin(); }

END_NAMESPACE_DISTRHO
