/*
 * Turns parameter values into a chain to publish and keeps the level bookkeeping around it.
 * readRefitInputs snapshots the atomics into RefitInputs with a hash of knobs and EQ overrides,
 * and RefitMemory compares them with the last remembered inputs, both for the preset choice alone
 * and for the wider key with rate and intent steps. chooseRefitChain picks a learned or
 * preset-built base, may reshape it for the intent, and layers the presets on it. applyKnobBlock
 * derives level offsets, while presetLevelFor, matchPresetLevel and applyPresetGain keep a
 * most-recent-first list of per-preset gains and nudge output gain toward a measured loudness.
 */
#include "builder/ChainRefit.h"

#include "dsp/ChainModel.h"
#include "builder/PresetChains.h"
#include "builder/ChainRender.h"
#include "engine/params/Parameters.h"
#include "engine/params/PresetTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace sk {

namespace {

constexpr std::uint32_t kFnvBasis = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

// Xor each byte in, then multiply; passing the result back as h chains several buffers into one
// hash.
std::uint32_t fnv(std::uint32_t h, const void* data, std::size_t size) noexcept
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        h ^= bytes[i];
        h *= kFnvPrime;
    }
    return h;
}

// Parameter numbers of the values the re-fit reads.
enum : std::uint32_t {
    kStyle = 1, kTarget = 2, kToneMatch = 3, kCompression = 4, kDeEss = 5, kAir = 6, kWarmth = 7, kCleanup = 8,
    kRider = 9, kReverb = 10, kDelay = 11, kDelayTime = 12, kOutput = 13, kPreset = 15, kRingNotches = 16,
    // The three intent parameters sit at kIntentTone, +1 and +2: tone, density, distance.
    kFxPresetParam = 59, kEqOn = 60, kFxRackOn = 61, kIntentTone = 406,
};

constexpr unsigned kBodyPresenceAirHighCut = (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
constexpr unsigned kAllBands = 0xFFu;

int roundClamped(float v, int lo, int hi) noexcept
{
    // Non-finite input returns lo; 8.6 rounds to 9 and clamps to 8 for the echo note.
    if (!std::isfinite(v))
        return lo;
    return static_cast<int>(std::clamp(std::lround(v), static_cast<long>(lo), static_cast<long>(hi)));
}

float clampTo(double x, double lo, double hi) noexcept
{
    return static_cast<float>(std::min(hi, std::max(lo, x)));
}

double slopeOf(double ratio) noexcept
{
    // Ratio 4 gives 0.75; ratios under about 1.11 floor at 0.1, so dividing by it multiplies by at
    // most ten.
    const double s = 1.0 - 1.0 / std::max(ratio, 1.0);
    return s <= 0.1 ? 0.1 : s;
}

} // namespace

bool RefitMemory::sameChoice(const RefitInputs& in) const noexcept
{
    return style == in.style && target == in.target && vocalPreset == in.vocalPreset && fxPreset == in.fxPreset &&
           generation == in.generation;
}

bool RefitMemory::sameKey(const RefitInputs& in) const noexcept
{
    // Intent is compared as rounded steps, so raw changes within one step do not count.
    return sameChoice(in) && rate == in.rate && intentSteps[0] == in.intentSteps[0] &&
           intentSteps[1] == in.intentSteps[1] && intentSteps[2] == in.intentSteps[2];
}

// Copies every field sameKey reads, so sameKey(in) holds afterwards unless rate is NaN.
void RefitMemory::remember(const RefitInputs& in) noexcept
{
    style = in.style;
    target = in.target;
    vocalPreset = in.vocalPreset;
    fxPreset = in.fxPreset;
    generation = in.generation;
    rate = in.rate;
    for (int i = 0; i < 3; ++i)
        intentSteps[i] = in.intentSteps[i];
}

