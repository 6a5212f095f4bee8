// The knob re-fit and the intent re-fit as the service thread runs them: the engine
// reads its parameters and takes its locks, one at a time; what is computed lives in
// builder/ChainRefit.
#include "engine/SkerraPlugin.h"

#include <cmath>

START_NAMESPACE_DISTRHO

void SkerraPlugin::refitChain()
{
    // Parameters are read once into a snapshot and stamped with the settings generation and
    // capture rate. When refitMemory judges them the same as last time, only the knob block is
    // reapplied.
    sk::RefitInputs in = sk::readRefitInputs(paramValues.data());
    in.generation = settingsGeneration.load();
    in.rate = captureInputRate.load();
    if (refitMemory.sameKey(in)) {
        applyKnobs(in.knobs.amounts, in.eq, in.knobHash);
        return;
    }

    std::array<sk::ChainSettings, kLearnedSets> sets;
    sk::VoiceModel model;
    {
        // The learned sets and voice model are copied under the lock, so chooseRefitChain works on
        // a snapshot without holding settingsMutex.
        sk::MutexLock lock(settingsMutex);
        sets = learnedSets;
        model.values = voiceModel;
    }
    sk::RefitChoice choice = sk::chooseRefitChain(in, sets.data(), sets.size(), model, activity.load(),
                                                  takeAnalysed.load() != 0, tempo);
    // kKeep leaves the published settings and refitMemory as they were.
    if (choice.outcome == sk::RefitChoice::kKeep)
        return;

    sk::ChainSettings& working = choice.working;
    std::uint32_t baseHash = 0;
    // An invalid working set skips preset gain and knobs and keeps baseHash at 0. It is still
    // published, which sets the style id to -1.
    if (working.isValid()) {
        baseHash = sk::hashChainSettings(choice.base);
        {
            sk::MutexLock lock(levelsMutex);
            // A level stored for this style, flag, preset pair and base hash restores its gain
            // before the knob block is applied.
            if (const sk::PresetLevel* level = sk::findPresetLevel(presetLevels, in.style, choice.referenceFlag,
                                                                   in.vocalPreset, in.fxPreset, baseHash))
                sk::applyPresetGain(working, level->gainDb);
        }
        sk::applyKnobBlock(working, in.knobs.amounts, in.eq, choice.model, in.rate);
    }
    refitMemory.remember(in);
    refitMemory.knobHash = in.knobHash;
    refitMemory.baseHash = baseHash;
    refitMemory.model = choice.model;
    publishActiveSettings(working, in.style, choice.referenceFlag, in.vocalPreset, in.fxPreset);

    const bool presetChosen = in.vocalPreset > 0 || in.fxPreset > 0;
    // Loudness matching needs a chosen preset, a valid base whose preset-chain flag is below 0.5,
    // and an analysed take.
    if (!presetChosen || !choice.base.isValid() || choice.base[sk::ChainSettings::kPresetChain] >= 0.5f ||
        takeAnalysed.load() == 0)
        return;
    bool matched = false;
    {
        sk::MutexLock lock(lastTakeMutex);
        const std::int64_t start = levelWindow[0];
        const std::int64_t length = levelWindow[1];
        // The level window must lie wholly inside the stored take samples.
        if (length > 0 && start >= 0 && start + length <= static_cast<std::int64_t>(lastTakeSamples.size())) {
            const float* window = lastTakeSamples.data() + start;
            const auto count = static_cast<std::size_t>(length);
            // Example: generation 3, style 2, flag 1 give key 53. The base loudness is rendered
            // again only when this key changes.
            const std::int32_t key = in.generation * 16 + in.style * 2 + choice.referenceFlag;
            if (baseLoudnessKey != key) {
                baseLoudness = sk::renderChainLoudness(choice.base, window, count, lastTakeRate, nullptr, nullptr);
                baseLoudnessKey = key;
            }
            const float current = sk::renderChainLoudness(working, window, count, lastTakeRate, nullptr, nullptr);
            sk::matchPresetLevel(working, baseLoudness, current);
            matched = true;
        }
    }
    if (!matched)
        return;
    {
        sk::MutexLock lock(levelsMutex);
        // The stored gain is the output gain that matching left in working.
        presetLevelFor(in.style, choice.referenceFlag, in.vocalPreset, in.fxPreset, baseHash).gainDb =
            working[sk::ChainSettings::kOutputGain];
    }
    // Parameters are read again after rendering, so knob moves made meanwhile are applied. The set
    // is published only if refitMemory.sameChoice still accepts the fresh inputs.
    sk::RefitInputs now = sk::readRefitInputs(paramValues.data());
    now.generation = settingsGeneration.load();
    sk::applyKnobBlock(working, now.knobs.amounts, now.eq, choice.model, in.rate);
    refitMemory.knobHash = now.knobHash;
    if (refitMemory.sameChoice(now))
        publishActiveSettings(working, in.style, choice.referenceFlag, in.vocalPreset, in.fxPreset);
}

