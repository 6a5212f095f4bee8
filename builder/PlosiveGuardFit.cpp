// The plosive guard's fit: split and detector from the voice's lowest pitch, a trigger
// threshold just above what the vowels' low band reaches against the mids, and a count of
// the bursts that cross it.
#include "builder/ChainBuilder.h"
#include "chain/PlosiveGuard.h"
#include "dsp/AnalysisMaths.h"
#include "dsp/FastMath.h"
#include "dsp/FrameClass.h"

#include <algorithm>
#include <cmath>

namespace sk {

void ChainBuilder::fitPlosiveGuard(const TakeAnalysis& take, const std::vector<float>& signal,
                                   const std::vector<float>& key, double sampleRate, float f0Floor,
                                   ChainSettings& settings)
{
    settings[ChainSettings::kPlosive] = std::clamp(1.5f * f0Floor, 250.0f, 300.0f);
    settings[ChainSettings::kPlosiveDetectorHz] = std::clamp(0.8f * f0Floor, 80.0f, 140.0f);
    const double corner = std::clamp(static_cast<double>(settings[ChainSettings::kPlosiveDetectorHz]), 40.0, 400.0);

    // The guard's own detector: the Butterworth pair below the corner against the 900 Hz band.
    PlosiveGuard guard;
    guard.prepare(sampleRate, 1);
    guard.setDetectorFrequency(corner);
    BiquadSection low0 = guard.detector[0];
    BiquadSection low1 = guard.detector[1];
    BiquadSection mid = guard.reference;
    const float attack = guard.envelopeAttackPole;
    const float release = guard.envelopeReleasePole;

    const std::vector<float>& x = key.size() == signal.size() ? key : signal;
    const auto blockLength = std::max<std::int64_t>(16, static_cast<std::int64_t>(std::floor(0.005 * sampleRate)));
    const auto frames = static_cast<std::int64_t>(take.frameClasses.size());
    std::vector<float> all;
    std::vector<float> vowels;
    all.reserve(x.size() / static_cast<std::size_t>(blockLength));
    float lowEnvelope = 0.0f;
    float midEnvelope = 0.0f;
    float blockValue = -200.0f;
    std::int64_t inBlock = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const auto a = static_cast<float>(std::fabs(low1.process(low0.process(static_cast<double>(x[n])))));
        const auto b = static_cast<float>(std::fabs(mid.process(static_cast<double>(x[n]))));
        lowEnvelope = (lowEnvelope - a) * (lowEnvelope < a ? attack : release) + a;
        midEnvelope = (midEnvelope - b) * (midEnvelope < b ? attack : release) + b;
        blockValue = std::max(blockValue, fastAmplitudeToDb(lowEnvelope + 1e-15f) - fastAmplitudeToDb(midEnvelope + 1e-7f));
        if (++inBlock < blockLength)
            continue;
        all.push_back(blockValue);
        if (frames > 0 && take.hop > 0) {
            const std::int64_t frame =
                std::clamp<std::int64_t>((static_cast<std::int64_t>(n) + take.hop / 2 - take.frameLength / 2) / take.hop,
                                         0, frames - 1);
            if (take.frameClasses[static_cast<std::size_t>(frame)] == classByte(FrameClass::voiced))
                vowels.push_back(blockValue);
        }
        blockValue = -200.0f;
        inBlock = 0;
    }

    // Too little vowel material: the guard stays off and no burst count is claimed, except
    // that a take without a single block has none to claim.
    if (x.empty() || vowels.size() < 50) {
        if (all.empty())
            settings[ChainSettings::kPlosiveBursts] = 0.0f;
        settings[ChainSettings::kPlosiveThreshold] = 40.0f;
        settings[ChainSettings::kPlosiveRange] = 0.0f;
        return;
    }

    std::vector<float> sorted = vowels;
    const float p97 = percentile(sorted, 97.0f);
    const float p995 = percentile(sorted, 99.5f);
    const float threshold = std::clamp(std::max(p995 + 1.5f, p97 + 4.5f), -18.0f, 6.0f);
    settings[ChainSettings::kPlosiveThreshold] = threshold;

    const std::int64_t quietBlocks = static_cast<std::int64_t>(std::floor(0.06 * sampleRate)) / blockLength;
    std::int64_t sinceLoud = 1000;
    int bursts = 0;
    for (float v : all) {
        if (v > threshold) {
            if (sinceLoud >= quietBlocks)
                ++bursts;
            sinceLoud = 0;
        } else {
            ++sinceLoud;
        }
    }
    settings[ChainSettings::kPlosiveBursts] = static_cast<float>(bursts);
    settings[ChainSettings::kPlosiveRange] = bursts > 0 ? 16.0f : 8.0f;
}

} // namespace sk
