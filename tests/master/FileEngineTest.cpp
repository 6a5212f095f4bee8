#include "master/FileEngine.h"

#include "dsp/WorkPool.h"
#include "engine/io/AudioFile.h"
#include "engine/io/WavWriter.h"
#include "tests/engine/AudioTestFolder.h"
#include "tests/master/MadeSong.h"
#include "tests/support/AllocationControl.h"
#include "tests/support/HoldAtProgress.h"
#include "tests/support/HoldGate.h"
#include "tests/support/Rests.h"
#include "tests/support/Sanitizers.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <condition_variable>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::AudioBuffer;
using sk::master::FileEngine;
using sk::master::FileSnapshot;
using songfix::Stereo;
using Rests = sk::test::Rests<FileEngine>;

FileSnapshot statusOf(const FileEngine& e) { return e.statusCopy(); }

bool settled(const FileSnapshot& s) { return s.busy == 0 && (s.stage == 4 || s.stage == 5 || s.stage == 0); }

std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

AudioBuffer bufferOf(const Stereo& s, bool mono = false)
{
    AudioBuffer b;
    b.sampleRate = s.rate;
    b.channels = mono ? 1 : 2;
    b.planes[0] = s.left;
    if (!mono)
        b.planes[1] = s.right;
    return b;
}

// The saved file as sox decodes it, so that the judge does not share our reader.
Stereo soxRead(const std::string& path, double rate)
{
    const std::string raw = path + ".raw";
    const std::string cmd = "sox '" + path + "' -t raw -e floating-point -b 32 -c 2 '" + raw + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return {};
    Stereo s = songfix::detail::readRawStereo(raw, rate);
    std::filesystem::remove(raw);
    return s;
}

struct Judged {
    double integrated = -70.0;
    double truePeakDb = -150.0;
};

