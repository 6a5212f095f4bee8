#include "engine/SkerraPlugin.h"

#include "dsp/TakeAnalyser.h"

#include "engine/ChainNameState.h"
#include "engine/ChainSource.h"
#include "engine/ChainStore.h"
#include "dsp/DenormalGuard.h"
#include "engine/AudioFile.h"
#include "engine/FloatArray.h"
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

std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The index of a parameter by its symbol; the table is fixed, so each is looked up once.
std::uint32_t parameterIndexOf(const char* symbol)
{
    char buffer[64];
    for (std::uint32_t i = 0; i < sk::kParameterCount; ++i) {
        sk::parameterSymbol(i, buffer, sizeof(buffer));
        if (std::strcmp(buffer, symbol) == 0)
            return i;
    }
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
    static const SwitchIndices indices;
    return indices;
}

// File listens feed the capture in blocks of this many frames.
constexpr std::size_t kListenBlock = 1024;
// The flag word sits between meter words 14 and 16.
constexpr std::size_t kMeterFlagWord = 15;

// Versions and capacities of the state texts.
constexpr float kSetsVersion = 2.0f;
constexpr unsigned kSetsCapacity = 2 + SkerraPlugin::kLearnedSets * 1024;
constexpr int kMaxFloatsPerSet = 1024;
constexpr unsigned kLevelsCapacity = 2 + 32 * 7;
constexpr std::size_t kMaxPresetLevels = 32;
constexpr unsigned kSuiteCapacity = 2052;
constexpr unsigned kMasterCapacity = 2056;
constexpr std::size_t kSuiteParameterCount = 368;
constexpr std::uint32_t kFirstSuiteParameter = 62;
constexpr std::size_t kMinSuiteParameters = 327;
constexpr std::uint32_t kMasterTargetChoice = 219;
constexpr std::uint32_t kMasterCustomTarget = 220;

// Flags of this instance's registry entry that a master result sets.
constexpr std::size_t kEntryRideFlag = 0;
constexpr std::size_t kEntrySongValidFlag = 1;
constexpr std::size_t kEntryPreferredFlag = 2;

// A float from outside limited to a range an int32 holds, then truncated, so that no
// conversion is undefined.
std::int32_t truncToInt32(float v) noexcept
{
    if (std::isnan(v))
        return 0;
    const float limited = std::clamp(v, -2147483520.0f, 2147483520.0f);
    return static_cast<std::int32_t>(limited);
}

bool isKey(const char* key, const char* name) { return std::strcmp(key, name) == 0; }

void appendFloats(std::vector<float>& out, const float* values, std::size_t count)
{
    out.insert(out.end(), values, values + count);
}

String toString(const std::string& text) { return String(text.c_str()); }

String floatArrayText(const std::vector<float>& values)
{
    std::string text;
    sk::writeFloatArray(text, values.data(), static_cast<int>(values.size()));
    return toString(text);
}

void storeExchange(float& field, float value) noexcept { std::atomic_ref<float>(field).exchange(value); }

void storeExchange(std::uint8_t& field, std::uint8_t value) noexcept
{
    std::atomic_ref<std::uint8_t>(field).exchange(value);
}

} // namespace

