// Frame pitch tracker: a normalised difference function over a frame of 2048 samples
// (up to 50 kHz), computed through an FFT and analysed every eighth of a frame, with a
// median of three over the frames. Steers the pitch corrector and turns a captured take
// into notes for the key estimate.
#pragma once

#include "dsp/ComplexFft.h"

#include <complex>
#include <cstdint>
#include <vector>

namespace sk::suite {

struct PitchTracker {
    // Sizes and clears everything for the rate.
    void prepare(double sampleRate);
    // Adds one sample; true when a frame was analysed on this sample.
    bool pushSample(float x);
    // Updates the results from the ring.
    void analyseFrame();

    double sampleRate = 48000.0;
    std::int32_t frameLength = 2048;
    std::int32_t half = 1024;
    std::int32_t hop = 256;
    std::int32_t minLag = 43;
    std::int32_t maxLag = 1024;
    std::vector<float> ring;
    std::int32_t writeIndex = 0;
    std::int32_t fillCount = 0;
    std::int32_t hopCounter = 0;
    ComplexFft fft;
    std::vector<std::complex<double>> whole;
    std::vector<double> frame;
    std::vector<double> difference;
    std::vector<double> energy;
    float f0 = 0.0f;    // after the median of three; 0 = unvoiced
    float rawF0 = 0.0f; // of the last frame
    float period = 0.0f;
    float levelDb = -120.0f;
    float previousRaw = 0.0f;
    float olderRaw = 0.0f;
    std::int32_t framesAnalysed = 0;
};

} // namespace sk::suite
