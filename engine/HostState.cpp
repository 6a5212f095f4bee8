// The host state: the keys the engine declares, the text each key is saved as and
// read back from, and the results a state text puts in force.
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

// The order of the keys matches the labels and is the host's state index; "chain" comes last.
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

// Versions and capacities of the state texts.
constexpr float kSetsVersion = 2.0f;
// Two header floats (version and record size), then at most 1024 floats per learned set.
constexpr unsigned kSetsCapacity = 2 + SkerraPlugin::kLearnedSets * 1024;
constexpr int kMaxFloatsPerSet = 1024;
// Two header floats, then at most 32 records of seven floats each.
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
    // 2147483520 is 2^31 - 128, the largest float below 2^31, so the cast cannot overflow.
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

// Registry entry fields are plain members that other instances read, so every write goes through
// atomic_ref.
void storeExchange(float& field, float value) noexcept { std::atomic_ref<float>(field).exchange(value); }

void storeExchange(std::uint8_t& field, std::uint8_t value) noexcept
{
    std::atomic_ref<std::uint8_t>(field).exchange(value);
}
} // namespace

void SkerraPlugin::initState(uint32_t index, State& state)
{
    // Indices beyond the key table leave the state untouched.
    if (index >= kStateCount)
        return;
    state.key = kStateKeys[index];
    state.label = kStateLabels[index];
    state.hints = kStateHintEngineOnly;
    state.defaultValue = "";
}

String SkerraPlugin::getState(const char* key) const
{
    if (key == nullptr)
        return String();
    // A null or unknown key gives an empty String.
    if (isKey(key, "sets"))
        return encodeSetsState();
    if (isKey(key, "reference"))
        return encodeReferenceState();
    if (isKey(key, "model"))
        return encodeModelState();
    if (isKey(key, "levels"))
        return encodeLevelsState();
    if (isKey(key, "prep"))
        return encodePrepState();
    if (isKey(key, "suite"))
        return encodeSuiteState();
    if (isKey(key, "master"))
        return encodeMasterState();
    if (isKey(key, "chain"))
        return encodeChainState();
    return String();
}

void SkerraPlugin::setState(const char* key, const char* value)
{
    if (key == nullptr || value == nullptr)
        return;
    const bool empty = value[0] == '\0';
    const bool chainKey = isKey(key, "chain");
    // Any non-empty text except "chain" counts as a change for autosave, so loading only the chain
    // name does not mark the chain as changed.
    if (!empty && !chainKey)
        paramChangeCounter.fetch_add(1);

    // An empty text clears the chain name and the master result and leaves the rest.
    if (empty) {
        if (chainKey)
            clearChainState();
        else if (isKey(key, "master"))
            clearMasterState();
        return;
    }
    if (chainKey)
        decodeChainState(value);
    else if (isKey(key, "sets"))
        decodeSetsState(value);
    else if (isKey(key, "reference"))
        decodeReferenceState(value);
    else if (isKey(key, "model"))
        decodeModelState(value);
    else if (isKey(key, "levels"))
        decodeLevelsState(value);
    else if (isKey(key, "prep"))
        decodePrepState(value);
    else if (isKey(key, "suite"))
        decodeSuiteState(value);
    else if (isKey(key, "master"))
        decodeMasterState(value);
}

// ---- One encode (the saved text) and one decode (reading it back) per key ----

String SkerraPlugin::encodePrepState() const
{
    std::vector<float> values;
    const sk::prep::PageSettings page = prepJob.pageSettings();
    // The layout is version 1, then six page values in the order decodePrepState reads them.
    values = {1.0f, page.cleanUp, page.level, page.deEss, page.deMud, page.targetLufs, page.deBreath};
    return floatArrayText(values);
}

String SkerraPlugin::encodeSuiteState() const
{
    std::vector<float> values;
    values.reserve(2 + sk::suite::LearnedState::kCount + 25 + kSuiteParameterCount + 1);
    values.push_back(1.0f);
    values.push_back(static_cast<float>(sk::suite::LearnedState::kCount));
    {
        sk::MutexLock lock(suiteLearnedMutex);
        // A learned state read from host state takes precedence over the one learned in this
        // session.
        const sk::suite::LearnedState& learned = suiteLearnedFromState != 0 ? suiteLearnedLoaded : suiteLearned;
        appendFloats(values, learned.data(), sk::suite::LearnedState::kCount);
    }
    values.push_back(static_cast<float>(editorValues.size()));
    for (const auto& v : editorValues)
        values.push_back(v.load());
    {
        sk::MutexLock lock(suiteMutex);
        values.push_back(static_cast<float>(suiteLevels.size()));
        appendFloats(values, suiteLevels.data(), suiteLevels.size());
    }
    return floatArrayText(values);
}

