// The chain's frequency-domain clean-up. A short-time Fourier transform with 75 %
// overlap (square-root Hann on both sides, so unchanged spectra come back exactly,
// one transform size late) applies one real gain per bin built from four stages:
// a slowly released cut of resonances that stand above the local envelope baseline
// (with a fitted lift), a log-spectral-amplitude suppressor against a noise estimate
// plus a late-room estimate, and a whole-frame breath gate. A click remover watches
// the 3 kHz high-passed signal of quiet passages and pulls short bursts down to
// near the running floor, sample-accurately, through a gain ring applied on output.
//
// The owner fills the settings block, calls applySettings whenever the record or the
// knobs change, and processes the unit only while enabled, on and engaged are set.
// The chain builder also uses the envelope estimator (after configureEnvelope) and
// detectClicks on their own.
#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/RealFft.h"
#include "dsp/StereoBuffer.h"
#include "engine/records/ChainSettings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sk {

// E1(v) as the suppressor evaluates it: a polynomial in v (with ln v floored at
// v = 1e-6) up to 1, a rational form up to 60, and 0 above.
double exponentialIntegralE1(double v) noexcept;

// Finds clicks among count slices of a hop (levels are mean squares of the 3 kHz
// high-passed signal, peaks their largest magnitudes) and writes one gain per slice
// into gains (1 where nothing is done). A burst that reaches the end of the hop is
// followed into the next slices; carryState and carryWeight hand a click that runs
// on to the next call, so it is treated there and counted once. Returns the number
// of clicks found. peaks, nextPeaks, carryState, carryWeight and crestDbOut may be
// null; crestDbOut receives the crest of each click measured.
int detectClicks(const float* levels, const float* peaks, int count, const float* nextLevels,
                 const float* nextPeaks, int nextCount, float floorPower, float quietDb, float frameDb,
                 float limitDb, float depthDb, float* gains, int* carryState, float* carryWeight,
                 float* crestDbOut) noexcept;

class SpectralCleanup {
public:
    static constexpr int kSixthOctaveBands = 52;
    static constexpr int kSliceHistory = 64;

    // Sizes everything for the rate (channels below 2 give one channel), then resets
    // and applies the settings block. The only call that allocates.
    void prepare(double rate, int channels);
    void reset() noexcept;
    // Derives the stage parameters and engaged from the settings block; while
    // enabled, also the per-bin factors (the resonance profile only once per reset).
    void applySettings() noexcept;
    // The envelope estimator's widths for a voice fundamental (150 Hz when the value
    // is 50 Hz or less, or not a number).
    void configureEnvelope(float fundamentalHz) noexcept;

    // In place on the prepared channels; the output is the input latency() samples
    // late. Does nothing on a unit that was never prepared.
    void process(const StereoBuffer& block, int frames) noexcept;
    // Runs a one-channel, configured unit over x in place in 256-sample blocks, then
    // over latency() zeros, and shifts the result so that output sample i answers
    // input sample i. x keeps its length.
    static void renderAligned(SpectralCleanup& unit, std::vector<float>& x);
    // One hop: clicks, analysis, the four stages, synthesis.
    void processFrame() noexcept;
    // The click remover's part of a hop.
    void computeGains() noexcept;
    // Smoothed spectral envelope and its band baseline in dB, one value per bin each,
    // from one power spectrum of bins values.
    void estimateEnvelope(const float* power, float* envelopeDb, float* baselineDb) noexcept;

    bool prepared() const noexcept { return fft_.has_value(); }
    std::int32_t latency() const noexcept { return fftSize; }
    // The per-bin gain of the last frame (for inspection).
    const std::vector<float>& frameGains() const noexcept { return gain_; }

    // Framing.
    double rate = 48000.0;
    std::int32_t fftSize = 2048;
    std::int32_t hop = 512;
    std::int32_t bins = 1025;
    std::int32_t channels = 2;
    double binHz = 23.4375;
    double hopSeconds = 512.0 / 48000.0;
    double windowEnergy = 1024.0;
    std::int32_t sliceLength = 51;
    std::int32_t slicesPerHop = 10;
    std::int32_t roomHistoryLength = 6;
    std::int32_t bandCount = 0; // 1/24-octave bands

    // Settings block, filled by the owner.
    std::uint8_t enabled = 0;
    ChainSettings settings;
    std::int32_t on = 1;
    std::array<float, 4> amounts{1.0f, 1.0f, 1.0f, 1.0f}; // resonance, noise, room, breath knobs