Judged judge(const Stereo& s)
{
    Judged j;
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(s.rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> inter(2 * s.frames());
    for (std::size_t i = 0; i < s.frames(); ++i) {
        inter[2 * i] = s.left[i];
        inter[2 * i + 1] = s.right[i];
    }
    ebur128_add_frames_float(st, inter.data(), s.frames());
    ebur128_loudness_global(st, &j.integrated);
    double tp[2] = {0.0, 0.0};
    ebur128_true_peak(st, 0, &tp[0]);
    ebur128_true_peak(st, 1, &tp[1]);
    j.truePeakDb = 20.0 * std::log10(std::max({tp[0], tp[1], 1e-15}));
    ebur128_destroy(&st);
    return j;
}

Stereo scaled(const Stereo& s, float gain)
{
    Stereo out = s;
    for (std::size_t i = 0; i < out.frames(); ++i) {
        out.left[i] = std::clamp(out.left[i] * gain, -1.0f, 1.0f);
        out.right[i] = std::clamp(out.right[i] * gain, -1.0f, 1.0f);
    }
    return out;
}

// White noise at about -20 dBFS in both channels.
Stereo noise(double rate, std::size_t frames, float amplitude = 0.17f)
{
    Stereo s;
    s.rate = rate;
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    for (std::size_t i = 0; i < frames; ++i) {
        s.left.push_back(u(gen));
        s.right.push_back(u(gen));
    }
    return s;
}

class FileEngineTest : public ::testing::Test {
protected:
    std::string writeSong(const std::string& name, const Stereo& s, bool mono = false)
    {
        const std::string path = folder.root() + "/" + name;
        std::string error;
        EXPECT_TRUE(sk::writeWavFile(path, bufferOf(s, mono), 32, error)) << error;
        return path;
    }

    std::string writeGarbage(const std::string& name)
    {
        const std::string path = folder.root() + "/" + name;
        std::ofstream(path, std::ios::binary) << "this is not a sound file at all, just words";
        return path;
    }

    // The status the worker rests in once it has read the file and mastered it, or
    // refused it: a new generation either way, and the worker idle.
    FileSnapshot loadAndWait(Rests& r, const std::string& path)
    {
        const std::int32_t before = statusOf(r.desk()).generation;
        const FileSnapshot s = r.serve([&] { r.desk().requestLoad(path); });
        EXPECT_GT(s.generation, before);
        EXPECT_TRUE(settled(s)) << "stage " << s.stage;
        return s;
    }

    FileSnapshot saveAndWait(Rests& r, const std::string& path, int bits, std::int32_t generation)
    {
        const std::int32_t before = statusOf(r.desk()).saveCount;
        const FileSnapshot s = r.serve([&] { r.desk().requestSave(path, bits, generation); });
        EXPECT_EQ(s.saveCount, before + 1);
        return s;
    }

    AudioTestFolder folder;
};

// Songs quieter, louder and mono, at both rates, mastered and saved through the
// requests, judged by libebur128 on the file as sox reads it.
TEST_F(FileEngineTest, SavedMastersMeetTheStreamingTarget)
{
    struct Case {
        int rate;
        float gain;
        bool mono;
        int bits;
    };
    const Case cases[] = {
        {48000, 1.0f, false, 24},
        {44100, 1.0f, true, 32},
        {44100, 0.2f, false, 32},
        {48000, 3.0f, false, 32},
    };
    // Under ThreadSanitizer the first two: both rates, stereo and mono. The louder and
    // quieter songs only change the levels the same steps work on.
    const std::size_t runs = sk::test::kUnderThreadSanitizer ? 2 : std::size(cases);
    for (const Case& c : std::span(cases, runs)) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, gain " << c.gain << (c.mono ? ", mono" : "") << ", "
                                        << c.bits << "-bit");
        const Stereo& made = songfix::madeSong(c.rate);
        if (made.frames() == 0)
            GTEST_SKIP() << "sox or espeak-ng is missing";
        Stereo source = scaled(made, c.gain);
        if (c.mono)
            source.right = source.left;
        const std::string in = writeSong("song-in.wav", source, c.mono);
        const std::string sourceBytes = bytesOf(in);

        FileEngine engine;
        Rests rests(engine);
        const FileSnapshot s = loadAndWait(rests, in);
        ASSERT_EQ(s.stage, 4) << s.error;
        ASSERT_EQ(s.mastered, 1);
        EXPECT_EQ(s.measures.channels, c.mono ? 1 : 2);
        EXPECT_EQ(s.channels, c.mono ? 1 : 2);
        EXPECT_EQ(s.fileName, "song-in.wav");

        const std::string out = folder.root() + "/song-out.wav";
        const FileSnapshot saved = saveAndWait(rests, out, c.bits, s.generation);
        ASSERT_EQ(saved.saveError, "");
        EXPECT_EQ(saved.savedPath, out);

        const Stereo master = soxRead(out, c.rate);
        ASSERT_EQ(master.frames(), source.frames());
        const Judged after = judge(master);
        const Judged before = judge(source);
        // The gain search meters the limiter's output as it leaves the look-ahead, 171
        // frames behind the song at 44.1 kHz (183 at 48 kHz); the saved master is moved
        // back into line, so the 400 ms loudness blocks fall 3.9 ms differently on the
        // music. That moves the loudness by a few thousandths of an LU, unless a section
        // sits on the relative gate: the mono song's quiet first section does, four of
        // its blocks pass the gate in the search's grid and not in the master's, and the
        // master comes out about 0.14 LU louder than the search expected (-13.87 LUFS).
        EXPECT_NEAR(after.integrated, -14.0, 0.15);
        // The limiter holds -1 dBTP by its own oversampled detector; libebur128's
        // interpolator reads a master at that ceiling up to a few hundredths higher.
        EXPECT_LT(after.truePeakDb, -0.95);
        std::printf("[ measured ] libebur128 %.3f LUFS, %.3f dBTP; change %.3f dB (judge %.3f)\n", after.integrated,
                    after.truePeakDb, s.measures.loudnessChangeDb, after.integrated - before.integrated);
        EXPECT_NEAR(s.measures.loudnessChangeDb, after.integrated - before.integrated, 0.1);
        EXPECT_NEAR(s.measures.after[4], after.integrated, 0.1);
        EXPECT_NEAR(s.measures.after[8], after.truePeakDb, 0.2);
        EXPECT_FALSE(s.measures.report.empty());
        EXPECT_EQ(bytesOf(in), sourceBytes);
        if (c.mono && c.bits == 32) {
            EXPECT_EQ(0, std::memcmp(master.left.data(), master.right.data(), master.frames() * sizeof(float)));
        }
        std::filesystem::remove(out);
    }
}

