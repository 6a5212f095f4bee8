// Files of plain PCM or float samples are decoded in ranges side by side, one a thread. The
// planes must be the same bits whatever the threads, and every refusal the same as in one run.
#include "engine/io/AudioFile.h"

#include "AudioTestFolder.h"
#include "ScopedEnv.h"

#include "tests/support/ProcessWork.h"
#include "tests/support/WavBytes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::test::Bytes;
using sk::test::putLe;
using sk::test::wavHeader;

struct LoadResult {
    bool ok = false;
    sk::AudioBuffer audio;
    sk::AudioFileInfo info;
    std::string error;
};

// A read with the reader's threads limited to `threads`.
LoadResult loadWith(int threads, const std::string& file, const std::atomic<uint8_t>* cancel = nullptr)
{
    const ScopedEnv env("ORVA_THREADS", std::to_string(threads).c_str());
    LoadResult r;
    r.ok = sk::loadAudioFile(file, r.audio, r.info, r.error, 1200.0, cancel);
    return r;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Everything a read hands back, the samples to the bit.
void expectSameResult(const LoadResult& one, const LoadResult& many)
{
    EXPECT_EQ(many.ok, one.ok);
    EXPECT_EQ(many.error, one.error);
    EXPECT_EQ(many.info.frames, one.info.frames);
    EXPECT_EQ(many.info.channels, one.info.channels);
    EXPECT_EQ(many.audio.channels, one.audio.channels);
    EXPECT_TRUE(sameBits(many.audio.planes[0], one.audio.planes[0]));
    EXPECT_TRUE(sameBits(many.audio.planes[1], one.audio.planes[1]));
}

// Every fixture below is several seconds long with an odd number of frames: the reader cuts ranges
// of at least a second, so 4 threads give 4 ranges whose bounds fall between chunks.
TEST(AudioFileRanges, EveryPlainFormatGivesTheSameBitsAtEveryThreadCount)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const double exact = 1e-9;
    const double lastBit = 1.0 / (1 << 23);
    const struct Case {
        const char* file;
        const char* encoding; // sox options
        int rate;
        int channels;
        long frames;
        double tolerance; // against the independent decode
        bool bySox = true; // else ffmpeg's
    } cases[] = {
        {"u8.wav", "-e unsigned -b 8", 8000, 1, 40001, exact},
        {"s16.wav", "-e signed -b 16", 8000, 1, 36001, exact},
        {"s16x3.wav", "-e signed -b 16", 16000, 3, 83333, exact},
        {"s24.wav", "-e signed -b 24", 48000, 2, 290001, exact},
        {"s24x5.wav", "-e signed -b 24", 11025, 5, 50003, exact},
        {"s32.wav", "-e signed -b 32", 22050, 2, 100001, lastBit},
        {"f32.wav", "-e floating-point -b 32", 44100, 2, 200003, lastBit},
        {"f32x4.wav", "-e floating-point -b 32", 8000, 4, 36007, lastBit},
        {"f64.wav", "-e floating-point -b 64", 8000, 1, 36011, lastBit},
        {"rifx.wav", "-B -e signed -b 16", 8000, 2, 37001, exact},
        {"s24.w64", "-e signed -b 24", 96000, 1, 400001, exact},
        {"f32.w64", "-e floating-point -b 32", 8000, 3, 41001, lastBit, false},
        {"s16.aiff", "-e signed -b 16", 22050, 2, 99999, exact},
        {"s24.aifc", "-e signed -b 24", 8000, 1, 40013, exact},
        {"f32.aifc", "-e floating-point -b 32", 8000, 3, 44001, lastBit},
        // Over 8 MB: the file's bytes are read in ranges too.
        {"long.wav", "-e signed -b 24", 48000, 2, 1500007, exact},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = dir.path(c.file);
        const std::string raw = file + ".raw";
        // A different tone in every channel, and noise, so that a shifted range or swapped channels show.
        std::string tones;
        for (int ch = 0; ch < c.channels; ++ch)
            tones += " sine " + std::to_string(300 + 170 * ch);
        ASSERT_TRUE(AudioTestFolder::run("sox -D -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels)
                                         + " -n " + c.encoding + " " + file + " synth " + std::to_string(c.frames) + "s"
                                         + tones + " synth " + std::to_string(c.frames)
                                         + "s whitenoise amod 0.1 vol 0.7"));
        // sox misreads its own many-channel float Wave64 files, ffmpeg big-endian RIFF ones.
        ASSERT_TRUE(AudioTestFolder::run(c.bySox ? "sox -D " + file + " -t f32 -e floating-point -b 32 " + raw
                                                 : "ffmpeg -nostdin -v error -y -i " + file + " -f f32le -c:a pcm_f32le "
                                                       + raw));
        const std::vector<float> ref = AudioTestFolder::readRawFloats(raw);
        ASSERT_EQ(ref.size(), static_cast<size_t>(c.frames) * c.channels);

        const LoadResult one = loadWith(1, file);
        ASSERT_TRUE(one.ok) << one.error;
        for (int threads : {2, 3, 4, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            expectSameResult(one, loadWith(threads, file));
        }

        const int kept = c.channels == 1 ? 1 : 2;
        ASSERT_EQ(one.audio.channels, kept);
        ASSERT_EQ(one.info.frames, static_cast<uint64_t>(c.frames));
        double worst = 0.0;
        for (int ch = 0; ch < kept; ++ch) {
            ASSERT_EQ(one.audio.planes[ch].size(), static_cast<size_t>(c.frames));
            for (long i = 0; i < c.frames; ++i)
                worst = std::max(worst, std::fabs(double(one.audio.planes[ch][i]) - double(ref[i * c.channels + ch])));
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

// Samples that are not finite or are 64 or more, in every range, become silence; the rest are
// the file's floats as they are.
TEST(AudioFileRanges, FloatSamplesOutOfRangeAreSilencedInEveryRange)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const int frames = 40009;
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 64.0f, -70.0f, 1e30f};
    std::vector<float> samples(static_cast<size_t>(frames) * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = i % 997 == 0 ? odd[(i / 997) % 6] : std::sin(0.01f * static_cast<float>(i)) * 63.9f;
    Bytes b = wavHeader(2, 8000, 32, 3, static_cast<uint32_t>(samples.size() * 4));
    for (float v : samples) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        putLe(b, u, 4);
    }
    const std::string file = dir.path("odd.wav");
    AudioTestFolder::writeBytes(file, b);

    std::vector<float> want[2];
    for (size_t i = 0; i < samples.size(); ++i)
        want[i % 2].push_back(std::fabs(samples[i]) < 64.0f ? samples[i] : 0.0f);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const LoadResult r = loadWith(threads, file);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(sameBits(r.audio.planes[0], want[0]));
        EXPECT_TRUE(sameBits(r.audio.planes[1], want[1]));
    }
}

// The peaks of the channels beyond the first two are taken over every range: sound in the front
// channels only in the last range still makes a take, and none at all is refused.
TEST(AudioFileRanges, TheSilentFrontCheckSeesEveryRange)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const int frames = 40001;
    const auto write = [&](const std::string& name, bool frontLate) {
        std::vector<int16_t> s;
        for (int f = 0; f < frames; ++f) {
            const int16_t back = static_cast<int16_t>(f % 2 ? 3000 : -3000);
            const int16_t front = frontLate && f > frames - 100 ? back : 0;
            s.insert(s.end(), {front, 0, 0, back});
        }
        Bytes b = wavHeader(4, 8000, 16, 1, static_cast<uint32_t>(s.size() * 2));
        for (int16_t v : s)
            putLe(b, static_cast<uint16_t>(v), 2);
        AudioTestFolder::writeBytes(dir.path(name), b);
    };
    write("late.wav", true);
    write("silent.wav", false);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const LoadResult late = loadWith(threads, dir.path("late.wav"));
        EXPECT_TRUE(late.ok) << late.error;
        EXPECT_EQ(late.info.frames, static_cast<uint64_t>(frames));
        const LoadResult silent = loadWith(threads, dir.path("silent.wav"));
        EXPECT_FALSE(silent.ok);
        EXPECT_EQ(silent.error,
                  "The first two channels of this 4-channel file are silent. Export the vocal as a mono or stereo file.");
        EXPECT_EQ(silent.audio.channels, 0);
        EXPECT_TRUE(silent.audio.planes[0].empty());
    }
}