// p is indexed by parameter number. Percent knobs scale by 0.01 (50 becomes 0.5), air and output
// stay in dB, and switches count as on above 0.5.
KnobBlock readKnobBlock(const std::atomic<float>* p) noexcept
{
    KnobBlock k;
    ChainAmounts& a = k.amounts;
    a.tone = p[kToneMatch].load() * 0.01f;
    a.dynamics = p[kCompression].load() * 0.01f;
    a.deEss = p[kDeEss].load() * 0.01f;
    a.airDb = p[kAir].load();
    a.saturation = p[kWarmth].load() * 0.01f;
    a.cleanUp = p[kCleanup].load() * 0.01f;
    a.rider = p[kRider].load() * 0.01f;
    a.reverbSend = p[kReverb].load() * 0.01f;
    a.echoSend = p[kDelay].load() * 0.01f;
    a.outputDb = p[kOutput].load();
    a.echoNote = roundClamped(p[kDelayTime].load(), 0, 8);
    a.notchesOn = p[kRingNotches].load() > 0.5f ? 1 : 0;
    a.filtersOn = p[kEqOn].load() > 0.5f ? 1 : 0;
    k.fxRackOn = p[kFxRackOn].load() > 0.5f ? 1 : 0;
    return k;
}

RefitInputs readRefitInputs(const std::atomic<float>* p) noexcept
{
    RefitInputs in;
    // Presets round into 0..300, where 0 means none in chooseRefitChain.
    in.style = roundClamped(p[kStyle].load(), 0, 4);
    in.target = p[kTarget].load() > 0.5f ? 1 : 0;
    in.vocalPreset = roundClamped(p[kPreset].load(), 0, 300);
    in.fxPreset = roundClamped(p[kFxPresetParam].load(), 0, 300);
    in.knobs = readKnobBlock(p);
    in.eq = readEqOverrides(p);
    in.knobHash = hashKnobSettings(in.knobs, in.eq);
    float raw[3];
    for (std::uint32_t i = 0; i < 3; ++i) {
        raw[i] = p[kIntentTone + i].load();
        // NaN or infinite intent becomes 0 before both uses, so steps and fractions agree.
        if (!std::isfinite(raw[i]))
            raw[i] = 0.0f;
        in.intentSteps[i] = roundClamped(raw[i], -100, 100);
    }
    // Fractions are not clamped: a raw 150 gives step 100 but fraction 1.5; reshapeForIntent
    // clamps it later.
    in.intent = {raw[0] * 0.01f, raw[1] * 0.01f, raw[2] * 0.01f};
    return in;
}

std::uint32_t hashKnobSettings(const KnobBlock& knobs, const EqOverrides& eq) noexcept
{
    const ChainAmounts& a = knobs.amounts;
    static_assert(sizeof(float) == 4 && sizeof(std::int32_t) == 4);
    const float zero = 0.0f;
    const std::int32_t zeroInt = 0;
    const std::int32_t one = 1;
    // Only these seven amounts and the notch switch are hashed by value; sends, output, echo note
    // and both other switches enter as constants, so changing them leaves the hash unchanged.
    const float floats[7] = {a.tone, a.dynamics, a.deEss, a.airDb, a.saturation, a.cleanUp, a.rider};
    // Floats hash by bit pattern, so 0.0 and -0.0 differ.
    std::uint32_t h = fnv(kFnvBasis, floats, sizeof floats);
    for (int i = 0; i < 3; ++i) // reverb send, echo send, output
        h = fnv(h, &zero, 4);
    h = fnv(h, &zeroInt, 4); // echo note
    h = fnv(h, &a.notchesOn, 4);
    h = fnv(h, &one, 4); // filters on
    h = fnv(h, &one, 4); // FX rack on
    // Every byte of the 192-byte override block enters the hash.
    static_assert(sizeof(EqOverrides) == 192);
    h = fnv(h, &eq, sizeof eq);
    // Setting the low bit makes every result odd, hence never zero.
    return h | 1u;
}

std::uint32_t hashKnobSettings(const ChainAmounts& knobs, const EqOverrides& eq) noexcept
{
    KnobBlock block;
    block.amounts = knobs;
    return hashKnobSettings(block, eq);
}

std::uint32_t hashChainSettings(const ChainSettings& settings) noexcept
{
    return fnv(kFnvBasis, settings.data(), ChainSettings::kCount * sizeof(float)) | 1u;
}

