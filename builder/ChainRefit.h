// What the knob re-fit computes from plain inputs: the knob block and its hash, the
// knob block laid onto a chain, the loudness of a chain on a take, the level match of
// a preset chain, the list of matched preset levels, and the intent bend of a stored
// chain. The engine object reads its parameters and takes its locks around these.
#pragma once

#include "builder/ChainIntent.h"
#include "chain/ChainAmounts.h"
#include "dsp/VoiceModel.h"
#include "engine/records/ChainSettings.h"
#include "engine/params/EqOverrides.h"
#include "engine/params/PresetLevel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sk {

// The main knobs as the chain reads them, and the FX rack switch the re-fit reads.
struct KnobBlock {
    ChainAmounts amounts;
    std::int32_t fxRackOn = 1;
};

// Everything the re-fit reads from the parameters on one pass.
struct RefitInputs {
    std::int32_t style = 0;
    std::int32_t target = 0;
    std::int32_t vocalPreset = 0;
    std::int32_t fxPreset = 0;
    std::int32_t generation = 0;
    double rate = 48000.0;
    // The rounded raw intent values (-100..100): compared one by one, never packed.
    std::int32_t intentSteps[3] = {0, 0, 0};
    ChainIntent intent;
    KnobBlock knobs;
    EqOverrides eq{};
    std::uint32_t knobHash = 0;
};

// What the last full re-fit applied; a style of -2 means nothing was applied yet.
struct RefitMemory {
    std::int32_t style = -2;
    std::int32_t target = -2;
    std::int32_t vocalPreset = -2;
    std::int32_t fxPreset = -2;
    std::int32_t generation = 0;
    double rate = 0.0;
    std::int32_t intentSteps[3] = {0, 0, 0};
    std::uint32_t baseHash = 0;
    VoiceModel model;
    std::uint32_t knobHash = 0;

    // Style, Target, presets and generation as the inputs give them.
    bool sameChoice(const RefitInputs& in) const noexcept;
    // The choice, the rate (exactly) and the intent as well.
    bool sameKey(const RefitInputs& in) const noexcept;
    void remember(const RefitInputs& in) noexcept;
};

// The engine's parameter values read into the re-fit's inputs (generation and rate
// are the caller's).
RefitInputs readRefitInputs(const std::atomic<float>* parameters) noexcept;
KnobBlock readKnobBlock(const std::atomic<float>* parameters) noexcept;

// FNV-1a over the knob block (the send, output and echo-note words as 0, the EQ and FX
// rack switches as 1) and the EQ block, ORed with 1: never 0.
std::uint32_t hashKnobSettings(const KnobBlock& knobs, const EqOverrides& eq) noexcept;
std::uint32_t hashKnobSettings(const ChainAmounts& knobs, const EqOverrides& eq) noexcept;

// FNV-1a over the record's bytes, ORed with 1.
std::uint32_t hashChainSettings(const ChainSettings& settings) noexcept;

// The level offsets (floats 237-239) the knobs and the EQ block ask of the chain.
void applyKnobBlock(ChainSettings& settings, const ChainAmounts& knobs, const EqOverrides& eq,
                    const VoiceModel& model, double rate);

// Integrated loudness (LUFS) of the chain's left output for the mono samples fed to
// both inputs; -100 for an empty input.
float renderChainLoudness(const ChainSettings& settings, const float* samples, std::size_t count, double rate,
                          const ChainAmounts* amounts, const EqOverrides* eq);

// Moves the output gain (float 128) toward the base's loudness, at most 6 dB a round
// and within +-24 dB in all, and float 323 with it; nothing when either level is -90
// or lower. Returns the gain in force.
float matchPresetLevel(ChainSettings& working, float baseLoudness, float currentLoudness) noexcept;

// Sets the output gain to a remembered one and moves float 323 with it.
void applyPresetGain(ChainSettings& working, float gainDb) noexcept;

// The record for a combination, moved to (or made at, with gain 0) the front of the
// list, which keeps at most 32.
PresetLevel& presetLevelFor(std::vector<PresetLevel>& levels, int style, int referenceFlag, int vocalPreset,
                            int fxPreset, std::uint32_t baseHash);
// The record for a combination, or null.
const PresetLevel* findPresetLevel(const std::vector<PresetLevel>& levels, int style, int referenceFlag,
                                   int vocalPreset, int fxPreset, std::uint32_t baseHash) noexcept;

// Bends a stored chain toward an intent, by the change since the intent it carries
// (floats 619-621); stores the intent and marks the record (float 622).
void reshapeForIntent(ChainSettings& settings, const ChainIntent& intent) noexcept;

// What the full re-fit decides from the learned sets, before any level match.
struct RefitChoice {
    enum Outcome { kPublish, kKeep };
    Outcome outcome = kKeep;
    ChainSettings base;     // the learned set (reshaped) or the preset chain
    ChainSettings working;  // what is published
    VoiceModel model;
    std::int32_t referenceFlag = 0;
    bool baseFromLearned = false;
};

// Steps from the learned sets to the working chain: the learned set of the style (its
// reference set when Target is on and it is valid), the intent reshape of a set that
// came from the host state, the presets; or the preset chain, or the default record,
// or nothing when another set or a running job keeps the chain in force.
RefitChoice chooseRefitChain(const RefitInputs& in, const ChainSettings* learnedSets, std::size_t setCount,
                             const VoiceModel& learnedModel, int activity, bool takeAnalysed, double tempoBpm);

} // namespace sk
