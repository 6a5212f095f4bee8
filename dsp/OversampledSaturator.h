// Harmonic saturation without aliasing: each sample is raised to eight times the
// rate through three half-band interpolators, shaped by one of three curves (with
// an optional high-frequency exciter) and brought back by the mirror decimators.
// Only the shaped-minus-clean difference travels through the resamplers; the
// clean signal is delayed by the resamplers' exact latency and added back.
#pragma once

#include "dsp/Downsampler2x.h"
#include "dsp/StereoBuffer.h"
#include "dsp/Upsampler2x.h"

#include <cstdint>

namespace sk {

enum SaturationCurve : std::int32_t {
    kSaturationTube = 0,
    kSaturationTape = 1,
    kSaturationGrit = 2,
};

class OversampledSaturator {
public:
    // Latency at the input rate, whatever the settings.
    static constexpr int kLatency = 39;

    // Interpolator stage over a half-band table with Taps odd taps plus a centre.
    template <int Taps>
    struct UpStage {
        float ring[64] = {};
        std::int32_t index = 0;
    };
    template <int Taps>
    struct DownStage {
        float firstRing[64] = {};
        float secondRing[64] = {};
        std::int32_t index = 0;
    };
    struct AirFilter {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double s1 = 0.0, s2 = 0.0;
    };
    struct Channel {
        Upsampler2x up1;
        UpStage<12> up2;
        UpStage<8> up3;
        DownStage<8> down3;
        DownStage<12> down2;
        Downsampler2x down1;
        float dry[64] = {};
        std::int32_t dryIndex = 0;
        AirFilter air1, air2;
        float dcPrevOut = 0.0f;
        float dcPrevIn = 0.0f;
    };

    void prepare(double sampleRate, int channels);
    void setDrive(float drive) noexcept;
    // Clears the histories and filter states; keeps coefficients and settings.
    void reset() noexcept;
    void process(StereoBuffer& buffer, int frames) noexcept;
    // True while mix and air stand at their targets: nothing glides, so each channel's
    // walk stands alone.
    bool settled() const noexcept { return mix == mixTarget && air == airTarget; }
    // One channel of process, for a settled saturator, the other left as it is: the two
    // channels may then run on two threads at once. It runs each resampler over a block
    // of frames at a time, every value summed as process sums it, so the two give the
    // same samples and leave the same state.
    void processChannel(int channel, float* data, int frames) noexcept;

    // The transfer curve of a type (Tube and Tape share the tanh approximation).
    static float shape(std::int32_t curve, float u) noexcept;
    // 7/6 Pade approximant of tanh, exactly +-1 beyond 4.97.
    static float padeTanh(float u) noexcept;
    static float exciter(float y) noexcept;

    double sampleRate = 48000.0;
    std::int32_t channels = 2;
    std::int32_t curveType = kSaturationTube;
    Channel state[2];
    std::int32_t dryMask = 63;
    double dcPole = 0.0;
    float drive = 1.0f;
    float driveSetting = 1.0f;
    float driveScale = 1.0f;
    float bias = 0.12f;
    float curveOffset = 0.0f;
    float curveNorm = 1.0f;
    float smoothing = 0.0f;
    float mix = 0.0f;
    float mixTarget = 0.0f;
    float air = 0.0f;
    float airTarget = 0.0f;

private:
    float runChannel(Channel& ch, float x, float h) noexcept;
    void runBlock(Channel& ch, float* data, int frames, float h) noexcept;
};

} // namespace sk
