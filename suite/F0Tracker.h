// The rack's slow tracker of the voice's fundamental, which steers the Mic's and the
// Bottom's automatic settings through the F0 histogram. It works on a low-passed copy
// decimated to about 4 kHz: windows of 256 samples compared at lags up to 66, every
// 64 ms, cheap enough to run on every block.
#pragma once

#include "dsp/BiquadSection.h"

#include <cstdint>

namespace sk::suite {

struct F0Tracker {
    static constexpr int kBufferLength = 512;
    static constexpr int kWindow = 256;

    double rate = 48000.0;
    double decimatedRate = 4000.0;
    std::int32_t factor = 12;
    std::int32_t phase = 0;
    std::int32_t buffered = 0;
    std::int32_t minLag = 8;
    std::int32_t maxLag = 66;
    BiquadSection lowPass1;
    BiquadSection lowPass2;
    float buffer[kBufferLength] = {};
    float result = 0.0f; // Hz of the last analysis that found a lag

    // Sizes the decimation and the low-pass for the rate and clears the state.
    void prepare(double sampleRate) noexcept;
    // True when an analysis in this block found a valid fundamental (then in result).
    bool process(const float* left, const float* right, int frames) noexcept;
    // Analyses the 512 buffered samples; true for a fundamental strictly inside 55..550 Hz.
    bool analyse() noexcept;
};

} // namespace sk::suite
