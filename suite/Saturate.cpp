#include "suite/Saturate.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace sk::suite {

static_assert(std::size(OversampledSaturator::Channel{}.dry) == 64, "the dry rings are copied one to one");

void Saturate::prepare(double sampleRate, const ParamValues& defaults)
{
    rate = sampleRate;
    saturator.prepare(rate, 2);
    ramp.setTime(kRampSeconds, rate);
    windowLength = std::max(1, static_cast<int>(0.02 * rate));
    drive = driveTarget = 1.0f;
    apply(defaults, false);
    saturator.reset();
    for (auto& ring : dryRing)
        std::fill(std::begin(ring), std::end(ring), 0.0f);
    dryIndex = 0;
    windowCounter = 0;
    blockPeak = 0.0f;
}

float Saturate::automaticDrive() const noexcept
{
    const float peak = peakLevelDb > -150.0f ? std::pow(10.0f, peakLevelDb / 20.0f) : 0.39810717f;
    const float level = amount < 0.0f ? 0.14f : 0.14f + 0.0066f * std::min(amount, 100.0f);
    return std::clamp(level / std::max(peak, 0.001f), 0.2f, 6.0f);
}

void Saturate::apply(const ParamValues& v, bool enabled) noexcept
{
    auto value = [&](int r) { return valueOf(v, r); };
    const bool wasOff = ramp.atRest();
    ramp.target = enabled ? 1.0f : 0.0f;
    autoDrive = isOn(v, row::kSatAuto);
    curveType = readWhole(v, row::kSatType);
    manualDrive = value(row::kSatDrive);
    amount = value(row::kSatAmount);

    const std::int32_t curve = std::clamp(curveType, 0, 2);
    if (curve != saturator.curveType) {
        saturator.curveType = curve;
        saturator.setDrive(saturator.driveSetting);
    }

    const float mix = std::clamp(0.01f * value(row::kSatMix), 0.0f, 1.0f);
    const float air = std::clamp(0.01f * value(row::kSatAir), 0.0f, 1.0f);
    saturator.mixTarget = mix;
    saturator.airTarget = air;
    if (wasOff) {
        saturator.mix = mix;
        saturator.air = air;
    }

    driveTarget = autoDrive ? automaticDrive() : manualDrive;
    if (enabled && wasOff) {
        drive = driveTarget;
        saturator.setDrive(drive);
        saturator.reset();
        startFromRecentInput();
        windowCounter = 0;
        blockPeak = 0.0f;
    }
}

void Saturate::startFromRecentInput() noexcept
{
    // The saturator's clean path starts from the recent input instead of silence, so
    // the start neither drops nor repeats audio.
    for (int c = 0; c < 2; ++c) {
        std::copy(std::begin(dryRing[c]), std::end(dryRing[c]), std::begin(saturator.state[c].dry));
        saturator.state[c].dryIndex = dryIndex;
    }
}

void Saturate::observeSample(float left, float right) noexcept
{
    dryIndex = (dryIndex + 1) & 63;
    dryRing[0][dryIndex] = left;
    dryRing[1][dryIndex] = right;
    blockPeak = std::max({blockPeak, std::abs(left), std::abs(right)});
    if (++windowCounter >= windowLength) {
        updatePeakStatistics();
        windowCounter = 0;
    }
}

void Saturate::updatePeakStatistics() noexcept
{
    const float b = 20.0f * std::log10(std::max(blockPeak, 1e-15f));
    blockPeak = 0.0f;
    if (b < -60.0f)
        return;
    peakHoldDb = b > peakHoldDb ? b : peakHoldDb - 0.02f;
    if (b < peakHoldDb - 30.0f)
        return;
    peakHistogram.add(b, 1.0f);
    if (peakHistogram.total > 1500.0f)
        peakHistogram.scale(0.999f);
    if (peakHistogram.total < 50.0f)
        return;
    const float q = peakHistogram.levelAt(0.9f);
    if (std::abs(q - peakLevelDb) > 0.2f) {
        peakLevelDb = q;
        driveTarget = autoDrive ? automaticDrive() : manualDrive;
    }
}

void Saturate::process(const StereoBuffer& buffer, int frames) noexcept
{
    const int n = std::clamp(frames, 0, kMaxFrames);
    float* left = buffer.channels[0];
    float* right = buffer.channels[1];
    // The dry signal, delayed by the saturator's latency, for the fades. It runs while
    // the module is off too, so that a start finds the recent past in it.
    for (int i = 0; i < n; ++i) {
        observeSample(left[i], right[i]);
        const int from = (dryIndex - kLatency) & 63;
        dryLeft[i] = dryRing[0][from];
        dryRight[i] = dryRing[1][from];
    }
    if (!ramp.active())
        return;

    if (drive != driveTarget) {
        const float step = static_cast<float>(1.0 - std::exp(-std::max(n, 1) / (0.08 * rate)));
        // A NaN on either side snaps too, so a wild setting never sticks.
        if (!(std::abs(driveTarget - drive) > 0.001f))
            drive = driveTarget;
        else
            drive += (driveTarget - drive) * step;
        saturator.setDrive(drive);
    }

    const bool fading = !(ramp.current >= 1.0f && ramp.target >= 1.0f);
    RampMove w;
    if (fading) {
        // Resting, the module passes the input as it comes; sounding, it is 39 samples
        // late. The dry side slides along the same ramp from the one to the other, so
        // the output changes its time under a cross-fade instead of in one jump.
        w = ramp.advance(n);
        for (int i = 0; i < n; ++i) {
            dryLeft[i] = left[i] + (dryLeft[i] - left[i]) * w.at(i);
            dryRight[i] = right[i] + (dryRight[i] - right[i]) * w.at(i);
        }
    }

    StereoBuffer wet = buffer;
    saturator.process(wet, n);

    if (!fading)
        return;
    for (int i = 0; i < n; ++i) {
        left[i] = dryLeft[i] + (left[i] - dryLeft[i]) * w.at(i);
        right[i] = dryRight[i] + (right[i] - dryRight[i]) * w.at(i);
    }
}

void Saturate::reset() noexcept
{
    saturator.reset();
    // Not yet sounding, the module has only just been switched on (the host resets the
    // rack when a switch-on engages it): the dry delay holds the input of the moments
    // before, which the start needs, so it stays.
    if (ramp.current <= 0.0f) {
        startFromRecentInput();
        return;
    }
    for (auto& ring : dryRing)
        std::fill(std::begin(ring), std::end(ring), 0.0f);
    dryIndex = 0;
}

} // namespace sk::suite
