// The numerical core of the tone fit: a damped least-squares solve of the gains of up to
// eight EQ bands against a weighted correction curve, the error of a set of bands
// against that curve, and the frequency, kind and width candidates tried for each band.
// Nothing here keeps state between calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sk {

// One band of the fit. Kinds: 1 low shelf, 2 high shelf, anything else a bell. Roles are
// the tone-EQ slot numbers (1 Low .. 6 Air).
struct ToneFitBand {
    std::int32_t role = 0;
    std::int32_t kind = 0;
    float frequency = 1000.0f;
    float q = 0.7f;
    float lowestGain = 0.0f;
    float highestGain = 0.0f;
    float gain = 0.0f; // dB, written by the solver
};

struct ToneFitCandidate {
    float frequency = 1000.0f;
    std::int32_t kind = 0;
    float q = 0.7f;
};

// What the candidate lists read, held by reference to the values of the fit that owns
// them, so that the Mud, Box and Presence lists follow where the band before them sits.
struct ToneFitContext {
    const std::vector<ToneFitBand>& bands;
    const std::array<float, 12>& boostRow; // [10]: floor of the Low shelf's corner, 0 = none
    const float& lowPitch;                 // the take's low f0 (Hz)
    const float& bodyLow;
    const float& bodyHigh;
    const float& mudLow;
    const float& mudHigh;
    const float& presenceTop;
    const std::uint8_t& topCut;
    const std::uint8_t& topLift;
    const float& airFloor; // lowest frequency an Air shelf may sit at
};

// The largest band list the solver handles.
inline constexpr std::size_t kToneFitMaxBands = 8;

// Response in dB of one band at a frequency, designed as the tone EQ designs it.
double toneFitBandResponseDb(std::int32_t kind, double frequency, double q, double gainDb, double sampleRate,
                             double atHz) noexcept;

// Sets every band's gain by ten damped Gauss-Newton steps from 0 dB, each gain held in
// its band's limits after every step. Points whose weight is not above 0 take no part;
// bands past the eighth are left at 0 dB.
void solveToneGains(std::vector<ToneFitBand>& bands, const std::vector<float>& frequencies,
                    const std::vector<double>& target, const std::vector<double>& weights, double sampleRate);

// Sum over the points with positive weight of weight x (target - summed response)^2.
double toneFitCost(const std::vector<ToneFitBand>& bands, const std::vector<float>& frequencies,
                   const std::vector<double>& target, const std::vector<double>& weights, double sampleRate);

// The placements to try for the band at bandIndex, chosen by its role.
std::vector<ToneFitCandidate> toneFitCandidates(const ToneFitContext& context, std::size_t bandIndex);

// Three bells per centre at Q 0.7, 1 and 1.45 times baseQ, each held in [lowestQ, highestQ].
std::vector<ToneFitCandidate> toneFitWidthVariants(const std::vector<float>& centres, float baseQ, float lowestQ,
                                                   float highestQ);

// The gain a tone slot is given for a fitted gain: the style's scale applies to the first
// 3 dB, the rest passes one for one; under 0.4 dB nothing.
float toneSlotGain(float fitted, float scale) noexcept;

} // namespace sk
