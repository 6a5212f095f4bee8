#include "engine/io/WavWriter.h"

#include "engine/io/AudioFile.h"

#include "AudioTestFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>

namespace ORVA_TEST_FILE {

namespace {

using Bytes = std::vector<unsigned char>;

uint32_t le32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
int32_t le24(const Bytes& b, size_t at)
{
    int32_t v = b[at] | b[at + 1] << 8 | b[at + 2] << 16;
    return v >= 0x800000 ? v - 0x1000000 : v;
}

sk::AudioBuffer makeBuffer(int channels, size_t frames, double rate, uint32_t seed = 7)
{
    sk::AudioBuffer a;
    a.sampleRate = rate;
    a.channels = channels;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    for (int c = 0; c < channels; ++c) {
        a.planes[c].resize(frames);
        for (size_t i = 0; i < frames; ++i)
            a.planes[c][i] = 0.5f * static_cast<float>(std::sin(0.01 * double(i) * (c + 1))) + noise(rng);
    }
    return a;
}

sk::AudioBuffer monoOf(std::vector<float> samples, double rate = 48000.0)
{
    sk::AudioBuffer a;
    a.sampleRate = rate;
    a.channels = 1;
    a.planes[0] = std::move(samples);
    return a;
}

bool write(const std::string& path, const sk::AudioBuffer& a, int bits, std::string* message = nullptr)
{
    std::string error;
    const bool ok = sk::writeWavFile(path, a, bits, error);
    EXPECT_EQ(ok, error.empty()) << error;
    if (message != nullptr)
        *message = error;
    return ok;
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WavWriter, RoundTripsThroughOurReaderAndAnIndependentDecoder)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    // More than one block of 16384 frames, so the block loop and the dither running on across
    // blocks are both covered.
    const sk::AudioBuffer src = makeBuffer(2, 40000, 44100.0);
    for (int bits : {16, 24, 32}) {
        SCOPED_TRACE(bits);
        const std::string file = dir.path("out" + std::to_string(bits) + ".wav");
        ASSERT_TRUE(write(file, src, bits));

        sk::AudioBuffer back;
        sk::AudioFileInfo info;
        std::string error;
        ASSERT_TRUE(sk::loadAudioFile(file, back, info, error, 1200.0, nullptr)) << error;
        EXPECT_EQ(back.channels, 2);
        EXPECT_EQ(back.sampleRate, 44100.0);
        ASSERT_EQ(back.planes[0].size(), src.planes[0].size());

        const std::string raw = file + ".raw";
        // sox carries samples as 32-bit integers inside, which can move the last bit of a float:
        // the float file is checked against ffmpeg, which copies float samples as they are.
        const std::string decode = bits == 32
            ? "ffmpeg -nostdin -v error -y -i " + file + " -f f32le -c:a pcm_f32le " + raw
            : "sox -D " + file + " -t f32 -e floating-point -b 32 " + raw;
        ASSERT_TRUE(AudioTestFolder::run(decode));
        const std::vector<float> soxed = AudioTestFolder::readRawFloats(raw);
        ASSERT_EQ(soxed.size(), 2 * src.planes[0].size());

        double worstDither = 0.0;
        for (size_t i = 0; i < src.planes[0].size(); ++i) {
            for (int c = 0; c < 2; ++c) {
                const float x = src.planes[c][i];
                const float ours = back.planes[c][i];
                ASSERT_EQ(ours, soxed[2 * i + c]) << "frame " << i;
                if (bits == 32) {
                    ASSERT_EQ(ours, x);
                } else if (bits == 24) {
                    const double q = std::floor(double(x) * 8388608.0 + 0.5) / 8388608.0;
                    ASSERT_EQ(double(ours), q);
                } else {
                    worstDither = std::max(worstDither, std::fabs(double(ours) - double(x)) * 32768.0);
                }
            }
        }
        // floor(d + 0.5 + x) with d in (-1, 1): at most 1.5 steps from the exact value.
        if (bits == 16) {
            EXPECT_LT(worstDither, 1.5);
        }
    }
}

TEST(WavWriter, WritesTheCanonicalHeader)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const struct Case {
        int bitsAsked;
        int channels;
        double rate;
        uint16_t tag;
        uint16_t bits;
        uint32_t rateWritten;
    } cases[] = {
        {16, 2, 44100.0, 1, 16, 44100}, {24, 1, 48000.0, 1, 24, 48000},     {32, 2, 96000.0, 3, 32, 96000},
        {20, 1, 48000.0, 1, 24, 48000}, {8, 2, 48000.0, 1, 24, 48000},      {0, 1, 48000.0, 1, 24, 48000},
        {24, 1, 44099.5, 1, 24, 44100}, {24, 1, 48000.4, 1, 24, 48000},     {16, 1, 22049.5, 1, 16, 22050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitsAsked) + " bits at " + std::to_string(c.rate));
        const size_t frames = 5;
        const std::string file = dir.path("h.wav");
        ASSERT_TRUE(write(file, makeBuffer(c.channels, frames, c.rate), c.bitsAsked));
        const Bytes b = AudioTestFolder::readBytes(file);
        const uint32_t align = static_cast<uint32_t>(c.channels * c.bits / 8);
        const uint32_t data = static_cast<uint32_t>(frames * align);
        const uint32_t pad = data & 1;
        ASSERT_EQ(b.size(), 44 + data + pad);
        EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
        EXPECT_EQ(le32(b, 4), 36 + data + pad);
        EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(le32(b, 16), 16u);
        EXPECT_EQ(le16(b, 20), c.tag);
        EXPECT_EQ(le16(b, 22), c.channels);
        EXPECT_EQ(le32(b, 24), c.rateWritten);
        EXPECT_EQ(le32(b, 28), c.rateWritten * align);
        EXPECT_EQ(le16(b, 32), align);
        EXPECT_EQ(le16(b, 34), c.bits);
        EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
        EXPECT_EQ(le32(b, 40), data);
    }

    // Three mono 24-bit frames: 9 data bytes, a pad byte, 54 bytes in all.
    ASSERT_TRUE(write(dir.path("odd.wav"), monoOf({0.1f, 0.2f, 0.3f}), 24));
    const Bytes odd = AudioTestFolder::readBytes(dir.path("odd.wav"));
    ASSERT_EQ(odd.size(), 54u);
    EXPECT_EQ(le32(odd, 4), 46u);
    EXPECT_EQ(le32(odd, 40), 9u);
    EXPECT_EQ(odd.back(), 0);
}