// A click in the quiet first section lands at its own frame in the master.
TEST_F(FileEngineTest, MasterKeepsTheSongsLengthAndTiming)
{
    const Stereo& made = songfix::madeSong(48000);
    if (made.frames() == 0)
        GTEST_SKIP() << "sox or espeak-ng is missing";
    Stereo song = made;
    const std::size_t k = 100000;
    song.left[k] = song.right[k] = 0.99f;
    FileEngine engine;
    AudioBuffer audio = bufferOf(song);
    std::string error;
    ASSERT_TRUE(engine.analyse(audio, error, {}));
    sk::master::FileResult result;
    ASSERT_TRUE(engine.render(sk::master::Prefs{}, result, {}));
    ASSERT_EQ(result.left.size(), song.frames());
    ASSERT_EQ(result.right.size(), song.frames());
    std::size_t loudest = 0;
    for (std::size_t i = k - 2000; i < k + 2000; ++i)
        if (std::abs(result.left[i]) > std::abs(result.left[loudest]))
            loudest = i;
    EXPECT_EQ(loudest, k);
}

// What analyse refuses and accepts, by rate, length and content.
TEST(FileEngineAnalyse, RefusalsAndLimits)
{
    struct Case {
        const char* what;
        double rate;
        std::size_t frames;
        int channels;
        float amplitude;
        const char* error; // empty: accepted
        double hz = 0.0;   // a sine of this frequency in place of the noise
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"no channels", 48000.0, 96000, 0, 0.17f, "The file holds no audio."},
        {"three samples", 48000.0, 3, 2, 0.17f, "The file holds no audio."},
        {"7999 Hz", 7999.0, 16000, 2, 0.17f, "Unusual sample rate."},
        {"384001 Hz", 384001.0, 768002, 2, 0.17f, "Unusual sample rate."},
        {"NaN rate", nan, 96000, 2, 0.17f, "Unusual sample rate."},
        {"8000 Hz", 8000.0, 16000, 2, 0.17f, ""},
        {"384000 Hz", 384000.0, 768000, 2, 0.17f, ""},
        {"twice the rate", 44100.0, 88200, 2, 0.17f, ""},
        {"one frame fewer", 44100.0, 88199, 2, 0.17f, "The file is shorter than two seconds."},
        {"mono, twice the rate", 44100.0, 88200, 1, 0.17f, ""},
        {"silent", 48000.0, 5 * 48000, 2, 0.0f, "Too little audio to measure (the file is silent or far too short)."},
        {"near-silent", 48000.0, 5 * 48000, 2, 1e-5f,
         "Too little audio to measure (the file is silent or far too short)."},
        // Loud enough for the meter's hops, too quiet for any block to pass the gates:
        // there is no integrated loudness to master from.
        {"30 Hz at -64 dBFS", 48000.0, 5 * 48000, 2, 0.00063f,
         "Too little audio to measure (the file is silent or far too short).", 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stereo s = noise(std::isnan(c.rate) ? 48000.0 : c.rate, c.frames, c.amplitude);
        if (c.hz > 0.0) {
            for (std::size_t i = 0; i < s.frames(); ++i)
                s.left[i] = s.right[i] = c.amplitude * static_cast<float>(std::sin(2.0 * M_PI * c.hz * static_cast<double>(i) / s.rate));
        }
        AudioBuffer audio = bufferOf(s, c.channels == 1);
        audio.sampleRate = c.rate;
        audio.channels = c.channels;
        FileEngine engine;
        std::string error;
        const bool ok = engine.analyse(audio, error, {});
        EXPECT_EQ(ok, c.error[0] == '\0');
        EXPECT_EQ(error, c.error);
        if (ok) {
            sk::master::FileResult result;
            ASSERT_TRUE(engine.render(sk::master::Prefs{}, result, {}));
            EXPECT_EQ(result.left.size(), c.frames);
            EXPECT_EQ(result.measures.channels, c.channels);
        }
    }
}

