/*
 * Builds the eleven filter slots the chain runs from a settings record, the knob amounts and the
 * user's overrides, writing every field of every slot. The low and high cuts keep their fitted
 * frequency, Q and slope, with a fixed filter kind, an override octave shift and an optional slope
 * override. The six bands between them have their gain scaled by the tone amount, their frequency,
 * Q and gain moved by overrides, and are switched on only when they would do something audible.
 * The three notches are copied from the settings, with their gain scaled and their enable tied to
 * the notch switch.
 */
#include "chain/ResolvedToneFilters.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

constexpr BandDescriptor kEmptySlot{0.0f, 0.0f, 1000.0f, 0.0f, 0.7f, 24.0f, 0.0f, 0.0f};

// Only types 1 to 4 count as overrides; 0 and anything else keep the fitted choice.
bool typeOverridden(std::int32_t type) noexcept { return type >= 1 && type <= 4; }

// A shift given in octaves becomes a frequency or Q factor: +1 doubles the value, and -0.5 gives
// about 0.707.
float octaves(float shift) noexcept { return std::exp2(shift); }

// Override 1 forces a slot on, 2 off; anything else keeps the built state.
float forcedOn(std::int32_t enable, float built) noexcept
{
    if (enable == 1)
        return 1.0f;
    if (enable == 2)
        return 0.0f;
    return built;
}

float cutSlope(std::int32_t type, float fitted) noexcept
{
    // Override types 1 to 4 give slopes of 12, 24, 36 and 48 dB per octave. A fitted slope is held
    // to the same range.
    const float slope = typeOverridden(type) ? 12.0f * static_cast<float>(type) : fitted;
    return std::clamp(slope, 12.0f, 48.0f);
}

int kindOf(float kind) noexcept
{
    const float t = std::trunc(kind);
    // A kind that is not a number fails both comparisons, so it falls back to 0, as do values of
    // 1000 or more in size.
    return t > -1000.0f && t < 1000.0f ? static_cast<int>(t) : 0;
}

} // namespace

