#include "engine/io/AudioFile.h"

#include "AudioTestFolder.h"
#include "dsp/WorkPool.h"
#include "tests/support/ProcessWork.h"
#include "tests/support/WavBytes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <thread>

namespace ORVA_TEST_FILE {

namespace {

using sk::test::Bytes;
using sk::test::putLe;
using sk::test::wavHeader;

// A 16-bit WAV whose samples are given frame by frame, channel by channel.
Bytes wav16(int channels, uint32_t rate, const std::vector<int16_t>& samples)
{
    Bytes b = wavHeader(channels, rate, 16, 1, static_cast<uint32_t>(samples.size() * 2));
    for (int16_t s : samples)
        putLe(b, static_cast<uint16_t>(s), 2);
    return b;
}

// A mono 8-bit WAV of the given length with its samples left as a hole in a sparse file: long
// files cost no time to make.
void writeSparseWav8(const std::string& file, uint32_t rate, uint64_t frames)
{
    AudioTestFolder::writeBytes(file, wavHeader(1, rate, 8, 1, static_cast<uint32_t>(frames)));
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(44 + frames)), 0);
}

struct LoadResult {
    bool ok = false;
    sk::AudioBuffer audio;
    sk::AudioFileInfo info;
    std::string error;
};

LoadResult load(const std::string& file, const std::atomic<uint8_t>* cancel = nullptr, double maxSeconds = 1200.0)
{
    LoadResult r;
    r.ok = sk::loadAudioFile(file, r.audio, r.info, r.error, maxSeconds, cancel);
    return r;
}

void expectEmpty(const sk::AudioBuffer& a)
{
    EXPECT_EQ(a.channels, 0);
    EXPECT_TRUE(a.planes[0].empty());
    EXPECT_TRUE(a.planes[1].empty());
}

// ---------------------------------------------------------------------------------------------
// Decoding against an independent decoder.

struct FormatCase {
    const char* name;
    const char* file;     // name of the file, its extension tells sox the container
    const char* make;     // command that turns {src} (a 32-bit float WAV) into {dst}
    const char* decode;   // command that decodes {dst} into raw 32-bit floats {raw}
    int rate;
    int channels;
    const char* codec;
    double tolerance;     // largest difference from the independent decode
};

const char* const kSox = "sox -D {src} {opts} {dst}";
const char* const kSoxDecode = "sox -D {dst} -t f32 -e floating-point -b 32 {raw}";
const char* const kFfmpegDecode = "ffmpeg -nostdin -v error -y -i {dst} -f f32le -c:a pcm_f32le {raw}";

std::string fill(std::string s, const std::string& key, const std::string& value)
{
    for (size_t at; (at = s.find(key)) != std::string::npos;)
        s.replace(at, key.size(), value);
    return s;
}

