/*
 * Counts idle ticks while the size is off. When the count reaches WindowSizes::kKeeperTicks, it
 * returns the last matching layout, step and scale for one restore, then stays quiet until a
 * matching tick resets it.
 */
#include "ui/SizeKeeper.h"

#include "ui/WindowSizes.h"

namespace sk {

SizeKeeper::Restore SizeKeeper::tick(bool sizeMatches, std::int32_t stepInForce, float uiScale) noexcept
{
    if (sizeMatches) {
        ticks_ = 0;
        stage_ = kStageWatching;
        lastGoodLayout_ = 1;
        lastGoodStep_ = stepInForce;
        lastGoodScale_ = uiScale;
        return {};
    }
    if (stage_ == kStageGaveUp)
        return {};
    if (++ticks_ < WindowSizes::kKeeperTicks)
        return {};
    ticks_ = 0;
    stage_ = kStageGaveUp;
    if (lastGoodLayout_ < 0)
        return {};
    return {true, lastGoodLayout_, lastGoodStep_, lastGoodScale_};
}

void SizeKeeper::stepChosen() noexcept
{
    if (busy_)
        return;
    ticks_ = 0;
    stage_ = kStageWatching;
}

} // namespace sk
