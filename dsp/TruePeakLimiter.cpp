/*
 * A look-ahead limiter that, for each frame, updates the level reference for the automatic
 * threshold, then reads a peak level. That level comes from a reading made beforehand, the
 * true-peak detector, or the sample peak 12 frames back. The peak's static gain from the knee
 * curve goes through a sliding minimum over holdLength frames and a moving average over boxLength
 * frames, is released in dB, and takes the make-up before it scales the delayed input, clamped to
 * the ceiling. prepare sizes every ring from the look-ahead and must come before process. apply
 * and the setters change settings between blocks, and reset empties the rings.
 */
#include "dsp/TruePeakLimiter.h"

#include "dsp/FastMath.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sk {

namespace {

// The sample-peak path reads the frame 12 slots back in its 32-slot ring.
constexpr int kDetectorDelay = 12;
// Every this many frames boxSum is rebuilt from the box, dropping rounding error accumulated by
// the running update.
constexpr int kResumPeriod = 8192;

// The smallest power of two at or above needed, at least 16, so indices wrap with a mask: 72 gives
// 128.
int ringSizeFor(int needed)
{
    int size = 16;
    while (size < needed)
        size *= 2;
    return size;
}

// Snapping within 1e-4 lets a glide reach its target exactly, so process's equality checks for a
// settled threshold can come true.
inline float glideToward(float current, float target, float coef) noexcept
{
    if (std::abs(target - current) <= 1e-4f)
        return target;
    return current + (target - current) * coef;
}

} // namespace

void TruePeakLimiter::prepare(double rate, int lookaheadSamples, const Settings& defaults)
{
    (void)buildLimiterPeakTable();
    sampleRate = rate;
    lookahead = std::max(8, lookaheadSamples);
    // These use lookaheadSamples as passed: from 16 up, the box is L-13 and the hold L-9 (L = 64
    // gives 51 and 55); below 16, they are fixed at 2 and 6.
    boxLength = lookaheadSamples < 16 ? 2 : lookaheadSamples - 13;
    holdLength = lookaheadSamples < 16 ? 6 : lookaheadSamples - 9;
    const int ring = ringSizeFor(lookahead + 8);
    delayLeft.assign(static_cast<std::size_t>(ring), 0.0f);
    delayRight.assign(static_cast<std::size_t>(ring), 0.0f);
    delayMask = ring - 1;
    // The queue holds holdLength+1 entries, the most the sliding minimum keeps between a push and
    // the head's expiry.
    queueValue.assign(static_cast<std::size_t>(holdLength) + 1, 1.0f);
    queueTime.assign(static_cast<std::size_t>(holdLength) + 1, 0);
    box.assign(static_cast<std::size_t>(boxLength), 1.0f);
    detector = LimiterPeakDetector{};

    rampStep = static_cast<float>(50.0 / rate);
    levelWindow = std::max(64, static_cast<int>(0.4 * rate));
    glide = static_cast<float>(1.0 - std::exp(-20.0 / rate));
    fastRelease = static_cast<float>(std::exp(-33.333336 / rate));
    slowRise = static_cast<float>(1.0 - std::exp(-4.0 / rate));
    slowFall = static_cast<float>(1.0 - std::exp(-1.25 / rate));
    enabled = 0.0f;
    ramp = 0.0f;

    autoThreshold = defaults.autoThreshold;
    autoAmount = defaults.autoAmountDb;
    thresholdDb = defaults.thresholdDb;
    setCeilingDb(defaults.ceilingDb);
    setReleaseMs(defaults.releaseMs);
    autoRelease = defaults.autoRelease;
    makeupShare = defaults.makeupPercent / 100.0f;
    kneeDb = defaults.kneeDb;
    truePeak = defaults.truePeak;
    lastThreshold = 1000.0f;
    reset();
}

void TruePeakLimiter::setReleaseMs(float ms) noexcept
{
    // The coefficient is exp(-1/(ms·rate/1000)), with ms floored at 1; 80 ms at 48 kHz gives about
    // 0.99974. It reads sampleRate, so prepare must set the rate first.
    releaseCoef = static_cast<float>(std::exp(-1.0 / (std::max(1.0, static_cast<double>(ms)) * 0.001 * sampleRate)));
}

void TruePeakLimiter::setCeilingDb(float db) noexcept
{
    ceilingDb = db;
    ceiling = std::pow(10.0f, db / 20.0f);
    // A value no threshold reaches forces process to recompute the linear forms at the next frame.
    lastThreshold = 1000.0f;
}

