// The reader against damaged chunk structures: files the decoding library once looped on for
// ever, containers whose metadata around sound samples is damaged, and the leavable read that
// keeps a decoder stuck inside a file from holding its caller.
#include "engine/io/AudioFile.h"

#include "AudioTestFolder.h"
#include "support/DamagedFiles.h"
#include "support/ProcessWork.h"
#include "support/StuckFileRead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using Bytes = std::vector<unsigned char>;

// The reader's refusal messages, compared word for word: one for the WAV family (RIFF, RIFX, RF64,
// Wave64) and one for AIFF and AIFC.
const std::string kWavRefusal = "Could not read this WAV file (unsupported encoding or damaged).";
const std::string kAiffRefusal = "Could not read this AIFF file.";

// Writes the low `bytes` bytes of v, least significant first unless bigEndian; higher bytes are
// dropped. num(8000, 4) gives 40 1F 00 00, and with bigEndian 00 00 1F 40.
Bytes num(uint64_t v, int bytes, bool bigEndian = false)
{
    Bytes b;
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * (bigEndian ? bytes - 1 - i : i))));
    return b;
}

// The bytes of s without its terminating NUL, so "WAVE" gives four bytes.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A chunk with its true size and its pad byte.
Bytes chunk(const char* id, const Bytes& body, bool bigEndian = false)
{
    // The size field counts the body without the pad. "Sam" states 3 and takes 12 bytes in all,
    // while "Take 1" states 6 and takes 14, so the next chunk always starts at an even offset.
    Bytes b = cat({text(id), num(body.size(), 4, bigEndian), body});
    if (body.size() % 2 == 1)
        b.push_back(0);
    return b;
}

// A chunk header that states any size, followed by what the caller gives.
Bytes chunkStating(const char* id, uint32_t size, const Bytes& after, bool bigEndian = false)
{
    // No pad is added, so the stated size can run short of, past or into what follows.
    return cat({text(id), num(size, 4, bigEndian), after});
}

// Six 16-bit samples that show any shift, swap or loss.
const std::vector<int16_t> kSamples = {0, 1000, -1000, 32767, -32768, 12345};

// Twelve bytes. The samples go through uint16_t so negatives keep their two's-complement bits:
// -1000 becomes 0xFC18.
Bytes pcm16(bool bigEndian)
{
    Bytes b;
    for (int16_t s : kSamples) {
        const Bytes v = num(static_cast<uint16_t>(s), 2, bigEndian);
        b.insert(b.end(), v.begin(), v.end());
    }
    return b;
}

// Mono 16-bit at 8 kHz.
Bytes fmtBody(bool bigEndian)
{
    // Format tag 1 (integer PCM), one channel, 8000 Hz, 16000 bytes a second (8000 frames of 2
    // bytes), 2-byte frames, 16 bits.
    return cat({num(1, 2, bigEndian), num(1, 2, bigEndian), num(8000, 4, bigEndian), num(16000, 4, bigEndian),
                num(2, 2, bigEndian), num(16, 2, bigEndian)});
}

Bytes riff(const char* magic, std::initializer_list<Bytes> chunks, bool bigEndian = false, int64_t size = -1)
{
    // The default size counts "WAVE" and the chunks but not the 8-byte header; a size of 0 or more
    // is written as given, such as 0xFFFFFFFF for a stream.
    const Bytes body = cat({text("WAVE"), cat(chunks)});
    return cat({text(magic), num(size < 0 ? body.size() : static_cast<uint64_t>(size), 4, bigEndian), body});
}

// 24 bytes: an 8-byte header and a 16-byte body.
const Bytes kFmt = chunk("fmt ", fmtBody(false));
// 20 bytes: the header and the 12 bytes of samples, with no pad.
const Bytes kData = chunk("data", pcm16(false));
// Its body is "INFO" (4), INAM (8 + 6) and IART (8 + 3 + 1 pad), so it states 30 and takes 38
// bytes.
const Bytes kInfoList = chunk("LIST", cat({text("INFO"), chunk("INAM", text("Take 1")), chunk("IART", text("Sam"))}));

