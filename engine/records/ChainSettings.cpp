/*
 * Writes the stored defaults of a ChainSettings record, completes records that older, shorter
 * formats wrote, and resets the dynamic band banks. sanitize works in two steps keyed to how many
 * floats a record carried. Up to 221 floats, it derives the low-mid and presence bands, the second
 * de-esser and the band weights from the tone slots and the first de-esser. Up to 312 floats, it
 * derives the compressor make-up models and the level references, measured over the fixed voice
 * from referenceVoiceModel.
 */
#include "engine/records/ChainSettings.h"

#include "dsp/ChainModel.h"
#include "dsp/VoiceModel.h"
#include "engine/records/ThirdOctaveCurve.h"
#include "engine/records/VocalStyle.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

// Copies the list into consecutive floats starting at record[first]; the caller keeps the whole
// list inside the record.
void fill(float* record, std::size_t first, std::initializer_list<float> values) noexcept
{
    std::copy(values.begin(), values.end(), record + first);
}

void writeEqSlot(float* slot) noexcept { fill(slot, 0, {0.0f, 0.0f, 1000.0f, 0.0f, 0.7f, 24.0f, 0.0f, 0.0f}); }

void writeBankSlot(float* slot) noexcept { fill(slot, 0, {1000.0f, 2.0f, 40.0f, 0.0f, 0.6f, 40.0f, 0.0f, 0.8f}); }

// The voice the derived loudness figures of an older record are measured over.
VoiceModel referenceVoiceModel()
{
    VoiceModel model;
    model[1] = 160.0f;
    model[2] = 124.8f;
    model[3] = 131.2f;
    model[4] = 232.0f;
    model[5] = 6300.0f;
    model[6] = 14000.0f;
    // Points lie a sixth of an octave apart from 50 Hz: k = 6 gives 100 Hz, k = 12 gives 200 Hz.
    for (std::size_t k = 0; k < VoiceModel::kPoints; ++k) {
        const double f = 50.0 * std::pow(2.0, static_cast<double>(k) / 6.0);
        float level = thirdOctaveCurveAt(kVocalStyles[0].toneCurve, static_cast<float>(f));
        // Below 160 Hz the level falls 12 dB per octave: it is 12 dB down at 80 Hz and about 20.1
        // dB down at 50 Hz.
        if (f < 160.0)
            level -= static_cast<float>(12.0 * std::log2(160.0 / f));
        model[VoiceModel::kToneLevels + k] = level;
        model[VoiceModel::kWeights + k] = f >= 128.0 && f <= 14000.0 ? 1.0f : 0.0f;
    }
    return model;
}

// A derived figure that came out non-finite (from an infinity in the old record) is
// stored as 0, the field's default.
float finiteOrZero(double v) noexcept { return std::isfinite(v) ? static_cast<float>(v) : 0.0f; }

} // namespace