TEST(AudioFileReader, DecodesEveryContainerLikeAnIndependentDecoder)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    // Integer formats up to 24 bits convert exactly (the sample over 2^(bits-1)); 32-bit integer
    // and float formats may differ in the last bit of a float; MP3 decoders differ a little.
    const double exact = 1e-9;
    const double lastBit = 1.0 / (1 << 23);
    const FormatCase cases[] = {
        {"wav u8", "u8.wav", "-e unsigned -b 8", kSoxDecode, 8000, 1, "WAV", exact},
        {"wav s16", "s16.wav", "-e signed -b 16", kSoxDecode, 44100, 2, "WAV", exact},
        {"wav s24", "s24.wav", "-e signed -b 24", kSoxDecode, 96000, 2, "WAV", exact},
        {"wav s32", "s32.wav", "-e signed -b 32", kSoxDecode, 48000, 1, "WAV", lastBit},
        {"wav f32", "f32.wav", "-e floating-point -b 32", kSoxDecode, 192000, 2, "WAV", lastBit},
        {"wav f64", "f64.wav", "-e floating-point -b 64", kSoxDecode, 22050, 1, "WAV", lastBit},
        {"rifx s16", "rifx.wav", "-B -e signed -b 16", kSoxDecode, 11025, 2, "WAV", exact},
        {"rf64 s24", "rf64.wav", "ffmpeg", kFfmpegDecode, 48000, 2, "WAV", exact},
        {"wave64 s24", "w64.w64", "-e signed -b 24", kSoxDecode, 384000, 1, "WAV", exact},
        {"aiff s16", "s16.aiff", "-e signed -b 16", kSoxDecode, 44100, 1, "AIFF", exact},
        {"aifc s24", "s24.aifc", "-e signed -b 24", kSoxDecode, 88200, 2, "AIFF", exact},
        {"flac 16", "16.flac", "-b 16", kSoxDecode, 32000, 2, "FLAC", exact},
        {"flac 24", "24.flac", "-b 24", kSoxDecode, 384000, 2, "FLAC", exact},
        {"mp3 mono", "mono.mp3", "mp3", kFfmpegDecode, 22050, 1, "MP3", 1e-4},
        {"mp3 stereo", "stereo.mp3", "mp3", kFfmpegDecode, 44100, 2, "MP3", 1e-4},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = dir.path(std::string("src-") + c.file + ".wav");
        const std::string dst = dir.path(c.file);
        const std::string raw = dir.path(std::string(c.file) + ".raw");
        // Two different tones (and a little noise) so that swapped channels or a shifted start show.
        ASSERT_TRUE(AudioTestFolder::run("sox -D -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels)
                                         + " -e floating-point -b 32 " + src
                                         + " synth 0.25 sine 440 sine 1230 synth 0.25 whitenoise amod 0.1 vol 0.7"));
        std::string make;
        if (std::strcmp(c.make, "ffmpeg") == 0)
            make = "ffmpeg -nostdin -v error -y -i {src} -c:a pcm_s24le -rf64 always {dst}";
        else if (std::strcmp(c.make, "mp3") == 0)
            make = "ffmpeg -nostdin -v error -y -i {src} -c:a libmp3lame -b:a 128k {dst}";
        else
            make = fill(kSox, "{opts}", c.make);
        make = fill(fill(make, "{src}", src), "{dst}", dst);
        ASSERT_TRUE(AudioTestFolder::run(make)) << make;
        const std::string decode = fill(fill(std::string(c.decode), "{dst}", dst), "{raw}", raw);
        ASSERT_TRUE(AudioTestFolder::run(decode)) << decode;
        const std::vector<float> ref = AudioTestFolder::readRawFloats(raw);

        const LoadResult r = load(dst);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.info.codec, c.codec);
        EXPECT_EQ(r.info.channels, static_cast<uint32_t>(c.channels));
        EXPECT_EQ(r.info.sampleRate, c.rate);
        EXPECT_EQ(r.audio.sampleRate, c.rate);
        EXPECT_EQ(r.audio.channels, c.channels);
        const size_t frames = ref.size() / static_cast<size_t>(c.channels);
        ASSERT_EQ(r.info.frames, frames);
        ASSERT_EQ(r.audio.planes[0].size(), frames);
        if (c.channels == 2)
            ASSERT_EQ(r.audio.planes[1].size(), frames);
        else
            EXPECT_TRUE(r.audio.planes[1].empty());
        double worst = 0.0;
        for (size_t i = 0; i < frames; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                worst = std::max(worst, std::fabs(double(r.audio.planes[ch][i]) - double(ref[i * c.channels + ch])));
        EXPECT_LE(worst, c.tolerance);
        RecordProperty(std::string("worst_diff_") + c.file, std::to_string(worst));
    }
}