// The 64-bit form: a ds64 chunk states the sizes, the 32-bit fields hold 0xFFFFFFFF. Its table
// holds `entries` 12-byte entries and states `stated` of them.
Bytes rf64(std::initializer_list<Bytes> between, std::initializer_list<Bytes> after, uint32_t entries = 0,
           uint32_t stated = 0)
{
    const Bytes data = pcm16(false);
    Bytes table;
    for (uint32_t i = 0; i < entries; ++i)
        table = cat({table, text("junk"), num(0, 8)});
    // The ds64 body: a RIFF size of 0, a data size of 12, a sample count of 6 and the stated entry
    // count, then the table. With one entry stating one, the body is 28 + 12 = 40 bytes.
    const Bytes ds64 = chunk("ds64", cat({num(0, 8), num(data.size(), 8), num(kSamples.size(), 8), num(stated, 4), table}));
    // The data chunk states 0xFFFFFFFF, so its true size comes only from ds64. `between` goes
    // between the format and the samples, `after` after the samples.
    return cat({text("RF64"), num(0xFFFFFFFFu, 4), text("WAVE"), ds64, kFmt, cat(between),
                chunkStating("data", 0xFFFFFFFFu, data), cat(after)});
}

// Wave64: GUID chunk ids, sizes that count the 24-byte header, 8-byte alignment.
Bytes w64Id(const char* four)
{
    // Four characters and a fixed 12-byte tail make each 16-byte chunk id.
    return cat({text(four), Bytes{0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a}});
}

Bytes w64Chunk(const char* four, const Bytes& body, int64_t statedSize = -1)
{
    // The size counts the 16-byte id and the 8-byte size field. The format chunk states 16 + 24 =
    // 40; the data chunk states 36 and is padded to 40. A statedSize of 0 or more is written as
    // given.
    Bytes b = cat({w64Id(four), num(statedSize < 0 ? body.size() + 24 : static_cast<uint64_t>(statedSize), 8), body});
    // Pads the chunk with zeros to the next multiple of 8.
    b.resize((b.size() + 7) / 8 * 8, 0);
    return b;
}

Bytes w64(std::initializer_list<Bytes> chunks)
{
    const Bytes body = cat(chunks);
    const Bytes riffId = {'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};
    // 40 is the 16-byte riff id, the 8-byte size and the 16-byte wave id, so the size covers the
    // whole file.
    return cat({riffId, num(40 + body.size(), 8), w64Id("wave"), body});
}

const Bytes kW64Fmt = w64Chunk("fmt ", fmtBody(false));
const Bytes kW64Data = w64Chunk("data", pcm16(false));

// AIFF: big-endian; the rate as an 80-bit extended float (8000 = 1.953125 * 2^12).
Bytes commBody(bool aifc)
{
    // One channel, six frames, 16 bits. 0x400B is the exponent bias 16383 plus 12, and the
    // mantissa's top byte 0xFA carries both the explicit integer bit and the fraction.
    Bytes b = cat({num(1, 2, true), num(kSamples.size(), 4, true), num(16, 2, true), num(0x400B, 2, true),
                   num(0xFA00000000000000ull, 8, true)});
    if (aifc)
        b = cat({b, text("NONE"), Bytes{14}, text("not compressed"), Bytes{0}});
    return b;
}

Bytes form(const char* type, std::initializer_list<Bytes> chunks)
{
    const Bytes body = cat({text(type), cat(chunks)});
    // The size counts the form type and the chunks but not the 8-byte header, written big-endian.
    return cat({text("FORM"), num(body.size(), 4, true), body});
}

const Bytes kComm = chunk("COMM", commBody(false), true);
// An offset of 0 and a block size of 0 come before the big-endian samples.
const Bytes kSsnd = chunk("SSND", cat({num(0, 4, true), num(0, 4, true), pcm16(true)}), true);

struct LoadResult {
    bool ok = false;
    sk::AudioBuffer audio;
    sk::AudioFileInfo info;
    std::string error;
    double cpuMs = 0.0; // the processor time the read took on its thread: its work
};

// A small file is read and decoded on the calling thread, so the thread's processor time
// is the work of the read, which waiting for a core on a busy machine does not add to.
LoadResult load(const std::string& file)
{
    LoadResult r;
    const double start = sk::test::threadCpuMs();
    // Each read uses the same 1200.0 argument and no cancel flag.
    r.ok = sk::loadAudioFile(file, r.audio, r.info, r.error, 1200.0, nullptr);
    r.cpuMs = sk::test::threadCpuMs() - start;
    return r;
}

// ---------------------------------------------------------------------------------------------

TEST(AudioFileDamage, FilesTheDecoderLoopedOnAreRefusedAtOnce)
{
    // Each file on the list must be refused with its own message and leave no channels and no
    // samples.
    const std::vector<std::string> files = sk::test::damagedFiles();
    ASSERT_GE(files.size(), 1u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const LoadResult r = load(file);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, sk::test::damagedFileRefusal(file));
        EXPECT_EQ(r.audio.channels, 0);
        EXPECT_TRUE(r.audio.planes[0].empty());
        // 100 ms of the thread's processor time is far above what refusing a small file takes, so
        // a read that loops fails here.
        EXPECT_LT(r.cpuMs, 100.0);
        // The time for each file is kept with the test's results by file name.
        RecordProperty("cpu_ms_" + std::filesystem::path(file).filename().string(), std::to_string(r.cpuMs));
    }
}

