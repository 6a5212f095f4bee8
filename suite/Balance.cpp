/*
 * A self-adjusting tonal balance stage for a stereo signal. It listens to the mono sum through
 * band detectors spaced half an octave apart from 80 Hz and adds up energy over blocks of about 20
 * ms. Accepted blocks update a short and a long average spectral shape. The correction toward a
 * target shape, plus manual offsets, becomes each band's target gain, and peak EQ bands step
 * toward those gains every ~1.3 ms while any are moving. prepare must run before processing; apply
 * reads new parameters and sets the ramp target, and the ramp blends dry and equalised signal.
 */
#include "suite/Balance.h"

#include "dsp/BiquadDesigner.h"

#include <algorithm>
#include <cmath>

namespace sk::suite {

namespace {

constexpr double kDetectorQ = 1.4;
constexpr double kEqQ = 1.4;

} // namespace

double Balance::centreHz(int k, double rate) noexcept
{
    // Half-octave steps from 80 Hz, so k = 4 gives 320 Hz; capped at 0.45 of the rate to stay
    // below Nyquist.
    return std::min(0.45 * rate, 80.0 * std::exp2(static_cast<double>(k) / 2.0));
}

void Balance::prepare(double sampleRate, const ParamValues& defaults)
{
    rate = sampleRate;
    ramp.setTime(kRampSeconds, rate);
    ramp.target = 0.0f;
    // At 48 kHz blocks are 960 samples and gain updates come every 63 samples; the floors keep low
    // rates workable.
    blockLength = std::max(32, static_cast<int>(0.02 * rate));
    updateInterval = std::max(16, static_cast<int>(0.00133 * rate));
    updateCounter = 0;
    gainsMoving = false;
    for (int k = 0; k < kBands; ++k) {
        detectors[k].design(centreHz(k, rate), kDetectorQ, rate);
        for (auto& channel : eq)
            channel[k].coeffs = BiquadCoeffs{};
        correctionDb[k] = currentGainDb[k] = targetGainDb[k] = 0.0f;
    }
    readRows(defaults);
    reset();
}

void Balance::readRows(const ParamValues& v) noexcept
{
    auto value = [&](int r) { return valueOf(v, r); };
    manual = isOn(v, row::kBalManual);
    targetMode = readWhole(v, row::kBalTarget);
    amount = 0.01f * value(row::kBalAmount);
    const float speed = value(row::kBalSpeed);
    // Speed is held to at least 0.3 s.
    speedS = speed > 0.3f ? speed : 0.3f;
    maxDb = value(row::kBalMax);
    for (int k = 0; k < kBands; ++k)
        offsetDb[k] = value(row::kBalOff1 + k);
}

void Balance::apply(const ParamValues& v, bool enabled) noexcept
{
    // Read before the target changes: enabling the stage while the ramp was at rest clears the
    // detector and EQ state.
    const bool wasOff = ramp.atRest();
    ramp.target = enabled ? 1.0f : 0.0f;
    readRows(v);
    if (enabled && wasOff)
        reset();
}

void Balance::observeSample(float mono) noexcept
{
    broadbandEnergy += static_cast<double>(mono) * mono;
    for (int k = 0; k < kBands; ++k) {
        const float b = detectors[k].k * detectors[k].step(mono, 0).band;
        bandEnergy[k] += static_cast<double>(b) * b;
    }
    // The block end runs the analysis, which also restarts the block counter.
    if (++blockCounter >= blockLength)
        analyseBlock();
    if (gainsMoving && ++updateCounter >= updateInterval) {
        updateCounter = 0;
        updateEq();
    }
}

void Balance::observe(const float* left, const float* right, int frames) noexcept
{
    for (int i = 0; i < frames; ++i)
        observeSample((left[i] + right[i]) * 0.5f);
}

void Balance::process(const StereoBuffer& buffer, int frames) noexcept
{
    const int n = std::max(frames, 0);
    float* left = buffer.channels[0];
    float* right = buffer.channels[1];
    // With the ramp inactive the audio is only observed and left unchanged, so the shapes keep
    // updating.
    if (!ramp.active()) {
        observe(left, right, n);
        return;
    }
    const RampMove w = ramp.advance(n);
    for (int i = 0; i < n; ++i) {
        observeSample((left[i] + right[i]) * 0.5f);
        const float weight = w.at(i);
        for (int c = 0; c < 2; ++c) {
            float* data = c == 0 ? left : right;
            const float x = data[i];
            double y = x;
            for (int k = 0; k < kBands; ++k)
                if (currentGainDb[k] != 0.0f)
                    y = eq[c][k].process(y);
            // Crossfades from dry to equalised by the ramp weight.
            data[i] = x + (static_cast<float>(y) - x) * weight;
        }
    }
}

void Balance::analyseBlock() noexcept
{
    const double length = blockLength;
    double energies[kBands];
    for (int k = 0; k < kBands; ++k) {
        energies[k] = bandEnergy[k] / length;
        bandEnergy[k] = 0.0;
    }
    const float broadband = static_cast<float>(10.0 * std::log10(std::max(broadbandEnergy / length, 1e-30)));
    broadbandEnergy = 0.0;
    blockCounter = 0;

    // The peak hold jumps to a louder block and otherwise falls 0.002 dB per block, about 0.1 dB/s
    // with 20 ms blocks.
    peakHoldDb = broadband > peakHoldDb ? broadband : peakHoldDb - 0.002f;

    double body = 0.0;
    for (int k = 2; k <= 9; ++k)
        body += energies[k];
    double top = 0.0;
    for (int k = 12; k <= 15; ++k)
        top += energies[k];
    // A block is accepted only above -60 dB, within 30 dB of the held peak, and when the mean
    // energy of bands 12..15 is under 2.5 times that of bands 2..9.
    const bool accepted = broadband > -60.0f && broadband > peakHoldDb - 30.0f && 2.5 * (body / 8.0) > top / 4.0;
    if (accepted) {
        ++acceptedBlocks;
        const double blocksPerSecond = rate / blockLength;
        // The averaging counts grow with accepted blocks up to speedS and 90 seconds' worth, so
        // early blocks move the shapes quickly. At 50 blocks/s and a speed of 2 s, shortCount
        // stops at 100.
        const double shortCount = std::min(static_cast<double>(acceptedBlocks), speedS * blocksPerSecond);
        const double longCount = std::min(static_cast<double>(acceptedBlocks), 90.0 * blocksPerSecond);
        float level[kBands];
        float mean = 0.0f;
        for (int k = 0; k < kBands; ++k) {
            level[k] = static_cast<float>(10.0 * std::log10(energies[k] + 1e-30));
            mean += level[k];
        }
        mean /= static_cast<float>(kBands);
        for (int k = 0; k < kBands; ++k) {
            const float shape = level[k] - mean;
            shortShape[k] += static_cast<float>((shape - shortShape[k]) / shortCount);
            longShape[k] += static_cast<float>((shape - longShape[k]) / longCount);
        }
    }

    if (!manual && acceptedBlocks > 50) {
        for (int k = 0; k < kBands; ++k) {
            // "Style" and "Reference" both aim at the flat shape.
            const float target = targetMode == kEven ? longShape[k] : 0.0f;
            // Bands 0, 14 and 15 are corrected at half weight.
            const float weight = (k == 0 || k == 14 || k == 15) ? 0.5f : 1.0f;
            const float d = (target - shortShape[k]) * weight * amount;
            const float limited = std::clamp(d, -maxDb, maxDb);
            // Each block the correction moves 8% of the way to its limited value.
            correctionDb[k] += (limited - correctionDb[k]) * 0.08f;
        }
    }
    for (int k = 0; k < kBands; ++k)
        targetGainDb[k] = std::clamp(correctionDb[k] + offsetDb[k], -18.0f, 18.0f);
    updateCounter = 0;
    updateEq();
}

void Balance::updateEq() noexcept
{
    // When the ramp is at rest, gains jump straight to target (a 100 dB step); otherwise they move
    // at most 0.25 dB per update.
    const float step = ramp.atRest() ? 100.0f : 0.25f;
    bool moving = false;
    for (int k = 0; k < kBands; ++k) {
        const float current = currentGainDb[k];
        const float target = targetGainDb[k];
        // A band is redesigned when it is more than 0.02 dB off, or when its target is exactly 0,
        // so it reaches 0 and drops out of processing.
        if (std::abs(target - current) > 0.02f || (target == 0.0f && current != 0.0f)) {
            if (current == 0.0f) {
                eq[0][k].reset();
                eq[1][k].reset();
            }
            float next = target;
            if (!(std::abs(target - current) <= step))
                next = target > current ? current + step : current - step;
            currentGainDb[k] = next;
            const BiquadCoeffs c = designBiquad(kBiquadPeak, rate, centreHz(k, rate), kEqQ, next);
            eq[0][k].coeffs = c;
            eq[1][k].coeffs = c;
        }
        // gainsMoving keeps per-sample updates running until every band has reached its target.
        moving = moving || currentGainDb[k] != target;
    }
    gainsMoving = moving;
}

void Balance::reset() noexcept
{
    for (Svf& d : detectors)
        d.reset();
    for (auto& channel : eq)
        for (BiquadSection& s : channel)
            s.reset();
    blockCounter = 0;
    broadbandEnergy = 0.0;
    for (double& e : bandEnergy)
        e = 0.0;
}

} // namespace sk::suite