void applyKnobBlock(ChainSettings& settings, const ChainAmounts& knobs, const EqOverrides& eq,
                    const VoiceModel& model, double rate)
{
    // Rates under 44100 are estimated as 44100.
    const double r = std::max(rate, 44100.0);
    float bandsB[64];
    float bandsA[64];
    resolvedToneBands(bandsB, settings, knobs, eq, r);
    std::memcpy(bandsA, bandsB, sizeof bandsA);
    // bandsA copies the resolved bands with the first value of each 8-value group zeroed; e
    // measures, over bands 2, 5, 6 and 7, what bandsB changes relative to that copy.
    for (int b = 0; b < 8; ++b)
        bandsA[b * 8] = 0.0f;
    const double e = eqLoudnessChange(model, bandsA, bandsB, r, kBodyPresenceAirHighCut, true);
    // o compares the tone slots stored in settings with the resolved bands over all eight.
    const double o = eqLoudnessChange(model, settings.data() + ChainSettings::kToneSlots, bandsB, r, kAllBands, true);
    const int kind = std::clamp(static_cast<int>(std::lround(settings[ChainSettings::kSaturatorCurve])), 0, 2);
    const double q = predictSaturation(
        settings.data() + ChainSettings::kLevelHistogram, kind, settings[ChainSettings::kSaturatorDrive],
        settings[ChainSettings::kSaturatorMix] * std::clamp(knobs.saturation, 0.0f, 2.0f));
    // Each offset is clamped to ±12 dB. Example: e = 2 and level correction 1 give 1.6 - 0.6 - 0.4
    // = 0.6 dB.
    settings[ChainSettings::kOffsetFiltersOff] =
        clampTo(0.8 * e - 0.6 * settings[ChainSettings::kLevelCorrection] - 0.4, -12.0, 12.0);
    settings[ChainSettings::kOffsetPreDynamics] =
        clampTo(settings[ChainSettings::kLevelMatchPreDynamics] + q - settings[ChainSettings::kSaturationReference] +
                    settings[ChainSettings::kPresetDynamicsChange],
                -12.0, 12.0);
    settings[ChainSettings::kOffsetTrimmed] =
        clampTo(q - settings[ChainSettings::kSaturationReference] + settings[ChainSettings::kPresetDynamicsChange] + o -
                    settings[ChainSettings::kLevelCorrection] + settings[ChainSettings::kLevelMatchTrimmed] +
                    settings[ChainSettings::kPresetEqChange],
                -12.0, 12.0);
}

float renderChainLoudness(const ChainSettings& settings, const float* samples, std::size_t count, double rate,
                          const ChainAmounts* amounts, const EqOverrides* eq)
{
    // -100 marks no measurement; matchPresetLevel ignores anything at or below -90.
    if (count == 0 || samples == nullptr)
        return -100.0f;
    // Only the left channel is rendered and measured, as mono.
    const std::vector<float> left = renderChainLeft(settings, samples, count, rate, amounts, eq);
    return measureIntegratedLoudness(left.data(), nullptr, static_cast<std::int64_t>(count), rate);
}

void applyPresetGain(ChainSettings& working, float gainDb) noexcept
{
    const float old = working[ChainSettings::kOutputGain];
    working[ChainSettings::kOutputGain] = gainDb;
    // Correction follows the gain: moving from 2 dB to 5 dB adds 3 dB to it.
    working[ChainSettings::kLevelCorrection] += gainDb - old;
}

float matchPresetLevel(ChainSettings& working, float baseLoudness, float currentLoudness) noexcept
{
    const float old = working[ChainSettings::kOutputGain];
    // The negated test also rejects NaN loudness.
    if (!(baseLoudness > -90.0f && currentLoudness > -90.0f))
        return old;
    // At most 6 dB per call, result within ±24: base -18 and current -25 give +7, clamped to +6;
    // from 20 dB that reaches 26, clamped to 24.
    const double step = std::clamp(static_cast<double>(baseLoudness) - currentLoudness, -6.0, 6.0);
    applyPresetGain(working, clampTo(step + old, -24.0, 24.0));
    return working[ChainSettings::kOutputGain];
}

const PresetLevel* findPresetLevel(const std::vector<PresetLevel>& levels, int style, int referenceFlag,
                                   int vocalPreset, int fxPreset, std::uint32_t baseHash) noexcept
{
    for (const PresetLevel& l : levels)
        if (l.style == style && l.referenceSwitch == referenceFlag && l.vocalPreset == vocalPreset &&
            l.fxPreset == fxPreset && l.settingsHash == baseHash)
            return &l;
    return nullptr;
}

