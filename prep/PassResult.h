// What one preparation pass hands to the job: the prepared take, its report and the
// waveform view.
#pragma once

#include "engine/io/AudioBuffer.h"
#include "prep/Report.h"

#include <cstdint>
#include <vector>

namespace sk::prep {

struct PassResult {
    AudioBuffer audio;
    Report report;
    std::int32_t columns = 0;
    std::vector<float> originalPeak;
    std::vector<float> preparedPeak;
    std::vector<float> rideDb;
    std::vector<std::uint8_t> frameClass;
};

} // namespace sk::prep
