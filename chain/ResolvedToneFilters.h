// The eleven tone filters the chain runs (Low Cut, Low, Body, Mud, Box, Presence,
// Air, High Cut and three resonance notches): the fitted slots of a settings record
// scaled by the knobs and corrected by the user's overrides.
#pragma once

#include "chain/BandDescriptor.h"
#include "chain/ChainAmounts.h"
#include "engine/records/ChainSettings.h"
#include "engine/params/EqOverrides.h"

namespace sk {

// A tone-filter slot of the settings record (sk::EqBand) has the layout of a band
// descriptor: on, kind, frequency, gain, Q, slope, dynamic range, threshold.
static_assert(sizeof(BandDescriptor) == ChainSettings::kSlotSize * sizeof(float));

struct ResolvedToneFilters {
    enum Slot : int {
        kLowCut = 0,
        kLow,
        kBody,
        kMud,
        kBox,
        kPresence,
        kAir,
        kHighCut,
        kNotch1,
        kNotch2,
        kNotch3,
        kSlots
    };
    BandDescriptor slots[kSlots];
};

// The settings' slot at index (0..10, the resolved order).
BandDescriptor settingsToneSlot(const ChainSettings& settings, int index) noexcept;

// Pure function of its inputs.
void resolveToneFilters(ResolvedToneFilters* out, const ChainSettings* settings, const ChainAmounts* amounts,
                        const EqOverrides* overrides, double rate) noexcept;

} // namespace sk
