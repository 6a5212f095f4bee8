/*
 * Places a 6 s loudness window where the most voice frames lie. Candidate starts are scored
 * against a running count of voice frames, so each score costs one subtraction.
 */
#include "builder/LevelWindow.h"

#include "dsp/FrameClass.h"

#include <algorithm>
#include <cmath>

namespace sk {

LevelWindow chooseLevelWindow(const TakeAnalysis& take, std::int64_t count, double rate)
{
    LevelWindow window;
    count = std::max<std::int64_t>(count, 0);
    // Truncating 6 x rate and capping it at 9e18 keeps the cast inside int64. A rate that is not
    // positive gives length 0.
    const double sixSeconds = rate > 0.0 ? std::trunc(6.0 * rate) : 0.0;
    window.length = std::min(count, static_cast<std::int64_t>(std::min(sixSeconds, 9.0e18)));
    // When the take is no longer than the window, the window starts at 0 and covers the whole
    // take.
    if (count <= window.length)
        return window;

    const std::int64_t hop = std::max<std::int32_t>(take.hop, 1);
    const auto frames = static_cast<std::int64_t>(take.frameClasses.size());
    // Voice frames before each frame, so that every candidate is scored in one step.
    std::vector<std::int64_t> before(static_cast<std::size_t>(frames) + 1, 0);
    for (std::int64_t j = 0; j < frames; ++j)
        before[static_cast<std::size_t>(j + 1)] =
            before[static_cast<std::size_t>(j)] + (isVoiceClass(take.frameClasses[static_cast<std::size_t>(j)]) ? 1 : 0);
    std::int64_t best = -1;
    // At 48 kHz with hop 512, the length is 288000 and candidates come every 2048 samples. Because
    // the comparison is strict, the earliest of equal scores wins. best starts at -1, so the first
    // candidate is always taken.
    for (std::int64_t start = 0; start + window.length <= count; start += 4 * hop) {
        const std::int64_t from = std::min(start / hop, frames);
        // A candidate scores the frames from start / hop up to (start + length) / hop, exclusive,
        // clipped to the frames that exist.
        const std::int64_t to = std::min(frames, (start + window.length) / hop);
        const std::int64_t score = to > from ? before[static_cast<std::size_t>(to)] - before[static_cast<std::size_t>(from)] : 0;
        if (score > best) {
            best = score;
            window.start = start;
        }
    }
    return window;
}

} // namespace sk