String SkerraPlugin::encodeMasterState() const
{
    std::vector<float> values;
    sk::MutexLock lock(masterMutex);
    // With no valid song the text is empty, and setState treats an empty master text as a clear
    // when it is read back.
    if (songAnalysis[sk::master::song::valid] < 0.5f)
        return String();
    values.reserve(407);
    values.push_back(1.0f);
    values.push_back(static_cast<float>(sk::master::SongAnalysis::kCount));
    appendFloats(values, songAnalysis.data(), sk::master::SongAnalysis::kCount);
    values.push_back(static_cast<float>(sk::master::MasterSettings::kCount));
    appendFloats(values, masterSettings.data(), sk::master::MasterSettings::kCount);
    // The outcome block has a count of six, followed by its six values.
    values.push_back(6.0f);
    values.push_back(masterOutcome.linked != 0 ? 1.0f : 0.0f);
    values.push_back(static_cast<float>(masterOutcome.instanceCount));
    values.push_back(masterOutcome.loudestLufs);
    values.push_back(masterOutcome.matched != 0 ? 1.0f : 0.0f);
    values.push_back(masterOutcome.medianOffsetLu);
    values.push_back(masterOutcome.vocalVsMixLu);
    return floatArrayText(values);
}

String SkerraPlugin::encodeChainState() const
{
    sk::MutexLock lock(chainNameMutex);
    // An empty chain name gives an empty text, which setState reads back as a clear.
    if (chainName.empty())
        return String();
    return toString(sk::ChainNameState{chainName, chainSource}.write());
}

String SkerraPlugin::encodeSetsState() const
{
    std::vector<float> values;
    {
        // The records are copied under the lock; the text is written after it.
        sk::MutexLock lock(settingsMutex);
        // The layout is version 2, the record size, then every set back to back.
        values.reserve(2 + kLearnedSets * sk::ChainSettings::kCount);
        values.push_back(kSetsVersion);
        values.push_back(static_cast<float>(sk::ChainSettings::kCount));
        for (const sk::ChainSettings& set : learnedSets)
            appendFloats(values, set.data(), sk::ChainSettings::kCount);
    }
    return floatArrayText(values);
}

String SkerraPlugin::encodeReferenceState() const
{
    std::vector<float> values;
    {
        // The records are copied under the lock; the text is written after it.
        sk::MutexLock lock(settingsMutex);
        appendFloats(values, reference.data(), reference.size());
    }
    return floatArrayText(values);
}

String SkerraPlugin::encodeModelState() const
{
    std::vector<float> values;
    {
        // The records are copied under the lock; the text is written after it.
        sk::MutexLock lock(settingsMutex);
        appendFloats(values, voiceModel.data(), voiceModel.size());
    }
    return floatArrayText(values);
}

String SkerraPlugin::encodeLevelsState() const
{
    std::vector<float> values;
    {
        // The records are copied under the lock; the text is written after it.
        sk::MutexLock lock(settingsMutex);
        sk::MutexLock levelsLock(levelsMutex);
        values.reserve(2 + 7 * presetLevels.size());
        values.push_back(1.0f);
        values.push_back(static_cast<float>(presetLevels.size()));
        for (const sk::PresetLevel& level : presetLevels) {
            values.push_back(static_cast<float>(level.style));
            values.push_back(static_cast<float>(level.referenceSwitch));
            values.push_back(static_cast<float>(level.vocalPreset));
            values.push_back(static_cast<float>(level.fxPreset));
            // The hash is split into 16-bit halves because a float holds integers exactly only up
            // to 2^24: 0x12345678 is stored as 4660 and 22136.
            values.push_back(static_cast<float>(level.settingsHash >> 16));
            values.push_back(static_cast<float>(level.settingsHash & 0xFFFFu));
            values.push_back(level.gainDb);
        }
    }
    return floatArrayText(values);
}

void SkerraPlugin::decodeChainState(const char* value)
{
    sk::ChainNameState parsed;
    // A text that fails to parse leaves the name and source unchanged.
    if (!sk::ChainNameState::parse(value, parsed))
        return;
    sk::MutexLock lock(chainNameMutex);
    chainName = std::move(parsed.name);
    chainSource = parsed.source;
}

