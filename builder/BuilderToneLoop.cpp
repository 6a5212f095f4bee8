// The builder's one entry: a build checked by the tone loop, rebuilt while the rendered
// tone misses its target, and scored. The tone loop re-analyses the take as the chain
// renders it, notches rings the chain made and measures the miss per centre.
#include "builder/ChainBuilder.h"
#include "builder/ChainIntent.h"
#include "builder/RenderedTake.h"
#include "builder/ToneCurveMiss.h"
#include "builder/ToneLoopDriver.h"
#include "builder/ToneLoopMeasures.h"
#include "dsp/DenormalGuard.h"
#include "dsp/TakeAnalyser.h"
#include "engine/records/ThirdOctaveCurve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace sk {

namespace {

constexpr std::size_t kNotchCount = 3;
constexpr float kSixthOctave = 1.0f / 6.0f;

// The reference is floored at 1 Hz so that the ratio and its log stay finite. Example: 1000
// against 1100 gives log2 = 0.137, within 1/6; 1000 against 1150 gives 0.202, outside.
bool withinSixthOctave(float f, float other) noexcept
{
    return std::fabs(std::log2(f / std::max(other, 1.0f))) < kSixthOctave;
}

// Slot i starts kSlotSize floats after slot i - 1. A slot counts as on at [0] >= 0.5, holds its
// frequency at [2] and holds its cut as a negative dB value at [3].
float* notchSlot(ChainSettings& s, std::size_t i) noexcept
{
    return s.data() + ChainSettings::kNotchSlots + i * ChainSettings::kSlotSize;
}

bool slotOn(const float* slot) noexcept { return slot[0] >= 0.5f; }

} // namespace

// A free slot first, else the shallowest cut when the new ring asks for more.
void notchNewRings(const TakeAnalysis& input, const TakeAnalysis& output, ChainSettings& settings)
{
    // Only rings at or under 2500 Hz with at least 4.5 dB of prominence are taken. The negated
    // tests also skip a NaN frequency or prominence.
    for (const Resonance& ring : output.resonances) {
        const float f = ring.freqHz;
        const float p = ring.prominenceDb;
        if (!(f <= 2500.0f) || !(p >= 4.5f))
            continue;
        // A ring the input already had within a sixth octave, at 4 dB or more, did not come from
        // the chain, so it gets no notch.
        const bool inputRang = std::any_of(input.resonances.begin(), input.resonances.end(), [&](const Resonance& r) {
            return r.prominenceDb >= 4.0f && withinSixthOctave(f, r.freqHz);
        });
        if (inputRang)
            continue;
        // A ring is also skipped when a notch that is on already sits within a sixth octave of it.
        bool covered = false;
        for (std::size_t i = 0; i < kNotchCount; ++i) {
            const float* slot = notchSlot(settings, i);
            covered = covered || (slotOn(slot) && withinSixthOctave(f, slot[2]));
        }
        if (covered)
            continue;

        // The first slot that is off takes the ring.
        std::size_t target = kNotchCount;
        for (std::size_t i = 0; i < kNotchCount && target == kNotchCount; ++i)
            if (!slotOn(notchSlot(settings, i)))
                target = i;
        if (target == kNotchCount) {
            // When all three slots are on, the slot whose [3] is highest (the least negative, so
            // the shallowest cut) is the candidate for reuse.
            std::size_t shallowest = 0;
            for (std::size_t i = 1; i < kNotchCount; ++i)
                if (notchSlot(settings, i)[3] > notchSlot(settings, shallowest)[3])
                    shallowest = i;
            // The new cut of 0.6 × prominence must reach 2 dB beyond the existing depth. Example:
            // an existing -2 dB and a 7 dB ring give 4.2 >= 4, so the slot is taken over.
            if (!(0.6f * p >= 2.0f - notchSlot(settings, shallowest)[3]))
                continue;
            target = shallowest;
        }
        float* slot = notchSlot(settings, target);
        slot[0] = 1.0f;
        slot[1] = 0.0f;
        slot[2] = f;
        // The cut is 0.6 × prominence with at most 4 dB, so a 5 dB ring gets -3 dB. The Q is at
        // least 3.
        slot[3] = -std::min(0.6f * p, 4.0f);
        slot[4] = std::max(ring.q, 3.0f);
        slot[5] = 24.0f;
        slot[6] = 0.0f;
        slot[7] = 0.0f;
        // A non-finite count counts as 0. The count only rises to cover the slot just written, so
        // writing slot 2 while the count is 1 makes it 3.
        const float used = std::isfinite(settings[ChainSettings::kNotchesInUse])
                               ? std::trunc(settings[ChainSettings::kNotchesInUse])
                               : 0.0f;
        settings[ChainSettings::kNotchesInUse] = std::max(used, static_cast<float>(target + 1));
    }
}