void ChainSettings::sanitize(int floatsGiven, double sampleRate)
{
    float* r = values.data();
    const std::size_t comp1Makeup = kCompMakeup[0];
    const std::size_t comp2Makeup = kCompMakeup[1];
    // Records of 221 floats or fewer end before the low-mid band, so every field from index 221
    // through the sibilance weights at 311 is derived here.
    if (floatsGiven <= static_cast<int>(kLowMidBand)) {
        // Example: body at 160 Hz and mud at 250 Hz give max(280, 250) = 280 Hz; a body at 500 Hz
        // gives 875 Hz, held at 650.
        r[kLowMidBand + kBandFrequency] =
            std::clamp(std::max(r[toneField(kBodySlot, kSlotFrequency)] * 1.75f, r[toneField(kMudSlot, kSlotFrequency)]),
                       200.0f, 650.0f);
        r[kPresenceBand + kBandFrequency] = std::clamp(r[toneField(kPresenceSlot, kSlotFrequency)], 2500.0f, 4800.0f);
        // A NaN or low rate counts as 44100 Hz, where 0.42 x rate is 18522, so the band lies in
        // 7000..11500 Hz. Example: de-esser 1 at 6500 Hz gives 9425 Hz, with a split of 7068.75
        // Hz.
        const double rate = std::max(std::isnan(sampleRate) ? 0.0 : sampleRate, 44100.0);
        const float hi = static_cast<float>(std::min(0.42 * rate, 11500.0));
        const float lo = std::min(hi, 7000.0f);
        r[kDeEsser2 + kDeEsserBandHz] = std::clamp(r[kDeEsser1 + kDeEsserBandHz] * 1.45f, lo, hi);
        r[kDeEsser2 + kDeEsserSplitHz] = std::clamp(0.75f * r[kDeEsser2 + kDeEsserBandHz], 5000.0f, 9000.0f);
        fill(r, kLowMidBand + kBandQ, {1.4f, -5.0f, 0.0f});
        fill(r, kPresenceBand + kBandQ, {1.4f, -16.5f, 0.0f});
        fill(r, kDeEsser2 + kDeEsserThreshold, {-6.0f, 0.0f, -5.0f, -16.5f, -6.0f}); // and the band starts
        fill(r, kFxPreset, {0.0f, 0.0f, 0.0f, 0.0f});                                 // and the knob offsets
        gaussianBandWeights(r + kLowMidWeights, -0.9f, 3.5f);
        gaussianBandWeights(r + kHighWeights, -2.9f, 3.5f);
        gaussianBandWeights(r + kSibilanceWeights, 0.0f, 4.0f);
    }
    if (floatsGiven <= static_cast<int>(kComp1MakeupModel)) {
        constexpr double kTwoToMinus08 = 0.57434916;
        float* m1 = r + kComp1MakeupModel;
        // Make-up is modelled as scaling with reduction to the power 0.8, so at half the target
        // reduction it is 2^-0.8 of the stored make-up. Example: make-up 6 dB with target 4 dB
        // gives 3.45 dB, a second point at max(10, 8) = 10 dB, and 6 x (10/4)^0.8 = 12.49 dB
        // there.
        m1[0] = finiteOrZero(kTwoToMinus08 * r[comp1Makeup]);
        const double s = r[kComp1TargetReduction];
        m1[1] = finiteOrZero(std::max(10.0, 2.0 * s));
        m1[2] = finiteOrZero(r[comp1Makeup] * std::pow(std::max(10.0, 2.0 * s) / std::max(s, 0.5), 0.8));
        float* m2 = r + kComp2MakeupModel;
        m2[0] = finiteOrZero(kTwoToMinus08 * r[comp2Makeup]);
        const double t = r[kComp2TargetReduction];
        m2[1] = finiteOrZero(std::max(8.0, 2.0 * t));
        m2[2] = finiteOrZero(r[comp2Makeup] * std::pow(m2[1] / std::max(t, 0.5), 0.8));

        // The curve kind is limited before it becomes an integer.
        const int kind = static_cast<int>(std::clamp(r[kSaturation + kSaturationCurve], -1.0f, 3.0f));
        // d, computed from the level histogram with the saturation curve, drive and mix, is stored
        // as both the pre-dynamics level match and the saturation reference.
        const float d = finiteOrZero(predictSaturation(r + kLevelHistogram, kind, r[kSaturation + kSaturationDrive],
                                                       r[kSaturation + kSaturationMix]));

        // before holds the tone slots with all eight switched off and after holds them as stored;
        // both go to eqLoudnessChange with the reference voice.
        float before[64];
        float after[64];
        std::copy(r + kToneSlots, r + kToneSlots + 64, after);
        std::copy(after, after + 64, before);
        for (int band = 0; band < 8; ++band)
            before[band * 8 + kSlotOn] = 0.0f;
        const float e = eqLoudnessChange(referenceVoiceModel(), before, after, 48000.0, 0xFFu, true);

        r[kLevelReferences] = d;
        r[kLevelReferences + 1] = finiteOrZero(static_cast<double>(e) + d);
        r[kSaturationReference] = d;
        fill(r, kPresetDynamicsChange, {0.0f, 0.0f, 0.0f}); // and the EQ change and level correction
    }
}