SkerraPlugin::SkerraPlugin()
    : Plugin(sk::kParameterCount, 0, kStateCount)
{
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
    try {
        if (!dummy_)
            sk::ChainStore::autosave(*this, true);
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

String SkerraPlugin::getState(const char* key) const
{
    if (key == nullptr)
        return String();
    std::vector<float> values;

    if (isKey(key, "prep")) {
        const sk::prep::PageSettings page = const_cast<sk::prep::Job&>(prepJob).pageSettings();
        values = {1.0f, page.cleanUp, page.level, page.deEss, page.deMud, page.targetLufs, page.deBreath};
        return floatArrayText(values);
    }
    if (isKey(key, "suite")) {
        values.reserve(2 + sk::suite::LearnedState::kCount + 25 + kSuiteParameterCount + 1);
        values.push_back(1.0f);
        values.push_back(static_cast<float>(sk::suite::LearnedState::kCount));
        {
            std::lock_guard<std::mutex> lock(suiteLearnedMutex);
            const sk::suite::LearnedState& learned = suiteLearnedFromState != 0 ? suiteLearnedLoaded : suiteLearned;
            appendFloats(values, learned.data(), sk::suite::LearnedState::kCount);
        }
        values.push_back(static_cast<float>(editorValues.size()));
        for (const auto& v : editorValues)
            values.push_back(v.load());
        {
            std::lock_guard<std::mutex> lock(suiteMutex);
            values.push_back(static_cast<float>(suiteLevels.size()));
            appendFloats(values, suiteLevels.data(), suiteLevels.size());
        }
        return floatArrayText(values);
    }
    if (isKey(key, "master")) {
        std::lock_guard<std::mutex> lock(masterMutex);
        if (songAnalysis[0] < 0.5f)
            return String();
        values.reserve(407);
        values.push_back(1.0f);
        values.push_back(static_cast<float>(sk::master::SongAnalysis::kCount));
        appendFloats(values, songAnalysis.data(), sk::master::SongAnalysis::kCount);
        values.push_back(static_cast<float>(sk::master::MasterSettings::kCount));
        appendFloats(values, masterSettings.data(), sk::master::MasterSettings::kCount);
        values.push_back(6.0f);
        values.push_back(masterOutcome.vocalsHeard != 0 ? 1.0f : 0.0f);
        values.push_back(static_cast<float>(masterOutcome.vocalCount));
        values.push_back(masterOutcome.loudestVocalLufs);
        values.push_back(masterOutcome.placeMeasured != 0 ? 1.0f : 0.0f);
        values.push_back(masterOutcome.levelDifference);
        values.push_back(masterOutcome.vocalAgainstMix);
        return floatArrayText(values);
    }
    if (isKey(key, "chain")) {
        std::lock_guard<std::mutex> lock(chainNameMutex);
        if (chainName.empty())
            return String();
        return toString(sk::ChainNameState{chainName, chainSource}.write());
    }

    {
        // The records are copied under the lock; the text is written after it.
        std::lock_guard<std::mutex> lock(settingsMutex);
        if (isKey(key, "sets")) {
            values.reserve(2 + kLearnedSets * sk::ChainSettings::kCount);
            values.push_back(kSetsVersion);
            values.push_back(static_cast<float>(sk::ChainSettings::kCount));
            for (const sk::ChainSettings& set : learnedSets)
                appendFloats(values, set.data(), sk::ChainSettings::kCount);
        } else if (isKey(key, "reference")) {
            appendFloats(values, reference.data(), reference.size());
        } else if (isKey(key, "model")) {
            appendFloats(values, voiceModel.data(), voiceModel.size());
        } else if (isKey(key, "levels")) {
            std::lock_guard<std::mutex> levelsLock(levelsMutex);
            values.reserve(2 + 7 * presetLevels.size());
            values.push_back(1.0f);
            values.push_back(static_cast<float>(presetLevels.size()));
            for (const sk::PresetLevel& level : presetLevels) {
                values.push_back(static_cast<float>(level.style));
                values.push_back(static_cast<float>(level.referenceSwitch));
                values.push_back(static_cast<float>(level.vocalPreset));
                values.push_back(static_cast<float>(level.fxPreset));
                values.push_back(static_cast<float>(level.settingsHash >> 16));
                values.push_back(static_cast<float>(level.settingsHash & 0xFFFFu));
                values.push_back(level.gainDb);
            }
        } else {
            return String();
        }
    }
    return floatArrayText(values);
}

void SkerraPlugin::setState(const char* key, const char* value)
{
    if (key == nullptr || value == nullptr)
        return;
    const bool empty = value[0] == '\0';
    const bool chainKey = isKey(key, "chain");
    if (!empty && !chainKey)
        paramChangeCounter.fetch_add(1);

    if (empty) {
        if (chainKey) {
            bool named = false;
            {
                std::lock_guard<std::mutex> lock(chainNameMutex);
                named = !chainName.empty();
                if (named) {
                    chainName.clear();
                    chainSource = sk::kChainSourceNone;
                }
            }
            if (named)
                sk::ChainStore::releaseNames(this);
        } else if (isKey(key, "master")) {
            bool valid = false;
            {
                std::lock_guard<std::mutex> lock(masterMutex);
                valid = songAnalysis.isValid() || masterSettings.isValid();
            }
            if (valid) {
                paramChangeCounter.fetch_add(1);
                resetMasterResult();
            }
        }
        return;
    }

    if (chainKey) {
        sk::ChainNameState parsed;
        if (!sk::ChainNameState::parse(value, parsed))
            return;
        std::lock_guard<std::mutex> lock(chainNameMutex);
        chainName = std::move(parsed.name);
        chainSource = parsed.source;
        return;
    }

    if (isKey(key, "prep")) {
        float v[7] = {0, 0, 0, 0, 0, 0, 0.75f};
        const int c = sk::parseFloatArray(value, v, 7);
        if (c < 6 || !(v[0] == 1.0f))
            return;
        float page[6];
        for (int i = 0; i < 4; ++i)
            page[i] = std::clamp(v[1 + i], 0.0f, 1.5f);
        page[4] = std::clamp(v[5], -30.0f, -10.0f);
        page[5] = c >= 7 ? std::clamp(v[6], 0.0f, 1.5f) : 0.75f;
        prepJob.applyPageSettings(page);
        return;
    }

    if (isKey(key, "suite")) {
        std::vector<float> v(kSuiteCapacity, 0.0f);
        const int c = sk::parseFloatArray(value, v.data(), kSuiteCapacity);
        if (c < 2 || !(v[0] == 1.0f) || !(v[1] >= 0.0f && v[1] <= 900.0f))
            return;
        const int learnedCount = static_cast<int>(v[1]);
        if (c < learnedCount + 2)
            return;

        sk::suite::LearnedState learned;
        std::copy_n(v.begin() + 2, std::min(learnedCount, static_cast<int>(sk::suite::LearnedState::kCount)),
                    learned.values.begin());
        sk::suite::LearnedState::sanitize(learned.data());
        {
            std::lock_guard<std::mutex> lock(suiteLearnedMutex);
            suiteLearnedLoaded = learned;
            suiteLearnedFromState = 1;
        }

        // The editor count sits right after the learned block; beyond the parsed values
        // the buffer holds zeros.
        const float editorCount = v[static_cast<std::size_t>(learnedCount + 2)];
        if (c > learnedCount + 2 && editorCount >= 0.0f && editorCount <= 1000.0f) {
            const int m = std::min(c - learnedCount - 3, static_cast<int>(editorCount));
            const int given = std::min(m, static_cast<int>(editorValues.size()));
            for (int j = 0; j < given; ++j) {
                const float x = v[static_cast<std::size_t>(learnedCount + 3 + j)];
                editorValues[static_cast<std::size_t>(j)].store(x >= -1.0f && x <= 100.0f ? std::round(x) : 0.0f);
            }
        }

        const int position = learnedCount + 3 + static_cast<int>(std::clamp(editorCount, 0.0f, 1000.0f));
        if (position < c) {
            const float parameterCount = v[static_cast<std::size_t>(position)];
            const int k = parameterCount >= 0.0f && parameterCount <= 1000.0f
                              ? std::min(c - position - 1, static_cast<int>(parameterCount))
                              : 0;
            std::vector<float> levels;
            if (k >= static_cast<int>(kMinSuiteParameters) && k <= static_cast<int>(kSuiteParameterCount)) {
                levels.resize(kSuiteParameterCount);
                for (int i = 0; i < static_cast<int>(kSuiteParameterCount); ++i) {
                    const std::uint32_t index = kFirstSuiteParameter + static_cast<std::uint32_t>(i);
                    levels[static_cast<std::size_t>(i)] =
                        i < k ? sk::clampParameterValue(index, v[static_cast<std::size_t>(position + 1 + i)])
                              : sk::parameterDefault(index);
                }
            }
            std::lock_guard<std::mutex> lock(suiteMutex);
            suiteLevels = std::move(levels);
        }
        return;
    }

    if (isKey(key, "sets")) {
        std::vector<float> v(kSetsCapacity, 0.0f);
        const int e = sk::parseFloatArray(value, v.data(), kSetsCapacity);
        if (e < 2)
            return;
        if (!(v[0] == kSetsVersion)) {
            {
                std::lock_guard<std::mutex> lock(settingsMutex);
                for (sk::ChainSettings& set : learnedSets)
                    set[sk::ChainSettings::kValid] = 0.0f;
                settingsGeneration.fetch_add(1);
                std::int32_t ready = 4;
                activity.compare_exchange_strong(ready, 0);
            }
            setStatus("ORVA was updated: press VUDOVI & VUV once to rebuild this vocal's chain.");
            return;
        }
        if (!(v[1] >= 1.0f && v[1] < static_cast<float>(kMaxFloatsPerSet + 1)))
            return;
        const int h = static_cast<int>(v[1]);
        const double rate = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;
        std::array<sk::ChainSettings, kLearnedSets> sets;
        bool anyValid = false;
        for (int k = 0; k < static_cast<int>(kLearnedSets); ++k) {
            sk::ChainSettings& set = sets[static_cast<std::size_t>(k)];
            if (e >= 2 + (k + 1) * h) {
                std::copy_n(v.begin() + 2 + k * h, std::min(h, static_cast<int>(sk::ChainSettings::kCount)),
                            set.values.begin());
                if (h <= static_cast<int>(sk::ChainSettings::kCount) - 1 && set.isValid())
                    set.sanitize(h, rate);
            }
            anyValid = anyValid || set.isValid();
        }
        std::lock_guard<std::mutex> lock(settingsMutex);
        learnedSets = sets;
        settingsGeneration.fetch_add(1);
        if (anyValid) {
            std::int32_t idle = 0;
            activity.compare_exchange_strong(idle, 4);
        }
        return;
    }

    if (isKey(key, "reference") || isKey(key, "model")) {
        const bool isReference = isKey(key, "reference");
        if (isReference) {
            std::array<float, kReferenceFloats> record{};
            record[49] = 4.5f;
            record[50] = 13.0f;
            record[51] = 150.0f;
            record[52] = 9.0f;
            sk::parseFloatArray(value, record.data(), kReferenceFloats);
            std::lock_guard<std::mutex> lock(settingsMutex);
            reference = record;
        } else {
            std::array<float, kVoiceModelFloats> record{};
            writeDefaultVoiceModel(record);
            sk::parseFloatArray(value, record.data(), kVoiceModelFloats);
            std::lock_guard<std::mutex> lock(settingsMutex);
            voiceModel = record;
        }
        settingsGeneration.fetch_add(1);
        return;
    }

    if (isKey(key, "levels")) {
        float v[kLevelsCapacity] = {};
        const int c = sk::parseFloatArray(value, v, kLevelsCapacity);
        if (c < 2 || !(v[0] == 1.0f))
            return;
        const std::size_t announced =
            v[1] > 0.0f ? static_cast<std::size_t>(std::min(v[1], static_cast<float>(kMaxPresetLevels))) : 0;
        std::vector<sk::PresetLevel> levels;
        for (std::size_t r = 0; r < announced && static_cast<int>(9 + 7 * r) <= c; ++r) {
            const float* f = v + 2 + 7 * r;
            sk::PresetLevel level;
            level.style = truncToInt32(f[0]);
            level.referenceSwitch = truncToInt32(f[1]);
            level.vocalPreset = truncToInt32(f[2]);
            level.fxPreset = truncToInt32(f[3]);
            level.settingsHash = (static_cast<std::uint32_t>(truncToInt32(f[4])) << 16) |
                                 (static_cast<std::uint32_t>(truncToInt32(f[5])) & 0xFFFFu);
            level.gainDb = std::clamp(f[6], -24.0f, 24.0f);
            levels.push_back(level);
        }
        {
            std::lock_guard<std::mutex> lock(levelsMutex);
            presetLevels = std::move(levels);
        }
        settingsGeneration.fetch_add(1);
        return;
    }

    if (isKey(key, "master")) {
        std::vector<float> v(kMasterCapacity, 0.0f);
        const int d = sk::parseFloatArray(value, v.data(), kMasterCapacity);
        if (d < 2 || !(v[0] == 1.0f))
            return;
        sk::FloatArrayCursor cursor{1, d, v.data()};
        sk::master::SongAnalysis song;
        sk::master::MasterSettings settings;
        if (!sk::readCountedBlock(cursor, song.data(), sk::master::SongAnalysis::kCount) ||
            !sk::readCountedBlock(cursor, settings.data(), sk::master::MasterSettings::kCount))
            return;
        sk::master::MasterOutcome outcome;
        float o[6] = {0.0f, 0.0f, -70.0f, 0.0f, 0.0f, 0.0f};
        if (sk::readCountedBlock(cursor, o, 6)) {
            outcome.vocalsHeard = o[0] > 0.5f ? 1 : 0;
            outcome.vocalCount = static_cast<std::int32_t>(std::clamp(o[1], 0.0f, 99.0f));
            outcome.loudestVocalLufs = std::clamp(o[2], -70.0f, 10.0f);
            outcome.placeMeasured = o[3] > 0.5f ? 1 : 0;
            outcome.levelDifference = std::clamp(o[4], -60.0f, 60.0f);
            outcome.vocalAgainstMix = std::clamp(o[5], -60.0f, 60.0f);
        }
        sk::master::SongAnalysis::sanitize(song.data());
        sk::master::MasterSettings::sanitize(settings.data());
        if (song[0] >= 0.5f && settings[0] >= 0.5f)
            applyMasterResult(song.data(), settings, outcome, 1);
        return;
    }
}

void SkerraPlugin::writeDefaultVoiceModel(std::array<float, kVoiceModelFloats>& model) noexcept
{
    model = sk::defaultVoiceModel().values;
}

void SkerraPlugin::applyMasterResult(const float song[sk::master::SongAnalysis::kCount],
                                     const sk::master::MasterSettings& settings,
                                     const sk::master::MasterOutcome& outcome, int fromState)
{
    sk::master::SongAnalysis analysis;
    std::copy_n(song, sk::master::SongAnalysis::kCount, analysis.values.begin());
    {
        std::lock_guard<std::mutex> lock(masterMutex);
        songAnalysis = analysis;
        masterSettings = settings;
        masterOutcome = outcome;
        mixReport = sk::master::writeMixReport(songAnalysis, masterSettings, masterOutcome, true);
        masterFromState = static_cast<std::uint8_t>(fromState);
    }
    masterResultCounter.fetch_add(1);

    const bool songValid = analysis.isValid();
    if (songValid) {
        masterResultState.store(3);
        int idle = 0;
        songAnalyzer.listenState.compare_exchange_strong(idle, 4);
    }

    const bool settingsValid = settings.isValid();
    float target = 0.0f;
    if (settingsValid) {
        target = settings[sk::master::MasterSettings::kTarget];
    } else {
        const float choiceValue = paramValues[kMasterTargetChoice].load();
        const int choice = std::isnan(choiceValue)
                               ? 0
                               : static_cast<int>(std::clamp(std::round(choiceValue), 0.0f,
                                                             static_cast<float>(sk::master::kTargetPresetCount - 1)));
        target = choice == sk::master::kCustomTargetChoice ? paramValues[kMasterCustomTarget].load()
                                                           : sk::master::kTargetPresets[choice].loudnessLufs;
    }

    sk::master::Entry& entry = *link.registryEntry;
    storeExchange(entry.targetLoudness, target);
    const bool ride = settingsValid && settings[75] > 0.5f && settings[78] > 0.02f;
    storeExchange(entry.resultFlags[kEntryRideFlag], ride ? 1 : 0);
    storeExchange(entry.published[0], settingsValid ? std::clamp(settings[78] * 2.2222223f, 0.0f, 1.0f) : 0.0f);
    storeExchange(entry.published[1], songValid ? analysis[10] : 0.0f);
    storeExchange(entry.published[2], songValid ? analysis[7] : 0.0f);
    for (int region = 0; region < 9; ++region)
        storeExchange(entry.published[3 + static_cast<std::size_t>(region)],
                      songValid ? sk::master::regionLevel(analysis, region) : 0.0f);
    storeExchange(entry.resultFlags[kEntrySongValidFlag], songValid ? 1 : 0);
}

void SkerraPlugin::resetMasterResult()
{
    {
        std::lock_guard<std::mutex> lock(masterMutex);
        masterResetCounter.fetch_add(1);
        songAnalysis = sk::master::SongAnalysis();
        masterSettings = sk::master::MasterSettings();
        masterOutcome = sk::master::MasterOutcome();
        mixReport.clear();
        masterFromState = 0;
    }
    songFeaturesKept.store(0);
    clearSongFeatures.store(1);
    masterResetFlag.store(1);
    storeExchange(link.registryEntry->resultFlags[kEntryPreferredFlag], 0);
    std::int32_t inForce = 3;
    masterResultState.compare_exchange_strong(inForce, 0);
}

void SkerraPlugin::reportLatency(std::int32_t value)
{
    latency.store(value);
    setLatency(static_cast<uint32_t>(value));
}

void SkerraPlugin::resetActivity()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    const bool anyValid =
        std::any_of(learnedSets.begin(), learnedSets.end(), [](const sk::ChainSettings& set) { return set.isValid(); });
    activity.store(anyValid ? 4 : 0);
}

void SkerraPlugin::growScratch()
{
    const std::size_t need = std::max<std::size_t>(4096, getBufferSize());
    for (std::vector<float>& buffer : scratch)
        if (buffer.size() < getBufferSize())
            buffer.assign(need, 0.0f);
}

std::int32_t SkerraPlugin::fullLatency() const
{
    std::int32_t total = chain.ownLatency + chain.spectralTerm + chain.deClipTerm;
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
    std::lock_guard<std::mutex> lock(engineMutex);
    prepareEnginesLocked(rate);
}

void SkerraPlugin::prepareEnginesLocked(double rate)
{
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
                std::lock_guard<std::mutex> keyLock(keyMutex);
                valid = keyResultValid != 0;
            }
            keyResultState.store(valid ? 3 : 0);
        }
    }

    chain.prepare(rate);
    rack.prepare(rate, chain.ownDelay, chain.limiterLookahead);
    chain.insert = &rack;

    chain.spectral.on = paramValues[switches().specOn].load() > 0.5f ? 1 : 0;
    chain.spectral.amounts = {paramValues[switches().specRes].load() * 0.01f, paramValues[switches().specNoise].load() * 0.01f,
                              paramValues[switches().specRoom].load() * 0.01f, paramValues[switches().specBreath].load() * 0.01f};
    chain.spectral.applySettings();
    chain.updateEngagement();

    const bool tracking = paramValues[switches().tracking].load() > 0.5f;
    if (tracking != chain.tracking) {
        chain.tracking = tracking;
        // The rider's delay, and with it the chain's own latency, follows the switch.
        chain.updateLatencyPlan();
        chain.updateEngagement();
    }

    preparedRate = rate;
    captureInputRate.store(rate);

    {
        std::lock_guard<std::mutex> settingsLock(settingsMutex);
        if (activeSettings.isValid())
            chain.setSettings(activeSettings.data(), 1);
    }

    if (songAnalyzer.prepare(rate)) {
        bool valid = false;
        {
            std::lock_guard<std::mutex> masterLock(masterMutex);
            valid = songAnalysis.isValid();
        }
        songAnalyzer.listenState.store(valid ? 3 : 0);
        setStatus("The sample rate changed while ORVA listened to the song: press LISTEN TO THE SONG again.");
    }
    masterChain.prepare(rate);

    const std::size_t hostBlock = std::max<std::size_t>(4096, getBufferSize());
    for (std::vector<float>& line : masterDelay)
        line.assign(static_cast<std::size_t>(masterChain.latency() + 39) + hostBlock + 1, 0.0f);
    masterDelayPos = 0;
    masterDelayGain = 1.0f;
    const std::size_t base = rate <= 50000.0 ? 2343 : (rate <= 100000.0 ? 4391 : 8487);
    const std::size_t compareSize = base +
                                    static_cast<std::size_t>(chain.ownLatency + chain.spectralTerm + chain.deClipTerm) +
                                    static_cast<std::size_t>(std::lround(0.04 * rate));
    for (std::vector<float>& buffer : compareBuffers)
        buffer.assign(compareSize, 0.0f);
    comparePos = 0;
    compareCounter = 0;
    growScratch();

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
    {
        std::lock_guard<std::mutex> linkLock(link.mutex);
        link.rate = rate;
        link.blockLength = std::max(16, static_cast<int>(std::lround(0.1 * rate)));
        for (auto& meter : link.weighting)
            sk::LoudnessMeter::designKWeighting(rate, meter[0], meter[1]);
        link.levelsDb.fill(-70.0f);
    }

    reportLatency(chain.ownLatency + chain.spectralTerm + chain.deClipTerm);
}