// The rendered curve is first shifted so that its mean over 500..2000 Hz matches the target; only
// the shape is scored, not the overall level. Each third-octave centre between the lower and upper
// limits then averages the curve points from 0.891 to 1.122 × centre. The result is the weighted
// RMS of the misses that exceed their tolerance.
float measureToneMiss(const TakeAnalysis& input, const TakeAnalysis& output, int style,
                      const ReferenceProfile* reference, const ChainSettings& settings, ToneCurveMiss& miss,
                      const float* intentOffsets)
{
    miss.db.fill(0.0f);
    const std::size_t row = static_cast<std::size_t>(std::clamp(style, 0, kVocalStyleCount - 1));
    const VocalStyle& vocalStyle = kVocalStyles[row];
    const bool captured = reference != nullptr && reference->isValid();
    // With no valid reference, referenceFrom is infinite, so x >= referenceFrom is false for any
    // finite x. This keeps the null reference from being read in targetAt.
    const float referenceFrom =
        captured ? std::max(160.0f, 1.2f * std::max((*reference)[ReferenceProfile::kMedianF0], input.f0Median))
                 : std::numeric_limits<float>::infinity();
    auto targetAt = [&](float x) {
        float t = thirdOctaveCurveAt(vocalStyle.toneCurve, x);
        // The reference curve replaces the style's only from referenceFrom upward, and only at
        // centres the reference marks as in range. Example: reference and take median f0 of 180
        // and 200 give max(160, 240) = 240 Hz.
        if (x >= referenceFrom && (*reference)[ReferenceProfile::kInRange + nearestThirdOctaveCentre(x)] > 0.5f)
            t = thirdOctaveCurveAt(reference->values.data() + ReferenceProfile::kToneLevels, x);
        if (intentOffsets != nullptr)
            t += thirdOctaveCurveAt(intentOffsets, x);
        return t;
    };

    const std::vector<float>& grid = output.gridHz;
    // The tone curve is used when present, else the spectrum; points covers only the length both
    // vectors share.
    const std::vector<float>& curve = output.toneDb.empty() ? output.spectrumDb : output.toneDb;
    const std::size_t points = std::min(grid.size(), curve.size());
    double alignSum = 0.0;
    int alignCount = 0;
    for (std::size_t k = 0; k < points; ++k) {
        if (grid[k] >= 500.0f && grid[k] <= 2000.0f) {
            alignSum += static_cast<double>(curve[k]) - targetAt(grid[k]);
            ++alignCount;
        }
    }
    const double e = alignCount > 0 ? alignSum / alignCount : 0.0;

    // Without a usable median f0, 150 Hz stands in. Example: f0 200 and P10 160 give max(70, 0.85
    // × max(120, 160)) = 136 Hz as the lower limit.
    const float f0 = input.f0Median > 50.0f ? input.f0Median : 150.0f;
    const float lower =
        std::max(70.0f, 0.85f * (input.f0P10 > 50.0f ? std::max(0.6f * f0, input.f0P10) : 0.82f * f0));
    // The upper limit is the least of 16 kHz, 1.05 × the render's top and the fit top. The fit top
    // is the setting when positive, else the input's top.
    const float fitTop =
        settings[ChainSettings::kUpperToneLimit] > 0.0f ? settings[ChainSettings::kUpperToneLimit] : input.topHz;
    const float upper = std::min({16000.0f, 1.05f * output.topHz, fitTop});
    const float base = std::max(1.0f, kStyleToneLimits[row][7]);

    double weighted = 0.0;
    double weights = 0.0;
    for (std::size_t c = 0; c < 24; ++c) {
        const float centre = kThirdOctaveCentres[c];
        if (!(centre >= lower && centre <= upper))
            continue;
        double sum = 0.0;
        int count = 0;
        for (std::size_t k = 0; k < points; ++k) {
            if (grid[k] >= 0.8912656f * centre && grid[k] <= 1.122f * centre) {
                sum += curve[k];
                ++count;
            }
        }
        if (count == 0)
            continue;
        const double level = sum / count - e;
        // A positive miss means the render sits below the target; each miss is held to ±6 dB.
        const float m = std::clamp(static_cast<float>(targetAt(centre) - level), -6.0f, 6.0f);
        // A render below the target is no fault where a voice has little of its own:
        // the top centres and under the fundamental.
        if (m > 0.0f && (centre >= 10000.0f || centre < 1.15f * f0))
            continue;
        miss.db[c] = m;
        // A render below the target is tolerated at 1.25 × base. A render above it is tolerated at
        // 1.5 × base under 1.25 × f0, 0.6 × base at 160..500 Hz and 0.75 × base elsewhere.
        // Example: base 1.5, centre 315, m -3 give a tolerance of 0.9 and an excess of 2.1.
        float factor = 1.25f;
        if (m < 0.0f)
            factor = centre < 1.25f * f0 ? 1.5f : (centre >= 160.0f && centre <= 500.0f ? 0.6f : 0.75f);
        const double excess = std::max(0.0, static_cast<double>(std::fabs(m)) - base * factor);
        // Centres above 5 kHz count at half weight.
        const double w = centre <= 5000.0f ? 1.0 : 0.5;
        weighted += w * excess * excess;
        weights += w;
    }
    // With no measured centre the miss is 0. A result of 0.2 dB or less is also reported as 0,
    // while miss.db keeps the per-centre values.
    if (!(weights > 0.0))
        return 0.0f;
    const auto result = static_cast<float>(std::sqrt(weighted / weights));
    return result <= 0.2f ? 0.0f : result;
}