TEST(AudioFileReader, ChoosesTheDecoderByFirstBytesThenByExtension)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const Bytes wav = wav16(1, 8000, {1000, -1000, 2000, -2000});
    // WAV bytes under another extension, and under upper-case WAV.
    for (const char* name : {"take.mp3", "take.flac", "TAKE.WAV", "take"}) {
        SCOPED_TRACE(name);
        AudioTestFolder::writeBytes(dir.path(name), wav);
        const LoadResult r = load(dir.path(name));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.info.codec, "WAV");
        EXPECT_EQ(r.info.frames, 4u);
        EXPECT_FLOAT_EQ(r.audio.planes[0][2], 2000.0f / 32768.0f);
    }

    // An ID3 tag goes to the FLAC decoder under .flac and to the MP3 decoder otherwise.
    ASSERT_TRUE(AudioTestFolder::run("sox -D -n -r 16000 -c 1 -b 16 " + dir.path("t.flac") + " synth 0.1 sine 300"));
    Bytes id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10};
    id3.resize(20, 0);
    Bytes tagged = id3;
    const Bytes flac = AudioTestFolder::readBytes(dir.path("t.flac"));
    tagged.insert(tagged.end(), flac.begin(), flac.end());
    AudioTestFolder::writeBytes(dir.path("tagged.flac"), tagged);
    LoadResult r = load(dir.path("tagged.flac"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.info.codec, "FLAC");
    EXPECT_EQ(r.info.frames, 1600u);
    AudioTestFolder::writeBytes(dir.path("tagged.bin"), tagged);
    r = load(dir.path("tagged.bin"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.info.codec, "MP3");
    EXPECT_EQ(r.error, "Could not decode this MP3 file.");

    // Short files are judged by the extension alone.
    AudioTestFolder::writeBytes(dir.path("short.aiff"), Bytes{'R', 'I', 'F', 'F', 1, 2});
    r = load(dir.path("short.aiff"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.info.codec, "AIFF");
    EXPECT_EQ(r.error, "Could not read this AIFF file.");
}

TEST(AudioFileReader, KeepsTwoPlanesOfManyChannelsAndRefusesSilentFrontChannels)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    // Six channels, each with its own constant value: only the first two are kept.
    std::vector<int16_t> six;
    for (int f = 0; f < 100; ++f)
        for (int c = 0; c < 6; ++c)
            six.push_back(static_cast<int16_t>(1000 * (c + 1)));
    AudioTestFolder::writeBytes(dir.path("six.wav"), wav16(6, 48000, six));
    LoadResult r = load(dir.path("six.wav"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.info.channels, 6u);
    EXPECT_EQ(r.audio.channels, 2);
    EXPECT_FLOAT_EQ(r.audio.planes[0][50], 1000.0f / 32768.0f);
    EXPECT_FLOAT_EQ(r.audio.planes[1][50], 2000.0f / 32768.0f);

    // Four channels, the first two digital silence, the fourth carrying sound.
    std::vector<int16_t> four;
    for (int f = 0; f < 100; ++f)
        four.insert(four.end(), {0, 0, 0, static_cast<int16_t>(f % 2 ? 3000 : -3000)});
    AudioTestFolder::writeBytes(dir.path("four.wav"), wav16(4, 48000, four));
    r = load(dir.path("four.wav"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error,
              "The first two channels of this 4-channel file are silent. Export the vocal as a mono or stereo file.");
    expectEmpty(r.audio);

    // Digital silence in mono or stereo is a take like any other.
    AudioTestFolder::writeBytes(dir.path("silent.wav"), wav16(2, 48000, std::vector<int16_t>(200, 0)));
    r = load(dir.path("silent.wav"));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.info.frames, 100u);
}

TEST(AudioFileReader, StoresOnlyFiniteSamplesBelow64)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 64.0f, -70.0f, 63.9f, -63.9f, 0.25f};
    Bytes b = wavHeader(1, 44100, 32, 3, sizeof values);
    for (float v : values) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        putLe(b, u, 4);
    }
    AudioTestFolder::writeBytes(dir.path("float.wav"), b);
    const LoadResult r = load(dir.path("float.wav"));
    ASSERT_TRUE(r.ok) << r.error;
    const std::vector<float> want = {0, 0, 0, 0, 0, 63.9f, -63.9f, 0.25f};
    EXPECT_EQ(r.audio.planes[0], want);
}