void SkerraPlugin::activate()
{
    std::lock_guard<std::mutex> lock(engineMutex);
    activated.store(1);
    const double rate = getSampleRate();
    if (differs(rate, preparedRate)) {
        prepareEnginesLocked(rate);
    } else {
        chain.reset();
        for (auto& flag : masterRunFlags)
            flag.store(0);
    }
    growScratch();
    const std::int32_t total = fullLatency();
    if (total != latency.load())
        reportLatency(total);
}

void SkerraPlugin::sampleRateChanged(double newSampleRate) { prepareEngines(newSampleRate); }

void SkerraPlugin::run(const float**, float** outputs, uint32_t frames)
{
    // The standalone host leaves the floating-point mode as it found it; decaying fades
    // must not fall into denormals here.
    const sk::DenormalGuard guard;
    std::fill(outputs[0], outputs[0] + frames, 0.0f);
    std::fill(outputs[1], outputs[1] + frames, 0.0f);
    prepJob.renderPreview(outputs[0], outputs[1], frames, getSampleRate());
}

void SkerraPlugin::serviceLoop()
{
    if (stopping.load() != 0)
        return;
    while (stopping.load() == 0) {
        bool ranJob = false;
        try {
            ranJob = servicePass();
        } catch (...) {
            // A job that failed has already told the user what it could; the loop goes on.
        }
        if (!ranJob)
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

bool SkerraPlugin::servicePass()
{
    const std::lock_guard<std::mutex> lock(engineMutex);
    auto claim = [](sk::CaptureJob& capture) {
        int queued = sk::CaptureJob::Queued;
        return capture.state.compare_exchange_strong(queued, sk::CaptureJob::Claimed);
    };
    if (claim(takeCapture)) {
        analyseTakeJob();
        return true;
    }
    if (claim(referenceCapture)) {
        analyseReferenceJob();
        return true;
    }
    if (claim(keyCapture)) {
        detectKeyJob();
        return true;
    }

    if (keyResultState.load() == 1 && keyCapture.state.load() == sk::CaptureJob::Idle)
        keyResultState.store(0);
    refitChain();
    refitForIntent();
    serviceMaster();
    sk::ChainStore::autosave(*this, false);

    const std::int64_t now = monotonicNs();
    if (link.keepAliveMs >= now / 1000000 && now - link.lastExchangeNs >= 2000000000) {
        link.lastExchangeNs = now;
        link.exchange(sk::master::Registry::instance(), link.registryEntry.get());
    }
    return false;
}

void SkerraPlugin::loadFileForListening(const std::string& pathUtf8)
{
    if (referenceCapture.state.load() != sk::CaptureJob::Idle) {
        setStatus("Finish or cancel the reference capture first.");
        return;
    }
    // A listen whose worker is still reading has not started its capture yet: it counts
    // as running, so the window never waits for the read to end.
    std::uint8_t idle = 0;
    if (takeCapture.state.load() != sk::CaptureJob::Idle || !listenRunning.compare_exchange_strong(idle, 1)) {
        setStatus("Finish or cancel the listen that is running first.");
        return;
    }
    if (listenThread.joinable())
        listenThread.join();
    cancelAnalysis.store(1);
    activity.store(1);
    setStatus("Reading the file...");
    try {
        listenThread = std::thread(&SkerraPlugin::fileListenWorker, this, pathUtf8);
    } catch (...) {
        listenRunning.store(0);
        resetActivity();
        throw;
    }
}

void SkerraPlugin::fileListenWorker(std::string path)
{
    try {
        sk::AudioBuffer audio;
        sk::AudioFileInfo info;
        std::string message;
        const bool read = sk::loadAudioFileLeavable(path, audio, info, message, 1200.0, &stopping);
        const std::size_t frames = audio.channels > 0 ? audio.planes[0].size() : 0;
        if (!read || !(audio.sampleRate > 0.0) || frames == 0) {
            listenRunning.store(0);
            resetActivity();
            setStatus(message.empty() ? "The file could not be read." : message.c_str());
            return;
        }
        if (takeCapture.state.load() != sk::CaptureJob::Idle) {
            listenRunning.store(0);
            setStatus("A listen is already running.");
            return;
        }
        takeCapture.start(audio.sampleRate, 90.0f);
        setStatus("Listening to the file...");

        const float* left = audio.planes[0].data();
        const float* right = audio.channels > 1 ? audio.planes[1].data() : nullptr;
        bool completed = false;
        for (std::size_t at = 0; at < frames && stopping.load() == 0; at += kListenBlock) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kListenBlock, frames - at));
            if (takeCapture.feed(left + at, right != nullptr ? right + at : nullptr, n)) {
                completed = true;
                break;
            }
            if (takeCapture.state.load() == sk::CaptureJob::Idle)
                break;
        }
        if (completed || takeCapture.state.load() != sk::CaptureJob::Capturing) {
            listenRunning.store(0);
            return;
        }

        // The file ended before the target: finish with what was heard when it is enough.
        const std::array<float, 256> zeros{};
        takeCapture.finishEarly.store(1);
        if (takeCapture.feed(zeros.data(), nullptr, 256)) {
            listenRunning.store(0);
            return;
        }
        takeCapture.cancel.store(1);
        takeCapture.feed(zeros.data(), nullptr, 256);
        listenRunning.store(0);
        resetActivity();
        setStatus("Not enough singing or rapping in the file: it needs at least 5 seconds of vocal.");
    } catch (...) {
        listenRunning.store(0);
    }
}