    // Derived parameters.
    float resonanceDepth = 0.0f;
    float resonanceOffset = 0.0f;
    float noiseDepth = 0.0f;
    float roomDepth = 0.0f;
    float roomMix = 0.0f;
    float breathDepth = 0.0f;
    float clickDepth = 0.0f;
    std::uint8_t engaged = 0;
    float fundamentalHz = 150.0f;
    std::int32_t harmonicHalfWidth = 4;
    float prominenceThreshold = 0.3f;
    float roomDecay = 0.0f;
    float gainFloor = 1.0f;
    float cutReleasePole = 0.0f;
    float breathReleasePole = 0.0f;

    // Statistics.
    float maxResonanceCutDb = 0.0f;
    float maxNoiseCutDb = 0.0f;
    float maxBreathCutDb = 0.0f;
    float maxClickCutDb = 0.0f;
    std::uint8_t breathGating = 0;
    std::int32_t clickCount = 0;
    std::array<float, kSixthOctaveBands> bandCutSumsDb{};
    std::int32_t bandCutFrames = 0;
    std::int64_t frameCounter = 0;

private:
    // A settings entry, with 0 in place of a value that is not a finite number.
    float entry(std::size_t index) const noexcept;
    std::array<float, kSixthOctaveBands> profile(std::size_t first) const noexcept;
    void seedNoiseEstimate() noexcept;
    void resonanceStage(bool skipped) noexcept;
    void noiseAndRoomStage(float frameDb, bool roomActive) noexcept;
    void breathStage(bool breathFrame) noexcept;

    std::optional<RealFft> fft_;
    std::vector<float> window_;
    std::vector<float> halfWindow_;
    std::vector<float> frame_;
    std::array<std::vector<float>, 2> input_;
    std::array<std::vector<float>, 2> accumulator_;
    std::array<std::vector<float>, 2> outputRing_;
    std::array<std::vector<float>, 2> re_;
    std::array<std::vector<float>, 2> im_;
    std::vector<float> clickRing_;
    std::int64_t writePosition_ = 0;
    std::int64_t readPosition_ = 0;
    std::int32_t inputCounter_ = 0;

    // Band tables and edge bins.
    std::array<std::int32_t, kSixthOctaveBands> sixthLower_{};
    std::array<std::int32_t, kSixthOctaveBands> sixthUpper_{};
    std::vector<std::int32_t> bandLower_;
    std::vector<std::int32_t> bandUpper_;
    std::vector<float> binBand_;
    std::int32_t edge80_ = 1;
    std::int32_t edge300_ = 1;
    std::int32_t edge4500_ = 1;
    std::int32_t edge8k_ = 1;
    std::int32_t edge12k_ = 1;

    // Per-bin state.
    std::vector<float> power_;
    std::vector<float> envelope_;
    std::vector<float> baseline_;
    std::vector<float> maxScratch_;
    std::vector<std::int32_t> maxQueue_;
    std::vector<float> cut_;
    std::vector<float> wanted_;
    std::vector<float> noise_;
    std::vector<float> room_;
    std::vector<float> previousGain_;
    std::vector<float> previousPower_;
    std::vector<float> gain_;
    std::vector<float> rawGain_;
    std::vector<float> smoothed_;
    std::vector<float> weight_;
    std::vector<float> resonanceProfile_;
    std::vector<float> lift_;
    std::vector<float> roomHistory_; // roomHistoryLength spectra of bins values
    std::int32_t roomIndex_ = 0;
    bool profileBuilt_ = false;
    std::int32_t quietFrames_ = 0;
    std::int32_t nonVoiceFrames_ = 0;
    std::int32_t breathHold_ = 0;
    float breathTarget_ = 1.0f;
    float breathGain_ = 1.0f;

    // Band scratch.
    std::vector<float> bandMeans_;
    std::vector<float> bandBase_;
    std::vector<std::int32_t> bandHalfWidth_;

    // Click remover.
    std::vector<float> highPassed_;
    BiquadSection highPass_;
    std::array<float, kSliceHistory> sliceHistory_{};
    std::int32_t sliceHistoryIndex_ = 0;
    std::int32_t sliceHistoryFill_ = 0;
    std::int32_t carryState_ = 0;
    float carryWeight_ = 1.0f;
    std::array<float, kSliceHistory> sliceLevels_{};
    std::array<float, kSliceHistory> slicePeaks_{};
    std::array<float, 2 * kSliceHistory> nextLevels_{};
    std::array<float, 2 * kSliceHistory> nextPeaks_{};
    std::array<float, kSliceHistory> monoLevels_{};
    std::array<float, kSliceHistory> sliceGains_{};
    std::array<float, kSliceHistory> sortScratch_{};
};

} // namespace sk
