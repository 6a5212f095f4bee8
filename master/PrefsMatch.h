// The MASTER parameters as preferences, their hash and whether stored master
// settings still answer them: what the song listener's re-decision compares.
#pragma once

#include "master/MasterSettings.h"
#include "master/Prefs.h"

#include <array>
#include <cstdint>

namespace sk::master {

// The parameters master_target to master_limit in their order: target, loudness,
// ceiling, tone, tone amount %, dynamics, dynamics amount %, low mono, width,
// de-harsh, glue, glue amount %, limiter.
using MasterParameters = std::array<float, 13>;

Prefs prefsFromParameters(const MasterParameters& values);

// 32-bit FNV-1a over the preferences' 32 bytes (little-endian words, switch bytes,
// one pad byte), ORed with 1 so it is never 0.
std::int32_t hashMasterSettings(const Prefs& prefs);

// True when the settings' targets, switches and amounts are what the preferences
// ask for (targets within 0.01, amounts within 0.005 after the 0..1.5 clamp).
bool settingsMatchPrefs(const MasterSettings& settings, const Prefs& prefs);

} // namespace sk::master