void SkerraPlugin::applyKnobs(const sk::ChainAmounts& knobs, const sk::EqOverrides& eq, std::uint32_t knobHash)
{
    // Unchanged knobs do nothing. The hash is recorded before the validity check, so an invalid
    // active set is not retried for the same hash.
    if (knobHash == refitMemory.knobHash)
        return;
    refitMemory.knobHash = knobHash;
    sk::ChainSettings copy;
    {
        sk::MutexLock lock(settingsMutex);
        copy = activeSettings;
    }
    if (!copy.isValid())
        return;
    // The knob block is applied to a copy of the active settings with the stored model. The
    // reference flag is taken from activeIds[1].
    sk::applyKnobBlock(copy, knobs, eq, refitMemory.model, captureInputRate.load());
    sk::RefitInputs now = sk::readRefitInputs(paramValues.data());
    now.generation = settingsGeneration.load();
    if (!refitMemory.sameChoice(now))
        return;
    publishActiveSettings(copy, refitMemory.style, activeIds[1].load(), refitMemory.vocalPreset,
                          refitMemory.fxPreset);
}

void SkerraPlugin::publishActiveSettings(const sk::ChainSettings& settings, int style, int referenceFlag,
                                         int vocalPreset, int fxPreset)
{
    {
        // The settings and ids change together under settingsMutex. Invalid settings set the style
        // to -1 and the rest to 0.
        sk::MutexLock lock(settingsMutex);
        activeSettings = settings;
        const bool valid = settings.isValid();
        activeIds[0].store(valid ? style : -1);
        activeIds[1].store(valid ? referenceFlag : 0);
        activeIds[2].store(valid ? vocalPreset : 0);
        activeIds[3].store(valid ? fxPreset : 0);
    }
    // The generation bumps after the lock is released, once per publish.
    activeGeneration.fetch_add(1);
}

sk::PresetLevel& SkerraPlugin::presetLevelFor(int style, int referenceFlag, int vocalPreset, int fxPreset,
                                              std::uint32_t baseHash)
{
    // The returned reference points into presetLevels; refitChain holds levelsMutex while writing
    // through it.
    return sk::presetLevelFor(presetLevels, style, referenceFlag, vocalPreset, fxPreset, baseHash);
}

void SkerraPlugin::refitForIntent()
{
    // This runs only when takeAnalysed is exactly 1, a builder is set, and activity is 0 or 4.
    if (takeAnalysed.load() != 1 || !intentBuilder)
        return;
    const int now = activity.load();
    if (now != 0 && now != 4)
        return;

    const sk::RefitInputs in = sk::readRefitInputs(paramValues.data());
    sk::ReferenceProfile profile;
    // Sets come in pairs per style, slot style*2 and the target slot after it; style 3 uses 6, or
    // 7 when target is set and that slot is valid.
    std::size_t index = static_cast<std::size_t>(in.style) * 2;
    sk::ChainSettings set;
    {
        sk::MutexLock lock(settingsMutex);
        profile.values = reference;
        if (in.target && learnedSets[index + 1].isValid())
            ++index;
        set = learnedSets[index];
    }
    if (!set.isValid())
        return;
    const float current[3] = {in.intent.tone, in.intent.density, in.intent.distance};
    // A rebuild happens when the set's refit-request flag is set or any intent value differs from
    // the set's stored one by more than 0.015.
    bool moved = set[sk::ChainSettings::kRefitRequest] >= 0.5f;
    for (std::size_t i = 0; i < 3; ++i)
        moved = moved || std::fabs(current[i] - set[sk::ChainSettings::kIntent + i]) > 0.015f;
    if (!moved)
        return;

    bool asked = false;
    for (float v : current)
        asked = asked || std::fabs(v) > 0.005f;
    // Activity 3 marks a build in progress, and buildTotal/buildDone report 0 of 1 steps done.
    activity.store(3);
    setStatus(asked ? "Re-fitting the chain to your intent..." : "Fitting the chain as the style asks again...");
    buildTotal.store(1);
    buildDone.store(0);

    sk::ChainSettings built;
    bool done = false;
    try {
        sk::MutexLock lock(lastTakeMutex);
        // The builder reads the last take under its mutex, and gets the reference profile only for
        // the odd slot.
        done = intentBuilder(built, lastTake, lastTakeSamples, lastTakeRate, lastTakeTempo, in.style,
                             (index % 2 == 1) ? &profile : nullptr, 0, in.intent);
    } catch (...) {
        // A failed rebuild keeps the set as it was; the activity must still leave 3.
        done = false;
    }
    // Only a successful build replaces the slot and bumps settingsGeneration, which refitChain
    // stamps into its inputs.
    if (done) {
        sk::MutexLock lock(settingsMutex);
        learnedSets[index] = built;
        settingsGeneration.fetch_add(1);
    }
    buildDone.store(1);

    int building = 3;
    // The status is cleared only if activity is still 3, moving it to 4. refitChain then publishes
    // settings for the rebuilt set.
    if (activity.compare_exchange_strong(building, 4))
        setStatus("");
    refitChain();
}

END_NAMESPACE_DISTRHO