TEST(AudioFileDamage, DamagedMetadataAroundSoundSamplesLeavesThemReadable)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    // The LIST states almost 2 GiB while only 104 bytes follow; each case that uses it puts it
    // after the samples.
    const Bytes pastTheEnd = chunkStating("LIST", 0x7FFFFFF0u, cat({text("INFO"), Bytes(100, 0xff)}));
    // A sub-chunk whose size runs far past its LIST.
    const Bytes brokenInside = chunk("LIST", cat({text("INFO"), chunkStating("INAM", 0xFFFFFFF0u, text("abcd"))}));
    const Bytes bigFmt = chunk("fmt ", fmtBody(true), true);
    const Bytes bigData = chunk("data", pcm16(true), true);
    const Bytes fver = chunk("FVER", num(0xA2805140u, 4, true), true);
    // MARK states 2 bytes and holds only a marker count of 0xFFFF, with no markers after it.
    const Bytes markers = chunkStating("MARK", 2, num(0xFFFF, 2, true), true);
    // Each case wraps the same six samples, so every file must read back as mono at 8000 Hz with
    // exactly those values. In "swallowed" the LIST states 4 + 14 + 20 = 38 bytes and so takes the
    // data chunk into itself.
    const struct Case {
        const char* name;
        const char* file;
        Bytes bytes;
        const char* codec;
    } cases[] = {
        {"plain", "plain.wav", riff("RIFF", {kFmt, kData}), "WAV"},
        {"info list and junk before the samples", "list.wav",
         riff("RIFF", {chunk("JUNK", Bytes(28, 0)), kFmt, kInfoList, chunk("cue ", Bytes(5, 1)), kData}), "WAV"},
        {"list whose size takes in the samples", "swallowed.wav",
         riff("RIFF", {kFmt, chunkStating("LIST", static_cast<uint32_t>(4 + 14 + kData.size()),
                                          cat({text("INFO"), chunk("INAM", text("Take 1")), kData}))}),
         "WAV"},
        {"list past the end after the samples", "tail.wav", riff("RIFF", {kFmt, kData, pastTheEnd}), "WAV"},
        {"list with a sub-chunk past its end after the samples", "inner.wav",
         riff("RIFF", {kFmt, kData, brokenInside}), "WAV"},
        {"streaming sizes", "stream.wav",
         riff("RIFF", {kFmt, chunkStating("data", 0xFFFFFFFFu, pcm16(false))}, false, 0xFFFFFFFFu), "WAV"},
        {"stray bytes after the samples", "stray.wav", cat({riff("RIFF", {kFmt, kData}), Bytes{1, 2, 3}}), "WAV"},
        {"big-endian, a list past the end after the samples", "rifx.wav",
         riff("RIFX", {bigFmt, bigData, chunkStating("LIST", 0x7FFFFFF0u, Bytes(40, 0xff), true)}, true), "WAV"},
        {"64-bit sizes, a damaged list between format and samples", "rf64.wav", rf64({brokenInside}, {pastTheEnd}),
         "WAV"},
        {"64-bit sizes with a table entry", "table.wav", rf64({}, {}, 1, 1), "WAV"},
        {"Wave64, a chunk before and after the samples", "w64.w64",
         w64({w64Chunk("junk", Bytes(13, 'z')), kW64Fmt, kW64Data, w64Chunk("levl", Bytes(13, 'z'))}), "WAV"},
        {"Wave64 streaming size", "stream.w64", w64({kW64Fmt, cat({w64Id("data"), num(INT64_MAX, 8), pcm16(false)})}), "WAV"},
        {"AIFF", "plain.aiff", form("AIFF", {kComm, kSsnd}), "AIFF"},
        {"AIFF, common chunk last, damaged markers and odd annotation", "late.aiff",
         form("AIFF", {chunk("ANNO", text("hello"), true), markers, kSsnd, kComm}), "AIFF"},
        {"AIFF, sound data of unstated size", "stream.aiff",
         form("AIFF", {kComm, chunkStating("SSND", 0, cat({num(0, 8), pcm16(true)}), true)}), "AIFF"},
        {"AIFC", "plain.aifc", form("AIFC", {fver, chunk("COMM", commBody(true), true), kSsnd, pastTheEnd}), "AIFF"},
    };
    // A 16-bit sample s must come back as s / 32768: 32767 gives 0.99997, -32768 gives -1.0 and 0
    // stays 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioTestFolder::writeBytes(dir.path(c.file), c.bytes);
        const LoadResult r = load(dir.path(c.file));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.info.codec, c.codec);
        EXPECT_EQ(r.info.channels, 1u);
        EXPECT_EQ(r.info.sampleRate, 8000.0);
        // Stops the case before the loop could index past a short plane.
        ASSERT_EQ(r.info.frames, kSamples.size());
        for (size_t i = 0; i < kSamples.size(); ++i)
            EXPECT_EQ(r.audio.planes[0][i], static_cast<float>(kSamples[i]) / 32768.0f) << "sample " << i;
    }
}