void TruePeakLimiter::apply(const Settings& s, bool enable) noexcept
{
    const float oldTarget = enabled;
    enabled = enable ? 1.0f : 0.0f;
    autoThreshold = s.autoThreshold;
    autoAmount = s.autoAmountDb;
    thresholdDb = s.thresholdDb;
    setCeilingDb(s.ceilingDb);
    setReleaseMs(s.releaseMs);
    autoRelease = s.autoRelease;
    makeupShare = s.makeupPercent * 0.01f;
    kneeDb = s.kneeDb;
    truePeak = s.truePeak;
    fastRelease = static_cast<float>(std::exp(-33.333336 / sampleRate));
    slowRise = static_cast<float>(1.0 - std::exp(-4.0 / sampleRate));
    slowFall = static_cast<float>(1.0 - std::exp(-1.25 / sampleRate));
    lastThreshold = 1000.0f;
    // Only switching on with both the ramp and the previous target at zero clears the state; any
    // other change keeps the rings and reduction.
    if (enable && !(ramp > 0.0f) && !(oldTarget > 0.0f))
        reset();
}

float TruePeakLimiter::thresholdTarget() const noexcept
{
    // The automatic threshold is the reference minus the amount, clamped to -40..0 dB, and 0 dB
    // until a reference exists: reference -12 with amount 3 gives -15.
    if (autoThreshold)
        return referenceValid ? std::clamp(reference - autoAmount, -40.0f, 0.0f) : 0.0f;
    return thresholdDb;
}

float TruePeakLimiter::makeupTarget(float threshold) const noexcept
{
    // Make-up is a share of the gap from threshold to ceiling: ceiling -1, threshold -10 and 50%
    // give 4.5 dB.
    return std::max(0.0f, ceilingDb - threshold) * makeupShare;
}

void TruePeakLimiter::reset() noexcept
{
    std::fill(delayLeft.begin(), delayLeft.end(), 0.0f);
    std::fill(delayRight.begin(), delayRight.end(), 0.0f);
    delayIndex = 0;
    detector = LimiterPeakDetector{};
    for (auto& ring : samplePeakRing)
        std::fill(std::begin(ring), std::end(ring), 0.0f);
    samplePeakIndex = 0;
    queueHead = queueTail = queueSize = 0;
    std::fill(box.begin(), box.end(), 1.0f);
    boxIndex = 0;
    // The box starts full of unity gains, so its sum is its length and the average is 1.
    boxSum = boxLength;
    resumCounter = 0;
    releasedDb = 0.0f;
    slowDb = 0.0f;
    windowCount = 0;
    windowPeak = 0.0f;
    startCounter = lookahead + 1;
    sampleCounter = 0;
    currentThreshold = thresholdTarget();
    // Threshold and make-up start at their targets, so no glide follows a reset.
    currentMakeup = makeupTarget(std::min(ceilingDb, currentThreshold));
}

void TruePeakLimiter::updateLevelReference() noexcept
{
    const float p = static_cast<float>(20.0 * std::log10(std::max(1e-15, static_cast<double>(windowPeak))));
    windowCount = 0;
    windowPeak = 0.0f;
    // Windows under -60 dB, or more than 30 dB under a valid reference, stay out of the history,
    // so pauses do not drag the reference down.
    if (!(p >= -60.0f) || (referenceValid && p < reference - 30.0f))
        return;
    history[historyIndex] = p;
    historyIndex = (historyIndex + 1) % 48;
    historyCount = std::min(historyCount + 1, 48);
    // At least three windows are needed before any reference is set.
    if (historyCount < 3)
        return;
    std::array<float, 48> sorted{};
    std::copy(history, history + historyCount, sorted.begin());
    std::sort(sorted.begin(), sorted.begin() + historyCount);
    // The index is min(n-1, floor(0.9n)), about the 90th percentile: 10 windows pick the loudest,
    // and 48 pick index 43.
    const float v = sorted[static_cast<std::size_t>(std::min(historyCount - 1, static_cast<int>(0.9 * historyCount)))];
    if (!referenceValid) {
        reference = v;
        referenceValid = true;
        return;
    }
    const float delta = v - reference;
    // A rise over 9 dB closes half the gap; anything else moves at most +3 or -1.2 dB per window.
    // A delta of 12 gives +6, and -5 gives -1.2.
    reference += delta > 9.0f ? 0.5f * delta : std::clamp(delta, -1.2f, 3.0f);
}