PresetLevel& presetLevelFor(std::vector<PresetLevel>& levels, int style, int referenceFlag, int vocalPreset,
                            int fxPreset, std::uint32_t baseHash)
{
    // The returned reference points into the vector and is invalidated by its next insert or
    // resize.
    const PresetLevel* found = findPresetLevel(levels, style, referenceFlag, vocalPreset, fxPreset, baseHash);
    if (found) {
        const auto it = levels.begin() + (found - levels.data());
        // Rotating the hit to the front keeps the list most-recently-used first.
        std::rotate(levels.begin(), it, it + 1);
        return levels.front();
    }
    PresetLevel fresh;
    fresh.style = style;
    fresh.referenceSwitch = referenceFlag;
    fresh.vocalPreset = vocalPreset;
    fresh.fxPreset = fxPreset;
    fresh.settingsHash = baseHash;
    fresh.gainDb = 0.0f;
    levels.insert(levels.begin(), fresh);
    // Past 32 entries the last, least recently used, is dropped.
    if (levels.size() > 32)
        levels.resize(32);
    return levels.front();
}

void reshapeForIntent(ChainSettings& s, const ChainIntent& intent) noexcept
{
    // Fractions beyond ±1 act as ±1.
    const double tone = std::clamp(static_cast<double>(intent.tone), -1.0, 1.0);
    const double density = std::clamp(static_cast<double>(intent.density), -1.0, 1.0);
    const double distance = std::clamp(static_cast<double>(intent.distance), -1.0, 1.0);

    // Changes under 0.05 dB are ignored; an enabled slot gets the change added within ±12 dB, a
    // disabled one is switched on only for boosts of at least 0.5 dB, so cuts on it are dropped.
    auto step = [&](ChainSettings::ToneSlot slot, double dB) {
        if (std::fabs(dB) < 0.05)
            return;
        const std::size_t on = ChainSettings::toneField(slot, ChainSettings::kSlotOn);
        const std::size_t gain = ChainSettings::toneField(slot, ChainSettings::kSlotGain);
        if (s[on] >= 0.5f) {
            s[gain] = clampTo(s[gain] + dB, -12.0, 12.0);
        } else if (dB >= 0.5) {
            s[on] = 1.0f;
            s[gain] = clampTo(dB, -12.0, 12.0);
        }
    };
    constexpr auto kLow = ChainSettings::kLowSlot, kBody = ChainSettings::kBodySlot, kMud = ChainSettings::kMudSlot,
                   kPresence = ChainSettings::kPresenceSlot, kAir = ChainSettings::kAirSlot;

    // Works from the intent already stored in the settings, so repeating an intent changes
    // nothing. Tone 0 to 1: low -1.2, mud -0.6, body -0.4, presence +1.2, air +1.8 dB.
    const double dt = tone - s[ChainSettings::kIntentTone];
    step(kLow, -1.2 * dt);
    step(kMud, -0.6 * dt);
    step(kBody, -0.4 * dt);
    step(kPresence, 1.2 * dt);
    step(kAir, 1.8 * dt);

    const double dd = distance - s[ChainSettings::kIntentDistance];
    step(kPresence, -2.0 * dd);
    step(kAir, -1.5 * dd);
    // Sends at or below -99 are left untouched; distance +1 raises reverb 3 dB and echo 2 dB.
    if (s[ChainSettings::kReverbSend] > -99.0f)
        s[ChainSettings::kReverbSend] = clampTo(s[ChainSettings::kReverbSend] + 3.0 * dd, -60.0, 12.0);
    if (s[ChainSettings::kEchoSend] > -99.0f)
        s[ChainSettings::kEchoSend] = clampTo(s[ChainSettings::kEchoSend] + 2.0 * dd, -60.0, 12.0);

    const double dn = density - s[ChainSettings::kIntentDensity];
    // Scaled by the reduction each compressor already applies. Example: dn = 1, compressor 1
    // reduction 4 dB, ratio 4 give K1 = 2.4 and a threshold 3.2 dB lower.
    const double K2 = 0.5 * dn * std::max(static_cast<double>(s[ChainSettings::kComp2MeanReduction]), 1.5);
    const double K1 = 0.6 * dn * std::max(static_cast<double>(s[ChainSettings::kComp1Reduction]), 2.0);
    s[ChainSettings::kComp1Threshold] =
        static_cast<float>(s[ChainSettings::kComp1Threshold] - K1 / slopeOf(s[ChainSettings::kComp1Ratio]));
    s[ChainSettings::kComp2Threshold] =
        static_cast<float>(s[ChainSettings::kComp2Threshold] - K2 / slopeOf(s[ChainSettings::kComp2Ratio]));
    s[ChainSettings::kComp1Makeup] =
        clampTo(s[ChainSettings::kComp1Makeup] + s[ChainSettings::kComp1MakeupPerDb] * K1, 0.0, 24.0);
    s[ChainSettings::kComp2Makeup] =
        clampTo(s[ChainSettings::kComp2Makeup] + s[ChainSettings::kComp2MakeupPerDb] * K2, 0.0, 24.0);
    // dn = -1 scales expander and rider ranges by 0.7; never below zero.
    s[ChainSettings::kExpanderRange] =
        static_cast<float>(std::max(0.0, s[ChainSettings::kExpanderRange] * (1.0 + 0.3 * dn)));
    s[ChainSettings::kRiderRange] = static_cast<float>(std::max(0.0, s[ChainSettings::kRiderRange] * (1.0 + 0.3 * dn)));

    s[ChainSettings::kIntentTone] = static_cast<float>(tone);
    s[ChainSettings::kIntentDensity] = static_cast<float>(density);
    s[ChainSettings::kIntentDistance] = static_cast<float>(distance);
    // Stores the new intent as the baseline for the next call and sets the refit request.
    s[ChainSettings::kRefitRequest] = 1.0f;
}

