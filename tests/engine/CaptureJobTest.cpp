/*
 * Tests CaptureJob's feed path: level thresholds for voice and silence, stereo mixed to mono, long
 * silences left out, decimation at high rates, and the reasons a capture finishes. Each case makes
 * a fresh job, calls start(rate, seconds) and then feeds blocks, reading the job's public counters
 * (writePos, voicedSeconds, silenceRun, state, finishReason) afterwards. A feed that returns true
 * is taken as the job having finished.
 */
#include "engine/CaptureJob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::CaptureJob;

std::vector<float> constantBlock(float value, std::size_t frames = 1024) { return std::vector<float>(frames, value); }

std::vector<float> sine(double frequency, double rate, std::size_t frames, float amplitude = 0.3f)
{
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / rate));
    return out;
}

// Feeds seconds of a signal in 1024-frame blocks; the result of the last feed.
bool feedSeconds(CaptureJob& job, const std::vector<float>& block, double seconds)
{
    // Blocks are rounded to whole ones: 1 s at 48000 Hz in 1024-frame blocks is lround(46.875) =
    // 47 blocks, the 47 * 1024 the silence test expects for its last second of voice.
    const auto blocks = static_cast<int>(std::lround(seconds * job.inputRate / block.size()));
    // Stops at the first finishing feed, so the remaining blocks are never fed.
    for (int b = 0; b < blocks; ++b)
        if (job.feed(block.data(), nullptr, static_cast<std::uint32_t>(block.size())))
            return true;
    return false;
}

TEST(CaptureJobFeed, LevelThresholdsDecideVoiceAndSilence)
{
    // Blocks just either side of -60 dB (voice) and -75 dB (silence).
    const float minus60 = 0.001f;
    // About 1.78e-4, the amplitude of -75 dB, as 0.001 is -60 dB.
    const float minus75 = static_cast<float>(std::pow(10.0, -75.0 / 20.0));
    struct Case {
        float value;
        bool voiced;
        bool silent;
    } cases[] = {
        {minus60 * 1.001f, true, false},
        {minus60 * 0.999f, false, false},
        {minus75 * 1.001f, false, false},
        {minus75 * 0.999f, false, true},
        {0.0f, false, true},
    };
    // A fresh job per case, so no voiced time or silence run carries over.
    for (const Case& c : cases) {
        CaptureJob job;
        job.start(48000.0, 90.0f);
        const std::vector<float> block = constantBlock(c.value);
        EXPECT_FALSE(job.feed(block.data(), nullptr, 1024));
        EXPECT_EQ(job.voicedSeconds.load() > 0.0f, c.voiced) << c.value;
        // silenceRun counts silent frames: one block below -75 dB makes it 1024, and a level
        // between the thresholds leaves it at 0.
        EXPECT_EQ(job.silenceRun, c.silent ? 1024 : 0) << c.value;
        EXPECT_EQ(job.writePos.load(), 1024) << "a short silence is still stored";
    }
}

TEST(CaptureJobFeed, StereoIsAveragedToMono)
{
    CaptureJob job;
    job.start(48000.0, 90.0f);
    // (0.5 + -0.5) / 2 = 0 gives no voice; the next block's (0.5 + 0.25) / 2 = 0.375 lands at
    // frame 1024 + 10.
    const std::vector<float> left = constantBlock(0.5f), right = constantBlock(-0.5f);
    job.feed(left.data(), right.data(), 1024);
    EXPECT_EQ(job.voicedSeconds.load(), 0.0f) << "opposite channels cancel";
    EXPECT_EQ(job.samples[10], 0.0f);
    const std::vector<float> quarter = constantBlock(0.25f);
    job.feed(left.data(), quarter.data(), 1024);
    EXPECT_FLOAT_EQ(job.samples[1024 + 10], 0.375f);
}

TEST(CaptureJobFeed, LongSilencesAreNotStored)
{
    CaptureJob job;
    job.start(48000.0, 90.0f);
    const std::vector<float> voice = sine(220.0, 48000.0, 1024);
    const std::vector<float> silence = constantBlock(0.0f);
    feedSeconds(job, voice, 1.0);
    const std::int64_t afterVoice = job.writePos.load();
    // 3 s is lround(140.625) = 141 silent blocks, of which only about the first second is written.
    feedSeconds(job, silence, 3.0);
    // Up to one second of the silence is kept (whole blocks), the rest skipped.
    const std::int64_t kept = job.writePos.load() - afterVoice;
    EXPECT_LE(kept, 48000);
    // Whole blocks only, so between 46 and 47 blocks of the silence remain.
    EXPECT_GE(kept, 48000 - 1024);
    feedSeconds(job, voice, 1.0);
    // The first voiced block clears the silence run, and writing resumes right after the kept
    // silence.
    EXPECT_EQ(job.silenceRun, 0);
    EXPECT_EQ(job.writePos.load(), afterVoice + kept + 47 * 1024) << "the voice is stored again";
}

