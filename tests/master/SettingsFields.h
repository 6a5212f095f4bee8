// Places of the mastering settings record that the tests read and write, named
// here apart from the code under test.
#pragma once

#include <cstddef>

namespace masterfields {

enum Field : std::size_t {
    kValid = 0,
    kTarget = 1,
    kCeiling = 2,
    kInputTrim = 3,
    kToneOn = 4,
    kBand0 = 5, // type, Hz, gain, Q, depth, threshold; six floats a band
    kDynamicsOn = 53,
    kThreshold = 56,
    kRatio = 59,
    kAttack = 62,
    kRelease = 65,
    kMakeup = 68,
    kLowMonoOn = 71,
    kLowMonoHz = 72,
    kWidthOn = 73,
    kWidthDb = 74,
    kGlueOn = 75,
    kGlueType = 76,
    kGlueDrive = 77,
    kGlueMix = 78,
    kGain = 79,
    kLimiterOn = 80,
    kLimiterRelease = 81,
    kLimiterAuto = 82,
    kLimiterKnee = 83,
    kExpectedLufs = 84,
    kExpectedPeak = 85,
    kLimiterReduction = 86,
    kPlanned = 87,
    kDeHarsh = 90,
};

} // namespace masterfields
