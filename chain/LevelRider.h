// The phrase leveller: measures the K-weighted loudness of the voice and rides a
// gain of at most +-rangeDb toward targetLufs. It freezes through pauses shorter
// than 200 ms, drifts back to 0 dB after longer ones, starts fast after a pause when
// it looks ahead, and can delay the audio so the gain leads the sound.
#pragma once

#include "chain/DelayRing.h"
#include "dsp/BiquadSection.h"
#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"

#include <cstdint>

namespace sk {

struct LevelRider {
    double rate = 48000.0;
    std::int32_t channels = 2;
    BiquadSection shelf;    // first K-weighting stage; identity until prepared
    BiquadSection highPass; // second K-weighting stage; identity until prepared
    float powerCoefficient = 0.0f;          // 20 ms
    float meanSquareCoefficient = 0.0f;     // 0.5 x speed
    float gainRiseCoefficient = 0.0f;       // 0.9 x speed
    float gainFallCoefficient = 0.0f;       // 0.5 x speed
    float decayCoefficient = 0.0f;          // 700 ms drift toward 0 dB after a long pause
    float fastGainCoefficient = 0.0f;       // 60 ms
    float fastMeanSquareCoefficient = 0.0f; // 80 ms
    float meanSquareA = 1e-6f;
    float meanSquareB = 1e-6f;
    float power = 0.0f;
    float gainDb = 0.0f;
    std::int32_t pauseCounter = 9600;
    std::int32_t holdLength = 9600;
    std::int32_t startWindow = 9600;
    std::int32_t startCounter = 9600;
    std::int32_t lookaheadSamples = 0; // 0 = no delay; set through setLookahead
    float targetLufs = -20.0f;
    float rangeDb = 0.0f; // 0 keeps the rider at 0 dB
    float gateDb = -45.0f;
    DelayRing ring[2];

    LevelRider();

    // Designs the K-weighting for the rate, takes the coefficients of a 300 ms speed,
    // sets no look-ahead and clears the running state; target, range and gate stay.
    void prepare(double sampleRate, int channelCount);
    // The look-ahead in samples, held to 0..nearest(0.03 x rate), what the rings hold.
    void setLookahead(int samples) noexcept;
    int maxLookahead() const noexcept;
    // The three speed coefficients for a speed in milliseconds (instant when a time
    // is not positive), and the fast mean-square coefficient again.
    void setSpeed(float speedMs) noexcept;
    void reset() noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;
};

static_assert(ProcessingUnit<LevelRider>);

} // namespace sk