TEST(AudioFileReader, AcceptsTheRateAndChannelLimits)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    struct Case {
        int channels;
        uint32_t rate;
    } cases[] = {{1, 8000}, {2, 384000}, {64, 48000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate));
        std::vector<int16_t> s(static_cast<size_t>(c.channels) * 10, 100);
        AudioTestFolder::writeBytes(dir.path("f.wav"), wav16(c.channels, c.rate, s));
        const LoadResult r = load(dir.path("f.wav"));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.info.channels, static_cast<uint32_t>(c.channels));
        EXPECT_EQ(r.info.sampleRate, c.rate);
        EXPECT_EQ(r.info.frames, 10u);
    }
}

// ---------------------------------------------------------------------------------------------
// Refusals.

TEST(AudioFileReader, RefusesBadInputWithItsOwnMessage)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string d = dir.root() + "/";
    const Bytes goodWav = wav16(2, 44100, std::vector<int16_t>(2000, 1234));

    AudioTestFolder::writeBytes(d + "empty.wav", {});
    ASSERT_EQ(::close(::creat((d + "huge.wav").c_str(), 0644)), 0);
    ASSERT_EQ(::truncate((d + "huge.wav").c_str(), 2097152001), 0);
    // 21 minutes at 44.1 kHz and 11 minutes at 96 kHz, stated in the header.
    writeSparseWav8(d + "long44.wav", 44100, 21ull * 60 * 44100);
    writeSparseWav8(d + "long96.wav", 96000, 11ull * 60 * 96000);
    // Just over the limit: the two figures must not read alike.
    writeSparseWav8(d + "barely.wav", 44100, 1212ull * 44100);
    {
        std::vector<int16_t> s(65 * 4, 10);
        AudioTestFolder::writeBytes(d + "ch65.wav", wav16(65, 48000, s));
        AudioTestFolder::writeBytes(d + "r7999.wav", wav16(1, 7999, {1, 2, 3}));
        AudioTestFolder::writeBytes(d + "r384001.wav", wav16(1, 384001, {1, 2, 3}));
    }
    AudioTestFolder::writeBytes(d + "take.xyz", Bytes(100, 0x55));
    AudioTestFolder::writeBytes(d + "noext", Bytes(100, 0x55));
    ASSERT_EQ(::mkdir((d + "audio.old").c_str(), 0755), 0);
    AudioTestFolder::writeBytes(d + "audio.old/take", Bytes(100, 0x55));
    AudioTestFolder::writeBytes(d + "take.m4a", Bytes(100, 0x55));
    AudioTestFolder::writeBytes(d + "take.OGG", Bytes(100, 0x55));
    AudioTestFolder::writeBytes(d + "cut-header.wav", Bytes(goodWav.begin(), goodWav.begin() + 30));
    AudioTestFolder::writeBytes(d + "cut-data.wav", Bytes(goodWav.begin(), goodWav.begin() + 3000));
    AudioTestFolder::writeBytes(d + "no-data.wav", wavHeader(1, 44100, 16, 1, 0));
    AudioTestFolder::writeBytes(d + "garbage.wav", Bytes(100, 0x55));
    AudioTestFolder::writeBytes(d + "pcm-tag-99.wav", [&] {
        Bytes b = wavHeader(1, 44100, 16, 99, 4);
        b.insert(b.end(), {1, 2, 3, 4});
        return b;
    }());
    ASSERT_TRUE(AudioTestFolder::run("sox -D -n -r 8000 -c 1 " + d + "tone.aiff synth 0.5 sine 400"));
    ASSERT_TRUE(AudioTestFolder::run("sox -D -n -r 8000 -c 1 " + d + "tone.flac synth 0.5 sine 400"));
    ASSERT_TRUE(AudioTestFolder::run("sox -D -n -r 8000 -c 1 " + d + "tone.ogg synth 0.5 sine 400"));
    ASSERT_TRUE(AudioTestFolder::run("cp " + d + "tone.ogg " + d + "ogg-inside.wav"));
    ASSERT_TRUE(AudioTestFolder::run("cp " + d + "tone.ogg " + d + "ogg-inside.flac"));
    ASSERT_TRUE(AudioTestFolder::run("head -c 2000 " + d + "tone.aiff > " + d + "cut.aiff"));
    ASSERT_TRUE(AudioTestFolder::run("head -c 2000 " + d + "tone.flac > " + d + "cut.flac"));
    ASSERT_TRUE(AudioTestFolder::run("head -c 100 " + d + "tone.flac > " + d + "cut-header.flac"));
    ASSERT_EQ(::mkdir((d + "folder.wav").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((d + "fifo.wav").c_str(), 0644), 0);

    const std::string wavRefusal = "Could not read this WAV file (unsupported encoding or damaged).";
    const struct Case {
        std::string file;
        std::string message;
    } cases[] = {
        {"missing.wav", "Could not open the file."},
        {"", "Could not open the file."},
        {"folder.wav", "Could not open the file."},
        {"fifo.wav", "Could not open the file."},
        {"empty.wav", "The file is empty."},
        {"huge.wav", "The file is too large (over 2 GB). Export the vocal on its own, in sections."},
        {"take.xyz", "Not a recognised audio file. Use WAV, MP3, FLAC or AIFF."},
        {"noext", "Not a recognised audio file. Use WAV, MP3, FLAC or AIFF."},
        {"audio.old/take", "Not a recognised audio file. Use WAV, MP3, FLAC or AIFF."},
        {"take.m4a", "This file type is not supported. Export the vocal as WAV, MP3, FLAC or AIFF."},
        {"take.OGG", "This file type is not supported. Export the vocal as WAV, MP3, FLAC or AIFF."},
        {"garbage.wav", wavRefusal},
        {"pcm-tag-99.wav", wavRefusal},
        {"cut-header.wav", wavRefusal},
        {"cut-data.wav", wavRefusal},
        {"ogg-inside.wav", wavRefusal},
        {"ogg-inside.flac", "Could not decode this FLAC file."},
        {"cut.aiff", "Could not read this AIFF file."},
        {"cut.flac", "Could not decode this FLAC file."},
        {"cut-header.flac", "Could not decode this FLAC file."},
        {"ch65.wav", "Unsupported sample rate or channel count."},
        {"r7999.wav", "Unsupported sample rate or channel count."},
        {"r384001.wav", "Unsupported sample rate or channel count."},
        {"long44.wav",
         "The file is 21 minutes long; the limit is 20 minutes at 44.1 kHz. Export the vocal in sections."},
        {"long96.wav",
         "The file is 11 minutes long; the limit is 10 minutes at 96.0 kHz. Export the vocal in sections."},
        {"barely.wav",
         "The file is 20.2 minutes long; the limit is 20.0 minutes at 44.1 kHz. Export the vocal in sections."},
        {"no-data.wav", "The file contains no audio."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Refused having read at most the file once (a pipe not at all): the work, not the
        // time it takes. A read that hung would hold the test, not pass it.
        const std::uint64_t before = sk::test::bytesReadByThisProcess();
        const LoadResult r = load(c.file.empty() ? std::string() : d + c.file);
        const std::uint64_t read = sk::test::bytesReadByThisProcess() - before;
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.message);
        expectEmpty(r.audio);
        std::error_code ec;
        const auto size = std::filesystem::is_regular_file(d + c.file, ec) ? std::filesystem::file_size(d + c.file, ec) : 0;
        EXPECT_LE(read, static_cast<std::uint64_t>(size) + 4096) << "read more than the file";
    }
}

