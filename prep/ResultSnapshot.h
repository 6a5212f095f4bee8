// The waveform view of the current result: one entry per column.
#pragma once

#include <cstdint>
#include <vector>

namespace sk::prep {

struct ResultSnapshot {
    static constexpr std::int32_t kColumns = 1600;

    std::int32_t columns = 0;
    std::vector<float> originalPeak; // at the prepared take's loudness
    std::vector<float> preparedPeak;
    std::vector<float> rideDb;
    std::vector<std::uint8_t> frameClass; // 0 pause, 1 voice, 2 breath
};

} // namespace sk::prep