// miss is cleared first, so each early return leaves it at zero. The render is re-analysed on the
// input's frame classes so that the two analyses classify the same frames. The notches change the
// settings for a later build, but the miss is measured on this render.
float ChainBuilder::toneLoop(const TakeAnalysis& input, const RenderedTake& rendered, double rate, int style,
                             const ReferenceProfile* reference, ChainSettings& settings, ToneCurveMiss& miss,
                             const float* intentOffsets)
{
    miss.db.fill(0.0f);
    if (!(rate > 0.0) || static_cast<double>(rendered.samples.size()) < 4.0 * rate)
        return 0.0f;
    const TakeAnalysis output =
        analyseTake(rendered.samples.data(), rendered.samples.size(), rate, &input.frameClasses);
    if (!output.valid)
        return 0.0f;
    notchNewRings(input, output, settings);
    return measureToneMiss(input, output, style, reference, settings, miss, intentOffsets);
}

// The driver's build and measure closures capture every argument by reference, so they must not
// outlive this call. The DenormalGuard lasts through every pass, the dump and the scorecard.
ChainSettings* ChainBuilder::buildWithToneLoop(ChainSettings& out, const TakeAnalysis& take, const float* samples,
                                               std::size_t count, double rate, double tempoBpm, int style,
                                               const ReferenceProfile* reference, int passLimit,
                                               const ChainIntent* intent, const StopCheck* stop)
{
    // One sample that is not a number, or infinite, runs through every measure and
    // render and leaves a chain of NaN and absurd gains: such a take builds nothing, the
    // way a stopped build ends.
    if (!std::all_of(samples, samples + count, [](float x) { return std::isfinite(x); }))
        return nullptr;
    // The builds hold their own; the tone loop's analyses and the scorecard need one too.
    const DenormalGuard guard;
    ToneLoopDriver driver;
    // The stop check is handed to the driver only when one was given.
    if (stop != nullptr)
        driver.stop = *stop;
    driver.build = [&](ChainSettings& settings, const float* offsets, float carried, RenderedTake& rendered) {
        return build(settings, take, samples, count, rate, tempoBpm, style, reference, offsets, &rendered, intent,
                     carried, stop) != nullptr;
    };
    driver.measure = [&](const RenderedTake& rendered, ChainSettings& settings, ToneCurveMiss& miss,
                         const float* intentOffsets) {
        return toneLoop(take, rendered, rate, style, reference, settings, miss, intentOffsets);
    };
    ChainSettings result;
    RenderedTake kept;
    if (!driver.run(result, kept, passLimit, intent))
        return nullptr;

    // With SK_DUMP_MODEL set and not empty, the kept render is written there as raw floats in
    // native byte order with no header. A file that does not open is skipped without notice.
    if (const char* path = std::getenv("SK_DUMP_MODEL"); path != nullptr && path[0] != '\0') {
        if (std::FILE* file = std::fopen(path, "wb")) {
            std::fwrite(kept.samples.data(), sizeof(float), kept.samples.size(), file);
            std::fclose(file);
        }
    }
    writeScorecard(take, samples, count, kept, rate, style, reference, result);
    // A stop asked for during the scorecard still returns null, and out stays untouched.
    if (stop != nullptr && *stop && (*stop)())
        return nullptr;
    // out is written only here, after every check has passed.
    out = result;
    return &out;
}

} // namespace sk
