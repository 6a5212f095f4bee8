// Measures a whole song in one pass over its stereo samples: loudness with its
// histograms, true and sample peaks, DC, mid and side balance, inter-channel
// correlation, energy in 31 third-octave bands, and the levels of three broad
// ranges and nine tone regions on the loud moments. It keeps only accumulators;
// evaluate turns them into a SongAnalysis. One thread uses a meter at a time.
#pragma once

#include "dsp/LoudnessMeter.h"
#include "dsp/RealFft.h"
#include "master/SongAnalysis.h"
#include "master/ToneRegion.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sk {
class WorkPool;
}

namespace sk::master {

class SongMeter {
public:
    static constexpr int kBands = 31;
    static constexpr int kRanges = 3;
    static constexpr int kRangeBins = 240;  // 0.5 dB from -110 dB
    static constexpr int kRegionBins = 160; // 0.5 dB from -70 dB below the hop's total

    // Up to three third-octave bands that share one transform bin.
    struct BinBands {
        std::int32_t count = 0;
        std::int32_t band[3] = {-1, -1, -1};
        float weight[3] = {0.0f, 0.0f, 0.0f};
    };

    // Sets the meter up for a rate and clears everything. The transform size
    // follows the rate: 8192 up to 50 kHz, 16384 up to 100 kHz, else 32768.
    void prepare(double rate);
    // count frames; right may be null (the left samples then stand for both).
    void process(const float* left, const float* right, int count) noexcept;
    void evaluate(SongAnalysis& out) const noexcept;

    // A whole song fed to a freshly prepared meter, with the same sums, to the bit, as
    // process over it from the start, on pool's threads (null: the caller alone): the
    // loudness walk, the hops' spectra side by side and the sums over the hops in their
    // order run as a pipeline over stretches of hops. Afterwards only evaluate reads the
    // meter. fed(frames) is asked on the caller's thread, with the frames whose every sum
    // is done, after each stretch; false stops the walk (the meter is then incomplete) and
    // makes this false.
    bool processSong(const float* left, const float* right, std::size_t frames, WorkPool* pool,
                     const std::function<bool(std::size_t)>& fed);

    // Centre of band b in Hz: 1000 x 2^((b - 17) / 3).
    static double bandCentre(int band) noexcept;

    double sampleRate = 48000.0;
    std::int32_t size = 4096;
    std::int32_t hop = 2048;
    std::int32_t ringPosition = 0;
    std::int32_t sinceHop = 0;
    std::int32_t lowBin = 10;
    LoudnessMeter loudness;
    std::unique_ptr<RealFft> fft;
    std::vector<float> window;
    std::vector<float> leftRing;
    std::vector<float> rightRing;
    std::vector<float> midFrame;
    std::vector<float> sideFrame;
    std::vector<double> midPower;
    std::vector<double> sidePower;
    std::vector<BinBands> binBands;
    std::vector<std::int32_t> binRange;
    std::array<std::int32_t, kToneRegionCount> regionFirst{};
    std::array<std::int32_t, kToneRegionCount> regionLast{};

    std::array<double, kBands> midBandEnergy{};
    std::array<double, kBands> sideBandEnergy{};
    double midEnergy = 0.0;
    double sideEnergy = 0.0;
    double lowMidEnergy = 0.0;
    double lowSideEnergy = 0.0;
    double correlationSum = 0.0;
    std::int64_t correlationCount = 0;
    std::int64_t countedHops = 0;
    std::int64_t loudHops = 0;
    std::array<std::array<std::uint32_t, kRangeBins>, kRanges> rangeHistogram{};
    std::array<std::array<std::uint32_t, kRegionBins>, kToneRegionCount> regionHistogram{};
    double hopLeftSquares = 0.0;
    double hopRightSquares = 0.0;
    double hopCross = 0.0;

private:
    // The spectra of one hop and what the hop's sums take from them.
    struct HopSpectrum {
        std::unique_ptr<RealFft> fft;
        std::vector<float> mid;
        std::vector<float> side;
        std::vector<double> midPower;
        std::vector<double> sidePower;
        double total = 0.0;
    };
    void spectrumStep() noexcept;
    // The spectra of the hop whose last frame is end - 1, from the song's planes (zeros
    // before the song, as the ring holds them).
    void hopSpectrum(HopSpectrum& out, const float* left, const float* right, std::size_t end) const noexcept;
    // The sums of one hop from its spectra, with the loudness readings the hop was
    // analysed at; the hop's frames are already in the open hop's sums.
    void addHop(const std::vector<double>& mid, const std::vector<double>& side, double total, float momentary,
                float loudThreshold) noexcept;
    void clearAccumulators() noexcept;
    float loudHopThreshold() const noexcept;
};

} // namespace sk::master
