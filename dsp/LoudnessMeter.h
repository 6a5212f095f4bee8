// K-weighted loudness and true-peak meter after ITU-R BS.1770 / EBU R 128:
// 100 ms blocks, momentary (400 ms) and short-term (3 s) loudness with their
// maxima, gating histograms for integrated loudness and loudness range (so the
// memory does not grow with the stream), a 4x-oversampled true peak, the sample
// peak and the DC sums. A plain record: owners prepare it, feed it and read it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sk {

class LoudnessMeter {
public:
    static constexpr int kRingBlocks = 30;
    static constexpr int kBins = 800;
    static constexpr float kSilenceLufs = -70.0f;

    struct WeightingStage {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double s1 = 0.0, s2 = 0.0;
    };
    struct PeakRing {
        float samples[16] = {};
        std::int32_t index = 0;
    };

    void prepare(double sampleRate);
    // right may be null: the signal is then measured as two identical channels.
    int process(const float* left, const float* right, int n) noexcept;
    void endBlock() noexcept;
    static float truePeakStep(PeakRing& ring, float sample) noexcept;

    // The true peak apart from the walk, for an owner who reads it over stretches side
    // by side: the largest reading of n frames that follow the frames the rings hold
    // (copies: the caller's stay as they were), right null standing for left as in
    // process. The largest of many readings does not depend on their order, so the
    // stretches' values folded in with addTruePeak give truePeakMax to the bit.
    static float truePeakOver(PeakRing left, PeakRing right, const float* l, const float* r, std::size_t n) noexcept;
    // A ring as it stands after n more frames.
    static void advanceRing(PeakRing& ring, const float* x, std::size_t n) noexcept;
    void addTruePeak(float peak) noexcept;

    // The two K-weighting stages (pre-filter shelf, then the RLB high-pass) for a rate.
    static void designKWeighting(double sampleRate, WeightingStage& shelf, WeightingStage& highPass) noexcept;

    // Readings.
    float integratedLoudness() const noexcept;
    float loudnessRange() const noexcept;
    double gatedDurationSeconds() const noexcept;
    float truePeakDb() const noexcept;
    float samplePeakDb() const noexcept;
    double dcOffset(int channel) const noexcept;
    float dcOffsetDb(int channel) const noexcept;

    // Histogram bin of a loudness, or -1 when it is below -70 LUFS or not a number.
    static int histogramBin(float lufs) noexcept;

    double sampleRate = 48000.0;
    std::int32_t blockLength = 4800;
    std::int32_t samplesInBlock = 0;
    std::int32_t blocksClosed = 0;
    std::int32_t ringIndex = 0;
    double blockSum = 0.0;
    double blockPower[kRingBlocks] = {};
    WeightingStage weighting[2][2];
    PeakRing peakRing[2];
    double momentaryEnergy[kBins] = {};
    std::int32_t momentaryCount[kBins] = {};
    std::uint64_t momentaryBlocks = 0;
    double shortTermEnergy[kBins] = {};
    std::int32_t shortTermCount[kBins] = {};
    std::uint64_t shortTermBlocks = 0;
    float momentary = kSilenceLufs;
    float shortTerm = kSilenceLufs;
    float maxMomentary = kSilenceLufs;
    float maxShortTerm = kSilenceLufs;
    float truePeakMax = 0.0f;
    float samplePeakMax = 0.0f;
    float lastBlockTruePeak = 0.0f;
    float blockTruePeak = 0.0f;
    // Set by an owner who reads the true peak with truePeakOver: process then leaves
    // truePeakMax, the blocks' true peaks and the rings alone.
    bool truePeakAside = false;
    double dcSum[2] = {};
    std::uint64_t totalSamples = 0;
};

} // namespace sk
