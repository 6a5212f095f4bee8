/*
 * Calibrates the wet levels of the plate and the echo. Each unit is prepared fresh at a fixed 48
 * kHz and fed a single unit impulse, and the K-weighted power of both outputs is summed. The
 * plate's input first passes a -4 dB high shelf at 5 kHz and the send's high- and low-pass
 * filters. The echo takes the impulse directly and uses its own filters. The results are summed
 * energies in dB, not divided by the render length.
 */
#include "builder/SendCalibration.h"

#include "chain/Echo.h"
#include "chain/PlateReverb.h"
#include "dsp/BiquadDesigner.h"
#include "dsp/BiquadSection.h"
#include "dsp/ChainModel.h"
#include "dsp/DenormalGuard.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sk {

namespace {

// The fixed rate matches the 48 kHz K-weighting stages.
constexpr double kCalibrationRate = 48000.0;

// Corner of a calibration's input or feedback filter: 5 Hz when below, at most top.
double calibrationCorner(double hz, double top) noexcept { return !(hz >= 5.0) ? 5.0 : std::min(hz, top); }

// Adds the K-weighted power of one stereo output sample, (L^2 + R^2) / 2.
struct WeightedPower {
    BiquadSection stage[2][2];
    double sum = 0.0;

    WeightedPower()
    {
        const KWeightingStages& k = initKWeighting48k();
        for (auto& channel : stage) {
            channel[0].coeffs = k.shelf;
            channel[1].coeffs = k.highPass;
        }
    }

    void add(float left, float right) noexcept
    {
        const double l = stage[0][1].process(stage[0][0].process(static_cast<double>(left)));
        const double r = stage[1][1].process(stage[1][0].process(static_cast<double>(right)));
        sum += 0.5 * (l * l + r * r);
    }

    // Floored at -300 dB when nothing came out.
    float levelDb() const noexcept { return static_cast<float>(10.0 * std::log10(std::max(sum, 1e-30))); }
};

} // namespace

float measurePlateSendLevel(float size, float decaySeconds, float preDelayMs, float highPassHz, float lowPassHz,
                            float damping)
{
    const DenormalGuard flush; // the impulse's tail decays through the denormal range
    PlateReverb plate;
    plate.prepare(kCalibrationRate);
    plate.setSize(size);
    // A NaN decay takes 1.5 s; others are clamped to 0.2–8 s.
    const float d = std::isnan(decaySeconds) ? 1.5f : std::clamp(decaySeconds, 0.2f, 8.0f);
    plate.setDecay(d);
    // The loop gain from the plate's unscaled tank time, whatever the size.
    plate.decayGain = static_cast<float>(std::sqrt(std::pow(10.0, -3.0 * PlateReverb::kTankSeconds / d)));
    // The diffusion follows the loop gain, held to 0.25–0.5.
    plate.decayDiffusion = std::clamp(plate.decayGain + 0.15f, 0.25f, 0.5f);
    const double preDelay = std::isnan(preDelayMs) ? 0.0 : static_cast<double>(preDelayMs);
    // The pre-delay in samples is held to 0–0.19 s; for example, 20 ms gives 960 samples.
    plate.setPreDelay(static_cast<int>(std::clamp(kCalibrationRate * preDelay / 1000.0, 0.0, 0.19 * kCalibrationRate)));
    plate.setDamping(damping);
    plate.clear();

    constexpr double kPathQ = 0.7071135624381276;
    BiquadSection shelf{designBiquad(kBiquadHighShelf, kCalibrationRate, 5000.0, 0.7, -4.0)};
    BiquadSection highPass{
        designBiquad(kBiquadHighPass, kCalibrationRate, calibrationCorner(highPassHz, 23976.0), kPathQ, 0.0)};
    BiquadSection lowPass{
        designBiquad(kBiquadLowPass, kCalibrationRate, calibrationCorner(lowPassHz, 21600.0), kPathQ, 0.0)};

    // The decay as given sets the length; a length that is not a number takes the longest.
    double seconds = 1.3 * static_cast<double>(decaySeconds) + 0.3 + preDelay / 1000.0;
    // Capped at 7 s; for example, a 2 s decay with a 20 ms pre-delay gives 2.92 s, or 140160
    // samples.
    if (!(seconds < 7.0))
        seconds = 7.0;
    // At least one sample, so the impulse is always fed.
    const auto length = std::max<std::int64_t>(1, static_cast<std::int64_t>(seconds * kCalibrationRate));

    WeightedPower power;
    for (std::int64_t i = 0; i < length; ++i) {
        const double in = i == 0 ? 1.0 : 0.0;
        const auto x = static_cast<float>(lowPass.process(highPass.process(shelf.process(in))));
        float l;
        float r;
        plate.process(x, &l, &r);
        power.add(l, r);
    }
    return power.levelDb();
}

float measureEchoSendLevel(float feedback, float crossFeed, float highPassHz, float lowPassHz)
{
    const DenormalGuard flush;
    Echo echo;
    echo.prepare(kCalibrationRate, 1.0f);
    // min(1000, 12000) gives 1000 samples, about 20.8 ms; current and target delays are set equal
    // so the delay starts at its value.
    const float delay = std::min(1000.0f, static_cast<float>(kCalibrationRate / 4.0));
    echo.targetDelay[0] = echo.targetDelay[1] = echo.currentDelay[0] = echo.currentDelay[1] = delay;
    // Feedback is held to 0.9 at most, so the repeats die away.
    echo.feedback = std::clamp(feedback, 0.0f, 0.9f);
    echo.crossFeed = std::clamp(crossFeed, 0.0f, 1.0f);
    echo.balance = 0.5f;
    const double top = 0.4995 * kCalibrationRate;
    echo.setFilters(calibrationCorner(highPassHz, top), calibrationCorner(lowPassHz, std::min(21600.0, top)));
    echo.reset();

    WeightedPower power;
    // 192000 samples is 4 s at 48 kHz.
    for (int i = 0; i < 192000; ++i) {
        float l;
        float r;
        echo.process(i == 0 ? 1.0f : 0.0f, &l, &r);
        power.add(l, r);
    }
    return power.levelDb();
}

} // namespace sk