void SkerraPlugin::detectKeyJob()
{
    std::vector<float> samples;
    const std::int64_t count =
        std::clamp<std::int64_t>(keyCapture.writePos.load(), 0, static_cast<std::int64_t>(keyCapture.samples.size()));
    samples.assign(keyCapture.samples.begin(), keyCapture.samples.begin() + count);
    const double rate = keyCapture.captureRate;
    keyCapture.state.store(sk::CaptureJob::Idle);

    const sk::KeyEstimate estimate = sk::detectKey(samples.data(), count, rate);
    {
        std::lock_guard<std::mutex> lock(keyMutex);
        keyResult = estimate;
        keyResultValid = 1;
    }
    keyResultCounter.fetch_add(1);
    keyResultState.store(3);
}

void SkerraPlugin::getEngineSnapshot(sk::EngineSnapshot& out) const
{
    out.activity = activity.load();
    const sk::CaptureJob& shown =
        referenceCapture.state.load() == sk::CaptureJob::Capturing ? referenceCapture : takeCapture;
    out.captureSeconds = shown.voicedSeconds.load();
    out.captureTarget = shown.targetSeconds.load();
    out.tempo = tempo;
    const double inputRate = captureInputRate.load();
    out.latencyMs = static_cast<float>(latency.load() * 1000.0 / std::max(inputRate, 1.0));
    out.captureInputRate = inputRate;
    out.takeAnalysed = takeAnalysed.load();
    for (std::size_t i = 0; i < out.activeIds.size(); ++i)
        out.activeIds[i] = activeIds[i].load();
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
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
        std::lock_guard<std::mutex> lock(statusMutex);
        const std::size_t n = std::min(statusText.size(), sizeof(out.status) - 1);
        std::memcpy(out.status, statusText.data(), n);
        out.status[n] = '\0';
    }
    out.buildStepsDone = buildStepsDone.load();
    out.buildStepsTotal = buildStepsTotal.load();
}

void SkerraPlugin::takeMeterSnapshot(sk::MeterSnapshot& out)
{
    auto take = [this](std::size_t word) {
        return word == 2 ? meterWords[word].load() : meterWords[word].exchange(0);
    };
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
