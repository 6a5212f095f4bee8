// How each tone band of the master chain answers the deviation of its region from
// the tonal-balance reference: no change within the tolerance, then scale dB of
// correction per dB beyond it, up to the limit.
#pragma once

#include "master/MasterEqBand.h"

#include <array>
#include <cstddef>

namespace sk::master {

struct ToneBandRule {
    int type; // MasterEqBand kinds
    float frequencyHz;
    float q;
    int region; // ToneRegion index
    float toleranceDb;
    float scale;
    float limitDb;
};

inline constexpr std::array<ToneBandRule, 8> kToneBandRules = {{
    {MasterEqBand::kLowShelf, 55.0f, 0.75f, 0, 1.5f, 0.5f, 3.0f},
    {MasterEqBand::kPeak, 95.0f, 1.0f, 1, 1.5f, 0.5f, 3.0f},
    {MasterEqBand::kPeak, 260.0f, 1.0f, 2, 1.0f, 0.6f, 3.0f},
    {MasterEqBand::kPeak, 560.0f, 1.1f, 3, 1.0f, 0.6f, 3.0f},
    {MasterEqBand::kPeak, 1400.0f, 1.0f, 4, 1.0f, 0.6f, 2.5f},
    {MasterEqBand::kPeak, 3300.0f, 1.2f, 5, 1.0f, 0.6f, 2.5f},
    {MasterEqBand::kPeak, 7000.0f, 1.3f, 7, 1.2f, 0.6f, 2.5f},
    {MasterEqBand::kHighShelf, 10500.0f, 0.75f, 8, 1.5f, 0.6f, 3.0f},
}};

// The two bands that may also cut dynamically (de-harsh): presence and sibilance.
inline constexpr std::size_t kHarshBand = 5;
inline constexpr std::size_t kSibilanceBand = 6;

} // namespace sk::master