TEST(AudioFileReader, StopsAStreamOfUnstatedLengthAtTheBudget)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    // A FLAC written to a pipe cannot state its length. 8 kHz keeps the file small: the budget is
    // still 20 minutes.
    const std::string flac = dir.path("endless.flac");
    ASSERT_TRUE(AudioTestFolder::run("ffmpeg -nostdin -v error -f lavfi -i anullsrc=r=8000:cl=mono -t 1201 -f flac pipe:1 > "
                                     + flac));
    LoadResult r = load(flac);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The file is longer than 20 minutes, the limit at 8.0 kHz. Export the vocal in sections.");
    expectEmpty(r.audio);

    // The same stream under the budget reads whole although its length is not stated.
    ASSERT_TRUE(AudioTestFolder::run("ffmpeg -nostdin -v error -f lavfi -i anullsrc=r=8000:cl=mono -t 2 -f flac pipe:1 > "
                                     + flac));
    r = load(flac);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.info.frames, 16000u);

    // An MP3 only estimates its length; it is measured while decoding. A smaller budget stands in
    // for a long file here.
    const std::string mp3 = dir.path("long.mp3");
    ASSERT_TRUE(AudioTestFolder::run("ffmpeg -nostdin -v error -f lavfi -i sine=f=300:r=8000 -t 10 -c:a libmp3lame "
                                     + mp3));
    r = load(mp3, nullptr, 5.0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The file is longer than 0 minutes, the limit at 8.0 kHz. Export the vocal in sections.");
    expectEmpty(r.audio);
}

