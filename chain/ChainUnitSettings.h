// How a settings record configures the chain's units, shared by the vocal chain and
// by the chain builder's own instances, so that a unit the builder renders is set up
// exactly as the chain will set it up.
#pragma once

#include "chain/PlosiveGuard.h"
#include "chain/SpectralCleanup.h"
#include "engine/records/ChainSettings.h"

namespace sk {

// Takes a copy of the record; the unit is enabled when the record is valid with the
// clean-up on, is reset when that turns it on, and derives its parameters.
void applySpectralSettings(SpectralCleanup& unit, const ChainSettings& record) noexcept;

// Detector and split frequencies, threshold and range (scaled by the clean-up amount).
void applyPlosiveGuardSettings(PlosiveGuard& unit, const ChainSettings& record, float cleanUpAmount) noexcept;

} // namespace sk
