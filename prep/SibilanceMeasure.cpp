/*
 * Measures how far a vocal's "s" sounds rise above its voice. The corner splits the "s" band from
 * the voice. sibilanceBands turns the corner into two band-level requests, and sibilanceFromBands
 * reads those levels on the frame map's sibilant and voiced frames. sibilanceVsVoiceDb runs the
 * three in order, but callers may measure the bands in a walk of their own and then call the last
 * step.
 */
#include "prep/SibilanceMeasure.h"

#include "prep/BufferMeasures.h"

#include <algorithm>
#include <cstdint>

namespace sk::prep {

float sibilanceCornerHz(double sampleRate, float centreHz) noexcept
{
    // Example at 48 kHz with a 6500 Hz centre: the cap 19200 leaves 6500, and 0.62 x 6500 = 4030
    // lies between 2800 and 16800, so the corner is 4030 Hz.
    const float c = 0.62f * std::min(0.4f * static_cast<float>(sampleRate), centreHz);
    return c < 2800.0f ? 2800.0f : std::min(static_cast<float>(0.35 * sampleRate), c);
}

float sibilanceVsVoiceDb(const TakeAnalysis& analysis, const std::vector<float>& mono, double sampleRate,
                         const ControlGrid& grid, const FrameMap& map, WorkPool* pool)
{
    // A Nyquist under 5 kHz returns 0 before any band is measured.
    if (sampleRate / 2.0 < 5000.0)
        return 0.0f;
    std::vector<float> high, broad;
    BandLevelRequest bands[2];
    sibilanceBands(analysis, sampleRate, high, broad, bands);
    bandLevelsDb(mono, sampleRate, grid, bands, 2, pool);
    return sibilanceFromBands(high, broad, sampleRate, grid, map);
}

void sibilanceBands(const TakeAnalysis& analysis, double sampleRate, std::vector<float>& high,
                    std::vector<float>& broad, BandLevelRequest* bands) noexcept
{
    // The analysed centre is trusted only when it is valid and backed by at least 3 sibilant
    // frames.
    const float centre = analysis.valid && analysis.sibilantFrames >= 3 ? analysis.sibilanceHz : 6500.0f;
    const float corner = sibilanceCornerHz(sampleRate, centre);
    // The first request fills high and is placed at the corner; the second fills broad.
    bands[0] = {2, corner, 0.7071, 2, 5.0f, &high};
    bands[1] = {3, 0.0, 0.7071, 1, 5.0f, &broad};
}

float sibilanceFromBands(const std::vector<float>& high, const std::vector<float>& broad, double sampleRate,
                         const ControlGrid& grid, const FrameMap& map)
{
    if (sampleRate / 2.0 < 5000.0)
        return 0.0f;
    if (high.empty())
        return 0.0f;

    // Block indices are clamped to the last block, so a frame centre past the end reads the final
    // level.
    const std::size_t lastBlock = high.size() - 1;
    const auto hop = static_cast<std::int64_t>(map.hop);
    const auto step = static_cast<std::int64_t>(std::max(1, grid.step));
    const std::size_t frames = std::min({static_cast<std::size_t>(std::max(0, map.frameCount)), map.sibilant.size(),
                                         map.vocal.size(), map.voiced.size()});
    std::vector<float> sibilantLevels, voiceLevels;
    for (std::size_t i = 0; i < frames; ++i) {
        // A frame's centre sample is i x hop + hop / 2. For example, i = 3 with hop 480 gives
        // 1680, which is block 17 for a step of 96.
        const std::int64_t centreSample = std::max<std::int64_t>(0, static_cast<std::int64_t>(i) * hop + hop / 2);
        const std::size_t block = std::min(static_cast<std::size_t>(centreSample / step), lastBlock);
        // A sibilant vocal frame counts only as "s"; otherwise a voiced frame counts as voice. No
        // frame feeds both lists.
        if (map.sibilant[i] != 0 && map.vocal[i] != 0)
            sibilantLevels.push_back(high[block]);
        else if (map.voiced[i] != 0)
            voiceLevels.push_back(broad[block]);
    }
    // Too few frames on either side gives 0 rather than a percentile of a handful of values.
    if (sibilantLevels.size() < 3 || voiceLevels.size() < 10)
        return 0.0f;
    return percentile(sibilantLevels, 75.0f) - percentile(voiceLevels, 50.0f);
}

} // namespace sk::prep
