// The noise floor that the Gate and the input meter follow: the lowest level among
// steady 20 ms windows (those within 4 dB of the window before), kept per block of
// windows over the last ten blocks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

namespace sk::suite {

struct SteadyMinimum {
    static constexpr int kBlocks = 10;
    static constexpr float kSilenceDb = -110.0f;
    static constexpr float kSteadyStepDb = 4.0f;

    float minima[kBlocks];
    float currentMinimum = std::numeric_limits<float>::infinity();
    std::int32_t blockIndex = 0;
    std::int32_t windowsInBlock = 0;
    std::int32_t blockLength = 50;
    std::int32_t steadyWindows = 0;
    // The last window's level, silent ones included; clear leaves it, as a new rate
    // does not make the last window any less recent.
    float previousLevel = -200.0f;

    SteadyMinimum() noexcept { clear(); }

    void clear() noexcept
    {
        std::fill(std::begin(minima), std::end(minima), std::numeric_limits<float>::infinity());
        currentMinimum = std::numeric_limits<float>::infinity();
        blockIndex = 0;
        windowsInBlock = 0;
        blockLength = 50;
        steadyWindows = 0;
    }

    // Takes a closed window's level; false for a silent window, which the floor skips.
    bool add(float level) noexcept
    {
        const float prev = previousLevel;
        previousLevel = level;
        if (level < kSilenceDb)
            return false;
        if (std::fabs(level - prev) <= kSteadyStepDb) {
            currentMinimum = std::min(currentMinimum, level);
            ++steadyWindows;
            if (++windowsInBlock >= blockLength) {
                minima[blockIndex] = currentMinimum;
                blockIndex = (blockIndex + 1) % kBlocks;
                currentMinimum = std::numeric_limits<float>::infinity();
                windowsInBlock = 0;
            }
        }
        return true;
    }

    // The floor's candidate: the lowest minimum, the running block's included.
    float lowest() const noexcept
    {
        return std::min(currentMinimum, *std::min_element(std::begin(minima), std::end(minima)));
    }
};

} // namespace sk::suite
