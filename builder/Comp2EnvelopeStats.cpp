// One trial of the second compressor's threshold search: its gain computer over the
// decimated envelopes, the mean reduction on voice and the spread of the short-term
// loudness that is left.
#include "builder/ChainBuilder.h"
#include "dsp/AnalysisMaths.h"
#include "dsp/FastMath.h"
#include "dsp/FrameClass.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

std::int64_t frameAt(std::int64_t s, const TakeAnalysis& take, std::int64_t frames) noexcept
{
    // Picks the analysis frame whose centre lies nearest sample s; the division truncates toward
    // zero and the clamp holds the result to real frames. With hop 512 and frame length 2048, s =
    // 0 gives (0 + 256 - 1024) / 512 = -1, clamped to frame 0.
    const std::int64_t f = (s + take.hop / 2 - take.frameLength / 2) / take.hop; // toward zero
    return std::clamp<std::int64_t>(f, 0, frames - 1);
}

} // namespace

void ChainBuilder::comp2EnvelopeStats(const TakeAnalysis& take, const DecimatedEnvelopes& envelopes, double sampleRate,
                                      std::int32_t chunkLength, const std::vector<std::uint8_t>& voiceFlags,
                                      CompressorStage& compressor, float& meanReduction, float& spread)
{
    const std::int64_t d = std::max(1, envelopes.factor);
    // Groups per 100 ms block; at 48 kHz with factor 4 that is 4800 / 4 = 1200. A result of 0 or 1
    // becomes 1, as does a chunk shorter than two groups below.
    std::int64_t blockGroups = static_cast<std::int64_t>(0.1 * sampleRate) / d;
    if (blockGroups < 2)
        blockGroups = 1;
    std::int64_t chunkGroups = chunkLength / d;
    if (chunkGroups < 2)
        chunkGroups = 1;

    const std::size_t n =
        std::min({envelopes.peak.size(), envelopes.power.size(), envelopes.keyEnergy.size()});
    std::vector<double> blocks;
    blocks.reserve(n / static_cast<std::size_t>(blockGroups) + 1);
    double blockSum = 0.0;
    std::int64_t inBlock = 0;
    double chunkSum = 0.0;
    std::int64_t inChunk = 0;
    std::size_t chunk = 0;
    double voiceTotal = 0.0;
    std::int64_t voiceChunks = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // One gain-computer step per decimated group gives the reduction r in dB; 2^(-0.3321928 r)
        // equals 10^(-r/10), the power gain of that reduction, and the clamp keeps the exponent
        // inside float range.
        const float r = compressor.processSample(envelopes.peak[i], envelopes.power[i]);
        const float exponent = std::clamp(-0.3321928f * r, -126.0f, 126.0f);
        blockSum += static_cast<double>(envelopes.keyEnergy[i]) * fastPow2(exponent);
        if (++inBlock == blockGroups) {
            // keyEnergy holds summed energy over d samples, so dividing by groups times d gives
            // the mean power per sample of the 100 ms block. A trailing partial block or chunk is
            // dropped.
            blocks.push_back(blockSum / static_cast<double>(blockGroups * d));
            blockSum = 0.0;
            inBlock = 0;
        }
        chunkSum += r;
        if (++inChunk == chunkGroups) {
            // A chunk counts toward the mean reduction only when its voice flag is set; chunks
            // past the end of the flags are skipped, and with no voiced chunk the mean is 0.
            if (chunk < voiceFlags.size() && voiceFlags[chunk] != 0) {
                voiceTotal += chunkSum / static_cast<double>(chunkGroups);
                ++voiceChunks;
            }
            ++chunk;
            chunkSum = 0.0;
            inChunk = 0;
        }
    }
    meanReduction = voiceChunks > 0 ? static_cast<float>(voiceTotal / static_cast<double>(voiceChunks)) : 0.0f;

    // The spread stays at 6 dB when there are fewer than 4 blocks, no frames or no usable hop, and
    // also when fewer than 8 windows qualify.
    spread = 6.0f;
    const auto frames = static_cast<std::int64_t>(take.frameClasses.size());
    if (blocks.size() < 4 || frames == 0 || take.hop <= 0)
        return;
    std::vector<float> loudness;
    // Windows of four consecutive blocks (400 ms) overlap by three blocks; a window counts only
    // when at least 70% of the frames it covers are voice classes, so 10 frames need 7.
    for (std::size_t i = 0; i + 4 <= blocks.size(); ++i) {
        const auto first = frameAt(static_cast<std::int64_t>(i) * blockGroups * d, take, frames);
        const auto last = frameAt(static_cast<std::int64_t>(i + 4) * blockGroups * d, take, frames);
        if (last < first)
            continue;
        std::int64_t voice = 0;
        for (std::int64_t f = first; f <= last; ++f)
            voice += isVoiceClass(take.frameClasses[static_cast<std::size_t>(f)]) ? 1 : 0;
        if (voice * 10 < (last - first + 1) * 7)
            continue;
        const double mean = (blocks[i] + blocks[i + 1] + blocks[i + 2] + blocks[i + 3]) / 4.0;
        // The 1e-30 floor keeps log10 finite on silence; -0.691 is the offset of the BS.1770
        // loudness formula.
        loudness.push_back(static_cast<float>(10.0 * std::log10(std::max(mean, 1e-30)) - 0.691));
    }
    if (loudness.size() < 8)
        return;
    // Each percentile call gets its own copy of the window loudnesses; the spread is the 90th
    // minus the 10th percentile.
    std::vector<float> high = loudness;
    std::vector<float> low = loudness;
    spread = percentile(high, 90.0f) - percentile(low, 10.0f);
}

} // namespace sk
