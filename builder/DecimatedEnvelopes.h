// Envelopes of a take decimated by 2 (below 32 kHz) or 4, on which the compressor
// calibrations run the gain computer many times without rendering audio.
#pragma once

#include <cstdint>
#include <vector>

namespace sk {

struct DecimatedEnvelopes {
    std::int32_t factor = 4;
    double rate = 12000.0;       // the input rate / factor
    std::vector<float> peak;     // largest |x| of each group of factor samples
    std::vector<float> power;    // mean of x^2 over the group
    std::vector<float> keyEnergy; // sum of the squared K-weighted key over the group; 0 without a key
};

} // namespace sk
