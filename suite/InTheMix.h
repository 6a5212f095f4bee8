// In The Mix: fits the vocal into a beat fed as a reference (clarity where the beat
// masks it, level against the beat). A fixed stage of the rack, after the modules
// before the room marker; the rack writes its settings itself.
#pragma once

#include "dsp/BiquadDesigner.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/StereoBuffer.h"
#include "suite/Ramp.h"
#include "suite/Svf.h"

#include <algorithm>
#include <cstdint>

namespace sk::suite {

struct InTheMix {
    static constexpr double kRampSeconds = 0.040;
    static constexpr int kBands = 16;
    static constexpr std::int32_t kHopsBeforeLevel = 76;

    double rate = 48000.0;
    bool enabled = false;
    std::int32_t role = 0; // 0 Vocal, 1 Beat
    bool levelOn = true;
    bool levelAuto = true;
    float levelTarget = 1.0f; // LU above the beat
    float levelRange = 6.0f;
    float levelTrim = 0.0f;
    bool clarityOn = true;
    float clarityAmount = 0.5f;
    float clarityMax = 3.0f;
    float claritySpeed = 0.5f;
    // Stored, without effect.
    float carveDepth = 4.0f;
    float carveDuck = 0.0f;
    float carveSpeed = 0.25f;
    float carveLow = 150.0f;
    Ramp ramp;
    std::int32_t hop = 960;
    std::int32_t hopCount = 0;

    // Band-pass sections, unity peak after multiplying the band output by k.
    struct BandFilter {
        float g = 0.0f, k = 0.71428573f, a1 = 1.0f, a2 = 0.0f, a3 = 0.0f, s1 = 0.0f, s2 = 0.0f;
        float step(float x) noexcept { return Svf::run(a1, a2, a3, s1, s2, x).band; }
    };
    struct BandEq {
        BiquadCoeffs c;
        double s1[2] = {0.0, 0.0};
        double s2[2] = {0.0, 0.0};
    };
    BandFilter vocalBands[kBands];
    BandFilter referenceBands[kBands];
    BandEq eq[kBands];

    double vocalBandSum[kBands] = {};
    double referenceBandSum[kBands] = {};
    double vocalSum = 0.0;
    double referenceSum = 0.0;
    float vocalLevel[kBands] = {};
    float referenceLevel[kBands] = {};
    float smoothedDb[kBands] = {};
    float targetDb[kBands] = {};
    float designedDb[kBands] = {};
    float masking[kBands] = {};
    float excess[kBands] = {};
    float clarityCoef = 0.0f;
    LoudnessMeter vocalMeter;
    LoudnessMeter referenceMeter;
    float gainCoef = 0.0f;
    float smoothedGainDb = 0.0f;
    float targetGainDb = 0.0f;
    float vocalFollowerDb = -200.0f;
    float referenceFollowerDb = -200.0f;
    bool vocalActive = false;
    bool referencePresent = false;
    float lastDifference = 0.0f;
    float meanDifference = 0.0f;
    std::int64_t countedHops = 0;

    static double bandCentre(int b, double sampleRate) noexcept;
    static float clarityWeight(int b) noexcept;

    // Ends with a reset.
    void prepare(double sampleRate);
    // Keeps the loudness difference learned so far (mean and count).
    void reset() noexcept;
    // reference pointers are null when the rack has no reference block.
    void process(const StereoBuffer& buffer, const float* refLeft, const float* refRight, int frames) noexcept;
    // Side chain only; audio untouched.
    void observe(const float* left, const float* right, const float* refLeft, const float* refRight,
                 int frames) noexcept;
    void analyseSample(float vocalMid, float referenceMid) noexcept;
    void closeHop() noexcept;
};

} // namespace sk::suite
