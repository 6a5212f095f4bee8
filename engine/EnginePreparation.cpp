// Engine preparation: the engines made ready for a rate, the latency they add, and
// activation.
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

// Written as !(a == b) so that a NaN on either side always counts as different.
bool differs(double a, double b) { return !(a == b); }

// The index of a parameter by its symbol; the table is fixed, so each is looked up once.
std::uint32_t parameterIndexOf(const char* symbol)
{
    char buffer[64];
    for (std::uint32_t i = 0; i < sk::kParameterCount; ++i) {
        sk::parameterSymbol(i, buffer, sizeof(buffer));
        if (std::strcmp(buffer, symbol) == 0)
            return i;
    }
    // One past the last index when no symbol matches.
    return sk::kParameterCount;
}

// The switches preparation and activation read, found once by their symbols (after
// every table exists, so not during static initialisation).
struct SwitchIndices {
    std::uint32_t suiteOn = parameterIndexOf("suite_on");
    std::uint32_t satOn = parameterIndexOf("sat_on");
    std::uint32_t tuneOn = parameterIndexOf("tune_on");
    std::uint32_t tracking = parameterIndexOf("tracking");
    std::uint32_t masterOn = parameterIndexOf("master_on");
    std::uint32_t specOn = parameterIndexOf("spec_on");
    std::uint32_t specRes = parameterIndexOf("spec_res");
    std::uint32_t specNoise = parameterIndexOf("spec_noise");
    std::uint32_t specRoom = parameterIndexOf("spec_room");
    std::uint32_t specBreath = parameterIndexOf("spec_breath");
};

const SwitchIndices& switches()
{
    // Built once on the first call; C++ runs this initialisation only once, even when first calls
    // happen at the same time.
    static const SwitchIndices indices;
    return indices;
}

} // namespace

void SkerraPlugin::reportLatency(std::int32_t value)
{
    latency.store(value);
    // The stored copy lets activate compare the full latency with what the host was last told.
    setLatency(static_cast<uint32_t>(value));
}

void SkerraPlugin::growScratch()
{
    // Reallocates only buffers shorter than the host block, and then to at least 4096 samples.
    // With a 512-frame block, 4096-sample buffers are kept; with an 8192-frame block, they become
    // 8192.
    const std::size_t need = std::max<std::size_t>(4096, getBufferSize());
    for (std::vector<float>& buffer : scratch)
        if (buffer.size() < getBufferSize())
            buffer.assign(need, 0.0f);
}

std::int32_t SkerraPlugin::fullLatency() const
{
    // Starts from the chain's own delays and adds the suite and master terms for the switches now
    // on. Tuning without tracking adds 40 ms of samples: 1920 at 48000.
    std::int32_t total = chain.baseLatency + chain.spectralLatency + chain.declipLatency;
    if (paramValues[switches().suiteOn].load() > 0.5f) {
        if (paramValues[switches().satOn].load() > 0.5f)
            total += 39;
        if (paramValues[switches().tuneOn].load() > 0.5f && paramValues[switches().tracking].load() <= 0.5f)
            total += static_cast<std::int32_t>(std::lround(0.04 * preparedRate));
    }
    if (paramValues[switches().masterOn].load() > 0.5f)
        total += masterChain.latency() + 39;
    return total;
}

void SkerraPlugin::prepareEngines(double rate)
{
    // Callers that already hold engineMutex, such as activate, call prepareEnginesLocked directly.
    sk::MutexLock lock(engineMutex);
    prepareEnginesLocked(rate);
}