TEST(FileEnginePreview, GainsPlayBothAtOneLoudnessUnderMinusPointThree)
{
    struct Case {
        float change, peak, master, song;
    };
    const Case cases[] = {
        {5.0f, -1.0f, -4.3f, 0.7f},   // raised song would peak at +4 dBTP
        {-3.0f, -1.0f, 0.0f, -3.0f},  // a master quieter than the song needs no room
        {1.0f, -1.3f, 0.0f, 1.0f},    // raised song peaks at -0.3 exactly
    };
    for (const Case& c : cases) {
        const FileEngine::PreviewGains g = FileEngine::previewGains(c.change, c.peak);
        EXPECT_NEAR(g.masterDb, c.master, 1e-5f);
        EXPECT_NEAR(g.songDb, c.song, 1e-5f);
    }
}

TEST_F(FileEngineTest, MessagesOfLoadsAndSaves)
{
    const Stereo& made = songfix::madeSong(48000);
    if (made.frames() == 0)
        GTEST_SKIP() << "sox or espeak-ng is missing";
    const std::string garbage = writeGarbage("words.wav");
    const std::string song = writeSong("song.wav", made);
    const std::string out = folder.root() + "/out.wav";
    FileEngine engine;
    Rests rests(engine);

    // Unreadable, no result yet: an error; a save then has nothing to save.
    FileSnapshot s = loadAndWait(rests, garbage);
    EXPECT_EQ(s.stage, 5);
    EXPECT_FALSE(s.error.empty());
    EXPECT_EQ(s.mastered, 0);
    s = saveAndWait(rests, out, 24, s.generation);
    EXPECT_EQ(s.saveError, "Nothing to save yet.");
    EXPECT_FALSE(std::filesystem::exists(out));

    // A result, then an unreadable file: the note, and the result stays.
    s = loadAndWait(rests, song);
    ASSERT_EQ(s.stage, 4) << s.error;
    const std::int32_t mastered = s.generation;
    const std::int32_t notes = s.noteCount;
    s = rests.serve([&] { engine.requestLoad(garbage); });
    EXPECT_EQ(s.noteCount, notes + 1);
    EXPECT_EQ(s.busy, 0);
    EXPECT_EQ(s.stage, 4);
    EXPECT_FALSE(s.note.empty());
    EXPECT_EQ(s.noteFile, "words.wav");
    EXPECT_EQ(s.generation, mastered);
    EXPECT_EQ(s.mastered, 1);

    // A stale generation writes nothing.
    s = saveAndWait(rests, out, 24, mastered - 1);
    EXPECT_EQ(s.saveError, "The result changed in the meantime - save again.");
    EXPECT_FALSE(std::filesystem::exists(out));

    // Never over the song's own file.
    const std::string songBytes = bytesOf(song);
    s = saveAndWait(rests, song, 24, mastered);
    EXPECT_EQ(s.saveError, "The mastered song cannot be saved over the original song.");
    EXPECT_EQ(bytesOf(song), songBytes);

    // Unload with a save only unloads.
    const std::int32_t saves = s.saveCount;
    s = rests.serve([&] {
        {
            std::lock_guard<std::mutex> lock(engine.mutex);
            engine.unloadRequest = 1;
            engine.saveRequest = 1;
            engine.savePath = out;
            engine.saveGeneration = mastered;
        }
        engine.wake.notify_all();
    });
    EXPECT_EQ(s.generation, mastered + 1);
    EXPECT_EQ(s.stage, 0);
    EXPECT_EQ(s.mastered, 0);
    EXPECT_EQ(s.saveCount, saves);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(engine.preview.load(), nullptr);
}

// Hands the made song over as if decoded, then lets every allocation the size of a
// plane fail: the render's first copy of the song.
bool madeSongThenNoMemory(const std::string&, AudioBuffer& out, sk::AudioFileInfo& info, std::string&, double,
                          const std::atomic<uint8_t>*)
{
    const Stereo& made = songfix::madeSong(48000);
    out = bufferOf(made);
    info.channels = 2;
    info.sampleRate = made.rate;
    info.frames = made.frames();
    info.codec = "WAV";
    testalloc::failFrom.store(made.frames() * sizeof(float));
    return true;
}

TEST_F(FileEngineTest, RunningOutOfMemoryInTheRenderIsAnError)
{
    if (songfix::madeSong(48000).frames() == 0)
        GTEST_SKIP() << "sox or espeak-ng is missing";
    FileEngine engine;
    Rests rests(engine);
    engine.fileLoader = madeSongThenNoMemory;
    const FileSnapshot s = loadAndWait(rests, "song.wav");
    testalloc::failFrom.store(0);
    EXPECT_EQ(s.stage, 5);
    EXPECT_EQ(s.error, "Not enough memory to process this file.");
    EXPECT_EQ(s.mastered, 0);
}