void ChainSettings::writeDefaults(float* r) noexcept
{
    // Zeroing first makes 0 the default of every field not listed below, kValid included, so a
    // default record is not valid.
    std::fill(r, r + kCount, 0.0f);

    fill(r, kExpander, {-60.0f, 2.0f, 6.0f});
    fill(r, kRider, {-20.0f, 6.0f, -45.0f, 300.0f});
    fill(r, kPlosive, {150.0f, 40.0f, 0.0f});
    for (std::size_t slot = 0; slot < 11; ++slot) // eight tone slots, then three notch slots
        writeEqSlot(r + kToneSlots + slot * kSlotSize);
    fill(r, kCompressor1, {0.0f, 4.0f, 6.0f, 1.0f, 70.0f, 0.0f, 0.0f, 1.0f});
    fill(r, kCompressor2, {0.0f, 3.0f, 8.0f, 12.0f, 80.0f, 900.0f, 0.0f, 0.0f});
    fill(r, kDeEsser1, {6500.0f, 4500.0f, 0.0f, 5.0f, 10.0f, 0.0f});
    fill(r, kSaturation, {0.0f, 1.0f, 0.0f, 0.0f, 3200.0f, 0.0f});
    fill(r, kReverb, {1.0f, 1.5f, 25.0f, 300.0f, 8000.0f, 0.35f, -100.0f, 4.0f});
    fill(r, kEcho, {1.0f, 1.0f, 0.0f, 0.2f, 0.0f, 0.5f, 300.0f, 5000.0f, -100.0f, 6.0f, -100.0f, 1.0f});
    r[kTempo] = 90.0f;
    // The ten values run past the effect levels into the compressor targets and make-up per dB
    // (155..158: 6, 0.5, 3, 0.8) and the sibilance excess target, 13 dB.
    fill(r, kEffectLevels, {-18.0f, -40.0f, 0.0f, -40.0f, 0.0f, 6.0f, 0.5f, 3.0f, 0.8f, 13.0f});
    r[kInputLoudness] = -20.0f;
    fill(r, kLowMidBand, {320.0f, 1.2f, -5.0f, 0.0f});
    fill(r, kPresenceBand, {3500.0f, 1.4f, -16.5f, 0.0f});
    fill(r, kDeEsser2, {9000.0f, 6750.0f, -6.0f, 0.0f});
    fill(r, kBandStartThresholds, {-5.0f, -16.5f, -6.0f});
    for (std::size_t slot = 0; slot < 6 + 8; ++slot) // low bank then high bank, back to back
        writeBankSlot(r + kLowBandBank + slot * kSlotSize);
    fill(r, kEssVersusVoice, {-99.0f, -99.0f});
    fill(r, kSpectralCleanup, {0.0f, 150.0f, 0.0f, 5.0f, 150.0f, 16000.0f, 0.0f, 0.5f, 0.0f, -70.0f,
                               0.0f, 0.0f, 0.0f, 0.5f, 0.0f, -40.0f, 0.2f, 0.0f, 0.0f});
    r[kSpectralRecords + 4] = -99.0f;
    fill(r, kScorecardMeasured + 7, {-99.0f, -99.0f});
    fill(r, kScorecardMeasured + 15, {-99.0f, -99.0f, -99.0f, -99.0f});
    fill(r, kToneHold, {0.0f, 0.0f, -45.0f, -99.0f});
}

void ChainSettings::resetBandBanks(double sampleRate) noexcept
{
    static constexpr float kLowMid[6] = {180.0f, 250.0f, 355.0f, 500.0f, 710.0f, 1000.0f};
    static constexpr float kHigh[8] = {2500.0f, 3150.0f, 4000.0f, 5000.0f, 6300.0f, 8000.0f, 10000.0f, 12500.0f};
    for (std::size_t b = 0; b < 6; ++b)
        fill(values.data(), kLowBandBank + b * kSlotSize, {kLowMid[b], 1.5f, 40.0f, 0.0f, 0.6f, 40.0f, 0.0f, 0.8f});
    for (std::size_t b = 0; b < 8; ++b) {
        // At 22050 Hz the limit 0.42 x rate is 9261 Hz, so the 10000 and 12500 Hz bands both sit
        // at 9261 Hz; at 44100 Hz no band is held.
        const auto hz = static_cast<float>(std::min(0.42 * sampleRate, static_cast<double>(kHigh[b])));
        fill(values.data(), kHighBandBank + b * kSlotSize, {hz, b < 7 ? 3.0f : 1.4f, 40.0f, 0.0f, 0.6f, 40.0f, 0.0f, 0.8f});
    }
}

} // namespace sk