TEST(AudioFileReader, ACancelEndsTheReadWithoutAMessage)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    AudioTestFolder::writeBytes(dir.path("t.wav"), wav16(1, 48000, std::vector<int16_t>(48000, 5)));

    std::atomic<uint8_t> cancel{1};
    LoadResult r = load(dir.path("t.wav"), &cancel);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.empty());
    expectEmpty(r.audio);

    // Any non-zero byte stops the decoding.
    cancel = 2;
    r = load(dir.path("t.wav"), &cancel);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.empty());
    expectEmpty(r.audio);

    cancel = 0;
    r = load(dir.path("t.wav"), &cancel);
    EXPECT_TRUE(r.ok) << r.error;
}

TEST(AudioFileReader, ACancelFromAnotherThreadStopsALongDecode)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    // 19 minutes at 48 kHz, 16-bit mono, as a sparse file: its reading is several pieces
    // long, and the cancel is raised once a few were read. Judged by the bytes read after
    // it: at most the piece each range of the read was in.
    const std::string wav = dir.path("long.wav");
    const uint64_t frames = 19ull * 60 * 48000;
    AudioTestFolder::writeBytes(wav, wavHeader(1, 48000, 16, 1, static_cast<uint32_t>(frames * 2)));
    ASSERT_EQ(::truncate(wav.c_str(), static_cast<off_t>(44 + frames * 2)), 0);
    constexpr uint64_t kPiece = 4194304; // the reader's read piece
    const uint64_t ranges = std::max<uint64_t>(
        1, std::min<uint64_t>((44 + frames * 2) / kPiece, static_cast<uint64_t>(sk::WorkPool::defaultThreads())));
    std::atomic<uint8_t> cancel{0};
    std::atomic<bool> done{false};
    std::uint64_t readAtRaise = 0;
    const std::uint64_t start = sk::test::bytesReadByThisProcess();
    std::thread canceller([&] {
        while (!done.load() && sk::test::bytesReadByThisProcess() < start + 3 * kPiece)
            std::this_thread::yield();
        if (done.load())
            return;
        cancel = 1;
        readAtRaise = sk::test::bytesReadByThisProcess(); // after the raise: nothing before it counts as after
    });
    const LoadResult r = load(wav, &cancel);
    const std::uint64_t readAtEnd = sk::test::bytesReadByThisProcess();
    done = true;
    canceller.join();
    if (r.ok)
        GTEST_SKIP() << "the decode finished before the cancel arrived";
    EXPECT_TRUE(r.error.empty()) << r.error;
    expectEmpty(r.audio);
    // The reads of /proc/self/io themselves are a few hundred bytes each.
    EXPECT_LE(readAtEnd - readAtRaise, ranges * kPiece + 65536) << "read on past the cancel";
    RecordProperty("bytes_read_after_cancel", std::to_string(readAtEnd - readAtRaise));
}

// ---------------------------------------------------------------------------------------------
// Random damage: whatever the bytes, the reader answers with a result and never crashes or hangs.