RefitChoice chooseRefitChain(const RefitInputs& in, const ChainSettings* learnedSets, std::size_t setCount,
                             const VoiceModel& learnedModel, int activity, bool takeAnalysed, double tempoBpm)
{
    RefitChoice choice;
    // Learned sets come in pairs per style: style*2 plain, style*2+1 the reference variant.
    const std::size_t plain = static_cast<std::size_t>(in.style) * 2;
    const bool referenceValid = plain + 1 < setCount && learnedSets[plain + 1].isValid();
    // The reference variant needs the target switch on and a valid set.
    choice.referenceFlag = (in.target && referenceValid) ? 1 : 0;
    if (plain + static_cast<std::size_t>(choice.referenceFlag) < setCount)
        choice.base = learnedSets[plain + static_cast<std::size_t>(choice.referenceFlag)];
    bool anyValid = false;
    for (std::size_t i = 0; i < setCount; ++i)
        anyValid = anyValid || learnedSets[i].isValid();

    // Preset numbers are 1-based.
    const VocalPreset* vocal = in.vocalPreset > 0 ? &kVocalPresets[static_cast<std::size_t>(in.vocalPreset - 1)] : nullptr;
    const FxPreset* fx = in.fxPreset > 0 ? &kFxPresets[static_cast<std::size_t>(in.fxPreset - 1)] : nullptr;
    const bool busy = activity == 1 || activity == 2 || activity == 3;

    if (choice.base.isValid()) {
        choice.baseFromLearned = true;
        choice.model = learnedModel;
        // A learned model whose first value is not above 0.5, NaN included, is replaced by the
        // vocal preset's category model, or category 0.
        if (!(choice.model[0] > 0.5f))
            choice.model = presetVoiceModel(vocal ? vocal->category : 0);
        const float current[3] = {in.intent.tone, in.intent.density, in.intent.distance};
        bool moved = false;
        for (int i = 0; i < 3; ++i)
            moved = moved || std::fabs(current[i] - choice.base[ChainSettings::kIntent + static_cast<std::size_t>(i)]) > 0.015f;
        // Reshapes only a base not from a preset chain, before take analysis, when some intent
        // moved more than 0.015 from the base's.
        if (choice.base[ChainSettings::kPresetChain] < 0.5f && !takeAnalysed && moved)
            reshapeForIntent(choice.base, in.intent);
        applyPresets(choice.working, choice.base, vocal, in.vocalPreset, fx, in.fxPreset, choice.model, in.rate);
        choice.outcome = RefitChoice::kPublish;
        return choice;
    }

    // With no valid base, a busy activity and some learned set return without publishing.
    if (anyValid && busy)
        return choice;
    // With neither preset, default settings are published only when idle and no learned set
    // exists.
    if (!vocal && !fx) {
        if (busy || anyValid)
            return choice;
        choice.working = ChainSettings();
        choice.outcome = RefitChoice::kPublish;
        return choice;
    }
    // Category 2 is used when only an FX preset is set.
    const int category = vocal ? vocal->category : 2;
    buildPresetChain(choice.base, in.style, category, tempoBpm);
    choice.model = presetVoiceModel(category);
    applyPresets(choice.working, choice.base, vocal, in.vocalPreset, fx, in.fxPreset, choice.model, in.rate);
    choice.outcome = RefitChoice::kPublish;
    return choice;
}

} // namespace sk