TEST(CaptureJobFeed, HighRatesAreDecimatedWithTheHalfBandFilters)
{
    struct Case {
        double rate;
        int decimation;
    } cases[] = {{44100.0, 1}, {48000.0, 1}, {96000.0, 2}, {192000.0, 4}};
    for (const Case& c : cases) {
        CaptureJob job;
        job.start(c.rate, 90.0f);
        EXPECT_EQ(job.decimation, c.decimation);
        EXPECT_DOUBLE_EQ(job.captureRate, c.rate / c.decimation);
        // The buffer is the capture rate times the start seconds plus one spare block, e.g. 48000
        // * 90 + 1024 at 96 kHz.
        EXPECT_EQ(job.samples.size(), static_cast<std::size_t>(c.rate / c.decimation * 90.0) + 1024);

        // 1 kHz passes the decimators at its level; an odd block length leaves a
        // pending sample between blocks.
        const std::vector<float> tone = sine(1000.0, c.rate, 48000 * 2 + 1);
        std::size_t at = 0;
        while (at < tone.size()) {
            const std::size_t n = std::min<std::size_t>(777, tone.size() - at);
            job.feed(tone.data() + at, nullptr, static_cast<std::uint32_t>(n));
            at += n;
        }
        // Integer division: 96001 / 2 = 48000 and 96001 / 4 = 24000 stored frames.
        EXPECT_EQ(job.writePos.load(), static_cast<std::int64_t>(tone.size()) / c.decimation) << c.rate;
        double peak = 0.0;
        // Starts at 2000 to skip the filters' settling at the start.
        for (std::int64_t i = 2000; i < job.writePos.load(); ++i)
            peak = std::max(peak, static_cast<double>(std::fabs(job.samples[static_cast<std::size_t>(i)])));
        EXPECT_NEAR(peak, 0.3, 0.01) << c.rate;
    }
}

TEST(CaptureJobFeed, CompletionReasons)
{
    const std::vector<float> voice = sine(220.0, 48000.0, 1024);
    {
        CaptureJob job;
        job.start(48000.0, 90.0f);
        // 40 s of voice would fit the 90 s buffer, but the job finishes at about 30 s of voice.
        EXPECT_TRUE(feedSeconds(job, voice, 40.0));
        EXPECT_EQ(job.state.load(), CaptureJob::Queued);
        EXPECT_EQ(job.finishReason, CaptureJob::TargetReached);
        EXPECT_NEAR(job.voicedSeconds.load(), 30.0f, 0.03f);
        EXPECT_FALSE(job.feed(voice.data(), nullptr, 1024)) << "a queued job takes nothing more";
    }
    {
        CaptureJob job;
        // A 2 s buffer fills long before 30 s of voice.
        job.start(48000.0, 2.0f);
        EXPECT_TRUE(feedSeconds(job, voice, 10.0));
        EXPECT_EQ(job.finishReason, CaptureJob::BufferFull);
        EXPECT_LE(job.writePos.load(), static_cast<std::int64_t>(job.samples.size()));
    }
    {
        CaptureJob job;
        job.start(48000.0, 90.0f);
        feedSeconds(job, voice, 3.0);
        job.finishEarly.store(1);
        EXPECT_FALSE(job.feed(voice.data(), nullptr, 1024));
        // After 3 s of voice an early finish is refused and its flag cleared; after 6 s a new
        // request is honoured.
        EXPECT_EQ(job.finishEarly.load(), 0) << "too little voice: the request is dropped";
        feedSeconds(job, voice, 3.0);
        job.finishEarly.store(1);
        EXPECT_TRUE(job.feed(voice.data(), nullptr, 1024));
        EXPECT_EQ(job.finishReason, CaptureJob::FinishedEarly);
    }
    {
        CaptureJob job;
        job.start(48000.0, 90.0f);
        feedSeconds(job, voice, 1.0);
        // A cancelled job goes back to Idle instead of finishing.
        job.cancel.store(1);
        EXPECT_FALSE(job.feed(voice.data(), nullptr, 1024));
        EXPECT_EQ(job.state.load(), CaptureJob::Idle);
    }
    {
        // A job never started takes no samples.
        CaptureJob idle;
        EXPECT_FALSE(idle.feed(voice.data(), nullptr, 1024));
        EXPECT_EQ(idle.writePos.load(), 0);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
