// The stereo chain that masters a song: input trim, the tone stage with its
// dynamic bands, a three-band compressor, low-end mono and width on the side
// signal, tape-style saturation, the gain to the loudness target and a true-peak
// limiter. It runs off the audio thread (the gain search and the file render) in
// blocks of at most 256 frames; process allocates nothing and takes no lock.
#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/CompressorStage.h"
#include "dsp/OversampledSaturator.h"
#include "dsp/StereoBuffer.h"
#include "dsp/TruePeakLimiter.h"
#include "master/MasterEq.h"
#include "master/MasterSettings.h"

#include <cstddef>
#include <cstdint>

namespace sk::master {

class MasterChain {
public:
    static constexpr int kMaxBlock = 256;

    // A value that moves toward its target by at most step per frame.
    struct Ramp {
        float current = 1.0f;
        float target = 1.0f;
        float step = 0.0f;
    };

    void prepare(double sampleRate);
    // Every caller passes immediate = true: the chain then starts at the settings.
    void configure(const MasterSettings& settings, bool immediate) noexcept;
    // Clears every filter, envelope, detector and look-ahead state; settings stay.
    void reset() noexcept;
    // In place; frames beyond 256 are taken 256 at a time.
    void process(const StereoBuffer& buffer, int frames) noexcept;

    // The chain's stages in order, each with state of its own: 0 the input trim and the
    // tone stage, 1 the three-band compressor with low mono and width, 2 the saturator,
    // 3 the output gain and the limiter (none with preLimiterOnly). Running every stage
    // in turn over a stretch, each in 256-frame blocks, is process: so a long signal may
    // run as a pipeline in which a stage works on one stretch while the next stage works
    // on the stretch before it, and every stage still takes its blocks in order.
    static constexpr std::size_t kStages = 4;
    std::size_t stages() const noexcept { return preLimiterOnly ? kStages - 1 : kStages; }
    void processStage(std::size_t stage, const StereoBuffer& buffer, int frames) noexcept;
    // The parts of a stage that share no state and may run side by side on one stretch:
    // the saturator's two channels while nothing of it glides, else the whole stage.
    // Running every part of a stage over a stretch is processStage.
    std::size_t stageParts(std::size_t stage) const noexcept;
    void processStagePart(std::size_t stage, std::size_t part, const StereoBuffer& buffer, int frames) noexcept;
    // The last stage may take its limiter's detector readings made beforehand (see
    // TruePeakLimiter::process), of the frames after limiterReadingGain(), with this
    // threshold; 0 when it takes none: no limiter stage, no true peak, or a gain that
    // still glides.
    float limiterReadingThreshold() const noexcept;
    float limiterReadingGain() const noexcept { return outputGain.current; }
    // The last stage over frames with their readings, the same bits as processStage.
    void processLimiterStage(const StereoBuffer& buffer, int frames, const float* detected, float threshold) noexcept;
    // Sets a limiter as the chain sets its own from sanitised settings: threshold and
    // ceiling at the ceiling (0 dB when the limiter is off), release, knee, true peak,
    // no make-up. Its state stays.
    static void setUpLimiter(TruePeakLimiter& limiter, const MasterSettings& settings) noexcept;

    // The limiter's look-ahead in frames. The saturator's fixed 39 frames come on
    // top, so the chain's whole delay is latency() + OversampledSaturator::kLatency.
    int latency() const noexcept { return limiter.latency(); }
    double sampleRate() const noexcept { return rate; }

    double rate = 48000.0;
    // Stops after the saturator: no output gain, no limiter.
    bool preLimiterOnly = false;
    MasterEq eq;
    CompressorStage compressor[3]; // low, mid, high band
    OversampledSaturator saturator;
    TruePeakLimiter limiter;
    Ramp inputGain;
    Ramp outputGain;
    Ramp width{1.0f, 1.0f, 0.0f};
    Ramp lowMono{0.0f, 0.0f, 0.0f};
    float crossLowHz = 120.0f;
    float crossHighHz = 3000.0f;
    float lowMonoHz = 0.0f;

private:
    // One Linkwitz-Riley fourth-order split: two low-pass and two high-pass
    // sections per channel.
    struct Crossover {
        BiquadSection low[2][2];
        BiquadSection high[2][2];
        void design(double rate, double frequency) noexcept;
        void reset() noexcept;
    };

    void processBlock(const StereoBuffer& buffer, int frames) noexcept;
    void stageBlock(std::size_t stage, const StereoBuffer& buffer, int frames) noexcept;
    void compressBands(const StereoBuffer& buffer, int frames) noexcept;
    void applyGain(Ramp& ramp, const StereoBuffer& buffer, int frames) noexcept;
    void processSide(const StereoBuffer& buffer, int frames) noexcept;

    Crossover lowSplit_;
    Crossover highSplit_;
    BiquadSection sideHighPass_[2];
};

} // namespace sk::master