TEST(AudioFileReader, SurvivesRandomlyDamagedFiles)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string d = dir.root() + "/";
    ASSERT_TRUE(AudioTestFolder::run("sox -D -n -r 8000 -c 2 -b 16 " + d + "s.wav synth 0.05 sine 300 sine 500"));
    ASSERT_TRUE(AudioTestFolder::run("sox -D -n -r 8000 -c 1 -b 24 " + d + "s.aiff synth 0.05 sine 300"));
    ASSERT_TRUE(AudioTestFolder::run("sox -D -n -r 8000 -c 2 -b 16 " + d + "s.flac synth 0.05 sine 300"));
    ASSERT_TRUE(AudioTestFolder::run("sox -D -n -r 8000 -c 1 " + d + "s.w64 synth 0.05 sine 300"));
    ASSERT_TRUE(AudioTestFolder::run("ffmpeg -nostdin -v error -f lavfi -i sine=f=300:r=22050 -t 0.1 -c:a libmp3lame " + d
                                     + "s.mp3"));
    const char* seeds[] = {"s.wav", "s.aiff", "s.flac", "s.w64", "s.mp3"};
    std::mt19937 rng(12345);
    int refused = 0;
    int accepted = 0;
    for (const char* seed : seeds) {
        const Bytes original = AudioTestFolder::readBytes(d + seed);
        ASSERT_FALSE(original.empty()) << seed;
        const std::string ext = std::string(seed).substr(1);
        for (int round = 0; round < 150; ++round) {
            Bytes b = original;
            const int edits = 1 + static_cast<int>(rng() % 8);
            for (int e = 0; e < edits; ++e) {
                // Damage near the front more often: that is where the headers are.
                const size_t span = (rng() % 2) ? std::min<size_t>(b.size(), 128) : b.size();
                if (span == 0)
                    break;
                const size_t at = rng() % span;
                switch (rng() % 4) {
                case 0: b[at] = static_cast<unsigned char>(rng()); break;
                case 1: b[at] ^= static_cast<unsigned char>(1u << (rng() % 8)); break;
                case 2: b.resize(at); break;
                default: b[at] = (rng() % 2) ? 0xFF : 0x00; break;
                }
            }
            const std::string file = d + "fuzz" + ext;
            AudioTestFolder::writeBytes(file, b);
            const LoadResult r = load(file);
            if (r.ok) {
                ++accepted;
                ASSERT_GE(r.audio.channels, 1);
                ASSERT_EQ(r.audio.planes[0].size(), r.info.frames);
                for (int c = 0; c < r.audio.channels; ++c)
                    for (float x : r.audio.planes[c])
                        ASSERT_TRUE(std::fabs(x) < 64.0f);
            } else {
                ++refused;
                ASSERT_FALSE(r.error.empty()) << seed << " round " << round;
                expectEmpty(r.audio);
            }
        }
    }
    RecordProperty("damaged_accepted", std::to_string(accepted));
    RecordProperty("damaged_refused", std::to_string(refused));
}

// ---------------------------------------------------------------------------------------------
// Path helpers.

TEST(AudioFilePaths, FileNameOfTakesThePartAfterTheLastSeparator)
{
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        // A backslash is an ordinary character of a file name here, never a separator.
        {"/home/v/take.wav", "take.wav"}, {"take.wav", "take.wav"}, {"/home/v/", ""},
        {"/home/v/lead\\take.wav", "lead\\take.wav"}, {"a/b\\c.flac", "b\\c.flac"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sk::fileNameOf(c.path), c.name) << c.path;
}

TEST(AudioFilePaths, OpenUtf8FileTakesUtf8NamesAsTheyAre)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string name = dir.path("Stimme \xC3\xA4\xE2\x82\xAC.wav");
    AudioTestFolder::writeBytes(name, wav16(1, 8000, {1, 2, 3, 4}));
    std::FILE* f = sk::openUtf8File(name, "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(sk::openUtf8File("", "rb"), nullptr);
    EXPECT_EQ(sk::openUtf8File(dir.path("missing"), "rb"), nullptr);
    const LoadResult r = load(name);
    EXPECT_TRUE(r.ok) << r.error;
}

} // namespace

} // namespace ORVA_TEST_FILE