float TruePeakLimiter::settledDetectionThreshold() const noexcept
{
    const float t = std::min(ceilingDb, thresholdTarget());
    // This is the same early-answer level process stores in skipThreshold once the threshold has
    // settled.
    return 0.98f * std::pow(10.0f, (t - 0.5f * kneeDb) / 20.0f);
}

float TruePeakLimiter::process(StereoBuffer& buffer, int frames) noexcept
{
    return process(buffer, frames, nullptr, 0.0f);
}

float TruePeakLimiter::process(StereoBuffer& buffer, int frames, const float* detected, float threshold) noexcept
{
    float* left = buffer.channels[0];
    // Mono runs with right aliasing left; the stereo flag stops the output being written twice.
    float* right = buffer.channels[1] != nullptr ? buffer.channels[1] : buffer.channels[0];
    if (left == nullptr || frames <= 0)
        return 0.0f;
    const bool stereo = buffer.channels[1] != nullptr;
    const int queueLength = static_cast<int>(queueValue.size());
    // Without the automatic threshold nothing in a block moves the threshold's or the
    // make-up's target, so once both have reached theirs (and the linear forms follow
    // the threshold) every sample would glide them onto the same values: the block
    // takes them, and the make-up's gain, once.
    bool settled = false;
    float settledThreshold = 0.0f;
    float makeupGain = 1.0f;
    if (!autoThreshold && currentThreshold == thresholdDb) {
        const float t = std::min(ceilingDb, thresholdDb);
        // t equal to lastThreshold means thresholdLinear and kneeStartLinear already hold this
        // threshold.
        if (t == lastThreshold && currentMakeup == makeupTarget(t)) {
            settled = true;
            currentThreshold = thresholdDb;
            settledThreshold = std::min(ceilingDb, currentThreshold);
            currentMakeup = makeupTarget(settledThreshold);
            makeupGain = currentMakeup > 1e-5f ? std::pow(10.0f, currentMakeup / 20.0f) : 1.0f;
        }
    }
    float blockMax = 0.0f;
    for (int i = 0; i < frames; ++i) {
        const float l = left[i];
        const float r = right[i];

        windowPeak = std::max({windowPeak, std::abs(l), std::abs(r)});
        if (windowCount + 1 >= levelWindow)
            updateLevelReference();
        else
            ++windowCount;

        samplePeakRing[0][samplePeakIndex] = l;
        samplePeakRing[1][samplePeakIndex] = r;
        float d;
        // A reading made beforehand is used only when it was made with the current skipThreshold,
        // and the detector's ring is still fed so later frames detect alike.
        if (truePeak && detected != nullptr && skipThreshold == threshold) {
            // The reading was made beforehand; the ring goes on as truePeak8x keeps it.
            detector.left[detector.index] = l;
            detector.right[detector.index] = r;
            detector.index = (detector.index + 1) & 31;
            d = detected[i];
        } else if (truePeak) {
            d = truePeak8x(detector, l, r, skipThreshold);
        } else {
            const int back = (samplePeakIndex - kDetectorDelay) & 31;
            d = std::max(std::abs(samplePeakRing[0][back]), std::abs(samplePeakRing[1][back]));
        }
        samplePeakIndex = (samplePeakIndex + 1) & 31;

        float t = settledThreshold;
        if (!settled) {
            currentThreshold = glideToward(currentThreshold, thresholdTarget(), glide);
            t = std::min(ceilingDb, currentThreshold);
            currentMakeup = glideToward(currentMakeup, makeupTarget(t), glide);
            // The pow calls run only when the threshold has moved.
            if (t != lastThreshold) {
                lastThreshold = t;
                thresholdLinear = std::pow(10.0f, t / 20.0f);
                kneeStartLinear = std::pow(10.0f, (t - 0.5f * kneeDb) / 20.0f);
                skipThreshold = 0.98f * kneeStartLinear;
            }
        }

        float g = 1.0f;
        if (kneeDb > 0.01f) {
            if (d > kneeStartLinear) {
                // o is the overshoot in dB over the threshold. From o ≥ knee/2 the gain brings d
                // exactly to the threshold.
                const float o = static_cast<float>(20.0 * std::log10(std::max(1e-15, static_cast<double>(d)))) - t;
                if (2.0f * o >= kneeDb) {
                    g = thresholdLinear / d;
                } else if (2.0f * o > -kneeDb) {
                    // Inside the knee the cut is x²/(2·knee) dB. With knee 1.5, o = 0 cuts 0.1875
                    // dB, and o = 0.75 cuts 0.75 dB, meeting full limiting at the knee's top.
                    const float x = o + 0.5f * kneeDb;
                    g = std::pow(10.0f, -(x * x / (2.0f * kneeDb)) / 20.0f);
                }
            }
        } else if (d > thresholdLinear) {
            g = thresholdLinear / d;
        }

        // The positions step round the queue's ring by a compare rather than a
        // division, on the path every sample takes.
        while (queueSize > 0) {
            const int back = (queueTail == 0 ? queueLength : queueTail) - 1;
            // Entries not below the new gain can never be the minimum again, so the queue rises
            // from head to tail and its head is the smallest gain still held.
            if (queueValue[static_cast<std::size_t>(back)] < g)
                break;
            queueTail = back;
            --queueSize;
        }
        queueValue[static_cast<std::size_t>(queueTail)] = g;
        queueTime[static_cast<std::size_t>(queueTail)] = sampleCounter;
        queueTail = queueTail + 1 == queueLength ? 0 : queueTail + 1;
        ++queueSize;
        // With one push per frame, at most one entry expires per frame: the head, once it is
        // holdLength frames old.
        if (queueTime[static_cast<std::size_t>(queueHead)] <= sampleCounter - holdLength) {
            queueHead = queueHead + 1 == queueLength ? 0 : queueHead + 1;
            --queueSize;
        }
        const float m = queueValue[static_cast<std::size_t>(queueHead)];

        // m is added and the oldest box value removed, so boxSum stays the sum of the last
        // boxLength minima.
        boxSum += static_cast<double>(m) - box[static_cast<std::size_t>(boxIndex)];
        box[static_cast<std::size_t>(boxIndex)] = m;
        boxIndex = boxIndex + 1 == boxLength ? 0 : boxIndex + 1;
        if (++resumCounter >= kResumPeriod) {
            resumCounter = 0;
            double exact = 0.0;
            for (float v : box)
                exact += v;
            boxSum = exact;
        }
        float c = std::min(1.0f, static_cast<float>(boxSum / boxLength));

        const float reduction = -kDbPerLog2Amplitude * fastLog2(c + 1e-15f);
        float e;
        if (!autoRelease) {
            // The release follows any deeper reduction at once and decays toward a smaller one by
            // releaseCoef per frame.
            releasedDb = std::max(reduction, reduction + (releasedDb - reduction) * releaseCoef);
            e = releasedDb;
        } else {
            const float f = std::max(reduction, reduction + (releasedDb - reduction) * fastRelease);
            releasedDb = f;
            slowDb += (f - slowDb) * (f > slowDb ? slowRise : slowFall);
            // The slow average rises faster than it falls, and e keeps at least 75% of it, so a
            // long stretch of reduction lets go slowly.
            e = std::max(0.75f * slowDb, f);
        }
        if (e > 1e-5f)
            c = std::min(c, fastPow2(-e / kDbPerLog2Amplitude));
        if (!settled)
            makeupGain = currentMakeup > 1e-5f ? std::pow(10.0f, currentMakeup / 20.0f) : 1.0f;
        const float gain = makeupGain * c;

        delayLeft[static_cast<std::size_t>(delayIndex)] = l;
        delayRight[static_cast<std::size_t>(delayIndex)] = r;
        // The output reads the frame lookahead slots back, so the gain reached from a peak's
        // detection meets that peak as it leaves the delay.
        const auto back = static_cast<std::size_t>((delayIndex - lookahead) & delayMask);
        // The clamp holds every output sample within ±ceiling whatever the gain.
        left[i] = std::clamp(gain * delayLeft[back], -ceiling, ceiling);
        if (stereo)
            right[i] = std::clamp(gain * delayRight[back], -ceiling, ceiling);
        delayIndex = (delayIndex + 1) & delayMask;

        if (startCounter > 0)
            --startCounter;
        ++sampleCounter;
        blockMax = std::max(blockMax, e);
    }
    // maxReduction only grows here; nothing in process lowers it.
    maxReduction = std::max(maxReduction, blockMax);
    return blockMax;
}

} // namespace sk
