#include "master/MasterChain.h"

#include <algorithm>
#include <cmath>

namespace sk::master {

void MasterChain::prepare(double sampleRate)
{
    sampleRate_ = sampleRate;
    latency_ = std::max(8, static_cast<int>(std::lround(0.003 * sampleRate)));
}

} // namespace sk::master
