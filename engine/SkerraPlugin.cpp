#include "engine/SkerraPlugin.h"

#include "master/Registry.h"

#include <chrono>
#include <cmath>

START_NAMESPACE_DISTRHO

namespace {

constexpr const char* kStateKeys[SkerraPlugin::kStateCount] = {
    "sets", "reference", "model", "levels", "prep", "suite", "master", "chain",
};

constexpr const char* kStateLabels[SkerraPlugin::kStateCount] = {
    "Learned vocal chain",
    "Captured reference",
    "Learned voice model",
    "Matched preset levels",
    "Daza page settings",
    "Suite: learned levels and editor",
    "Master: what was heard and the chain built on it",
    "Chains: the name this instance's chain is saved under",
};

// The framework's hint for state that only the engine side uses.
constexpr uint32_t kStateHintEngineOnly = 16;

bool differs(double a, double b) { return !(a == b); }

} // namespace

SkerraPlugin::SkerraPlugin()
    : Plugin(sk::kParameterCount, 0, kStateCount)
{
    dummy_ = isDummyInstance();

    reference[49] = 4.5f;
    reference[50] = 13.0f;
    reference[51] = 150.0f;
    reference[52] = 9.0f;
    voiceModel[1] = 150.0f;
    voiceModel[2] = 100.0f;
    voiceModel[3] = 110.0f;
    voiceModel[4] = 220.0f;
    voiceModel[5] = 6500.0f;
    voiceModel[6] = 12000.0f;
    previousModel = voiceModel;
    activeIds[0].store(-1);
    for (std::size_t i = 1; i < activeIds.size(); ++i)
        activeIds[i].store(0);

    sk::master::Registry::instance().add(link.registryEntry);

    for (uint32_t i = 0; i < sk::kParameterCount; ++i)
        paramValues[i].store(sk::parameterDefault(i), std::memory_order_relaxed);
    for (auto& word : meterWords)
        word.store(0, std::memory_order_relaxed);
    for (auto& value : editorValues)
        value.store(0.0f, std::memory_order_relaxed);

    prepareEngines(getSampleRate());

    if (!dummy_) {
        try {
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
    stopping.store(1);
    cancelAnalysis.store(1);
    takeCapture.cancel.store(1);
    try {
        if (listenThread.joinable())
            listenThread.join();
        if (serviceThread.joinable())
            serviceThread.join();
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
    std::lock_guard<std::mutex> lock(statusMutex);
    statusText = text != nullptr ? text : "";
}

std::string SkerraPlugin::status() const
{
    std::lock_guard<std::mutex> lock(statusMutex);
    return statusText;
}

std::int32_t SkerraPlugin::learnedMask() const
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    std::int32_t mask = 0;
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

void SkerraPlugin::initState(uint32_t index, State& state)
{
    if (index >= kStateCount)
        return;
    state.key = kStateKeys[index];
    state.label = kStateLabels[index];
    state.hints = kStateHintEngineOnly;
    state.defaultValue = "";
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
    const float old = paramValues[index].exchange(clamped);
    if (!(old == clamped))
        paramChangeCounter.fetch_add(1);
}

String SkerraPlugin::getState(const char*) const { return String(); }

void SkerraPlugin::setState(const char*, const char*) {}

void SkerraPlugin::reportLatency(std::int32_t value)
{
    latency = value;
    setLatency(static_cast<uint32_t>(value));
}

void SkerraPlugin::prepareEngines(double rate)
{
    if (!(rate > 0.0))
        rate = 48000.0;

    chain.prepare(rate);
    rack.prepare(rate, chain.ownDelay, chain.limiterLookahead);
    chain.insert = &rack;

    preparedRate = rate;
    captureInputRate.store(rate);

    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        if (activeSettings.isValid())
            chain.setSettings(activeSettings.data(), 1);
    }

    songAnalyzer.prepare(rate);
    masterChain.prepare(rate);

    // The decimation that brings the rate to 16 kHz or below for the shared feed.
    int steps = 0;
    double feedRate = rate;
    while (feedRate > 16000.0 && steps < 4) {
        feedRate *= 0.5;
        ++steps;
    }
    sk::master::Registry::instance().withEntries([&](auto&) {
        sk::master::Entry& entry = *link.registryEntry;
        entry.decimationSteps = steps;
        entry.feedRate = feedRate;
        entry.sourceRate = rate;
        entry.levelData.fill(0);
        entry.writeCounter = 0;
        entry.startMarker = -1;
    });
    link.rate = rate;
    link.blockLength = std::max(16, static_cast<int>(std::lround(0.1 * rate)));
    link.levelsDb.fill(-70.0f);

    reportLatency(chain.ownLatency + chain.spectralTerm + chain.deClipTerm);
}

void SkerraPlugin::activate()
{
    activated.store(1);
    const double rate = getSampleRate();
    if (differs(rate, preparedRate))
        prepareEngines(rate);
    else
        chain.reset();
    const std::int32_t total = chain.ownLatency + chain.spectralTerm + chain.deClipTerm;
    if (total != latency)
        reportLatency(total);
}

void SkerraPlugin::sampleRateChanged(double newSampleRate) { prepareEngines(newSampleRate); }

void SkerraPlugin::run(const float**, float** outputs, uint32_t frames)
{
    std::fill(outputs[0], outputs[0] + frames, 0.0f);
    std::fill(outputs[1], outputs[1] + frames, 0.0f);
    prepJob.renderPreview(outputs[0], outputs[1], frames, getSampleRate());
}

void SkerraPlugin::serviceLoop()
{
    while (stopping.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

Plugin* createPlugin() { return new SkerraPlugin(); }

END_NAMESPACE_DISTRHO