void SkerraPlugin::decodePrepState(const char* value)
{
    // Version 1 plus five values is the least accepted. deBreath defaults to 0.75 when the seventh
    // value is absent.
    float v[7] = {0, 0, 0, 0, 0, 0, 0.75f};
    const int c = sk::parseFloatArray(value, v, 7);
    if (c < 6 || !(v[0] == 1.0f))
        return;
    float page[6];
    // The first four page values are limited to 0..1.5 and the loudness target to -30..-10.
    for (int i = 0; i < 4; ++i)
        page[i] = std::clamp(v[1 + i], 0.0f, 1.5f);
    page[4] = std::clamp(v[5], -30.0f, -10.0f);
    page[5] = c >= 7 ? std::clamp(v[6], 0.0f, 1.5f) : 0.75f;
    prepJob.applyPageSettings(page);
}

void SkerraPlugin::decodeSuiteState(const char* value)
{
    std::vector<float> v(kSuiteCapacity, 0.0f);
    const int c = sk::parseFloatArray(value, v.data(), kSuiteCapacity);
    // The text needs version 1 and a learned count of 0..900, followed by at least that many
    // values. Learned values beyond kCount are skipped, and missing ones keep the record's
    // defaults before sanitize.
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
        sk::MutexLock lock(suiteLearnedMutex);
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
            // Editor values are rounded; any value outside -1..100 becomes 0. Only as many values
            // are read as the text holds and editorValues can take.
            editorValues[static_cast<std::size_t>(j)].store(x >= -1.0f && x <= 100.0f ? std::round(x) : 0.0f);
        }
    }

    // The parameter count follows the editor block: with a learned count of 10 and an editor count
    // of 5, it sits at index 18 and the levels start at 19.
    const int position = learnedCount + 3 + static_cast<int>(std::clamp(editorCount, 0.0f, 1000.0f));
    if (position < c) {
        const float parameterCount = v[static_cast<std::size_t>(position)];
        const int k = parameterCount >= 0.0f && parameterCount <= 1000.0f
                          ? std::min(c - position - 1, static_cast<int>(parameterCount))
                          : 0;
        std::vector<float> levels;
        // Levels are kept only when 327 to 368 values are given, and missing ones take parameter
        // defaults. Any other count leaves suiteLevels empty; if no count is present at all,
        // suiteLevels is not touched.
        if (k >= static_cast<int>(kMinSuiteParameters) && k <= static_cast<int>(kSuiteParameterCount)) {
            levels.resize(kSuiteParameterCount);
            for (int i = 0; i < static_cast<int>(kSuiteParameterCount); ++i) {
                const std::uint32_t index = kFirstSuiteParameter + static_cast<std::uint32_t>(i);
                levels[static_cast<std::size_t>(i)] =
                    i < k ? sk::clampParameterValue(index, v[static_cast<std::size_t>(position + 1 + i)])
                          : sk::parameterDefault(index);
            }
        }
        sk::MutexLock lock(suiteMutex);
        suiteLevels = std::move(levels);
    }
}

void SkerraPlugin::decodeSetsState(const char* value)
{
    std::vector<float> v(kSetsCapacity, 0.0f);
    const int e = sk::parseFloatArray(value, v.data(), kSetsCapacity);
    if (e < 2)
        return;
    // A text of another version invalidates every learned set and bumps the generation. It moves
    // activity from 4 to 0 and asks the user to rebuild.
    if (!(v[0] == kSetsVersion)) {
        {
            sk::MutexLock lock(settingsMutex);
            for (sk::ChainSettings& set : learnedSets)
                set[sk::ChainSettings::kValid] = 0.0f;
            settingsGeneration.fetch_add(1);
            std::int32_t ready = 4;
            activity.compare_exchange_strong(ready, 0);
        }
        setStatus("ORVA was updated: press VUDOVI & VUV once to rebuild this vocal's chain.");
        return;
    }
    // The record size must be 1..1024.
    if (!(v[1] >= 1.0f && v[1] < static_cast<float>(kMaxFloatsPerSet + 1)))
        return;
    const int h = static_cast<int>(v[1]);
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;
    std::array<sk::ChainSettings, kLearnedSets> sets;
    bool anyValid = false;
    for (int k = 0; k < static_cast<int>(kLearnedSets); ++k) {
        sk::ChainSettings& set = sets[static_cast<std::size_t>(k)];
        // A set is read only when the text holds all h of its values. With h = 600 and 1202
        // values, sets 0 and 1 are read; set 2 would need 1802.
        if (e >= 2 + (k + 1) * h) {
            std::copy_n(v.begin() + 2 + k * h, std::min(h, static_cast<int>(sk::ChainSettings::kCount)),
                        set.values.begin());
            // A record shorter than kCount is passed to sanitize with its length and the rate, and
            // only when the set is valid.
            if (h <= static_cast<int>(sk::ChainSettings::kCount) - 1 && set.isValid())
                set.sanitize(h, rate);
        }
        anyValid = anyValid || set.isValid();
    }
    sk::MutexLock lock(settingsMutex);
    learnedSets = sets;
    settingsGeneration.fetch_add(1);
    // Activity moves from 0 to 4 only when a valid set arrived and activity was idle.
    if (anyValid) {
        std::int32_t idle = 0;
        activity.compare_exchange_strong(idle, 4);
    }
}