TEST(AudioFileRanges, CutOffFilesAreRefusedAsInOneRun)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string d = dir.root() + "/";
    const struct Case {
        const char* file;
        const char* encoding;
        const char* message;
    } cases[] = {
        {"cut.wav", "-e signed -b 16", "Could not read this WAV file (unsupported encoding or damaged)."},
        {"cut.w64", "-e signed -b 24", "Could not read this WAV file (unsupported encoding or damaged)."},
        {"cut.aiff", "-e signed -b 24", "Could not read this AIFF file."},
        {"cut.aifc", "-e floating-point -b 32", "Could not read this AIFF file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string whole = d + "whole-" + c.file;
        ASSERT_TRUE(AudioTestFolder::run(std::string("sox -D -n -r 8000 -c 2 ") + c.encoding + " " + whole
                                         + " synth 6 sine 300 sine 500"));
        // More than 4 seconds are left: enough for 4 ranges.
        const Bytes bytes = AudioTestFolder::readBytes(whole);
        AudioTestFolder::writeBytes(d + c.file, Bytes(bytes.begin(), bytes.begin() + bytes.size() * 5 / 6 + 1));
        const LoadResult one = loadWith(1, d + c.file);
        const LoadResult four = loadWith(4, d + c.file);
        EXPECT_FALSE(four.ok);
        EXPECT_EQ(four.error, c.message);
        EXPECT_EQ(four.audio.channels, 0);
        EXPECT_TRUE(four.audio.planes[0].empty());
        EXPECT_TRUE(four.audio.planes[1].empty());
        expectSameResult(one, four);
    }
}