TEST(WavWriter, ConvertsSamplesAtEveryDepth)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::string file = dir.path("s.wav");

    ASSERT_TRUE(write(file, monoOf({0.5f, 1.0f, -1.0f, nan, inf, -inf, 2.0f, 0.0f}), 24));
    Bytes b = AudioTestFolder::readBytes(file);
    const int32_t want24[] = {4194304, 8388607, -8388608, 0, 8388607, -8388608, 8388607, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(le24(b, 44 + 3 * i), want24[i]) << i;

    ASSERT_TRUE(write(file, monoOf({0.25f, nan, inf, -inf, 1e31f, 100.0f}), 32));
    b = AudioTestFolder::readBytes(file);
    const float want32[] = {0.25f, 0.0f, 1.0f, -1.0f, 1.0f, 100.0f};
    for (int i = 0; i < 6; ++i) {
        float f;
        const uint32_t u = le32(b, 44 + 4 * i);
        std::memcpy(&f, &u, 4);
        EXPECT_EQ(f, want32[i]) << i;
    }

    // 16 bits: full scale stays full scale whatever the dither; silence becomes -1..1; NaN is 0.
    std::vector<float> s16(3000, 0.0f);
    for (size_t i = 0; i < 1000; ++i) {
        s16[i] = 1.0f;
        s16[1000 + i] = -1.0f;
    }
    s16[2999] = nan;
    ASSERT_TRUE(write(file, monoOf(s16), 16));
    b = AudioTestFolder::readBytes(file);
    for (size_t i = 0; i < 3000; ++i) {
        const int v = static_cast<int16_t>(le16(b, 44 + 2 * i));
        if (i < 1000)
            ASSERT_EQ(v, 32767) << i;
        else if (i < 2000)
            ASSERT_TRUE(v == -32768 || v == -32767) << i << ": " << v;
        else
            ASSERT_TRUE(v >= -1 && v <= 1) << i << ": " << v;
    }

    // The dither is triangular (the difference of two 24-bit uniform values), starts from the
    // same state for every file and steps twice per sample.
    uint32_t state = 0x12345678u;
    const std::vector<float> quarter(6, 0.25f / 32768.0f);
    ASSERT_TRUE(write(file, monoOf(quarter), 16));
    const Bytes first = AudioTestFolder::readBytes(file);
    for (size_t i = 0; i < quarter.size(); ++i) {
        const uint32_t a = state * 1664525u + 1013904223u;
        const uint32_t c = a * 1664525u + 1013904223u;
        state = c;
        const double d = (int32_t(a >> 8) - int32_t(c >> 8)) / 16777216.0;
        EXPECT_EQ(static_cast<int16_t>(le16(first, 44 + 2 * i)), std::floor(d + 0.5 + 0.25)) << i;
    }
    ASSERT_TRUE(write(file, monoOf(quarter), 16));
    EXPECT_EQ(AudioTestFolder::readBytes(file), first);
}

