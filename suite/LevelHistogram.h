// The learned-level histogram of the Comp, the De-ess and the Saturate: 100 bins of
// 1 dB, bin floor(level + 94) held in 0..99, and their total. Each module adds its own
// weight (seconds or counts) and scales the bins down in its own rhythm, so that old
// material fades out of what it learned.
#pragma once

#include <array>
#include <cmath>

namespace sk::suite {

struct LevelHistogram {
    static constexpr int kBins = 100;
    static constexpr float kOffsetDb = 94.0f;
    // What levelAt answers when the share is never reached.
    static constexpr float kNotReachedDb = 6.0f;

    std::array<float, kBins> bins{};
    float total = 0.0f;

    // floor(level + 94) held in 0..99; NaN falls to the bottom bin.
    static int binOf(float levelDb) noexcept
    {
        const float position = std::floor(levelDb + kOffsetDb);
        if (!(position >= 0.0f))
            return 0;
        if (position >= static_cast<float>(kBins - 1))
            return kBins - 1;
        return static_cast<int>(position);
    }

    void add(float levelDb, float weight) noexcept
    {
        bins[static_cast<std::size_t>(binOf(levelDb))] += weight;
        total += weight;
    }

    // Multiplies every bin and the total by factor (the slow decay).
    void scale(float factor) noexcept
    {
        for (float& b : bins)
            b *= factor;
        total *= factor;
    }

    // The level under which `share` of the total lies, walking up from the lowest bin:
    // the crossing bin's index - 94 plus the fraction of that bin needed (0.5 for an
    // empty bin); 6 dB when the walk never reaches the share.
    float levelAt(float share) const noexcept
    {
        const float need = share * total;
        float below = 0.0f;
        for (int i = 0; i < kBins; ++i) {
            const float b = bins[static_cast<std::size_t>(i)];
            if (below + b >= need) {
                const float fraction = b > 0.0f ? (need - below) / b : 0.5f;
                return static_cast<float>(i) - kOffsetDb + fraction;
            }
            below += b;
        }
        return kNotReachedDb;
    }

    void clear() noexcept
    {
        bins.fill(0.0f);
        total = 0.0f;
    }
};

} // namespace sk::suite