// Whatever the damage, a read at 4 threads answers as the read in one run does, to the last bit.
TEST(AudioFileRanges, DamagedFilesGetTheSameAnswerAtEveryThreadCount)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string d = dir.root() + "/";
    ASSERT_TRUE(AudioTestFolder::run("sox -D -n -r 8000 -c 2 -b 16 " + d + "s.wav synth 5 sine 300 sine 500"));
    ASSERT_TRUE(AudioTestFolder::run("sox -D -n -r 8000 -c 1 -b 24 " + d + "s.aiff synth 5 sine 300"));
    ASSERT_TRUE(AudioTestFolder::run("sox -D -n -r 8000 -c 3 -e floating-point -b 32 " + d
                                     + "s.w64 synth 5 sine 300 sine 400 sine 500"));
    ASSERT_TRUE(AudioTestFolder::run("ffmpeg -nostdin -v error -f lavfi -i sine=f=300:r=8000 -t 5 -c:a pcm_s16le "
                                     "-rf64 always " + d + "s-rf64.wav"));
    std::mt19937 rng(2026);
    int accepted = 0;
    for (const char* seed : {"s.wav", "s.aiff", "s.w64", "s-rf64.wav"}) {
        const Bytes original = AudioTestFolder::readBytes(d + seed);
        ASSERT_GT(original.size(), 200u) << seed;
        const std::string ext = std::string(seed).substr(std::string(seed).rfind('.'));
        for (int round = 0; round < 60; ++round) {
            SCOPED_TRACE(std::string(seed) + " round " + std::to_string(round));
            Bytes b = original;
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                // Mostly the headers, where the frame count and the sample layout are read from.
                const size_t span = rng() % 4 != 0 ? std::min<size_t>(b.size(), 128) : b.size();
                if (span == 0)
                    break;
                const size_t at = rng() % span;
                switch (rng() % 4) {
                case 0: b[at] = static_cast<unsigned char>(rng()); break;
                case 1: b[at] ^= static_cast<unsigned char>(1u << (rng() % 8)); break;
                case 2: b.resize(std::max(at, b.size() / 2 + rng() % (b.size() / 2 + 1))); break;
                default: b[at] = (rng() % 2) ? 0xFF : 0x00; break;
                }
            }
            const std::string file = d + "damaged" + ext;
            AudioTestFolder::writeBytes(file, b);
            const LoadResult one = loadWith(1, file);
            const LoadResult four = loadWith(4, file);
            expectSameResult(one, four);
            accepted += one.ok;
            if (HasFailure())
                return;
        }
    }
    // Most damage in a header still leaves a readable file: the ranges are exercised, not only refusals.
    EXPECT_GT(accepted, 40);
}

