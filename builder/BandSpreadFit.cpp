// The band-spread stage: per band of a dynamic band bank, whether its vowel curve (A)
// and its sibilant curve (B) are needed, their thresholds searched on the block-rate
// trace, then up to three runs of the real bank that measure the result and correct
// the thresholds.
#include "builder/ChainBuilder.h"

#include "chain/DynamicBandBank.h"
#include "dsp/AnalysisMaths.h"
#include "dsp/FrameClass.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

constexpr std::uint8_t kVoiced = classByte(FrameClass::voiced);
constexpr std::uint8_t kSibilant = classByte(FrameClass::sibilant);
// Largest median vowel reduction, in dB, that threshold A may cause.
constexpr float kVowelReductionLimit = 0.15f;

// Per-band targets from the searches and the bounds the correction passes keep each threshold
// within; sTarget stays -99 when B is not fitted at all.
struct BandWork {
    float spreadTarget = 0.0f;
    float sTarget = -99.0f;
    float lowA = 0.0f, highA = 0.0f;
    float lowB = 0.0f, highB = 0.0f;
};

// Takes a copy, so the vowel and sibilant lists keep their contents between the several
// percentiles read from them.
float percentileOf(std::vector<float> values, float p) { return percentile(values, p); }

float vowelSpread(const BandBankTrace& trace, int band, const TakeAnalysis& take, std::vector<float>& frameLevels)
{
    traceFrameLevels(trace, band, take, nullptr, frameLevels);
    return take.classPercentile(frameLevels, kVoiced, 97.0f) - take.classPercentile(frameLevels, kVoiced, 50.0f);
}

// The real bank over a fresh copy of the take, block by block, with each block's mean
// reduction.
std::vector<float> runBank(const std::vector<float>& input, double rate, std::int32_t blockLength,
                           const float* slots, int count, const BandBankProfile& profile,
                           std::vector<float>& blockReductions)
{
    // The input is copied, so signal stays untouched until the caller replaces it.
    std::vector<float> out(input);
    DynamicBandBank bank;
    bank.prepare(rate, 1, profile);
    bank.setBands(slots, count, 1.0f, 1.0f, 0.0f);
    const auto block = static_cast<std::size_t>(std::max<std::int32_t>(blockLength, 1));
    blockReductions.clear();
    blockReductions.reserve(out.size() / block + 1);
    // The last chunk may be shorter; each chunk's mean reduction is recorded, one value per block.
    for (std::size_t start = 0; start < out.size(); start += block) {
        StereoBuffer buffer;
        buffer.channels[0] = out.data() + start;
        bank.process(buffer, static_cast<int>(std::min(block, out.size() - start)));
        blockReductions.push_back(bank.meanReductionDb);
    }
    return out;
}

} // namespace

