// The record that describes one fitted vocal chain: 683 floats addressed by index.
// It travels as a raw block (host state, saved chains, the vocal chain's copy), so
// the layout and the defaults written by the constructor are a stored format.
#pragma once

#include <array>
#include <cstddef>

namespace sk {

struct ChainSettings {
    static constexpr std::size_t kCount = 683;

    // The layout: every field that code reads or writes, by name, at its index, with the
    // count of floats where a block holds more than one, and the unit. Code addresses the
    // record through these names only; the numbers are the stored format and never move.
    //
    //                           name                         index   count: what, unit
    static constexpr std::size_t kValid                    = 0;      // above 0.5: a fitted chain
    static constexpr std::size_t kPresetChain              = 1;      // 1 only in a chain built from presets
    static constexpr std::size_t kInputTrim                = 2;      // dB
    static constexpr std::size_t kExpander                 = 3;      // 3: threshold dB, ratio, range dB
    static constexpr std::size_t kExpanderThreshold        = 3;
    static constexpr std::size_t kExpanderRatio            = 4;
    static constexpr std::size_t kExpanderRange            = 5;
    static constexpr std::size_t kRider                    = 6;      // 4: target, range, pause gate, speed
    static constexpr std::size_t kRiderTarget              = 6;      // LUFS
    static constexpr std::size_t kRiderRange               = 7;      // dB
    static constexpr std::size_t kRiderPauseGate           = 8;      // dB
    static constexpr std::size_t kRiderSpeed               = 9;      // ms
    static constexpr std::size_t kPlosive                  = 10;     // 3: split Hz, threshold, range
    static constexpr std::size_t kPlosiveSplitHz           = 10;
    static constexpr std::size_t kPlosiveThreshold         = 11;     // dB
    static constexpr std::size_t kPlosiveRange             = 12;     // dB
    static constexpr std::size_t kToneSlots                = 13;     // 64: eight 8-float slots, Low Cut .. High Cut
    static constexpr std::size_t kLowCutOn                 = 13;
    static constexpr std::size_t kLowCutKind               = 14;
    static constexpr std::size_t kLowCutFrequency          = 15;     // Hz
    static constexpr std::size_t kLowCutQ                  = 17;
    static constexpr std::size_t kLowCutSlope              = 18;     // dB per octave
    static constexpr std::size_t kLowGain                  = 24;     // dB
    static constexpr std::size_t kBodyFrequency            = 31;     // Hz
    static constexpr std::size_t kMudFrequency             = 39;     // Hz
    static constexpr std::size_t kMudThreshold             = 44;     // dB
    static constexpr std::size_t kPresenceFrequency        = 55;     // Hz
    static constexpr std::size_t kPresenceThreshold        = 60;     // dB
    static constexpr std::size_t kAirGain                  = 64;     // dB
    static constexpr std::size_t kHighCutOn                = 69;
    static constexpr std::size_t kHighCutKind              = 70;
    static constexpr std::size_t kHighCutFrequency         = 71;     // Hz
    static constexpr std::size_t kHighCutQ                 = 73;
    static constexpr std::size_t kHighCutSlope             = 74;     // dB per octave
    static constexpr std::size_t kNotchSlots               = 77;     // 24: three 8-float resonance notch slots
    static constexpr std::size_t kSlotSize                 = 8;
    static constexpr std::size_t kSixthOctaveBands         = 52;     // the length of each band profile below
    static constexpr std::size_t kCompressor1              = 101;    // 8
    static constexpr std::size_t kComp1Threshold           = 101;    // dB
    static constexpr std::size_t kComp1Ratio               = 102;
    static constexpr std::size_t kComp1Knee                = 103;    // dB
    static constexpr std::size_t kComp1Attack              = 104;    // ms
    static constexpr std::size_t kComp1Release             = 105;    // ms
    static constexpr std::size_t kComp1Makeup              = 106;    // dB
    static constexpr std::size_t kComp1Reduction           = 107;    // dB, the gain reduction it was fitted to
    static constexpr std::size_t kComp1Mix                 = 108;
    static constexpr std::size_t kCompressor2              = 109;    // 8
    static constexpr std::size_t kComp2Threshold           = 109;    // dB
    static constexpr std::size_t kComp2Ratio               = 110;
    static constexpr std::size_t kComp2Knee                = 111;    // dB
    static constexpr std::size_t kComp2Attack              = 112;    // ms
    static constexpr std::size_t kComp2FastRelease         = 113;    // ms
    static constexpr std::size_t kComp2SlowRelease         = 114;    // ms
    static constexpr std::size_t kComp2Makeup              = 115;    // dB
    static constexpr std::size_t kComp2MeanReduction       = 116;    // dB
    static constexpr std::size_t kDeEsser1                 = 117;    // 6
    static constexpr std::size_t kDeEsser1BandHz           = 117;
    static constexpr std::size_t kDeEsser1SplitHz          = 118;
    static constexpr std::size_t kDeEsser1Threshold        = 119;    // dB
    static constexpr std::size_t kDeEsser1Ratio            = 120;
    static constexpr std::size_t kDeEsser1Range            = 121;    // dB
    static constexpr std::size_t kDeEsser1Headroom         = 122;    // dB
    static constexpr std::size_t kSaturation               = 123;    // 6: curve, drive, mix, air, air Hz, output
    static constexpr std::size_t kSaturatorCurve           = 123;
    static constexpr std::size_t kSaturatorDrive           = 124;
    static constexpr std::size_t kSaturatorMix             = 125;
    static constexpr std::size_t kSaturatorAir             = 126;
    static constexpr std::size_t kSaturatorAirHz           = 127;
    static constexpr std::size_t kOutputGain               = 128;    // dB
    static constexpr std::size_t kReverb                   = 129;    // 8
    static constexpr std::size_t kReverbSize               = 129;
    static constexpr std::size_t kReverbDecay              = 130;    // s
    static constexpr std::size_t kReverbPreDelay           = 131;    // ms
    static constexpr std::size_t kReverbHighPass           = 132;    // Hz
    static constexpr std::size_t kReverbLowPass            = 133;    // Hz
    static constexpr std::size_t kReverbDamping            = 134;
    static constexpr std::size_t kReverbSend               = 135;    // dB, -100 = off
    static constexpr std::size_t kReverbDucking            = 136;    // dB
    static constexpr std::size_t kEcho                     = 137;    // 10, then the short delay's 2
    static constexpr std::size_t kEchoNoteLeft             = 137;    // in beats
    static constexpr std::size_t kEchoNoteRight            = 138;    // in beats
    static constexpr std::size_t kEchoFreeTime             = 139;    // ms, 0 = the notes
    static constexpr std::size_t kEchoFeedback             = 140;
    static constexpr std::size_t kEchoCrossFeed            = 141;
    static constexpr std::size_t kEchoInputBalance         = 142;
    static constexpr std::size_t kEchoHighPass             = 143;    // Hz
    static constexpr std::size_t kEchoLowPass              = 144;    // Hz
    static constexpr std::size_t kEchoSend                 = 145;    // dB, -100 = off
    static constexpr std::size_t kEchoDucking              = 146;    // dB
    static constexpr std::size_t kShortDelaySend           = 147;    // dB, -100 = off
    static constexpr std::size_t kShortDelayWidth          = 148;
    static constexpr std::size_t kTempo                    = 149;    // BPM
    static constexpr std::size_t kEffectLevels             = 150;    // 5: space reference, reverb and echo levels
    static constexpr std::size_t kSpaceReferenceLevel      = 150;    // dB
    static constexpr std::size_t kReverbLevel              = 151;    // dB
    static constexpr std::size_t kReverbSendLevel          = 152;    // dB, measured on the plate alone
    static constexpr std::size_t kEchoLevel                = 153;    // dB
    static constexpr std::size_t kEchoSendLevel            = 154;    // dB, measured on the echo alone
    static constexpr std::size_t kComp1TargetReduction     = 155;    // the reduction compressor 1's make-up belongs to
    static constexpr std::size_t kComp1MakeupPerDb         = 156;    // make-up per dB of that reduction
    static constexpr std::size_t kComp2TargetReduction     = 157;
    static constexpr std::size_t kComp2MakeupPerDb         = 158;
    static constexpr std::size_t kSibilanceExcessTarget    = 159;    // dB
    static constexpr std::size_t kMedianF0                 = 160;    // Hz
    static constexpr std::size_t kSibilanceExcessBefore    = 161;    // dB
    static constexpr std::size_t kSibilanceExcessAfter     = 162;    // dB
    static constexpr std::size_t kVoiceSpread              = 163;    // dB, the spread compressor 2 was fitted to
    static constexpr std::size_t kRenderedSpread           = 164;    // dB, the spread of the rendered take
    static constexpr std::size_t kComp1ReductionRecord     = 165;    // dB
    static constexpr std::size_t kComp2ReductionRecord     = 166;    // dB
    static constexpr std::size_t kDeEsser1HeadroomRecord   = 167;    // dB
    static constexpr std::size_t kOutputLoudness           = 168;    // LUFS
    static constexpr std::size_t kUpperToneLimit           = 169;    // Hz
    static constexpr std::size_t kVoiceSeconds             = 170;
    static constexpr std::size_t kNotchesInUse             = 171;
    static constexpr std::size_t kStyle                    = 172;
    static constexpr std::size_t kReferenceUsed            = 173;
    static constexpr std::size_t kVocalPreset              = 174;
    static constexpr std::size_t kBodyGainRecord           = 175;    // dB, the tone fit's
    static constexpr std::size_t kMudGainRecord            = 176;    // dB
    static constexpr std::size_t kBoxGainRecord            = 177;    // dB
    static constexpr std::size_t kPlosiveBursts            = 178;
    static constexpr std::size_t kPresenceDynamics         = 179;    // dB
    static constexpr std::size_t kInputLoudness            = 180;    // LUFS
    static constexpr std::size_t kLevelHistogram           = 181;    // 40 bins
    static constexpr std::size_t kLowMidBand               = 221;    // 4: frequency, Q, threshold, range
    static constexpr std::size_t kLowMidFrequency          = 221;    // Hz
    static constexpr std::size_t kLowMidQ                  = 222;
    static constexpr std::size_t kLowMidThreshold          = 223;    // dB
    static constexpr std::size_t kLowMidRange              = 224;    // dB
    static constexpr std::size_t kPresenceBand             = 225;    // 4
    static constexpr std::size_t kPresenceBandFrequency    = 225;    // Hz
    static constexpr std::size_t kPresenceBandQ            = 226;
    static constexpr std::size_t kPresenceBandThreshold    = 227;    // dB
    static constexpr std::size_t kPresenceBandRange        = 228;    // dB
    static constexpr std::size_t kDeEsser2                 = 229;    // 4
    static constexpr std::size_t kDeEsser2BandHz           = 229;
    static constexpr std::size_t kDeEsser2SplitHz          = 230;
    static constexpr std::size_t kDeEsser2Threshold        = 231;    // dB
    static constexpr std::size_t kDeEsser2Range            = 232;    // dB, 0 = off
    static constexpr std::size_t kBandStartThresholds      = 233;    // 3: low-mid, presence, sibilance
    static constexpr std::size_t kLowMidStartThreshold     = 233;    // dB
    static constexpr std::size_t kPresenceStartThreshold   = 234;    // dB
    static constexpr std::size_t kSibilanceStartThreshold  = 235;    // dB
    static constexpr std::size_t kFxPreset                 = 236;
    static constexpr std::size_t kKnobOffsets              = 237;    // 3: output offsets the knob re-fit writes
    static constexpr std::size_t kOffsetFiltersOff         = 237;    // dB, used while the filters are off
    static constexpr std::size_t kOffsetPreDynamics        = 238;    // dB
    static constexpr std::size_t kOffsetTrimmed            = 239;    // dB
    static constexpr std::size_t kLowMidWeights            = 240;    // 24 band weights each
    static constexpr std::size_t kHighWeights              = 264;    // 24
    static constexpr std::size_t kSibilanceWeights         = 288;    // 24
    static constexpr std::size_t kComp1MakeupModel         = 312;    // 3: the make-up at half the target reduction,
    static constexpr std::size_t kComp1HalfMakeup          = 312;    //    a second reduction point, the make-up there
    static constexpr std::size_t kComp1SecondReduction     = 313;
    static constexpr std::size_t kComp1SecondMakeup        = 314;
    static constexpr std::size_t kComp2MakeupModel         = 315;    // 3, the same for compressor 2
    static constexpr std::size_t kComp2HalfMakeup          = 315;
    static constexpr std::size_t kComp2SecondReduction     = 316;
    static constexpr std::size_t kComp2SecondMakeup        = 317;
    static constexpr std::size_t kLevelReferences          = 318;    // 2: the chain's level matches
    static constexpr std::size_t kLevelMatchPreDynamics    = 318;    // dB, against the take before the dynamics
    static constexpr std::size_t kLevelMatchTrimmed        = 319;    // dB, against the trimmed take
    static constexpr std::size_t kSaturationReference      = 320;    // dB, predicted saturation level change
    static constexpr std::size_t kPresetDynamicsChange     = 321;    // dB
    static constexpr std::size_t kPresetEqChange           = 322;    // dB
    static constexpr std::size_t kLevelCorrection          = 323;    // dB
    static constexpr std::size_t kHumNotches               = 324;    // 26: base, count, 8 frequencies, 8 depths, 8 Q
    static constexpr std::size_t kHumBaseHz                = 324;
    static constexpr std::size_t kHumNotchCount            = 325;
    static constexpr std::size_t kHumFrequencies           = 326;    // 8, Hz
    static constexpr std::size_t kHumDepths                = 334;    // 8, dB
    static constexpr std::size_t kHumQs                    = 342;    // 8
    static constexpr std::size_t kBandBanksOn              = 350;
    static constexpr std::size_t kLowBandBank              = 351;    // 48: six 8-float slots
    static constexpr std::size_t kHighBandBank             = 399;    // 64: eight 8-float slots
    static constexpr std::size_t kLowBankVowelReduction    = 463;    // dB
    static constexpr std::size_t kHighBankSibilantReduction = 464;   // dB
    static constexpr std::size_t kHighBankVowelReduction   = 465;    // dB
    static constexpr std::size_t kPlosiveDetectorHz        = 466;    // 0 = derived from kPlosiveSplitHz
    static constexpr std::size_t kEssVersusVoice           = 467;    // 2: before and after, dB
    static constexpr std::size_t kEssVersusVoiceBefore     = 467;
    static constexpr std::size_t kEssVersusVoiceAfter      = 468;
    static constexpr std::size_t kSpaceOn                  = 469;
    static constexpr std::size_t kToneLoopPasses           = 470;
    static constexpr std::size_t kToneLoopMiss             = 471;    // dB
    static constexpr std::size_t kSpectralCleanup          = 472;    // 17: on, then the clean-up's values
    static constexpr std::size_t kCleanupVoiceF0           = 473;    // Hz
    static constexpr std::size_t kResonanceDepth           = 474;    // dB
    static constexpr std::size_t kResonanceOffset          = 475;    // dB
    static constexpr std::size_t kResonanceLowHz           = 476;
    static constexpr std::size_t kResonanceHighHz          = 477;
    static constexpr std::size_t kResonanceMapOn           = 478;
    static constexpr std::size_t kResonanceThreshold       = 479;
    static constexpr std::size_t kNoiseDepth               = 480;    // dB
    static constexpr std::size_t kQuietLevel               = 481;    // dB
    static constexpr std::size_t kNoiseProfileOn           = 482;
    static constexpr std::size_t kRoomDepth                = 483;    // dB
    static constexpr std::size_t kRoomMix                  = 484;
    static constexpr std::size_t kRoomDecay                = 485;    // s
    static constexpr std::size_t kBreathDepth              = 486;    // dB
    static constexpr std::size_t kVoiceLevel               = 487;    // dB
    static constexpr std::size_t kFlatnessThreshold        = 488;
    static constexpr std::size_t kNoiseProfile             = 489;    // 52 sixth-octave bands, dB
    static constexpr std::size_t kResonanceMap             = 541;    // 52 sixth-octave bands, dB
    static constexpr std::size_t kSpectralRecords          = 593;    // 7: spectral peaks, room and breath records
    static constexpr std::size_t kMaxResonanceCut          = 593;    // dB
    static constexpr std::size_t kMaxNoiseCut              = 594;    // dB
    static constexpr std::size_t kMaxBreathCut             = 595;    // dB
    static constexpr std::size_t kRoomT60                  = 596;    // s
    static constexpr std::size_t kRoomTail                 = 597;    // dB
    static constexpr std::size_t kSignalToNoise            = 598;    // dB
    static constexpr std::size_t kBreathEvents             = 599;
    static constexpr std::size_t kScorecardMeasured        = 600;    // 19, -99 = not measured
    static constexpr std::size_t kIntent                   = 619;    // 3
    static constexpr std::size_t kIntentTone               = 619;
    static constexpr std::size_t kIntentDensity            = 620;
    static constexpr std::size_t kIntentDistance           = 621;
    static constexpr std::size_t kRefitRequest             = 622;
    static constexpr std::size_t kLiftProfile              = 623;    // 52 sixth-octave bands, dB
    static constexpr std::size_t kClickDepth               = 675;    // dB
    static constexpr std::size_t kMouthClicks              = 676;
    static constexpr std::size_t kToneHold                 = 677;    // 4: target, reach, pause floor, deviation
    static constexpr std::size_t kToneHoldTarget           = 677;    // dB
    static constexpr std::size_t kToneHoldReach            = 678;    // dB
    static constexpr std::size_t kToneHoldFloor            = 679;    // dB
    static constexpr std::size_t kToneHoldLongDeviation    = 680;    // dB, -99 = not measured
    static constexpr std::size_t kDeClipThreshold          = 681;
    static constexpr std::size_t kClippedShare             = 682;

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

    // The single slot fields above are the slots' own fields.
    static_assert(kLowCutFrequency == kToneSlots + kLowCutSlot * kSlotSize + kSlotFrequency);
    static_assert(kHighCutSlope == kToneSlots + kHighCutSlot * kSlotSize + kSlotSlope);
    static_assert(kMudThreshold == kToneSlots + kMudSlot * kSlotSize + kSlotThreshold);
    static_assert(kPresenceFrequency == kToneSlots + kPresenceSlot * kSlotSize + kSlotFrequency);
    static_assert(kAirGain == kToneSlots + kAirSlot * kSlotSize + kSlotGain);
    static_assert(kLowGain == kToneSlots + kLowSlot * kSlotSize + kSlotGain);
    static_assert(kBodyFrequency == kToneSlots + kBodySlot * kSlotSize + kSlotFrequency);
    static_assert(kDeClipThreshold + 2 == kCount);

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