// A cancel raised while the ranges decode ends the read, leaves nothing, and leaves no thread
// behind. The value 2 is a cancel that the reading of the file's bytes does not stop for, so it
// is always the decode that ends: raised before the call, the decode meets it at its first look.
// 1 stops the reading too: raised once a few pieces were read, the read goes no further than the
// piece each of its ranges was in. Raised at other moments, either may come after the decode
// ended, which then gives the whole file.
TEST(AudioFileRanges, ACancelDuringTheDecodeEndsEveryRange)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string file = dir.path("long.wav");
    ASSERT_TRUE(AudioTestFolder::run("sox -D -n -r 48000 -c 2 -b 24 " + file + " synth 120 sine 300 sine 500"));
    const LoadResult whole = loadWith(4, file);
    ASSERT_TRUE(whole.ok) << whole.error;
    constexpr std::uint64_t kPiece = 4194304; // the reader's read piece
    constexpr std::uint64_t kRanges = 4;

    const std::size_t threadsBefore = sk::test::threadsBeforeWork();
    const auto expectNothingLeft = [&](const LoadResult& r) {
        EXPECT_TRUE(sk::test::threadsFallBackTo(threadsBefore)) << sk::test::liveThreads() << " threads live";
        EXPECT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.audio.channels, 0);
        EXPECT_TRUE(r.audio.planes[0].empty());
        EXPECT_TRUE(r.audio.planes[1].empty());
    };
    for (const uint8_t value : {uint8_t{2}, uint8_t{1}}) {
        SCOPED_TRACE("cancel " + std::to_string(value));
        {
            SCOPED_TRACE("raised before the call");
            std::atomic<uint8_t> cancel{value};
            const LoadResult r = loadWith(4, file, &cancel);
            EXPECT_FALSE(r.ok);
            expectNothingLeft(r);
        }
        for (const std::uint64_t pieces : {1, 3, 6}) {
            SCOPED_TRACE("raised after " + std::to_string(pieces) + " pieces were read");
            std::atomic<uint8_t> cancel{0};
            std::atomic<bool> done{false};
            std::uint64_t readAtRaise = 0;
            const std::uint64_t start = sk::test::bytesReadByThisProcess();
            std::thread canceller([&] {
                while (!done.load() && sk::test::bytesReadByThisProcess() < start + pieces * kPiece)
                    std::this_thread::yield();
                if (done.load())
                    return;
                cancel = value;
                readAtRaise = sk::test::bytesReadByThisProcess();
            });
            const LoadResult r = loadWith(4, file, &cancel);
            const std::uint64_t readAtEnd = sk::test::bytesReadByThisProcess();
            done = true;
            canceller.join();
            if (r.ok) {
                expectSameResult(whole, r);
                continue;
            }
            expectNothingLeft(r);
            if (value == 1) {
                // The reads of /proc/self/io themselves are a few hundred bytes each.
                EXPECT_LE(readAtEnd - readAtRaise, kRanges * kPiece + 65536) << "read on past the cancel";
            }
        }
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
