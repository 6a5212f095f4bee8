// The whole result of mastering a song file, held to recorded fingerprints: the saved
// file's bytes, the song's measures before and after, the chain's settings and the
// report's lines, through the file engine's own requests. Any change to a single bit
// of any of them, on any vector path or thread count, changes a fingerprint (CTest
// runs these at 1, 2 and 4 threads under each vector limit). A change of behaviour
// that is meant records new values here, with the reason in its commit.
#include "dsp/WorkPool.h"
#include "engine/io/WavWriter.h"
#include "master/FileEngine.h"
#include "master/GainSearch.h"
#include "master/MasterDecisions.h"
#include "master/SongMeter.h"
#include "tests/engine/AudioTestFolder.h"
#include "tests/master/MadeSong.h"
#include "tests/support/Fnv.h"
#include "tests/support/Rests.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::test::Fnv;
using sk::master::FileEngine;
using sk::master::FileSnapshot;

std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ResultFingerprint, MasteredSongAndItsReport)
{
    struct Case {
        const char* name;
        float gain;        // on the made song, clipped at full scale
        std::int32_t target;
        std::int32_t bits; // of the saved file
        std::uint64_t file;
        std::uint64_t measures;
    };
    const Case cases[] = {
        {"uneven song, streaming target, 24-bit", 1.0f, 0, 24, 0x610A0938194A6AE1ull, 0xB3AF9EDE612B56A1ull},
        {"hot clipped song, loud target, 32-bit", 3.0f, 2, 32, 0xF1AB926549B263BEull, 0xDAE5360F126933C5ull},
    };
    const songfix::Stereo made = songfix::synthSong(48000.0, 15.0);
    std::printf("[ figures  ] %d threads\n", sk::WorkPool::defaultThreads());
    AudioTestFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sk::AudioBuffer source;
        source.sampleRate = made.rate;
        source.channels = 2;
        for (const auto* plane : {&made.left, &made.right}) {
            auto& out = source.planes[plane == &made.left ? 0 : 1];
            out.reserve(plane->size());
            for (const float x : *plane)
                out.push_back(std::clamp(x * c.gain, -1.0f, 1.0f));
        }
        const std::string in = folder.root() + "/song.wav";
        const std::string saved = folder.root() + "/master.wav";
        std::string error;
        ASSERT_TRUE(sk::writeWavFile(in, source, 32, error)) << error;

        FileEngine engine;
        sk::test::Rests<FileEngine> rests(engine);
        {
            std::lock_guard<std::mutex> lock(engine.mutex);
            engine.prefs.target = c.target;
        }
        const FileSnapshot s = rests.serve([&] { engine.requestLoad(in); });
        ASSERT_EQ(s.stage, 4) << s.error;
        const FileSnapshot w = rests.serve([&] { engine.requestSave(saved, c.bits, s.generation); });
        ASSERT_EQ(w.saveError, "");

        Fnv file;
        const std::string written = bytesOf(saved);
        ASSERT_FALSE(written.empty());
        file.bytes(written.data(), written.size());
        Fnv measures;
        measures.bytes(s.measures.before.data(), sizeof s.measures.before);
        measures.bytes(s.measures.after.data(), sizeof s.measures.after);
        measures.bytes(s.measures.settings.data(), sizeof s.measures.settings);
        measures.bytes(&s.measures.loudnessChangeDb, sizeof s.measures.loudnessChangeDb);
        for (const auto& line : s.measures.report) {
            measures.bytes(&line.kind, sizeof line.kind);
            measures.text(line.text);
        }
        std::printf("[ figures  ] %s: file 0x%016" PRIX64 ", measures 0x%016" PRIX64 "\n", c.name, file.h,
                    measures.h);
        EXPECT_EQ(file.h, c.file);
        EXPECT_EQ(measures.h, c.measures);
    }
}

// The listening service's calibration on excerpts of a song (each excerpt rendered
// from rest, the whole song's prediction spread from three limiter runs), held to
// recorded settings for two targets.
TEST(ResultFingerprint, ExcerptCalibration)
{
    const songfix::Stereo made = songfix::synthSong(48000.0, 15.0);
    auto meter = std::make_unique<sk::master::SongMeter>();
    meter->prepare(made.rate);
    meter->process(made.left.data(), made.right.data(), static_cast<int>(made.frames()));
    sk::master::SongAnalysis analysis;
    meter->evaluate(analysis);
    // Three excerpts of 3.5 s from sections of different levels, as a listen picks them.
    std::vector<sk::master::SongChunk> chunks;
    for (const double start : {0.25, 4.5, 9.25}) {
        const auto from = static_cast<std::size_t>(start * made.rate);
        const auto to = from + static_cast<std::size_t>(3.5 * made.rate);
        sk::master::SongChunk c;
        c.left.assign(made.left.begin() + static_cast<std::ptrdiff_t>(from), made.left.begin() + static_cast<std::ptrdiff_t>(to));
        c.right.assign(made.right.begin() + static_cast<std::ptrdiff_t>(from), made.right.begin() + static_cast<std::ptrdiff_t>(to));
        c.startSeconds = start;
        chunks.push_back(std::move(c));
    }
    const struct {
        std::int32_t target;
        std::uint64_t settings;
    } cases[] = {{0, 0xDF79D40F4E679EBEull}, {3, 0x5C3E8157377EF16Dull}};
    sk::WorkPool pool(sk::WorkPool::defaultThreads());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        sk::master::Prefs prefs;
        prefs.target = c.target;
        sk::master::MasterSettings settings;
        sk::master::decideMasterSettings(settings, analysis, prefs);
        ASSERT_TRUE(sk::master::calibrateMasterSettings(settings, analysis, chunks, made.rate, false, {}, &pool));
        Fnv f;
        f.bytes(settings.data(), sizeof settings);
        std::printf("[ figures  ] target %d: settings 0x%016" PRIX64 "\n", c.target, f.h);
        EXPECT_EQ(f.h, c.settings);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
