// A take as a built chain renders it: mono floats at the take's rate, handed back by
// the chain builder for its caller to re-analyse.
#pragma once

#include <vector>

namespace sk {

struct RenderedTake {
    std::vector<float> samples;
    double sampleRate = 48000.0;
};

} // namespace sk