// The made song three times over, handed over as if decoded.
bool longSong(const std::string&, AudioBuffer& out, sk::AudioFileInfo& info, std::string&, double,
              const std::atomic<uint8_t>*)
{
    const Stereo& made = songfix::madeSong(48000);
    out.sampleRate = made.rate;
    out.channels = 2;
    for (int i = 0; i < 3; ++i) {
        out.planes[0].insert(out.planes[0].end(), made.left.begin(), made.left.end());
        out.planes[1].insert(out.planes[1].end(), made.right.begin(), made.right.end());
    }
    info.channels = 2;
    info.sampleRate = made.rate;
    info.frames = out.planes[0].size();
    info.codec = "WAV";
    return true;
}

// Destroyed in the middle of each part of the pass, the engine ends it at its next look
// at the cancel: no part reports another piece of its work after the destruction began.
TEST(FileEngineThreads, DestroyingTheEngineMidPassEndsThePassAtOnce)
{
    if (songfix::madeSong(48000).frames() == 0)
        GTEST_SKIP() << "sox or espeak-ng is missing";
    struct Case {
        const char* what;
        float above; // progress past which the engine is destroyed
        float below; // the part ends here
    };
    const Case cases[] = {
        {"analysis", 0.09f, 0.25f},
        {"calibration", 0.2501f, 0.70f},
        {"chain pass", 0.70f, 0.925f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto engine = std::make_unique<FileEngine>();
        sk::test::HoldAtProgress hold(c.above, engine->cancel);
        engine->fileLoader = longSong;
        engine->progressSet = [&hold](float value) { hold.tell(value); };
        engine->requestLoad("long.wav");
        ASSERT_TRUE(hold.held());
        engine.reset();
        EXPECT_LT(hold.at(), c.below) << "held past the part";
        EXPECT_EQ(hold.after(), 0) << "values reported after the destruction began";
        std::printf("[ measured ] destroyed at progress %.3f; %d values reported after\n", hold.at(), hold.after());
    }
}

// Holds the pool at a known piece of a known step: armed once the bar passes `above`,
// it holds the thread that takes the `skip`th piece after that (under the pool's lock,
// so no other piece is taken meanwhile) until the engine's cancel byte rises, then
// counts the pieces taken and the bar's values reported after the raise: the work
// done past it.
class HoldAtPiece : public sk::test::HoldGate {
public:
    HoldAtPiece(float above, int skip, const std::atomic<std::uint8_t>& flag) : HoldGate(flag), above_(above), skip_(skip) {}

    void told(float value)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (raised_) {
            // The bar put back at 0 when the song is dropped is no work of the pass.
            if (value != 0.0f)
                ++valuesAfter_;
        } else if (value > above_ && !armed_) {
            armed_ = true;
            at_ = value;
        }
    }
    void taken()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (raised_) {
                ++piecesAfter_;
                return;
            }
            if (!armed_ || held_ || skip_-- > 0)
                return;
            held_ = true;
        }
        waitForFlag();
    }
    int valuesAfter() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return valuesAfter_;
    }
    int piecesAfter() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return piecesAfter_;
    }

private:
    const float above_;
    int skip_;
    bool armed_ = false;
    int valuesAfter_ = 0, piecesAfter_ = 0;
};

