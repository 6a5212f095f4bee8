// Dynamic tone bands and the tone hold: a tone-EQ slot made to follow its band's level
// against the broadband level over the vowels, and the reach of the tone hold from how
// unevenly the body stands against the mids over the take.
#include "builder/ChainBuilder.h"
#include "builder/ToneHoldUnevenness.h"
#include "dsp/AnalysisMaths.h"
#include "dsp/BiquadSection.h"
#include "dsp/DetectorFilter.h"
#include "dsp/FastMath.h"
#include "dsp/FrameClass.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sk {

namespace {

// A kind the detector knows (2 high-pass, 1 low-pass, else band-pass); a damaged value
// counts as a bell.
int detectorKind(float kind) noexcept
{
    // A NaN fails both tests and reads 0. In-range fractions truncate, so 2.7 reads as 2.
    return kind >= 0.0f && kind < 8.0f ? static_cast<int>(kind) : 0;
}

// The reach the environment asks for, held to 0..6 dB; text that is not a finite number
// reads as 0. Nothing when the variable is not set.
bool reachFromEnvironment(float& reach)
{
    const char* text = std::getenv("SK_HOLD_REACH");
    if (text == nullptr)
        return false;
    // Text that strtod cannot parse reads as 0. "inf" and "nan" parse but fail isfinite, so they
    // also give 0.
    const double v = std::strtod(text, nullptr);
    reach = std::isfinite(v) ? static_cast<float>(std::clamp(v, 0.0, 6.0)) : 0.0f;
    return true;
}

// Per frame, the energy of the signal through a high-pass and a low-pass (cookbook
// sections, Q 0.7071), each section's output taken as a float.
std::vector<double> bandEnergyPerFrame(const std::vector<float>& signal, double rate, std::int64_t hop,
                                       std::uint64_t frames, double highPassHz, double lowPassHz)
{
    constexpr double kQ = 0.5 / 0.70711356;
    BiquadSection hp{designBiquadCookbook(kBiquadHighPass, rate, std::min(highPassHz, 0.4995 * rate), kQ, 0.0)};
    BiquadSection lp{designBiquadCookbook(kBiquadLowPass, rate, std::min(lowPassHz, 0.4995 * rate), kQ, 0.0)};
    std::vector<double> energy(frames, 0.0);
    const auto h = static_cast<std::uint64_t>(hop);
    // Both sections keep their state across frames, so each frame's sum of squares carries on from
    // the previous frame's filter state instead of starting fresh.
    for (std::uint64_t f = 0; f < frames; ++f) {
        double sum = 0.0;
        // Reads up to index frames*hop-1, so frames must not exceed signal.size()/hop.
        for (std::uint64_t i = f * h; i < (f + 1) * h; ++i) {
            const auto a = static_cast<float>(hp.process(static_cast<double>(signal[i])));
            const auto y = static_cast<float>(lp.process(static_cast<double>(a)));
            sum += static_cast<double>(y) * y;
        }
        energy[f] = sum;
    }
    return energy;
}

} // namespace