BandDescriptor settingsToneSlot(const ChainSettings& settings, int index) noexcept
{
    // Indices 0 to 7 read eight floats per slot from the tone block, and 8 to 10 from the notch
    // block. For example, index 9 starts at kNotchSlots + 8.
    const std::size_t first = index < 8 ? ChainSettings::kToneSlots + static_cast<std::size_t>(index) * 8
                                        : ChainSettings::kNotchSlots + static_cast<std::size_t>(index - 8) * 8;
    const float* f = settings.data() + first;
    return BandDescriptor{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}

void resolveToneFilters(ResolvedToneFilters* out, const ChainSettings* settings, const ChainAmounts* amounts,
                        const EqOverrides* overrides, double rate) noexcept
{
    const ChainSettings& s = *settings;
    const ChainAmounts& a = *amounts;
    const EqOverrides& o = *overrides;
    for (BandDescriptor& slot : out->slots)
        slot = kEmptySlot;
    // The tone amount runs 0..1.5, so a band can receive up to one and a half times its fitted
    // gain.
    const float t = std::clamp(a.tone, 0.0f, 1.5f);
    // The filters stay under both 0.45 x rate and 20 kHz: 20000 Hz at 48000 Hz and 19845 Hz at
    // 44100 Hz.
    const float ceiling = static_cast<float>(std::min(0.45 * rate, 20000.0));

    {
        const BandDescriptor b = settingsToneSlot(s, ResolvedToneFilters::kLowCut);
        BandDescriptor& r = out->slots[ResolvedToneFilters::kLowCut];
        r.enabled = forcedOn(o.on[0], b.enabled);
        r.type = static_cast<float>(kEqHighPass);
        const float f = b.frequency * octaves(o.freqAdjust[0]);
        r.frequency = f < 20.0f ? 20.0f : std::min(f, ceiling);
        r.gain = 0.0f;
        r.q = std::clamp(b.q, 0.1f, 18.0f);
        r.slope = cutSlope(o.typeOrSlope[0], b.slope);
        r.range = 0.0f;
        r.threshold = b.threshold;
    }

    for (int i = ResolvedToneFilters::kLow; i <= ResolvedToneFilters::kAir; ++i) {
        const BandDescriptor b = settingsToneSlot(s, i);
        BandDescriptor& r = out->slots[i];
        static constexpr int kOverrideKinds[5] = {0, kEqBell, kEqLowShelf, kEqHighShelf, kEqNotch};
        const std::int32_t type = o.typeOrSlope[i];
        // A type override replaces the fitted kind through the table below. Index 0 is never read,
        // because typeOverridden excludes it.
        const int kind = typeOverridden(type) ? kOverrideKinds[type] : kindOf(b.type);
        r.type = typeOverridden(type) ? static_cast<float>(kind) : b.type;
        // For example, a fitted gain of -4 dB at tone 1.5 plus an override of +1 dB gives -5 dB.
        // Only the Air slot also receives airDb.
        r.gain = b.gain * t + (i == ResolvedToneFilters::kAir ? a.airDb : 0.0f) + o.gainAdjust[i];
        r.q = b.q * octaves(o.qAdjust[i]);
        r.frequency = b.frequency * octaves(o.freqAdjust[i]);
        // The dynamic range scales with the tone amount only up to 1, so tone 1.5 still gives the
        // fitted range.
        r.range = (o.dynamics[i] != 0 || kind == kEqNotch) ? 0.0f : b.range * std::min(t, 1.0f);
        // The on test uses the gain before it is held to +-24 dB, so a requested 30 dB turns the
        // band on and is then played at 24.
        const bool on = kind == kEqNotch || r.range > 0.01f || std::fabs(r.gain) > 0.01f;
        r.enabled = forcedOn(o.on[i], on ? 1.0f : 0.0f);
        r.frequency = std::clamp(r.frequency, 20.0f, ceiling);
        r.gain = std::clamp(r.gain, -24.0f, 24.0f);
        r.q = std::clamp(r.q, 0.1f, 18.0f);
        // A band's slope cannot be overridden, unlike the two cuts.
        r.slope = std::clamp(b.slope, 12.0f, 48.0f);
        r.threshold = b.threshold;
    }

    {
        const BandDescriptor b = settingsToneSlot(s, ResolvedToneFilters::kHighCut);
        BandDescriptor& r = out->slots[ResolvedToneFilters::kHighCut];
        r.enabled = forcedOn(o.on[7], b.enabled);
        r.type = static_cast<float>(kEqLowPass);
        r.frequency = std::clamp(b.frequency * octaves(o.freqAdjust[7]), 20.0f, ceiling);
        r.gain = 0.0f;
        r.q = std::clamp(b.q, 0.1f, 18.0f);
        r.slope = cutSlope(o.typeOrSlope[7], b.slope);
        r.range = 0.0f;
        r.threshold = b.threshold;
    }

    // Notch gains scale by at most 1.25, less than the bands' 1.5.
    const float u = std::min(t, 1.25f);
    // The notch ceiling has no 20 kHz cap; at 96000 Hz it is 43200 Hz.
    const auto notchCeiling = static_cast<float>(0.45 * rate);
    for (int i = ResolvedToneFilters::kNotch1; i <= ResolvedToneFilters::kNotch3; ++i) {
        const BandDescriptor b = settingsToneSlot(s, i);
        BandDescriptor& r = out->slots[i];
        // Q, slope, range and threshold come over unchanged, with no clamping.
        r = b;
        r.gain = b.gain * u;
        // A notch plays only while the notch switch is on and its scaled gain reaches 0.05 dB.
        // When it plays, it takes the settings' own enable value.
        r.enabled = a.notchesOn != 0 && std::fabs(r.gain) >= 0.05f ? b.enabled : 0.0f;
        r.frequency = b.frequency < 20.0f ? 20.0f : std::min(b.frequency, notchCeiling);
    }
}

} // namespace sk