void SkerraPlugin::prepareEnginesLocked(double rate)
{
    // A zero, negative or NaN rate falls back to 48000.
    if (!(rate > 0.0))
        rate = 48000.0;

    // Captures made at the old rate cannot go on at the new one.
    if (preparedRate > 0.0 && differs(preparedRate, rate)) {
        bool stopped = false;
        for (sk::CaptureJob* capture : {&takeCapture, &referenceCapture}) {
            if (capture->state.load() == sk::CaptureJob::Capturing) {
                capture->cancel.store(1);
                stopped = true;
            }
        }
        if (stopped) {
            resetActivity();
            setStatus("The sample rate changed while ORVA was listening: start the listen again.");
        }
        if (keyCapture.state.load() == sk::CaptureJob::Capturing) {
            keyCapture.cancel.store(1);
            bool valid = false;
            {
                sk::MutexLock keyLock(keyMutex);
                valid = keyResultValid != 0;
            }
            // The key capture is cancelled, and the key result state shows 3 only if an earlier
            // valid key result still stands, otherwise 0.
            keyResultState.store(valid ? 3 : 0);
        }
    }

    // Tracking is read before the preparation: the rider's look-ahead, and with it
    // the chain's latency and the rack's view of it, follow the switch.
    chain.tracking = paramValues[switches().tracking].load() > 0.5f;
    chain.prepare(rate);

    chain.spectral.on = paramValues[switches().specOn].load() > 0.5f ? 1 : 0;
    // Parameter values are scaled by 0.01 before they reach the spectral stage: 50 becomes 0.5.
    chain.spectral.amounts = {paramValues[switches().specRes].load() * 0.01f, paramValues[switches().specNoise].load() * 0.01f,
                              paramValues[switches().specRoom].load() * 0.01f, paramValues[switches().specBreath].load() * 0.01f};
    chain.spectral.applySettings();
    chain.updateEngagement();

    // After the engagement step: the rack's look-aheads cover the chain's delay as it
    // now stands.
    rack.prepare(rate, chain.preLimiterLatency, chain.limiterLookahead);
    // The chain points at the rack only after the rack has been prepared for this rate.
    chain.insert = &rack;

    preparedRate = rate;
    captureInputRate.store(rate);

    {
        sk::MutexLock settingsLock(settingsMutex);
        // The active settings are applied again after preparation so the chain does not run on
        // prepare's values.
        if (activeSettings.isValid())
            chain.setSettings(activeSettings.data(), 1);
    }

    // When prepare returns true, the status asks for a new listen, and the master result state
    // shows 3 only if an earlier analysis is still valid.
    if (songAnalyzer.prepare(rate)) {
        bool valid = false;
        {
            sk::MutexLock masterLock(masterMutex);
            valid = songAnalysis.isValid();
        }
        masterResultState.store(valid ? 3 : 0);
        setStatus("The sample rate changed while ORVA listened to the song: press LISTEN TO THE SONG again.");
    }
    masterChain.prepare(rate);

    const std::size_t hostBlock = std::max<std::size_t>(4096, getBufferSize());
    // Each delay line holds the master delay plus one host block plus one sample.
    for (std::vector<float>& line : masterDelay)
        line.assign(static_cast<std::size_t>(masterChain.latency() + 39) + hostBlock + 1, 0.0f);
    masterDelayPos = 0;
    masterDelayGain = 1.0f;
    // Compare buffers take a base size for each rate band, plus the chain's delay, plus 40 ms. At
    // 48000 with no chain delay that is 2343 + 1920 = 4263.
    const std::size_t base = rate <= 50000.0 ? 2343 : (rate <= 100000.0 ? 4391 : 8487);
    const std::size_t compareSize = base +
                                    static_cast<std::size_t>(chain.baseLatency + chain.spectralLatency + chain.declipLatency) +
                                    static_cast<std::size_t>(std::lround(0.04 * rate));
    for (std::vector<float>& buffer : compareBuffers)
        buffer.assign(compareSize, 0.0f);
    comparePos = 0;
    compareCounter = 0;
    growScratch();

    // The decimation that brings the rate to 16 kHz or below for the shared feed.
    int steps = 0;
    double feedRate = rate;
    // 48000 halves twice to 12000, 44100 halves twice to 11025, and 192000 halves four times to
    // 12000. With at most four steps, rates above 256 kHz leave a feed rate above 16 kHz.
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
        // Other instances' links read these without the registry's lock.
        std::atomic_ref<std::int64_t>(entry.writeCounter).store(0);
        std::atomic_ref<std::int64_t>(entry.startMarker).store(-1);
    });
    {
        std::lock_guard<std::mutex> linkLock(link.mutex);
        link.rate = rate;
        // The block is 0.1 s long but never shorter than 16 samples: 4800 at 48000.
        link.blockLength = std::max(16, static_cast<int>(std::lround(0.1 * rate)));
        for (auto& meter : link.weighting)
            sk::LoudnessMeter::designKWeighting(rate, meter[0], meter[1]);
        link.levelsDb.fill(-70.0f);
    }

    // Only the chain's delays are reported here; activate adds the suite and master terms through
    // fullLatency.
    reportLatency(chain.baseLatency + chain.spectralLatency + chain.declipLatency);
}

void SkerraPlugin::activate()
{
    sk::MutexLock lock(engineMutex);
    activated.store(1);
    const double rate = getSampleRate();
    // A rate that differs from the prepared one means a full preparation; otherwise only the chain
    // is reset and the master run flags are cleared.
    if (differs(rate, preparedRate)) {
        prepareEnginesLocked(rate);
    } else {
        chain.reset();
        for (auto& flag : masterRunFlags)
            flag.store(0);
    }
    growScratch();
    const std::int32_t total = fullLatency();
    // The host is told again only when the total has changed.
    if (total != latency.load())
        reportLatency(total);
}

void SkerraPlugin::sampleRateChanged(double newSampleRate) { prepareEngines(newSampleRate); }

END_NAMESPACE_DISTRHO
