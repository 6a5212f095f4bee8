// The measurements that the band-spread stage fits a dynamic band bank from: a trace
// of the bank's detector and of each band's energy over a take in 4-sample blocks,
// the 10 ms segments of that trace that are clearly voiced or clearly sibilant, band
// levels over those segments, and a block-rate copy of the bank's gain law that
// tells what a trial threshold does to a band's spread and to the vowels.
#pragma once

#include "chain/BandBankProfile.h"
#include "dsp/TakeAnalysis.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sk {

struct BandBankTrace {
    std::uint32_t blockLength = 4;
    std::int32_t bandCount = 0;
    std::uint64_t blockCount = 0;
    double blockRate = 0.0;
    // Band-major: band k's block i at k x blockCount + i.
    std::vector<float> levels;   // largest detector level over the block (dB); -100 where not run
    std::vector<float> energies; // sum of squares through the band's measuring band-pass
    std::vector<float> blend;    // mean sibilance blend of the block; 0 where not run
    std::vector<float> broadband; // sum of squares through the 200 Hz-5 kHz voice band

    const float* bandLevels(int band) const noexcept { return levels.data() + static_cast<std::size_t>(band) * blockCount; }
    const float* bandEnergies(int band) const noexcept
    {
        return energies.data() + static_cast<std::size_t>(band) * blockCount;
    }
};

// Starts (in blocks) of the 10 ms segments that are clearly sibilant or clearly
// voiced, and the median broadband level of the voiced ones.
struct BandTraceSegments {
    std::uint64_t length = 1;
    std::vector<std::uint64_t> sibilant;
    std::vector<std::uint64_t> voiced;
    float medianVoicedLevel = 0.0f;
};

// bands holds bandCount records of 8 floats (frequency, Q, threshold A, range A, slope A,
// threshold B, range B, slope B); at most 8 are traced. With detectorOff only the
// energies are filled.
BandBankTrace simulateBandDetectors(const float* samples, std::size_t count, double sampleRate, const float* bands,
                                    int bandCount, const BandBankProfile& profile, bool detectorOff);

BandTraceSegments findBankSegments(const TakeAnalysis& take, const BandBankTrace& trace);

// dB; 0 with fewer than 21 voiced segments.
float bankReferenceLevel(const BandBankTrace& trace, const BandTraceSegments& segments);

// The 95th-percentile level of the band over the sibilant segments (block gains applied
// when given) minus the median voiced level; -99 with fewer than 20 sibilant segments.
float sibilantBandLevel(const BandBankTrace& trace, const BandTraceSegments& segments, int band,
                        const std::vector<float>* gains);

// One linear gain per block from the bank's gain law for one band (8-float descriptor).
void simulateBandGain(const BandBankTrace& trace, int band, const float descriptor[8], const BandBankProfile& profile,
                      std::vector<float>& gains);

// Per analysis frame the band's level, 10 log10 of the summed (gain^2 x) band energy of
// the blocks from floor(hop i / 4) to floor((hop i + frame length) / 4) plus 1e-30.
void traceFrameLevels(const BandBankTrace& trace, int band, const TakeAnalysis& take, const std::vector<float>* gains,
                      std::vector<float>& out);

// One band of one trace, bound for the threshold searches; the trials overwrite the
// descriptor's threshold A and refill gains and frameLevels.
struct BandTrial {
    float* descriptor = nullptr;
    int band = 0;
    const BandBankTrace* trace = nullptr;
    const BandBankProfile* profile = nullptr;
    const TakeAnalysis* take = nullptr;
    std::vector<float>* gains = nullptr;
    std::vector<float>* frameLevels = nullptr;
};

// The 97th minus the 50th percentile of the band's level over the voiced frames (dB).
float processedSpread(const BandTrial& trial, float thresholdA);
// Lower median of the reduction (dB) at every fourth block that starts in a voiced
// frame; 0 with fewer than 51 such blocks.
float medianVowelReduction(const BandTrial& trial, float thresholdA);

// A verification pass's correction of a threshold from the measured miss (dB over the
// target): over 0.25 lowers it by 1.2 x miss, not below low; under -1 raises it by
// 0.6 x |miss|, not above high; otherwise it stays.
float correctedBandThreshold(float threshold, float miss, float low, float high) noexcept;

// Shares of the levels in 24 one-dB bins: bin floor(12 - reference + v) held to 0..23.
void levelHistogram(const std::vector<float>& levels, float reference, float out[24]) noexcept;

} // namespace sk
