// Turns what was measured about a song into the settings of the master chain:
// tone bands, de-harsh depths, three-band compression, low mono, width, glue, the
// limiter and a first estimate of the gain to the loudness target.
#pragma once

#include "master/MasterSettings.h"
#include "master/Prefs.h"
#include "master/SongAnalysis.h"

namespace sk::master {

// Fills the whole record; an analysis that is not valid gives a neutral chain.
void decideMasterSettings(MasterSettings& out, const SongAnalysis& analysis, const Prefs& prefs);

// The dynamic bands' threshold before calibration; 29 or more keeps a band static.
inline constexpr float kUncalibratedThresholdDb = 100.0f;

} // namespace sk::master