TEST(AudioFileDamage, WaveSixtyFourChunksAfterTheSamplesAreNotSound)
{
    // The decoding library took everything after a Wave64 data chunk for samples; ffmpeg stops
    // where the data chunk says, and so does the reader.
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string file = dir.path("tail.w64");
    const std::string raw = dir.path("tail.raw");
    AudioTestFolder::writeBytes(file, w64({kW64Fmt, kW64Data, w64Chunk("levl", Bytes(40, 'z'))}));
    // The test needs ffmpeg: the raw 32-bit floats it writes are the reference the reader must
    // equal, sample for sample.
    ASSERT_TRUE(AudioTestFolder::run("ffmpeg -nostdin -v error -y -i " + file + " -f f32le -c:a pcm_f32le " + raw));
    const std::vector<float> ref = AudioTestFolder::readRawFloats(raw);
    const LoadResult r = load(file);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.audio.planes[0], ref);
}

TEST(AudioFileDamage, BrokenStructuresAreRefusedAtOnce)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    // Each case must fail with its family's message within 100 ms of processor time. For example,
    // the Wave64 case "g" states 8 bytes, less than the 24-byte header; "f2" states 160 table
    // entries while holding one; and "f3" states a data size beyond 2^63.
    const struct Case {
        const char* name;
        const char* file;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"list past the end before the samples", "a.wav",
         riff("RIFF", {kFmt, chunkStating("LIST", 0x32465C00u, Bytes(121, 0xff))}), kWavRefusal},
        {"junk a byte past the end", "b.wav", riff("RIFF", {kFmt, chunkStating("JUNK", 9, Bytes(8, 0))}), kWavRefusal},
        {"samples before the format", "c.wav", riff("RIFF", {kData, kFmt}), kWavRefusal},
        {"no samples", "d.wav", riff("RIFF", {kFmt, kInfoList}), kWavRefusal},
        {"not a wave", "e.wav", cat({text("RIFF"), num(4, 4), text("AVI ")}), kWavRefusal},
        {"ds64 too short", "f.wav",
         cat({text("RF64"), num(0xFFFFFFFFu, 4), text("WAVE"), chunk("ds64", Bytes(16, 0)), kFmt, kData}),
         kWavRefusal},
        {"ds64 table past its chunk", "f2.wav", rf64({}, {}, 1, 160), kWavRefusal},
        {"ds64 data size past 2^63, a list after the samples", "f3.wav",
         cat({text("RF64"), num(0xFFFFFFFFu, 4), text("WAVE"),
              chunk("ds64", cat({num(0, 8), num(0xFF00000000000001ull, 8), num(6, 8), num(0, 4)})), kFmt,
              chunkStating("data", 0xFFFFFFFFu, pcm16(false)), chunkStating("LIST", 0x7FFFFFF0u, Bytes(40, 0xff))}),
         kWavRefusal},
        {"Wave64 chunk smaller than its header", "g.w64", w64({w64Chunk("junk", {}, 8), kW64Fmt, kW64Data}),
         kWavRefusal},
        {"Wave64 chunk past the end", "h.w64", w64({kW64Fmt, w64Chunk("junk", Bytes(8, 0), 4096), kW64Data}),
         kWavRefusal},
        {"AIFF markers past the end before the common chunk", "i.aiff",
         form("AIFF", {kSsnd, chunkStating("MARK", 0x7FFFFFF0u, Bytes(20, 0xff), true), kComm}), kAiffRefusal},
        {"AIFF without a common chunk", "j.aiff", form("AIFF", {kSsnd}), kAiffRefusal},
        {"another IFF form", "k.aiff", form("8SVX", {kComm, kSsnd}), kAiffRefusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioTestFolder::writeBytes(dir.path(c.file), c.bytes);
        const LoadResult r = load(dir.path(c.file));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.message);
        EXPECT_EQ(r.audio.channels, 0);
        EXPECT_LT(r.cpuMs, 100.0);
    }
}