// What a listener gets from 16-bit dither: a constant level between two codes comes out
// right on average (no offset, no dead zone around silence), and the error is the flat
// noise of triangular dither, 1/12 LSB^2 of rounding plus 1/6 of the dither, whatever the
// offset, so that quiet passages carry no level-dependent distortion.
TEST(WavWriter, SixteenBitDitherIsUnbiasedWithTheNoiseOfTriangularDither)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string file = dir.path("d.wav");
    const std::size_t n = 60000;
    for (const double lsb : {0.0, 0.25, 0.5, -0.25, 100.75}) {
        SCOPED_TRACE(lsb);
        ASSERT_TRUE(write(file, monoOf(std::vector<float>(n, static_cast<float>(lsb / 32768.0))), 16));
        const Bytes b = AudioTestFolder::readBytes(file);
        ASSERT_EQ(b.size(), 44 + 2 * n);
        double sum = 0.0, squares = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double e = static_cast<int16_t>(le16(b, 44 + 2 * i)) - lsb;
            sum += e;
            squares += e * e;
        }
        const double mean = sum / static_cast<double>(n);
        const double variance = squares / static_cast<double>(n) - mean * mean;
        EXPECT_NEAR(mean, 0.0, 0.02);
        EXPECT_NEAR(variance, 0.25, 0.02);
    }
}

TEST(WavWriter, RefusesWhatItCannotWriteAndLeavesNothingBehind)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    std::string message;
    sk::AudioBuffer empty;
    EXPECT_FALSE(write(dir.path("a.wav"), empty, 24, &message));
    EXPECT_EQ(message, "Nothing to save.");
    sk::AudioBuffer noFrames;
    noFrames.channels = 2;
    EXPECT_FALSE(write(dir.path("a.wav"), noFrames, 24, &message));
    EXPECT_EQ(message, "Nothing to save.");

    EXPECT_FALSE(write(dir.path("no/such/folder/a.wav"), monoOf({0.1f}), 24, &message));
    EXPECT_EQ(message, "Could not create the file (is the folder writable?).");
    EXPECT_TRUE(filesIn(dir.root()).empty());

    // A folder in the way of the target: every move fails, after six tries of 60 ms.
    ASSERT_EQ(::mkdir(dir.path("taken.wav").c_str(), 0755), 0);
    AudioTestFolder::writeBytes(dir.path("taken.wav/inside"), Bytes{1});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(write(dir.path("taken.wav"), monoOf({0.1f}), 24, &message));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(360));
    EXPECT_EQ(message,
              "Could not replace the existing file (is it open in another program?). Save under another name.");
    EXPECT_EQ(filesIn(dir.root()), std::vector<std::string>{"taken.wav"});
    EXPECT_EQ(filesIn(dir.path("taken.wav")), std::vector<std::string>{"inside"});
}

// A write that breaks off half-way (here at a file-size limit, as a full disk would) leaves the
// old target as it was and removes the part written.
TEST(WavWriter, AnInterruptedWriteLeavesTheOldTargetUntouched)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string target = dir.path("take (ORVA Daza).wav");
    ASSERT_TRUE(write(target, makeBuffer(1, 1000, 48000.0), 24));
    const Bytes old = AudioTestFolder::readBytes(target);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    const bool ok = write(target, makeBuffer(2, 100000, 48000.0), 32, &message);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    EXPECT_EQ(message, "Writing failed (disk full?).");
    EXPECT_EQ(AudioTestFolder::readBytes(target), old);
    EXPECT_EQ(filesIn(dir.root()), std::vector<std::string>{"take (ORVA Daza).wav"});
}