// At 4 threads, a cancel or an unload raised in the middle of each step of the pass
// (the song analysis; the calibration's render and its gain search; the chain pass; the
// after measure) ends it at once: at most the pieces of the round in progress and the
// looks at the flag that stop it come after the raise. A cancelled re-mastering
// leaves the previous result as it was; an unload drops it; the song's file is never
// touched. The time from the raise to the worker's rest is printed.
TEST_F(FileEngineTest, CancelAndUnloadEndEveryStepAtOnceOnFourThreads)
{
    const Stereo song = songfix::synthSong(48000.0, 10.0);
    const std::string in = writeSong("song.wav", song);
    const std::string sourceBytes = bytesOf(in);
    FileEngine engine;
    engine.pool = std::make_unique<sk::WorkPool>(4);
    ASSERT_EQ(engine.pool->threads(), 4);
    std::atomic<HoldAtPiece*> hold{nullptr};
    engine.pool->pieceTaken = [&](std::size_t, std::size_t) {
        if (auto* h = hold.load())
            h->taken();
    };
    engine.progressSet = [&](float value) {
        if (auto* h = hold.load())
            h->told(value);
    };
    Rests rests(engine);
    const auto master = [&] {
        const FileSnapshot s = loadAndWait(rests, in);
        EXPECT_EQ(s.stage, 4) << s.error;
        return s;
    };
    struct Case {
        const char* step;
        float above; // the bar's value that arms the hold
        int skip;    // pieces let through after that
        bool load;   // a new load (the analysis) rather than a re-mastering
        bool unload; // the raise is an unload request, not a bare cancel
    };
    // A re-mastering's bar: the calibration to 0.6 (its render reports 0.06 before it
    // and 0.3 after it), the chain pass to 0.9, then the after measure. Between the
    // last two the master is moved back into line with the song in 8 pieces (two planes
    // of four), which the after measure's hold lets through before its own. A load's
    // analysis runs from 0.08 to 0.25.
    const Case cases[] = {
        {"calibration render", 0.05f, 30, false, false}, {"gain search", 0.29f, 60, false, true},
        {"chain pass", 0.6f, 40, false, false},          {"after measure", 0.9f, 28, false, true},
        {"analysis", 0.08f, 40, true, false},            {"analysis", 0.08f, 40, true, true},
        {"calibration render", 0.05f, 30, false, true},  {"gain search", 0.29f, 60, false, false},
        {"chain pass", 0.6f, 40, false, true},           {"after measure", 0.9f, 28, false, false},
    };
    // Under ThreadSanitizer the first six: every step once, and each kind of raise in both
    // a load and a re-mastering. The last four take the same paths again, and each of
    // their unloads costs one more whole re-mastering, the slowest part of this test.
    const std::size_t runs = sk::test::kUnderThreadSanitizer ? 6 : std::size(cases);
    FileSnapshot previous = master();
    for (const Case& c : std::span(cases, runs)) {
        SCOPED_TRACE(testing::Message() << c.step << (c.unload ? ", unload" : ", cancel"));
        if (statusOf(engine).mastered == 0)
            previous = master();
        const sk::prep::PreviewBuffer* shown = engine.preview.load();
        ASSERT_NE(shown, nullptr);
        HoldAtPiece at(c.above, c.skip, engine.cancel);
        hold.store(&at);
        const std::size_t rested = rests.count();
        if (c.load) {
            engine.requestLoad(in);
        } else {
            {
                std::lock_guard<std::mutex> lock(engine.mutex);
                engine.processRequest = 1;
            }
            engine.wake.notify_all();
        }
        ASSERT_TRUE(at.held());
        const auto start = std::chrono::steady_clock::now();
        if (c.unload)
            engine.requestUnload();
        else
            engine.cancel.store(1);
        const std::optional<FileSnapshot> s = rests.after(rested);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        hold.store(nullptr);
        ASSERT_TRUE(s.has_value());
        // The look at the flag that stops a walk, and the one that stops the step around it.
        EXPECT_LE(at.valuesAfter(), 2) << "values of the bar reported after the raise";
        EXPECT_LE(at.piecesAfter(), 20) << "pieces taken after the raise";
        std::printf("[ measured ] %s, %s (armed at %.3f): rest %.1f ms after the raise; %d pieces and %d values "
                    "after it\n",
                    c.step, c.unload ? "unload" : "cancel", at.at(), ms, at.piecesAfter(), at.valuesAfter());
        EXPECT_EQ(s->busy, 0);
        if (c.unload || c.load) {
            // The load had dropped the result once the file was read; the unload drops it.
            EXPECT_EQ(s->stage, 0);
            EXPECT_EQ(s->mastered, 0);
            EXPECT_EQ(engine.preview.load(), nullptr);
        } else {
            EXPECT_EQ(s->stage, 4);
            EXPECT_EQ(s->mastered, 1);
            EXPECT_EQ(s->generation, previous.generation);
            EXPECT_EQ(engine.preview.load(), shown);
            EXPECT_EQ(0, std::memcmp(s->measures.settings.data(), previous.measures.settings.data(),
                                     sizeof previous.measures.settings));
            EXPECT_EQ(s->measures.report, previous.measures.report);
        }
        EXPECT_EQ(bytesOf(in), sourceBytes);
    }
    engine.pool->pieceTaken = nullptr;
}

