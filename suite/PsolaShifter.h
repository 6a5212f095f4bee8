// Pitch-synchronous overlap-add shifter: Hann grains two periods long, taken from an
// input ring at analysis marks one period apart and laid down at synthesis marks one
// period / ratio apart. A formant ratio other than 1 resamples each grain. The output
// runs L samples behind the input; with L = 0 the grains come from the past.
#pragma once

#include <cstdint>
#include <vector>

namespace sk::suite {

struct PsolaShifter {
    static constexpr int kQueueSize = 16;

    double rate = 48000.0;
    std::int32_t latency = 1920;
    std::int32_t longest = 958;
    std::int32_t shortest = 40;
    std::int32_t fallback = 480;
    std::int32_t mask = 0;
    std::vector<float> inLeft, inRight, outLeft, outRight, windowSum;
    std::int64_t inputPosition = 0;
    std::int64_t outputPosition = -1920;
    double nextMark = -1920.0;
    double offset = 0.0;
    double bound = 0.0;
    double queue[kQueueSize] = {};
    std::int32_t queueCount = 0;
    std::int32_t queueHead = 0;
    bool active = false;

    // longestPeriod <= 0 derives it from the latency.
    void prepare(double sampleRate, int latencySamples, int longestPeriod);
    // The longest accepted period for a latency.
    static int longestFor(int latencySamples) noexcept;
    // Changes the latency: the fallback period follows, the output is re-aligned and
    // emptied. The ring size and longest period stay as prepared.
    void setLatency(int latencySamples) noexcept;
    // Appends a block to the input rings.
    void write(const float* left, const float* right, int frames) noexcept;
    // Holds the output L behind the input without rendering (the module is off).
    void idle() noexcept;
    // Renders frames of output with the period (samples; invalid outside 0..longest),
    // the pitch ratio and the formant ratio.
    void process(float* left, float* right, int frames, float period, float ratio, float formant) noexcept;
    void addResampledGrain(double analysisPosition, std::int64_t centre, int grainLength, float formant,
                           std::int64_t outputStart) noexcept;
    // Clears the rings and the marks; the output starts L behind input position 0.
    void reset() noexcept;

    float inputLeftAt(std::int64_t position) const noexcept { return inLeft[static_cast<std::size_t>(position & mask)]; }
    float inputRightAt(std::int64_t position) const noexcept
    {
        return inRight[static_cast<std::size_t>(position & mask)];
    }

private:
    void clearOutput() noexcept;
    void realign() noexcept;
    void pushMark(double mark) noexcept;
    double markAt(int k) const noexcept { return queue[(queueHead + k) % kQueueSize]; }
};

} // namespace sk::suite