void SkerraPlugin::decodeLevelsState(const char* value)
{
    float v[kLevelsCapacity] = {};
    const int c = sk::parseFloatArray(value, v, kLevelsCapacity);
    if (c < 2 || !(v[0] == 1.0f))
        return;
    // The announced count is capped at 32. Record r is read only when its seven values were
    // parsed, that is when 9 + 7r is at most the parsed count.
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
        // The gain is limited to ±24 dB.
        level.gainDb = std::clamp(f[6], -24.0f, 24.0f);
        levels.push_back(level);
    }
    {
        sk::MutexLock lock(levelsMutex);
        presetLevels = std::move(levels);
    }
    settingsGeneration.fetch_add(1);
}

void SkerraPlugin::decodeMasterState(const char* value)
{
    std::vector<float> v(kMasterCapacity, 0.0f);
    const int d = sk::parseFloatArray(value, v.data(), kMasterCapacity);
    if (d < 2 || !(v[0] == 1.0f))
        return;
    // The cursor starts after the version. The blocks follow encodeMasterState's layout: song,
    // then settings, then outcome, each with its count in front.
    sk::FloatArrayCursor cursor{1, d, v.data()};
    sk::master::SongAnalysis song;
    sk::master::MasterSettings settings;
    if (!sk::readCountedBlock(cursor, song.data(), sk::master::SongAnalysis::kCount) ||
        !sk::readCountedBlock(cursor, settings.data(), sk::master::MasterSettings::kCount))
        return;
    sk::master::MasterOutcome outcome;
    // These defaults stand when the text has no outcome block.
    float o[6] = {0.0f, 0.0f, -70.0f, 0.0f, 0.0f, 0.0f};
    if (sk::readCountedBlock(cursor, o, 6)) {
        outcome.linked = o[0] > 0.5f ? 1 : 0;
        outcome.instanceCount = static_cast<std::int32_t>(std::clamp(o[1], 0.0f, 99.0f));
        outcome.loudestLufs = std::clamp(o[2], -70.0f, 10.0f);
        outcome.matched = o[3] > 0.5f ? 1 : 0;
        outcome.medianOffsetLu = std::clamp(o[4], -60.0f, 60.0f);
        outcome.vocalVsMixLu = std::clamp(o[5], -60.0f, 60.0f);
    }
    sk::master::SongAnalysis::sanitize(song.data());
    sk::master::MasterSettings::sanitize(settings.data());
    // The result is put in force only when both song and settings are still valid after sanitize.
    if (song[sk::master::song::valid] >= 0.5f && settings[sk::master::field::valid] >= 0.5f)
        applyMasterResult(song.data(), settings, outcome, 1);
}

void SkerraPlugin::decodeReferenceState(const char* value)
{
    std::array<float, kReferenceFloats> record{};
    // These four positions get nonzero defaults before parsing. Parsed values overwrite the record
    // from its start, and any position the text does not reach keeps its default.
    record[49] = 4.5f;
    record[50] = 13.0f;
    record[51] = 150.0f;
    record[52] = 9.0f;
    sk::parseFloatArray(value, record.data(), kReferenceFloats);
    {
        sk::MutexLock lock(settingsMutex);
        reference = record;
    }
    settingsGeneration.fetch_add(1);
}

