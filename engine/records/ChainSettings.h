// The record that describes one fitted vocal chain: 683 floats addressed by index.
// It travels as a raw block (host state, saved chains, the vocal chain's copy), so
// the layout and the defaults written by the constructor are a stored format.
#pragma once

#include <array>
#include <cstddef>

namespace sk {

struct ChainSettings {
    static constexpr std::size_t kCount = 683;

    // Indices of the blocks that several subsystems address by name.
    static constexpr std::size_t kValid = 0;
    static constexpr std::size_t kInputTrim = 2;
    static constexpr std::size_t kExpander = 3;
    static constexpr std::size_t kRider = 6;
    static constexpr std::size_t kPlosive = 10;
    static constexpr std::size_t kToneSlots = 13;      // eight 8-float slots: Low Cut .. High Cut
    static constexpr std::size_t kNotchSlots = 77;     // three 8-float resonance notch slots
    static constexpr std::size_t kSlotSize = 8;
    static constexpr std::size_t kCompressor1 = 101;
    static constexpr std::size_t kCompressor2 = 109;
    static constexpr std::size_t kDeEsser1 = 117;
    static constexpr std::size_t kSaturation = 123;
    static constexpr std::size_t kReverb = 129;
    static constexpr std::size_t kEcho = 137;
    static constexpr std::size_t kTempo = 149;
    static constexpr std::size_t kVocalPreset = 174;
    static constexpr std::size_t kLevelHistogram = 181; // 40 bins
    static constexpr std::size_t kLowMidBand = 221;
    static constexpr std::size_t kPresenceBand = 225;
    static constexpr std::size_t kDeEsser2 = 229;
    static constexpr std::size_t kFxPreset = 236;
    static constexpr std::size_t kHumNotches = 324;
    static constexpr std::size_t kLowBandBank = 351;   // six 8-float slots
    static constexpr std::size_t kHighBandBank = 399;  // eight 8-float slots
    static constexpr std::size_t kPlosiveSplit = 466;
    static constexpr std::size_t kSpectralCleanup = 472;
    static constexpr std::size_t kScorecardMeasured = 600;
    static constexpr std::size_t kIntent = 619;
    static constexpr std::size_t kToneHold = 677;
    static constexpr std::size_t kDeClipThreshold = 681;

    // Further blocks and fields.
    static constexpr std::size_t kEffectLevels = 150;        // space reference, reverb and echo levels
    static constexpr std::size_t kComp1TargetReduction = 155; // the reduction compressor 1's make-up belongs to
    static constexpr std::size_t kComp2TargetReduction = 157;
    static constexpr std::size_t kInputLoudness = 180;
    static constexpr std::size_t kBandStartThresholds = 233; // low-mid, presence, sibilance
    static constexpr std::size_t kKnobOffsets = 237;         // three knob output offsets
    static constexpr std::size_t kLowMidWeights = 240;       // 24 band weights each
    static constexpr std::size_t kHighWeights = 264;
    static constexpr std::size_t kSibilanceWeights = 288;
    static constexpr std::size_t kComp1MakeupModel = 312;    // make-up at half the target reduction,
    static constexpr std::size_t kComp2MakeupModel = 315;    // a second reduction point, the make-up there
    static constexpr std::size_t kLevelReferences = 318;     // two level references of the chain
    static constexpr std::size_t kSaturationReference = 320; // predicted saturation level change
    static constexpr std::size_t kPresetDynamicsChange = 321;
    static constexpr std::size_t kPresetEqChange = 322;
    static constexpr std::size_t kLevelCorrection = 323;
    static constexpr std::size_t kEssVersusVoice = 467;      // before and after
    static constexpr std::size_t kSpectralRecords = 593;     // spectral peaks, room and breath records

    // Fields of an 8-float tone slot, and the tone slots in order.
    enum SlotField : std::size_t { kSlotOn, kSlotKind, kSlotFrequency, kSlotGain, kSlotQ, kSlotSlope,
                                   kSlotDynamicAmount, kSlotThreshold };
    enum ToneSlot : std::size_t { kLowCutSlot, kLowSlot, kBodySlot, kMudSlot, kBoxSlot, kPresenceSlot, kAirSlot,
                                  kHighCutSlot };
    static constexpr std::size_t toneField(ToneSlot slot, SlotField field) noexcept
    {
        return kToneSlots + slot * kSlotSize + field;
    }
    // Fields of the compressors, the de-essers, the saturation and a dynamic band,
    // counted from their block.
    static constexpr std::size_t kCompMakeup[2] = {kCompressor1 + 5, kCompressor2 + 6};
    enum DeEsserField : std::size_t { kDeEsserBandHz, kDeEsserSplitHz, kDeEsserThreshold };
    enum SaturationField : std::size_t { kSaturationCurve, kSaturationDrive, kSaturationMix };
    enum BandField : std::size_t { kBandFrequency, kBandQ, kBandThreshold, kBandRange };

    std::array<float, kCount> values;

    ChainSettings() noexcept { writeDefaults(values.data()); }

    // Fills a raw record of kCount floats with the defaults.
    static void writeDefaults(float* record) noexcept;

    // Completes a record that an older format wrote with only floatsGiven floats: the
    // fields that format lacked are derived from the ones it carried. Records of 313
    // floats or more are left alone.
    void sanitize(int floatsGiven, double sampleRate);

    bool isValid() const noexcept { return values[kValid] > 0.5f; }

    float& operator[](std::size_t i) noexcept { return values[i]; }
    float operator[](std::size_t i) const noexcept { return values[i]; }
    float* data() noexcept { return values.data(); }
    const float* data() const noexcept { return values.data(); }

    // Puts the low-mid and high band banks in their neutral state for a rate: the fixed
    // band frequencies (the high bank's held under 0.42 x rate), every range 0.
    void resetBandBanks(double sampleRate) noexcept;
};

static_assert(sizeof(ChainSettings) == ChainSettings::kCount * sizeof(float));

} // namespace sk