void ChainBuilder::fitBandSpread(const TakeAnalysis& take, std::vector<float>& signal, double rate,
                                 std::int32_t blockLength, float* slots, int bandCount, const BandBankProfile& profile,
                                 const float* spreadTargets, const float* rangeLimitsA, const float* sTargetFloors,
                                 const float* rangeLimitsB, float& vowelReduction, float& sibilantReduction,
                                 const char* /*label*/, const HighBandsResult* precomputed, const float* sOffsets)
{
    const int m = std::clamp(bandCount, 0, DynamicBandBank::kMaxBands);
    // Curve A is fitted only when both its targets and range limits are given, and likewise B.
    const bool fitA = spreadTargets != nullptr && rangeLimitsA != nullptr;
    const bool fitB = sTargetFloors != nullptr && rangeLimitsB != nullptr;

    const BandBankTrace trace = simulateBandDetectors(signal.data(), signal.size(), rate, slots, m, profile, false);
    // Given segments are reused, but their reference level is always recomputed from this trace.
    BandTraceSegments segments = precomputed != nullptr ? *precomputed : findBankSegments(take, trace);
    segments.medianVoicedLevel = bankReferenceLevel(trace, segments);

    BandWork work[DynamicBandBank::kMaxBands];
    for (int b = 0; b < m; ++b) {
        if (!fitB)
            continue;
        const float sBefore = sibilantBandLevel(trace, segments, b, nullptr);
        // The sibilant target is the floor, or the measured level minus the offset when that is
        // higher: floor -10, level -2, offset 5 give -7.
        work[b].sTarget = sOffsets != nullptr && sBefore > -90.0f ? std::max(sTargetFloors[b], sBefore - sOffsets[b])
                                                                  : sTargetFloors[b];
    }

    std::vector<float> gains, frameLevels;
    const std::size_t frames = take.frameClasses.size();
    for (int b = 0; b < m; ++b) {
        float* slot = slots + 8 * b;
        // Each band starts with both ranges at 0, so a band the searches skip stays inert, and
        // curve B is off while A is searched.
        slot[2] = 40.0f;
        slot[3] = 0.0f;
        slot[4] = 0.6f;
        slot[5] = 40.0f;
        slot[6] = 0.0f;
        slot[7] = 0.6f;
        // Bands above 0.4 of the rate or with a NaN frequency are left off, as is every band of a
        // take with no frames.
        if (!(slot[0] <= 0.4f * static_cast<float>(rate)) || frames == 0)
            continue;

        std::vector<float> vowels, sibilants;
        const float* level = trace.bandLevels(b);
        // Every second block goes to the vowel or sibilant list by its frame class and a clear
        // blend, giving the level ranges the searches start from.
        for (std::uint64_t i = 0; i < trace.blockCount; i += 2) {
            const auto cls = take.frameClasses[static_cast<std::size_t>(take.frameOfSample(static_cast<std::int64_t>(4 * i)))];
            if (cls == kVoiced && trace.blend[i] < 0.3f)
                vowels.push_back(level[i]);
            else if (cls == kSibilant && trace.blend[i] > 0.7f)
                sibilants.push_back(level[i]);
        }
        // The unprocessed spread is measured only with over 200 vowel blocks.
        const float spreadBefore = vowels.size() > 200 ? vowelSpread(trace, b, take, frameLevels) : 0.0f;
        BandWork& w = work[b];
        const BandTrial trial{slot, b, &trace, &profile, &take, &gains, &frameLevels};

        if (fitA && vowels.size() > 200 && rangeLimitsA[b] > 0.0f && spreadBefore > spreadTargets[b]) {
            w.spreadTarget = spreadTargets[b];
            slot[3] = rangeLimitsA[b];
            const float median = percentileOf(vowels, 50.0f);
            const float top = percentileOf(vowels, 99.5f) + 6.0f;
            float lo = median, hi = top;
            float thresholdSpread = median;
            // When even the median threshold meets the target, ten halvings toward top find the
            // highest threshold that still does; otherwise the median is kept.
            if (processedSpread(trial, lo) <= w.spreadTarget) {
                for (int step = 0; step < 10; ++step) {
                    const float mid = 0.5f * (lo + hi);
                    (processedSpread(trial, mid) <= w.spreadTarget ? lo : hi) = mid;
                }
                thresholdSpread = lo;
            }
            float thresholdVowels = median;
            // When the median threshold takes more than the limit from the vowels, bisect for the
            // lowest threshold that stays within it.
            if (medianVowelReduction(trial, median) > kVowelReductionLimit) {
                float strong = median, gentle = top;
                for (int step = 0; step < 10; ++step) {
                    const float mid = 0.5f * (strong + gentle);
                    (medianVowelReduction(trial, mid) <= kVowelReductionLimit ? gentle : strong) = mid;
                }
                thresholdVowels = gentle;
            }
            // The higher, gentler threshold wins, so the vowel limit takes precedence over the
            // spread target.
            slot[2] = std::max(thresholdSpread, thresholdVowels);
            // Corrections may lower A by 6 dB, but not past the vowel-limit threshold, and may not
            // raise it above top.
            w.lowA = std::max(slot[2] - 6.0f, thresholdVowels);
            w.highA = top;
        }

        if (fitB && rangeLimitsB[b] > 0.0f && sibilants.size() > 50 && segments.sibilant.size() >= 20) {
            const std::vector<float>* withA = nullptr;
            // With A active, the sibilant level is measured with A's gain already applied.
            if (slot[3] > 0.0f) {
                simulateBandGain(trace, b, slot, profile, gains);
                withA = &gains;
            }
            const float sLevel = sibilantBandLevel(trace, segments, b, withA);
            if (sLevel > w.sTarget) {
                slot[6] = rangeLimitsB[b];
                const float p5 = percentileOf(sibilants, 5.0f);
                const float top = percentileOf(sibilants, 99.5f) + 3.0f;
                const auto sAt = [&](float threshold) {
                    slot[5] = threshold;
                    simulateBandGain(trace, b, slot, profile, gains);
                    return sibilantBandLevel(trace, segments, b, &gains);
                };
                // The search starts 6 dB under the 5th percentile; if even that misses the target,
                // the threshold stays there.
                float lo = p5 - 6.0f, hi = top;
                if (sAt(lo) <= w.sTarget)
                    for (int step = 0; step < 10; ++step) {
                        const float mid = 0.5f * (lo + hi);
                        (sAt(mid) <= w.sTarget ? lo : hi) = mid;
                    }
                slot[5] = lo;
                // Corrections may lower B by 9 dB, but never under 12 dB below the 5th percentile.
                w.lowB = std::max(slot[5] - 9.0f, p5 - 12.0f);
                w.highB = top;
            }
        }
    }

    // The real bank, measured and corrected in at most two further passes.
    std::vector<float> processed, blockReductions;
    // Passes 0 and 1 render, re-trace and correct; pass 2 only renders, so the bank runs at most
    // three times and stops early once no threshold moves.
    for (int pass = 0; pass <= 2; ++pass) {
        processed = runBank(signal, rate, blockLength, slots, m, profile, blockReductions);
        if (pass == 2)
            break;
        const BandBankTrace after =
            simulateBandDetectors(processed.data(), processed.size(), rate, slots, m, profile, false);
        // The original segments are kept; only their voiced reference is remeasured on the
        // processed trace.
        BandTraceSegments afterSegments = segments;
        afterSegments.medianVoicedLevel = bankReferenceLevel(after, afterSegments);
        bool changed = false;
        const auto correct = [&changed](float& threshold, float miss, float low, float high) {
            const float next = correctedBandThreshold(threshold, miss, low, high);
            // Moves under 0.05 dB are ignored, so tiny misses do not force another pass.
            if (std::fabs(next - threshold) > 0.05f) {
                threshold = next;
                changed = true;
            }
        };
        for (int b = 0; b < m; ++b) {
            float* slot = slots + 8 * b;
            const BandWork& w = work[b];
            if (slot[3] > 0.0f)
                correct(slot[2], vowelSpread(after, b, take, frameLevels) - w.spreadTarget, w.lowA, w.highA);
            if (slot[6] > 0.0f)
                correct(slot[5], sibilantBandLevel(after, afterSegments, b, nullptr) - w.sTarget, w.lowB, w.highB);
        }
        if (!changed)
            break;
    }
    signal = std::move(processed);
    const auto block = static_cast<std::int64_t>(std::max<std::int32_t>(blockLength, 1));
    // The reported reductions are the medians of the final render's block reductions over voiced
    // and over sibilant blocks.
    vowelReduction = take.classMedianOfBlocks(blockReductions, block, kVoiced);
    sibilantReduction = take.classMedianOfBlocks(blockReductions, block, kSibilant);
}

} // namespace sk
