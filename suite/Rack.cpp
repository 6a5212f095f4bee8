#include "suite/Rack.h"

namespace sk::suite {

Rack::Rack() noexcept : order_{1, 12, 15, 2, 14, 3, 13, 4, 17, 18, 5, 16, 6, 7, 8, 9, 10} {}

void Rack::prepare(double sampleRate, int chainDelay, int limiterLookahead) noexcept
{
    sampleRate_ = sampleRate;
    chainDelay_ = chainDelay;
    limiterLookahead_ = limiterLookahead;
}

} // namespace sk::suite