// ---------------------------------------------------------------------------------------------
// The leavable read.

TEST(AudioFileLeavableRead, HandsOnTheReadersAnswer)
{
    // The leavable read must give the same outcome, message, frame count, codec and samples as the
    // plain read.
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    AudioTestFolder::writeBytes(dir.path("t.wav"), riff("RIFF", {kFmt, kData}));
    AudioTestFolder::writeBytes(dir.path("bad.wav"), riff("RIFF", {kData, kFmt}));
    // missing.wav is never written, so the third name covers a file that does not exist.
    for (const char* name : {"t.wav", "bad.wav", "missing.wav"}) {
        SCOPED_TRACE(name);
        LoadResult plain = load(dir.path(name));
        LoadResult leavable;
        leavable.ok = sk::loadAudioFileLeavable(dir.path(name), leavable.audio, leavable.info, leavable.error, 1200.0,
                                                nullptr);
        EXPECT_EQ(leavable.ok, plain.ok);
        EXPECT_EQ(leavable.error, plain.error);
        EXPECT_EQ(leavable.info.frames, plain.info.frames);
        EXPECT_EQ(leavable.info.codec, plain.info.codec);
        EXPECT_EQ(leavable.audio.channels, plain.audio.channels);
        EXPECT_EQ(leavable.audio.planes[0], plain.audio.planes[0]);
    }

    // A cancel raised before the read: the read ends without a message.
    std::atomic<uint8_t> cancel{1};
    // Nonzero means cancelled. Here it is already set when the call starts.
    LoadResult r;
    r.ok = sk::loadAudioFileLeavable(dir.path("t.wav"), r.audio, r.info, r.error, 1200.0, &cancel);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.empty());
    EXPECT_EQ(r.audio.channels, 0);
}

TEST(AudioFileLeavableRead, LeavesAStuckReadBehindSoonAfterACancel)
{
    // Cancelled while the read is stuck: the call returns, and the read runs on behind it.
    std::atomic<uint8_t> cancel{0};
    // Reads left behind earlier may still run, so counts are taken relative to this starting
    // value.
    const int running = sk::test::stuckReadsRunning.load();
    // Raises the cancel only once the stuck read has begun, so the call has to leave a read that
    // is running.
    std::thread canceller([&] {
        EXPECT_TRUE(sk::test::waitForStuckReads(running + 1));
        cancel = 1;
    });
    LoadResult r;
    r.ok = sk::loadAudioFileLeavable("/stuck/take.wav", r.audio, r.info, r.error, 1200.0, &cancel,
                                     sk::test::stuckFileRead);
    canceller.join();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.audio.channels, 0);
    // The call came back while the stuck read kept going: the count stays one above where it
    // began.
    EXPECT_EQ(sk::test::stuckReadsRunning.load(), running + 1) << "the stuck read is still running, left behind";

    // Without a cancel the caller waits for the read, however long it takes: here longer
    // than a cancelled call waits before it leaves a read behind.
    std::thread releaser([&] {
        // Waits for the second stuck read, then holds it 400 ms before letting every stuck read
        // go.
        EXPECT_TRUE(sk::test::waitForStuckReads(running + 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sk::test::letStuckReadsGo();
    });
    r.ok = sk::loadAudioFileLeavable("/stuck/again.wav", r.audio, r.info, r.error, 1200.0, nullptr,
                                     sk::test::stuckFileRead);
    releaser.join();
    EXPECT_FALSE(r.ok);
    // With no cancel, the call waits and hands on the message the released read ended with.
    EXPECT_EQ(r.error, "released");
    EXPECT_TRUE(sk::test::releaseStuckReads());
}

} // namespace

} // namespace ORVA_TEST_FILE
