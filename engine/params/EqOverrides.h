// The EQ block of the host parameters (17-58) read back as eight bands, band order
// Low Cut, Low, Body, Mud, Box, Presence, Air, High Cut.
#pragma once

#include <cstdint>

namespace sk {

struct EqOverrides {
    std::int32_t on[8];          // 0 Auto, 1 On, 2 Off
    std::int32_t typeOrSlope[8]; // type of bands 2-7, slope of the cut bands; 0 Auto
    float freqAdjust[8];         // octaves
    float gainAdjust[8];         // dB; 0 for the cut bands
    float qAdjust[8];            // octaves; 0 for the cut bands
    std::int32_t dynamics[8];    // 0 Auto, 1 Off; 0 for the cut bands
};

} // namespace sk
