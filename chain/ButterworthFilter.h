// A Butterworth high-pass or low-pass cut of 12 to 48 dB per octave. The cutoff
// glides on a log2 scale and the filter fades in and out instead of switching, so
// moving or toggling a cut never clicks.
#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/StereoBuffer.h"

namespace sk {

class ButterworthFilter {
public:
    static constexpr int kMaxStages = 4;

    // Low cut (highPass) at 80 Hz, high cut at 18 kHz; two sections, off, states clear.
    void prepare(double sampleRate, int channelCount, bool isHighPass);
    void reset() noexcept;
    // Frequencies under 20 Hz use 20, above 0.45 x rate use 0.45 x rate. Slopes under
    // 18, 30 and 42 dB per octave give 1, 2 and 3 sections, anything else 4.
    void configure(bool enabled, float frequencyHz, float slopeDbPerOct, bool immediate) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;

    // Whether the cut touches the signal at all.
    bool engaged() const noexcept { return currentOn > 0.0 || targetOn > 0.0; }

    double rate = 48000.0;
    int channels = 2;
    bool highPass = true;
    double frequencyCoefficient = 0.0; // per 32-frame chunk, 60 ms
    double onCoefficient = 0.0;        // per chunk, 15 ms
    int stages = 2;
    double currentLog2Frequency = 0.0;
    double targetLog2Frequency = 0.0;
    double currentOn = 0.0;
    double targetOn = 0.0;
    BiquadSection sections[kMaxStages][2]; // [section][channel], same coefficients per channel

private:
    void design() noexcept;
};

} // namespace sk