TEST_F(FileEngineTest, ALoadDuringTheRenderMastersTheNewFileSilently)
{
    const Stereo& made = songfix::madeSong(48000);
    if (made.frames() == 0)
        GTEST_SKIP() << "sox or espeak-ng is missing";
    const std::string a = writeSong("a.wav", made);
    const std::string b = writeSong("b.wav", scaled(made, 0.5f));
    FileEngine engine;
    Rests rests(engine);
    // While a again is mastered, b is asked for at the render's first value past 0.3;
    // every value of the bar from then on is kept. Only the worker touches these until
    // it rests.
    std::atomic<bool> armed{false};
    bool bAsked = false;
    std::vector<float> seen;
    engine.progressSet = [&](float value) {
        if (bAsked) {
            seen.push_back(value);
        } else if (armed.load() && value > 0.3f) {
            bAsked = true;
            engine.requestLoad(b);
        }
    };
    const FileSnapshot first = loadAndWait(rests, a);
    ASSERT_EQ(first.stage, 4) << first.error;
    const std::int32_t notes = first.noteCount;

    armed.store(true);
    const FileSnapshot s = rests.serve([&] { engine.requestLoad(a); });
    ASSERT_TRUE(bAsked) << "the render of a never passed 0.3";
    EXPECT_EQ(s.fileName, "b.wav");
    EXPECT_EQ(s.stage, 4);
    EXPECT_EQ(s.busy, 0);
    EXPECT_EQ(s.mastered, 1);
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.noteCount, notes);
    ASSERT_NE(engine.preview.load(), nullptr);
    EXPECT_EQ(engine.preview.load()->frames, static_cast<std::int64_t>(made.frames()));
    EXPECT_NEAR(s.measures.before[4], judge(scaled(made, 0.5f)).integrated, 0.1);

    // The bar of the load of b starts at its reading and never goes back until it is full.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0.02f);
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i], seen[i - 1]) << "at " << i;
    EXPECT_EQ(seen.back(), 1.0f);
    EXPECT_EQ(engine.progress.load(), 1.0f);
}

// A timing report, run by hand: the made song fifteen times over (3 minutes at
// 48 kHz) mastered through the requests. With ORVA_MASTER_REPORT_DIR set, the source
// and the master stay there for other tools to compare.
TEST_F(FileEngineTest, DISABLED_ThreeMinuteSongReport)
{
    const Stereo& made = songfix::madeSong(48000);
    if (made.frames() == 0)
        GTEST_SKIP() << "sox or espeak-ng is missing";
    Stereo song;
    song.rate = made.rate;
    for (int i = 0; i < 15; ++i) {
        song.left.insert(song.left.end(), made.left.begin(), made.left.end());
        song.right.insert(song.right.end(), made.right.begin(), made.right.end());
    }
    const char* keep = std::getenv("ORVA_MASTER_REPORT_DIR");
    const std::string dir = keep != nullptr ? std::string(keep) : folder.root();
    const std::string in = dir + "/song-3min.wav";
    const std::string out = dir + "/song-3min-master.wav";
    std::string error;
    ASSERT_TRUE(sk::writeWavFile(in, bufferOf(song), 32, error)) << error;
    FileEngine engine;
    Rests rests(engine);
    const auto start = std::chrono::steady_clock::now();
    const FileSnapshot s = loadAndWait(rests, in);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(s.stage, 4) << s.error;
    saveAndWait(rests, out, 32, s.generation);
    const Judged j = judge(soxRead(out, song.rate));
    std::printf("[ measured ] %.1f s of song mastered in %.2f s (%.1f x real time); libebur128 %.3f LUFS, %.3f dBTP\n",
                static_cast<double>(song.frames()) / song.rate, seconds,
                static_cast<double>(song.frames()) / song.rate / seconds, j.integrated, j.truePeakDb);
}

} // namespace

} // namespace ORVA_TEST_FILE
