#include "suite/Tune.h"

#include <algorithm>
#include <cmath>

namespace sk::suite {

namespace {

bool allowed(long note, std::uint32_t mask) noexcept
{
    long pitchClass = note % 12;
    if (pitchClass < 0)
        pitchClass += 12;
    return ((mask >> pitchClass) & 1u) != 0;
}

// A continuous row's value; NaN takes the row's default, so that one bad value cannot
// leave the ratio undefined for good.
float valueOr(const ParamValues& v, int r) noexcept
{
    const float x = v[static_cast<std::size_t>(r)];
    return std::isnan(x) ? defaultValues()[static_cast<std::size_t>(r)] : x;
}

} // namespace

std::uint32_t Tune::maskFor(int scaleIndex, int keyIndex, int notesValue) noexcept
{
    if (scaleIndex == 9)
        return notesValue >= 1 && notesValue <= 4094 ? static_cast<std::uint32_t>(notesValue) : 4095u;
    const std::uint32_t m = kScaleMasks[std::clamp(scaleIndex, 0, 9)];
    int k = keyIndex % 12;
    if (k < 0)
        k += 12;
    return ((m << k) | (m >> (12 - k))) & 4095u;
}

int Tune::nearestAllowedNote(double x, std::uint32_t mask) noexcept
{
    const long centre = std::lround(x);
    long best = centre;
    double bestDistance = 0.0;
    bool found = false;
    for (long n = centre - 6; n <= centre + 6; ++n) {
        if (!allowed(n, mask))
            continue;
        const double distance = std::fabs(static_cast<double>(n) - x);
        if (!found || distance < bestDistance - 1e-6 || (std::fabs(distance - bestDistance) <= 1e-6 && n > best)) {
            best = n;
            bestDistance = distance;
            found = true;
        }
    }
    return static_cast<int>(best);
}

void Tune::prepare(double sampleRate, const ParamValues& defaults)
{
    rate = sampleRate;
    tracking = false;
    latencySamples = nearestInt(0.04 * rate);
    tracker.prepare(rate);
    shifter.prepare(rate, latencySamples, PsolaShifter::longestFor(latencySamples));
    ramp.setTime(kRampSeconds, rate);
    ramp.current = 0.0f;
    hopSeconds = tracker.hop / rate;
    levelCoef = static_cast<float>(1.0 - std::exp(-10.0 / rate));
    pitchSmoothCoef = static_cast<float>(1.0 - std::exp(-hopSeconds / 0.18));
    apply(defaults, false);
    reset();
}

void Tune::apply(const ParamValues& v, bool enabled) noexcept
{
    ramp.target = enabled ? 1.0f : 0.0f;
    key = readWhole(v, row::kTuneKey);
    scale = readWhole(v, row::kTuneScale);
    notes = readWhole(v, row::kTuneNotes);
    noteMask = maskFor(scale, key, notes);
    amount = std::clamp(valueOr(v, row::kTuneAmount), 0.0f, 100.0f) * 0.01f;
    speedMs = valueOr(v, row::kTuneSpeed);
    shift = readWhole(v, row::kTuneShift);
    rangeCents = std::max(valueOr(v, row::kTuneRange), 1.0f);
    sustain = std::clamp(valueOr(v, row::kTuneSustain), 0.0f, 100.0f) * 0.01f;
    const float formant = valueOr(v, row::kTuneFormant);
    formantRatio = formant < -12.0f ? 0.5f : std::exp2(std::min(formant, 12.0f) / 12.0f);
    speedCoef = speedMs <= 0.5f ? 1.0f : static_cast<float>(1.0 - std::exp(-hopSeconds / (speedMs * 0.001)));

    const bool mode = isOn(v, row::kTracking);
    if (mode != tracking) {
        tracking = mode;
        latencySamples = tracking ? 0 : nearestInt(0.04 * rate);
        shifter.setLatency(latencySamples);
    }
}

void Tune::reset() noexcept
{
    std::fill(tracker.ring.begin(), tracker.ring.end(), 0.0f);
    tracker.writeIndex = 0;
    tracker.fillCount = 0;
    tracker.hopCounter = 0;
    tracker.f0 = tracker.rawF0 = tracker.period = 0.0f;
    tracker.previousRaw = tracker.olderRaw = 0.0f;
    tracker.framesAnalysed = 0;
    tracker.levelDb = -120.0f;
    // Not yet sounding, the module has only just been switched on (the host resets the
    // rack when a switch-on engages it), and its input rings hold the input of the
    // moments before, which its start needs: they stay.
    if (ramp.current > 0.0f)
        shifter.reset();
    else
        shifter.idle();
    currentRatio = 1.0f;
    currentPeriod = 0.0f;
    pendingCount = 0;
    currentNote = kNoNote;
    smoothedPitch = 0.0f;
    pitchRatio = 1.0f;
    correction = 0.0f;
    smoothedDry = smoothedWet = 0.0f;
    levelGain = 1.0f;
}

void Tune::observe(const float* left, const float* right, int frames) noexcept
{
    shifter.write(left, right, frames);
    if (pendingCount > 0) {
        currentRatio = pending[pendingCount - 1].ratio;
        currentPeriod = pending[pendingCount - 1].period;
        pendingCount = 0;
    }
    if (ramp.atRest()) {
        shifter.idle();
        return;
    }
    // Chunks end at the tracker's hops so that every analysed frame gets its decision.
    int i = 0;
    while (i < frames) {
        const int chunk = std::min(std::max(1, tracker.hop - tracker.hopCounter), frames - i);
        bool analysed = false;
        for (int j = i; j < i + chunk; ++j)
            analysed = tracker.pushSample((left[j] + right[j]) * 0.5f) || analysed;
        i += chunk;
        if (!analysed)
            continue;
        const float ratio = updateTarget();
        if (pendingCount < kMaxDecisions)
            pending[pendingCount++] = Decision{i, ratio, tracker.period};
    }
}

float Tune::updateTarget() noexcept
{
    const double s = shift / 12.0;
    double c = correction;
    if (tracker.f0 > 0.0f) {
        const double e = 12.0 * std::log2(std::max(static_cast<double>(tracker.f0), 1.0) / 440.0) + 69.0;
        double h = smoothedPitch;
        int g = 0;
        if (currentNote == kNoNote || std::fabs(e - currentNote) >= 0.75) {
            h = e;
            g = nearestAllowedNote(e, noteMask);
        } else {
            h += (e - h) * pitchSmoothCoef;
            g = nearestAllowedNote(h, noteMask);
            if (g != currentNote) {
                // Hysteresis: keep the note until the pitch is clearly nearer the next one.
                if (allowed(currentNote, noteMask) && std::fabs(h - currentNote) <= std::fabs(h - g) + 0.2)
                    g = currentNote;
                else
                    h = e;
            }
        }
        currentNote = g;
        smoothedPitch = static_cast<float>(h);
        // The fast movement around the smoothed course (vibrato) keeps its sustain share.
        double r = ((h - e) * (1.0 - sustain) + (g - h)) * 100.0;
        if (std::fabs(r) < 2.0)
            r = 0.0;
        c += speedCoef * ((s + amount * std::clamp(r, -static_cast<double>(rangeCents),
                                                   static_cast<double>(rangeCents)) / 1200.0) - c);
    } else {
        c += std::max(0.3, static_cast<double>(speedCoef)) * (s - c);
        currentNote = kNoNote;
    }
    if (std::fabs(c - s) < 1e-6)
        c = s;
    correction = static_cast<float>(c);
    pitchRatio = static_cast<float>(std::exp2(c));
    return pitchRatio;
}

void Tune::process(const StereoBuffer& buffer, int frames) noexcept
{
    if (ramp.atRest())
        return;
    const int n = std::clamp(frames, 0, kMaxFrames);
    const std::int64_t p0 = shifter.outputPosition;

    int start = 0;
    for (int i = 0; i <= pendingCount; ++i) {
        const int end = i == pendingCount ? n : std::min(pending[i].offset, n);
        if (end > start) {
            shifter.process(wetLeft + start, wetRight + start, end - start, currentPeriod, currentRatio, formantRatio);
            start = end;
        }
        if (i < pendingCount) {
            currentRatio = pending[i].ratio;
            currentPeriod = pending[i].period;
        }
    }
    pendingCount = 0;

    // The dry signal aligned with the wet one: the input delayed by the latency.
    double dry = 0.0, wet = 0.0;
    for (int i = 0; i < n; ++i) {
        const double l = shifter.inputLeftAt(p0 + i), r = shifter.inputRightAt(p0 + i);
        dry += l * l + r * r;
        wet += static_cast<double>(wetLeft[i]) * wetLeft[i] + static_cast<double>(wetRight[i]) * wetRight[i];
    }
    const double a = 1.0 - std::pow(1.0 - static_cast<double>(levelCoef), n);
    smoothedDry = static_cast<float>(smoothedDry + a * (dry - smoothedDry));
    smoothedWet = static_cast<float>(smoothedWet + a * (wet - smoothedWet));

    const double u = std::clamp(
        8.0 * std::max(std::fabs(std::log2(static_cast<double>(formantRatio))), std::fabs(static_cast<double>(correction))) -
            1.0 / 3.0,
        0.0, 1.0);
    double gain = 1.0;
    if (u > 0.0) {
        const double q = std::sqrt((smoothedDry + 1e-9) / (smoothedWet + 1e-9));
        gain = 1.0 + u * (std::clamp(q, 0.25, 4.0) - 1.0);
    }
    const float previous = levelGain;
    levelGain = static_cast<float>(gain);
    const float span = static_cast<float>(std::max(1, n));

    float* left = buffer.channels[0];
    float* right = buffer.channels[1];
    if (ramp.current >= 1.0f && ramp.target >= 1.0f) {
        for (int i = 0; i < n; ++i) {
            const float g = previous + (levelGain - previous) * static_cast<float>(i + 1) / span;
            left[i] = wetLeft[i] * g;
            right[i] = wetRight[i] * g;
        }
        return;
    }
    // Fading. Resting, the module passes the input as it comes; sounding, it is 40 ms
    // late. The dry side slides along the same ramp from the input as it comes to the
    // input as late as the wet signal, so the output changes its time under a
    // cross-fade instead of jumping 40 ms at the first or last sample of a fade.
    const RampMove w = ramp.advance(n);
    for (int i = 0; i < n; ++i) {
        const float g = previous + (levelGain - previous) * static_cast<float>(i + 1) / span;
        const float share = w.at(i);
        const float dl = left[i] + (shifter.inputLeftAt(p0 + i) - left[i]) * share;
        const float dr = right[i] + (shifter.inputRightAt(p0 + i) - right[i]) * share;
        left[i] = dl + (wetLeft[i] * g - dl) * share;
        right[i] = dr + (wetRight[i] * g - dr) * share;
    }
}

} // namespace sk::suite