TEST(WavWriter, ReplacesTheTargetInOneStep)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string target = dir.path("t.wav");
    ASSERT_TRUE(write(target, makeBuffer(2, 3000, 48000.0, 1), 16));
    const Bytes old = AudioTestFolder::readBytes(target);

    // A reader that has the old file open keeps reading the old file, whole.
    const int fd = ::open(target.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write(target, makeBuffer(2, 50000, 48000.0, 2), 24));
    Bytes seen(old.size() + 10);
    const ssize_t n = ::pread(fd, seen.data(), seen.size(), 0);
    ::close(fd);
    ASSERT_EQ(n, static_cast<ssize_t>(old.size()));
    seen.resize(static_cast<size_t>(n));
    EXPECT_EQ(seen, old);
    EXPECT_EQ(AudioTestFolder::readBytes(target).size(), 44u + 50000u * 6u);

    // A link planted under the temporary name is not written through.
    const std::string victim = dir.path("victim");
    AudioTestFolder::writeBytes(victim, Bytes{'k', 'e', 'e', 'p'});
    ASSERT_EQ(::symlink(victim.c_str(), (target + ".orva-part").c_str()), 0);
    ASSERT_TRUE(write(target, makeBuffer(1, 10, 48000.0), 24));
    EXPECT_EQ(AudioTestFolder::readBytes(victim), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(AudioTestFolder::readBytes(target).size(), 44u + 30u);
    EXPECT_EQ(filesIn(dir.root()), (std::vector<std::string>{"t.wav", "victim"}));
}

TEST(OutputNames, TakeTheStemTheSuffixAndAFreeNumber)
{
    const struct {
        const char* source;
        const char* output;
    } names[] = {
        {"/nonexistent/v/take.wav", "/nonexistent/v/take (ORVA Daza).wav"},
        {"/nonexistent/v/.take", "/nonexistent/v/.take (ORVA Daza).wav"},
        // A backslash belongs to the file name: the output stays in the take's folder.
        {"/nonexistent/v/a\\b.wav", "/nonexistent/v/a\\b (ORVA Daza).wav"},
        {"/nonexistent/v/take.final.flac", "/nonexistent/v/take.final (ORVA Daza).wav"},
        {"/nonexistent/v.x/take", "/nonexistent/v.x/take (ORVA Daza).wav"},
        {"take.mp3", "take (ORVA Daza).wav"},
        {".take", " (ORVA Daza).wav"},
    };
    for (const auto& n : names)
        EXPECT_EQ(sk::makeOutputPath(n.source, " (ORVA Daza)"), n.output) << n.source;

    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string source = dir.path("take.wav");
    auto named = [&](const std::string& tail) { return dir.path("take (ORVA Daza)" + tail + ".wav"); };
    EXPECT_EQ(sk::makeOutputPath(source, " (ORVA Daza)"), named(""));
    AudioTestFolder::writeBytes(named(""), Bytes{1});
    EXPECT_EQ(sk::makeOutputPath(source, " (ORVA Daza)"), named(" 2"));
    // A name that exists counts as taken even when it cannot be opened (a dangling link here).
    ASSERT_EQ(::symlink(dir.path("gone").c_str(), named(" 2").c_str()), 0);
    EXPECT_EQ(sk::makeOutputPath(source, " (ORVA Daza)"), named(" 3"));

    // Every name up to " 999" taken: no name at all, and the save says so instead of replacing one.
    for (int i = 3; i <= 999; ++i) {
        // Appended rather than " " + ..., which g++ 12 at -O3 takes for an overlapping copy.
        std::string number = " ";
        number += std::to_string(i);
        AudioTestFolder::writeBytes(named(number), Bytes{1});
    }
    const std::string none = sk::makeOutputPath(source, " (ORVA Daza)");
    EXPECT_EQ(none, "");
    std::string message;
    EXPECT_FALSE(write(none, monoOf({0.1f}), 24, &message));
    EXPECT_EQ(message, "Every file name for this take up to 999 is taken. Save under another name.");
    EXPECT_EQ(AudioTestFolder::readBytes(named(" 999")), Bytes{1});
}

} // namespace

} // namespace ORVA_TEST_FILE