void SkerraPlugin::decodeModelState(const char* value)
{
    std::array<float, kVoiceModelFloats> record{};
    // Defaults first, so a shorter text overwrites only the beginning of the model.
    writeDefaultVoiceModel(record);
    sk::parseFloatArray(value, record.data(), kVoiceModelFloats);
    {
        sk::MutexLock lock(settingsMutex);
        voiceModel = record;
    }
    settingsGeneration.fetch_add(1);
}

void SkerraPlugin::clearChainState()
{
    bool named = false;
    {
        sk::MutexLock lock(chainNameMutex);
        named = !chainName.empty();
        if (named) {
            chainName.clear();
            chainSource = sk::kChainSourceNone;
        }
    }
    // Names are released after chainNameMutex is let go, so the name list's lock is never taken
    // inside it.
    if (named)
        sk::ChainStore::releaseNames(this);
}

void SkerraPlugin::clearMasterState()
{
    bool valid = false;
    {
        sk::MutexLock lock(masterMutex);
        valid = songAnalysis.isValid() || masterSettings.isValid();
    }
    // Only a result that was actually valid counts as a change and is reset.
    if (valid) {
        paramChangeCounter.fetch_add(1);
        resetMasterResult();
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
        sk::MutexLock lock(masterMutex);
        songAnalysis = analysis;
        masterSettings = settings;
        masterOutcome = outcome;
        // The mix report is rebuilt under the same lock, so it always matches the stored result.
        mixReport = sk::master::writeMixReport(songAnalysis, masterSettings, masterOutcome, true);
        masterFromState = static_cast<std::uint8_t>(fromState);
    }
    // The counter feeds autosave's signature, so a new master result makes the chain due for
    // saving.
    masterResultCounter.fetch_add(1);

    const bool songValid = analysis.isValid();
    if (songValid) {
        masterResultState.store(3);
        int idle = 0;
        // The song analyser's listen state moves from 0 to 4 only when it was idle.
        songAnalyzer.listenState.compare_exchange_strong(idle, 4);
    }

    const bool settingsValid = settings.isValid();
    float target = 0.0f;
    if (settingsValid) {
        target = settings[sk::master::field::targetLufs];
    } else {
        const float choiceValue = paramValues[kMasterTargetChoice].load();
        // Without valid settings, the target comes from the choice parameter: NaN becomes 0, and
        // other values are rounded and limited to the preset range. The custom choice reads the
        // custom target parameter instead.
        const int choice = std::isnan(choiceValue)
                               ? 0
                               : static_cast<int>(std::clamp(std::round(choiceValue), 0.0f,
                                                             static_cast<float>(sk::master::kTargetPresetCount - 1)));
        target = choice == sk::master::kCustomTargetChoice ? paramValues[kMasterCustomTarget].load()
                                                           : sk::master::kTargetPresets[choice].loudnessLufs;
    }

    sk::master::Entry& entry = *link.registryEntry;
    storeExchange(entry.targetLoudness, target);
    const bool ride =
        settingsValid && settings[sk::master::field::glueOn] > 0.5f && settings[sk::master::field::glueMix] > 0.02f;
    storeExchange(entry.resultFlags[kEntryRideFlag], ride ? 1 : 0);
    // Glue mix is scaled so that 0.45 publishes 1.0 and 0.225 publishes 0.5, limited to 0..1.
    storeExchange(entry.published[0], settingsValid ? std::clamp(settings[sk::master::field::glueMix] * 2.2222223f, 0.0f, 1.0f) : 0.0f);
    storeExchange(entry.published[1], songValid ? analysis[sk::master::song::peakToLoudness] : 0.0f);
    storeExchange(entry.published[2], songValid ? analysis[sk::master::song::loudnessRange] : 0.0f);
    // Region levels fill published[3] to published[11], or zeros when the song is not valid.
    for (int region = 0; region < 9; ++region)
        storeExchange(entry.published[3 + static_cast<std::size_t>(region)],
                      songValid ? sk::master::regionLevel(analysis, region) : 0.0f);
    // The song-valid flag is written after every published value.
    storeExchange(entry.resultFlags[kEntrySongValidFlag], songValid ? 1 : 0);
}

void SkerraPlugin::resetMasterResult()
{
    {
        sk::MutexLock lock(masterMutex);
        // The reset counter is bumped under the same lock that clears the result, so readers see
        // both changes together.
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
    // The result state drops to 0 only from 3; other states are left as they are.
    masterResultState.compare_exchange_strong(inForce, 0);
}

END_NAMESPACE_DISTRHO
