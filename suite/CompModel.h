// The eight compressor characters that the Comp and the Multiband share: how each
// detects (peak or RMS and over what time), how much knee it adds, how its
// program-dependent release behaves, the harmonics of its colour, the detector
// allowance that the Comp's make-up estimate uses, and its fastest attack.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace sk::suite {

struct CompModel {
    std::uint8_t rms;         // 1: the model detects RMS, 0: peak
    float rmsMs;              // RMS integration time
    float kneeAddDb;          // added to the Knee setting
    float autoReleaseBase;    // program-dependent release share at 0 % Auto Release
    float autoReleaseSlope;   // added per 100 % of Auto Release
    float slowAttackMs;       // rise of the slow envelope
    float slowReleaseFactor;  // fall of the slow envelope, times the Release setting
    float slowReleaseMinMs;   // ... and at least this
    float colorEven;          // coefficient of x^2 in the colour stage
    float colorOdd;           // coefficient of x^3
    float crestDb;            // detector allowance of the make-up estimate
    float minAttackMs;        // the Attack setting is floored here
};

inline constexpr int kCompModelCount = 8;

// In "Comp Model" order: Clean VCA, FET 76, Opto 2A, Tube Opto 1B, VCA 160, Bus Glue,
// Vari-Mu, Distress.
inline constexpr std::array<CompModel, kCompModelCount> kCompModels = {{
    {0, 5.0f, 0.0f, 0.0f, 0.7f, 250.0f, 6.0f, 500.0f, 0.0f, -0.16f, 3.5f, 0.02f},
    {0, 5.0f, 3.0f, 0.3f, 0.5f, 120.0f, 5.0f, 400.0f, 0.06f, -0.7f, 3.5f, 0.02f},
    {1, 8.0f, 10.0f, 0.5f, 0.3f, 200.0f, 1.0f, 2500.0f, 0.28f, -0.12f, 0.0f, 1.0f},
    {1, 8.0f, 6.0f, 0.25f, 0.5f, 250.0f, 6.0f, 800.0f, 0.2f, -0.1f, 0.0f, 0.5f},
    {1, 12.0f, 0.0f, 0.0f, 0.6f, 200.0f, 5.0f, 400.0f, 0.04f, -0.3f, -0.5f, 0.1f},
    {0, 5.0f, 4.0f, 0.0f, 0.8f, 300.0f, 8.0f, 1200.0f, 0.0f, -0.2f, 3.5f, 0.05f},
    {1, 10.0f, 0.0f, 0.4f, 0.4f, 400.0f, 6.0f, 1500.0f, 0.36f, -0.16f, 0.0f, 0.2f},
    {0, 5.0f, 0.0f, 0.15f, 0.6f, 150.0f, 5.0f, 400.0f, 0.2f, -0.44f, 3.5f, 0.03f},
}};

// Model indices whose gain computer differs from the plain knee.
inline constexpr int kCompModelFet = 1;
inline constexpr int kCompModelVariMu = 6;
inline constexpr int kCompModelDistress = 7;

// The per-sample coefficient of a detector time: 1 - exp(-1 / (ms x 0.001 x rate));
// a time at or below 0 gives 1.
inline float detectorSmoothing(double ms, double rate) noexcept
{
    if (!(ms > 0.0))
        return 1.0f;
    return static_cast<float>(1.0 - std::exp(-1.0 / (ms * 0.001 * rate)));
}

// The one-pole feedback of an attack or release time: exp(-1 / (ms x 0.001 x rate)).
inline float detectorPole(double ms, double rate) noexcept
{
    return static_cast<float>(std::exp(-1.0 / (ms * 0.001 * rate)));
}

} // namespace sk::suite