void ChainBuilder::measureBandLevels(const TakeAnalysis& take, const std::vector<float>& signal, double sampleRate,
                                     std::int32_t blockLength, const std::vector<std::uint8_t>& blockMask, int slot,
                                     float depthScale, ChainSettings& settings)
{
    // A slot outside 0..7 changes nothing.
    if (slot < 0 || slot > 7)
        return;
    // band points at the slot's values in settings. Elements 1, 2 and 4 configure the detector,
    // and elements 6 and 7 receive the results.
    float* band = settings.data() + ChainSettings::kToneSlots + static_cast<std::size_t>(slot) * ChainSettings::kSlotSize;
    DetectorFilter detector;
    detector.setup(sampleRate, detectorKind(band[1]), band[2], band[4]);
    BiquadSection filter{{detector.b0, detector.b1, detector.b2, detector.a1, detector.a2}};
    const float rise = detector.attackCoef;
    const float fall = detector.releaseCoef;

    const auto frames = static_cast<std::int64_t>(take.frameClasses.size());
    const auto b = static_cast<std::size_t>(std::max<std::int32_t>(1, blockLength));
    std::vector<float> values;
    float bandEnvelope = 0.0f;
    float broadEnvelope = 0.0f;
    // A trailing partial block is never processed.
    for (std::size_t start = 0; start + b <= signal.size(); start += b) {
        double sum = 0.0;
        for (std::size_t i = start; i < start + b; ++i) {
            const float v = std::fabs(signal[i]);
            const auto y = static_cast<float>(std::fabs(filter.process(static_cast<double>(signal[i]))));
            // One-pole followers use the attack coefficient while the input is rising and the
            // release coefficient while it is falling. They run over every block, masked or not,
            // so their state stays continuous.
            bandEnvelope = (bandEnvelope - y) * (bandEnvelope < y ? rise : fall) + y;
            broadEnvelope = (broadEnvelope - v) * (broadEnvelope < v ? rise : fall) + v;
            // For each sample, takes the band's level in dB minus the broadband level in dB; the
            // sum is averaged over the block below.
            sum += fastAmplitudeToDb(bandEnvelope + 1e-7f) - fastAmplitudeToDb(broadEnvelope + 1e-7f);
        }
        const std::size_t block = start / b;
        // Only blocks that are set in the mask, and whose last sample falls in a voiced frame,
        // contribute.
        if (block >= blockMask.size() || blockMask[block] == 0 || frames == 0 || take.hop <= 0)
            continue;
        const auto last = static_cast<std::int64_t>(start + b - 1);
        // Rounds to the nearest frame the same way as the spectral map's hop mapping, then clamps
        // into range.
        const std::int64_t frame = std::clamp<std::int64_t>((last + take.hop / 2 - take.frameLength / 2) / take.hop, 0,
                                                            frames - 1);
        if (take.frameClasses[static_cast<std::size_t>(frame)] == classByte(FrameClass::voiced))
            values.push_back(static_cast<float>(sum / static_cast<double>(b)));
    }

    // Cleared first, so every early return leaves the slot with no dynamic amount.
    band[6] = 0.0f;
    // Fewer than 100 voiced blocks are too few for the percentiles.
    if (values.size() < 100)
        return;
    const auto at = [&](float p) { return percentile(values, p); };
    float amount = 0.0f;
    if (slot == 5) {
        const float p80 = at(80.0f);
        const float p98 = at(98.0f);
        band[7] = p80;
        settings[ChainSettings::kPresenceDynamics] = p98 - p80;
        // The spread from the 80th to the 98th percentile, held to 1.5..4 dB before scaling. A P80
        // of -12 and a P98 of -9 give 3 dB, which is cut to 1.2 when band[3] lies between 1 and 3.
        amount = std::clamp(p98 - p80, 1.5f, 4.0f) * depthScale;
        if (band[3] > 3.0f)
            amount = 0.0f;
        else if (band[3] > 1.0f)
            amount *= 0.4f;
    } else if (slot == 3) {
        const float p65 = at(65.0f);
        const float p95 = at(95.0f);
        band[7] = p65;
        // A recorded mud gain under -4 dB raises the cap from 6 dB to 8 dB.
        const float cap = settings[ChainSettings::kMudGainRecord] < -4.0f ? 8.0f : 6.0f;
        amount = std::clamp(p95 - p65, 2.0f, cap);
        if (settings[ChainSettings::kBodyGainRecord] <= 0.5f && settings[ChainSettings::kMudGainRecord] > -0.5f)
            amount *= 0.6f;
        amount *= depthScale;
    } else if (slot == 1) {
        const float p50 = at(50.0f);
        const float p75 = at(75.0f);
        const float p95 = at(95.0f);
        // Slot 1 moves only when its band swings more than 5 dB from the median to P95. Otherwise
        // band[7] is left as it was.
        if (!(p95 - p50 > 5.0f))
            return;
        band[7] = p75;
        amount = std::clamp(0.8f * (p95 - p75), 2.0f, 6.0f) * depthScale;
    } else {
        return;
    }
    band[6] = amount;
    // An amount above 0.01 also sets element 0 to 1. A smaller one leaves element 0 untouched.
    if (amount > 0.01f)
        band[0] = 1.0f;
}

void ChainBuilder::fitToneHold(const TakeAnalysis& take, const std::vector<float>& signal, double sampleRate,
                               ChainSettings& settings)
{
    // Defaults are written first, so any early return leaves the hold off, the reach at 0 and the
    // floor at the pause gate.
    settings[ChainSettings::kToneHold] = 0.0f;
    settings[ChainSettings::kToneHoldReach] = 0.0f;
    settings[ChainSettings::kToneHoldFloor] = settings[ChainSettings::kRiderPauseGate];
    settings[ChainSettings::kToneHoldLongDeviation] = -99.0f;
    // Takes shorter than three seconds are skipped.
    if (take.hop < 1 || take.frameClasses.empty() || !(static_cast<double>(signal.size()) >= 3.0 * sampleRate))
        return;

    const std::int64_t hop = take.hop;
    // The frame count is limited by both the signal and the frame classes, which also keeps
    // bandEnergyPerFrame inside the signal.
    const std::uint64_t frames = std::min<std::uint64_t>(signal.size() / static_cast<std::uint64_t>(hop),
                                                         take.frameClasses.size());
    const std::vector<double> body = bandEnergyPerFrame(signal, sampleRate, hop, frames, 100.0, 400.0);
    const std::vector<double> mids = bandEnergyPerFrame(signal, sampleRate, hop, frames, 500.0, 2000.0);
    const ToneHoldFrames context{sampleRate, hop, frames, take, body, mids};
    float longMedian = 0.0f, longDeviation = 0.0f, shortMedian = 0.0f, shortDeviation = 0.0f;
    std::uint64_t longCount = 0, shortCount = 0;
    windowedBodyVsMids(context, 2.5, longMedian, longDeviation, longCount);
    windowedBodyVsMids(context, 1.25, shortMedian, shortDeviation, shortCount);
    // Both window lengths must give more than three measurements.
    if (longCount <= 3 || shortCount <= 3)
        return;
    settings[ChainSettings::kToneHold] = longMedian;
    settings[ChainSettings::kToneHoldLongDeviation] = longDeviation;
    // The reach grows with the short-window deviation. A deviation of 4 dB gives 2.7 dB, 2.2 dB or
    // less gives 0, and about 4.87 dB or more reaches the 4 dB cap.
    settings[ChainSettings::kToneHoldReach] = std::clamp(1.5f * shortDeviation - 3.3000002f, 0.0f, 4.0f);
    float reach = 0.0f;
    // An environment value replaces the fitted reach and may go as high as 6 dB.
    if (reachFromEnvironment(reach))
        settings[ChainSettings::kToneHoldReach] = reach;
}

} // namespace sk
