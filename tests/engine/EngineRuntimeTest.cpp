// The engine's runtime: the service thread and its captures, the file listen, the
// snapshots, preparation for a rate, activation and the audio callback. Engines are
// created through the framework's exporter as the standalone host creates them.
#include "support/EngineHost.h"
#include "tests/support/StatusLines.h"

#include "AudioTestFolder.h"
#include "engine/io/AudioBuffer.h"
#include "engine/store/SettingsFile.h"
#include "engine/io/WavWriter.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::CaptureJob;
using sk::test::EngineHost;
using Clock = std::chrono::steady_clock;

// Waits for a state that stays once reached; the limit only ends a test whose state never
// comes, and is far beyond any machine's load.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(5))
{
    // Polls every 2 ms until done holds. It returns false only after the limit has passed, so a
    // caller's ASSERT fails instead of hanging the run.
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A take file: seconds of a sung-like tone, then optional silence.
std::string writeTake(const AudioTestFolder& folder, const char* name, double seconds, double rate, int channels,
                      double silenceSeconds = 0.0)
{
    sk::AudioBuffer audio;
    audio.sampleRate = rate;
    audio.channels = channels;
    // Only the first seconds × rate samples of each plane carry the tone. The remaining
    // silenceSeconds × rate stay at the 0.0f that assign filled. For 3 s of voice and 2 s of
    // silence at 48000 Hz, that is 144000 tone samples in a 240000-sample plane.
    const auto voiced = static_cast<std::size_t>(seconds * rate);
    const auto total = voiced + static_cast<std::size_t>(silenceSeconds * rate);
    for (int c = 0; c < channels; ++c) {
        audio.planes[static_cast<std::size_t>(c)].assign(total, 0.0f);
        // Every channel gets the same 220 Hz sine at amplitude 0.25, so a stereo take has
        // identical planes.
        for (std::size_t i = 0; i < voiced; ++i)
            audio.planes[static_cast<std::size_t>(c)][i] =
                0.25f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * i / rate));
    }
    const std::string path = folder.root() + "/" + name;
    std::string error;
    // The take is written as a 16-bit WAV. A failed write is reported with the writer's error, but
    // the path is still returned.
    EXPECT_TRUE(sk::writeWavFile(path, audio, 16, error)) << error;
    return path;
}

void markLearnedSet(DISTRHO::SkerraPlugin& e)
{
    // learnedSets is guarded by settingsMutex. Marking set 3 valid gives the tests a learned set,
    // which changes the activity a listen or rate change falls back to: 4 instead of 0.
    std::lock_guard<std::mutex> lock(e.settingsMutex);
    e.learnedSets[3][sk::ChainSettings::kValid] = 1.0f;
}

std::string statusOf(const DISTRHO::SkerraPlugin& e)
{
    // The status is read through the same snapshot the window uses, so assertions check what the
    // window would show.
    sk::EngineSnapshot snapshot;
    e.getEngineSnapshot(snapshot);
    return snapshot.status;
}

// ---------------------------------------------------------------------------------
// File listen

TEST(EngineFileListen, FilesFillTheTakeCaptureForTheServiceThread)
{
    AudioTestFolder folder;
    ASSERT_TRUE(folder.ok());
    // Each case gives the finish reason, the rate the take is captured at and a range for the
    // sample count. 12 s at 48000 Hz is 576000 samples. The 30 s target is 1440000. The 8 s of the
    // 96 kHz file count 384000 at the 48000 Hz capture rate, not at the file's rate.
    struct Case {
        const char* name;
        double seconds;
        double rate;
        int channels;
        std::int32_t reason;
        double captureRate;
        std::size_t minSamples, maxSamples;
    } cases[] = {
        // Ends before the target with more than 5 s of voice: finished early, the whole file.
        {"twelve.wav", 12.0, 48000.0, 1, CaptureJob::FinishedEarly, 48000.0, 576000 + 256, 576000 + 256},
        // Reaches 30 voiced seconds before the file ends.
        {"forty.wav", 40.0, 48000.0, 1, CaptureJob::TargetReached, 48000.0, 1440000 - 1024, 1440000 + 1024},
        // A 96 kHz stereo file is captured at 48 kHz.
        {"hires.wav", 8.0, 96000.0, 2, CaptureJob::FinishedEarly, 48000.0, 384000 + 128, 384000 + 128},
    };
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    // The analysed take is what this test reads: no chain is built from it.
    e.setBuilder = [](auto&&...) { return false; };
    for (const Case& c : cases) {
        const std::string path = writeTake(folder, c.name, c.seconds, c.rate, c.channels);
        // loadFileForListening returns with listenRunning already 1, before the file has been
        // handled, so the checks that follow must wait.
        e.loadFileForListening(path);
        EXPECT_EQ(e.listenRunning.load(), 1);
        // The wait needs three things: the listen has ended, the capture is back to Idle after the
        // service thread took it, and a take is stored. lastTakeSamples is read under
        // lastTakeMutex because the service thread writes it.
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> lock(e.lastTakeMutex);
            return e.listenRunning.load() == 0 && e.takeCapture.state.load() == CaptureJob::Idle &&
                   !e.lastTakeSamples.empty();
        })) << c.name;
        EXPECT_EQ(e.takeCapture.finishReason, c.reason) << c.name;
        std::lock_guard<std::mutex> lock(e.lastTakeMutex);
        EXPECT_EQ(e.lastTakeRate, c.captureRate) << c.name;
        EXPECT_GE(e.lastTakeSamples.size(), c.minSamples) << c.name;
        EXPECT_LE(e.lastTakeSamples.size(), c.maxSamples) << c.name;
        // Cleared so that the next case's wait cannot be satisfied by this case's take.
        e.lastTakeSamples.clear();
    }
}

TEST(EngineFileListen, TooLittleVoiceEndsWithAMessage)
{
    AudioTestFolder folder;
    // 3 s of tone and then 2 s of silence: a 5 s file whose vocal is shorter than the 5 s the
    // message asks for.
    const std::string path = writeTake(folder, "short.wav", 3.0, 48000.0, 1, 2.0);
    for (bool learned : {false, true}) {
        sk::test::StatusLines lines;
        // A fresh host for each pass, so the unlearned pass and the learned pass do not share
        // state.
        EngineHost host;
        DISTRHO::SkerraPlugin& e = host.engine();
        lines.listen(e);
        if (learned)
            markLearnedSet(e);
        // from marks the lines already present, so the search looks only at lines produced by this
        // listen.
        const std::size_t from = lines.count();
        e.loadFileForListening(path);
        // The listen's last step is this line.
        const std::string message = "Not enough singing or rapping in the file: it needs at least 5 seconds of vocal.";
        ASSERT_TRUE(lines.first(from, [&](const sk::test::StatusLines::Line& l) { return l.text == message; }));
        EXPECT_EQ(e.listenRunning.load(), 0);
        EXPECT_EQ(e.takeCapture.state.load(), CaptureJob::Idle);
        // After the refusal, activity falls back to 4 when a learned set exists and to 0
        // otherwise.
        EXPECT_EQ(e.activity.load(), learned ? 4 : 0);
    }
}

TEST(EngineFileListen, UnreadableFilesGiveTheReadersMessage)
{
    AudioTestFolder folder;
    // A .wav name over plain text, so the reader has to reject the content itself, not the
    // extension.
    const std::string garbage = folder.root() + "/notes.wav";
    {
        std::FILE* f = std::fopen(garbage.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("this is not audio at all, only words", f);
        std::fclose(f);
    }
    sk::test::StatusLines lines;
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    lines.listen(e);
    // The second path is never created, which covers a missing file as well as unreadable content.
    for (const std::string& path : {garbage, folder.root() + "/missing.wav"}) {
        const std::size_t from = lines.count();
        e.loadFileForListening(path);
        // The listen's last step is its line: the reader's message.
        const auto last = lines.firstFromAJob(from);
        ASSERT_TRUE(last);
        EXPECT_FALSE(last->text.empty());
        // The reader's own message must end the listen, so the last line can be neither empty nor
        // the progress line.
        EXPECT_NE(last->text, "Reading the file...") << path;
        EXPECT_EQ(e.listenRunning.load(), 0);
        EXPECT_EQ(e.activity.load(), 0);
        EXPECT_EQ(e.takeCapture.state.load(), CaptureJob::Idle);
    }
}

TEST(EngineFileListen, ARunningListenOrCaptureRefusesANewOne)
{
    AudioTestFolder folder;
    const std::string path = writeTake(folder, "take.wav", 12.0, 48000.0, 1);
    // A dummy instance has no service thread, so a completed capture stays queued.
    sk::test::StatusLines lines;
    EngineHost host(48000.0, 512, true);
    DISTRHO::SkerraPlugin& e = host.engine();
    lines.listen(e);

    // The first listen runs on its own thread; the call after it comes while that one is still
    // reading.
    e.loadFileForListening(path);
    const std::size_t from = lines.count();
    e.loadFileForListening(path); // the first is still reading: refused, not waited for
    // The line this call set (the first listen sets its own on its thread meanwhile).
    const std::thread::id self = std::this_thread::get_id();
    // The refusal is matched by thread id, because the first listen may add lines from its own
    // thread at the same time.
    const auto refusal = lines.first(from, [self](const sk::test::StatusLines::Line& l) { return l.thread == self; });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->text, "Finish or cancel the listen that is running first.");
    // Without a service thread, the finished capture stays Queued with FinishedEarly, since 12 s
    // is short of the 30 s target. Only the listen flag drops to 0.
    ASSERT_TRUE(waitFor([&] { return e.listenRunning.load() == 0; }));
    EXPECT_EQ(e.takeCapture.state.load(), CaptureJob::Queued);
    EXPECT_EQ(e.takeCapture.finishReason, CaptureJob::FinishedEarly);

    // The status is cleared so the next check sees only the refusal caused by the still-Queued
    // capture.
    e.setStatus("");
    e.loadFileForListening(path); // queued, not yet claimed
    EXPECT_EQ(statusOf(e), "Finish or cancel the listen that is running first.");
    EXPECT_EQ(e.listenRunning.load(), 0);

    // The states are forced by hand to show that a running reference capture also blocks a listen,
    // with its own message. They are reset afterwards so destruction finds nothing running.
    e.takeCapture.state.store(CaptureJob::Idle);
    e.referenceCapture.state.store(CaptureJob::Capturing);
    e.loadFileForListening(path);
    EXPECT_EQ(statusOf(e), "Finish or cancel the reference capture first.");
    EXPECT_EQ(e.listenRunning.load(), 0);
    e.referenceCapture.state.store(CaptureJob::Idle);
}

// The destruction must not wait for the listen to get through its file. Destroyed as the
// read begins, and with the listen held where it starts to feed the capture until the
// destruction raised its stop: the worker hears nothing of the file after that.
TEST(EngineFileListen, DestructionDuringAListenIsPrompt)
{
    AudioTestFolder folder;
    // 60 s of stereo, long enough that the read and feed are still going when the host is
    // destroyed.
    const std::string path = writeTake(folder, "long.wav", 60.0, 48000.0, 2);
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "feeding" : "reading");
        // Held in a unique_ptr so the test can destroy the host in the middle of the listen with
        // reset.
        auto host = std::make_unique<EngineHost>();
        DISTRHO::SkerraPlugin& e = host->engine();
        std::mutex m;
        std::condition_variable cv;
        bool listening = false, raised = false;
        std::int64_t heardAtRaise = -1, heardAfter = -1;
        // statusSet runs on the listen's thread for each status line. In the held pass, "Listening
        // to the file..." wakes the test, then spins until destruction raises stopping and records
        // writePos at that moment. Any later status call records writePos into heardAfter.
        e.statusSet = [&](const std::string& now) {
            std::unique_lock<std::mutex> lock(m);
            if (raised) {
                heardAfter = e.takeCapture.writePos.load();
                return;
            }
            if (!held || now != "Listening to the file...")
                return;
            listening = true;
            cv.notify_all();
            lock.unlock();
            // Spins with m released, so the test thread waiting on cv can go on to destroy the
            // host and raise stopping.
            while (e.stopping.load() == 0)
                std::this_thread::yield();
            lock.lock();
            raised = true;
            heardAtRaise = e.takeCapture.writePos.load();
        };
        e.loadFileForListening(path);
        if (held) {
            std::unique_lock<std::mutex> lock(m);
            // In the held pass, the test destroys the host only once the listen has reached the
            // feed step, so the stop lands exactly there.
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(2), [&] { return listening; }));
        }
        // The test finishes only if this destruction returns while the 60 s file is still being
        // handled.
        host.reset();
        if (held) {
            EXPECT_TRUE(raised);
            // A heardAtRaise of 0 shows that nothing was fed before the stop; a heardAfter no
            // greater shows that nothing was fed after it.
            EXPECT_EQ(heardAtRaise, 0);
            EXPECT_LE(heardAfter, heardAtRaise) << "the file was heard after the destruction began";
        }
    }
}

// ---------------------------------------------------------------------------------
// Service thread

// Queues a key capture of a few samples for the service thread.
void queueKeyCapture(DISTRHO::SkerraPlugin& e)
{
    e.keyCapture.start(48000.0, 0.05f);
    for (int i = 0; i < 100; ++i)
        e.keyCapture.samples[static_cast<std::size_t>(i)] = 0.1f;
    // writePos is stored before the state becomes Queued, so a service thread claiming the job
    // sees all 100 samples.
    e.keyCapture.writePos.store(100);
    e.keyCapture.state.store(CaptureJob::Queued);
}

TEST(EngineService, ClaimsQueuedJobsInOrderOnePerPass)
{
    // With no service thread, the test runs the passes itself. servicePass returns true when it
    // handled a job.
    EngineHost host(48000.0, 512, true);
    DISTRHO::SkerraPlugin& e = host.engine();
    // Three jobs are queued at once. The passes below take the take first, then the reference,
    // then the key, one per pass.
    e.takeCapture.start(48000.0, 1.0f);
    e.takeCapture.writePos.store(480);
    e.takeCapture.state.store(CaptureJob::Queued);
    e.referenceCapture.state.store(CaptureJob::Queued);
    queueKeyCapture(e);

    EXPECT_TRUE(e.servicePass());
    EXPECT_EQ(e.takeCapture.state.load(), CaptureJob::Idle);
    EXPECT_EQ(e.referenceCapture.state.load(), CaptureJob::Queued);
    EXPECT_EQ(e.keyCapture.state.load(), CaptureJob::Queued);
    // 480 samples at 48000 Hz are the 10 ms the message below refers to.
    EXPECT_EQ(statusOf(e), "Not enough singing or rapping was detected. Play a section where the vocal is clearly "
                           "present, then try again.")
        << "10 ms of silence is no take";
    EXPECT_TRUE(e.servicePass());
    EXPECT_EQ(e.referenceCapture.state.load(), CaptureJob::Idle);
    EXPECT_EQ(statusOf(e), "No clear vocal in the reference. Use an isolated, professionally mixed vocal (acapella).");
    // The key counter is still 0 after two passes, so the key job was not taken together with
    // another job.
    EXPECT_EQ(e.keyResultCounter.load(), 0);
    EXPECT_TRUE(e.servicePass());
    EXPECT_EQ(e.keyCapture.state.load(), CaptureJob::Idle);
    EXPECT_EQ(e.keyResultCounter.load(), 1);
    // State 3 with tonic 0, mode 1 and 0 seconds is the result the detector gives for 100 samples
    // with no voiced frame.
    EXPECT_EQ(e.keyResultState.load(), 3);
    {
        std::lock_guard<std::mutex> lock(e.keyMutex);
        EXPECT_EQ(e.keyResultValid, 1);
        EXPECT_EQ(e.keyResult.tonic, 0);
        EXPECT_EQ(e.keyResult.mode, 1);
        EXPECT_EQ(e.keyResult.seconds, 0.0f) << "100 samples hold no voiced frame";
    }
    EXPECT_FALSE(e.servicePass()) << "nothing queued: an idle pass";

    // A key request whose capture went idle is dropped by the idle pass.
    e.keyResultState.store(1);
    EXPECT_FALSE(e.servicePass());
    EXPECT_EQ(e.keyResultState.load(), 0);
    e.keyResultState.store(1);
    e.keyCapture.state.store(CaptureJob::Capturing);
    EXPECT_FALSE(e.servicePass());
    EXPECT_EQ(e.keyResultState.load(), 1) << "still capturing: the request stands";
    // Reset so the host's destruction finds no capture running.
    e.keyCapture.state.store(CaptureJob::Idle);
}

// Stress: the service thread claims each queued capture exactly once while the host
// changes the rate, activates and runs the engine, and the window reads snapshots. Run
// under ThreadSanitizer too.
TEST(EngineServiceStress, EachQueuedCaptureIsClaimedOnceWhileTheRateChanges)
{
    // The default host runs its own service thread, which claims jobs without the test's help.
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    DISTRHO::PluginExporter& p = *host.exporter;
    std::atomic<bool> done{false};

    // The window thread reads both snapshots in a loop for the whole test, racing the service
    // thread and the rate changes.
    std::thread window([&] {
        sk::EngineSnapshot snapshot;
        sk::MeterSnapshot meters;
        while (!done.load()) {
            e.getEngineSnapshot(snapshot);
            e.takeMeterSnapshot(meters);
            std::this_thread::yield();
        }
    });
    const double rates[] = {44100.0, 48000.0, 96000.0};
    constexpr int kJobs = 60;
    for (int i = 0; i < kJobs; ++i) {
        queueKeyCapture(e);
        // On every fourth job (i = 0, 4, …, 56), the rate cycles through 44100, 48000 and 96000
        // via (i / 4) % 3. The engine is then activated, run for eight 256-frame blocks and
        // deactivated.
        if (i % 4 == 0) {
            // As a host does: the rate changes only while the audio is stopped.
            p.setSampleRate(rates[(i / 4) % 3], true);
            p.activate();
            std::vector<float> left(256), right(256);
            float* outs[2] = {left.data(), right.data()};
            for (int b = 0; b < 8; ++b)
                p.run(nullptr, outs, 256);
            p.deactivate();
        }
        // Each job must be claimed and counted before the next one is queued, so the counter
        // equals exactly i + 1; a second claim would push it past.
        ASSERT_TRUE(waitFor([&] { return e.keyCapture.state.load() == CaptureJob::Idle; })) << i;
        ASSERT_TRUE(waitFor([&] { return e.keyResultCounter.load() == i + 1; })) << i;
    }
    // A short pause so that a late second claim would still show in the final count.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(e.keyResultCounter.load(), kJobs) << "no capture was claimed twice";
    done.store(true);
    window.join();

    // The last change was to 96000 Hz (i = 56): every engine is prepared for it.
    const double rate = 96000.0;
    // Every part that holds a rate is checked, down to the link's registry entry.
    EXPECT_EQ(e.preparedRate, rate);
    EXPECT_EQ(e.chain.sampleRate, rate);
    EXPECT_EQ(e.rack.sampleRate, rate);
    EXPECT_EQ(e.masterChain.sampleRate(), rate);
    EXPECT_EQ(e.songAnalyzer.sampleRate(), rate);
    EXPECT_EQ(e.captureInputRate.load(), rate);
    EXPECT_EQ(e.link.rate, rate);
    EXPECT_EQ(e.link.registryEntry->sourceRate, rate);
    // 2756 is the latency at 96000 Hz with only the chain, the same value the activation test
    // reports.
    EXPECT_EQ(p.getLatency(), 2756u);
}

TEST(EngineService, PreparationWaitsForTheRunningJob)
{
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    CaptureJob& key = e.keyCapture;
    key.start(48000.0, 20.0f);
    // 8 s of a 220 Hz tone at amplitude 0.3, queued as a key job with a 20 s capture.
    const std::int64_t count = 48000 * 8;
    for (std::int64_t i = 0; i < count; ++i)
        key.samples[static_cast<std::size_t>(i)] =
            0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * static_cast<double>(i) / 48000.0));
    // The job releases its capture first and then works on its copy: it is held there
    // until the host is about to change the rate.
    std::mutex m;
    std::condition_variable cv;
    bool running = false, hostCalling = false;
    // keyDetecting runs on the service thread once the job has taken its copy. It reports that it
    // is running and blocks until the host thread is about to change the rate, so setSampleRate
    // arrives in the middle of the job.
    e.keyDetecting = [&] {
        std::unique_lock<std::mutex> lock(m);
        running = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::minutes(2), [&] { return hostCalling; });
    };
    key.writePos.store(count);
    key.state.store(CaptureJob::Queued);
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(2), [&] { return running; }));
    }
    // Still 0: the job is blocked before it publishes its result.
    ASSERT_EQ(e.keyResultCounter.load(), 0);
    int resultsWhenPrepared = -1;
    std::thread hostThread([&] {
        {
            const std::lock_guard<std::mutex> lock(m);
            hostCalling = true;
        }
        cv.notify_all();
        // setSampleRate must wait for the running job. When it returns, the counter already shows
        // that job's one result.
        host.exporter->setSampleRate(44100.0, true);
        resultsWhenPrepared = e.keyResultCounter.load();
    });
    hostThread.join();
    EXPECT_EQ(resultsWhenPrepared, 1) << "the engines were prepared while the service thread worked";
    EXPECT_EQ(e.preparedRate, 44100.0);
}

TEST(EngineService, AutosavesAfterTwoStillSecondsAndNotBefore)
{
    namespace fs = std::filesystem;
    AudioTestFolder folder;
    // The previous ORVA_DATA_DIR is kept so it can be restored at the end for later tests. The
    // settings are then loaded from the test folder with autosave switched on.
    const std::string saved = std::getenv("ORVA_DATA_DIR") != nullptr ? std::getenv("ORVA_DATA_DIR") : "";
    ::setenv("ORVA_DATA_DIR", folder.root().c_str(), 1);
    {
        std::lock_guard<std::mutex> lock(sk::SettingsFile::mutex);
        sk::SettingsFile::load();
        sk::SettingsFile::values.autosave = true;
    }
    // Counts .orvachain files in the chains folder. A folder that does not exist sets ec and
    // leaves the count at 0.
    auto chainFiles = [&] {
        std::error_code ec;
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(folder.root() + "/chains", ec))
            n += entry.path().extension() == ".orvachain" ? 1 : 0;
        return n;
    };
    {
        // On an instance without a service thread the test runs the passes, on a clock of
        // its own: the stillness is timed by the engine's clock, not by the test's sleeps.
        std::int64_t now = 5'000'000'000;
        EngineHost host(48000.0, 512, true);
        DISTRHO::SkerraPlugin& e = host.engine();
        e.masterClock = [&now] { return now; };
        host.exporter->activate();
        e.servicePass();
        // Parameter 3 is changed after a first pass; the next pass sees the change and starts
        // timing the stillness from now.
        host.exporter->setParameterValue(3, 40.0f);
        e.servicePass(); // the change is seen
        // This step leaves the change 1'000'000 short of the 2'000'000'000 that make the 2 s, so
        // nothing is saved yet. The next step reaches exactly 2'000'000'000 and one file appears.
        now += 1'999'000'000;
        e.servicePass();
        EXPECT_EQ(chainFiles(), 0u) << "the change has not been still for 2 s yet";
        now += 1'000'000;
        e.servicePass();
        EXPECT_EQ(chainFiles(), 1u) << "still for 2 s";
        // A further 1'000'000'000 with no new change must not write a second file.
        now += 1'000'000'000;
        e.servicePass();
        EXPECT_EQ(chainFiles(), 1u) << "saved once";
        host.exporter->deactivate();
    }
    // The environment is restored whether the variable was set before or not.
    if (saved.empty())
        ::unsetenv("ORVA_DATA_DIR");
    else
        ::setenv("ORVA_DATA_DIR", saved.c_str(), 1);
}

// ---------------------------------------------------------------------------------
// Preparation, activation, latency

TEST(EnginePreparation, RateChangeStopsRunningCaptures)
{
    // Runs once without and once with a learned set, because the learned set decides the activity
    // and key state the rate change falls back to.
    for (bool learned : {false, true}) {
        EngineHost host(48000.0, 512, true);
        DISTRHO::SkerraPlugin& e = host.engine();
        if (learned)
            markLearnedSet(e);
        // Activity 1, take and key captures running and a key request pending, as during a listen.
        e.activity.store(1);
        e.takeCapture.start(48000.0, 2.0f);
        e.keyCapture.start(48000.0, 2.0f);
        e.keyResultState.store(1);
        if (learned) {
            std::lock_guard<std::mutex> lock(e.keyMutex);
            e.keyResultValid = 1;
        }

        host.exporter->setSampleRate(48000.0, true); // the same rate stops nothing
        EXPECT_EQ(e.takeCapture.cancel.load(), 0);

        host.exporter->setSampleRate(44100.0, true);
        EXPECT_EQ(e.takeCapture.cancel.load(), 1);
        EXPECT_EQ(e.keyCapture.cancel.load(), 1);
        // With a learned set and a valid key result, the key state goes to 3 and the activity to
        // 4. Otherwise both go to 0.
        EXPECT_EQ(e.keyResultState.load(), learned ? 3 : 0);
        EXPECT_EQ(e.activity.load(), learned ? 4 : 0);
        EXPECT_EQ(statusOf(e), "The sample rate changed while ORVA was listening: start the listen again.");
        const float block[64] = {};
        // A feed after the cancel turns the take capture Idle instead of keeping its samples.
        e.takeCapture.feed(block, nullptr, 64);
        EXPECT_EQ(e.takeCapture.state.load(), CaptureJob::Idle) << "the captured audio is dropped";
        EXPECT_EQ(e.captureInputRate.load(), 44100.0);
    }
}

TEST(EnginePreparation, RateChangeEndsASongListen)
{
    EngineHost host(48000.0, 512, true);
    DISTRHO::SkerraPlugin& e = host.engine();
    // listenState 1 marks a song listen as running. The rate change must clear it and leave its
    // own message.
    e.songAnalyzer.listenState.store(1);
    host.exporter->setSampleRate(96000.0, true);
    EXPECT_EQ(e.songAnalyzer.listenState.load(), 0);
    EXPECT_EQ(statusOf(e), "The sample rate changed while ORVA listened to the song: press LISTEN TO THE SONG again.");
}

TEST(EnginePreparation, BuffersAndLinkMetersFollowTheRate)
{
    // compare is 2343, plus the chain latency at that rate (1397, 1287, 2756, as the activation
    // test reports), plus lround(0.04 × rate) (1920, 1764, 3840). block is a tenth of a second:
    // rate / 10.
    struct Case {
        double rate;
        std::size_t compare;
        int block;
    } cases[] = {{48000.0, 2343 + 1397 + 1920, 4800}, {44100.0, 2343 + 1287 + 1764, 4410},
                 {96000.0, 4391 + 2756 + 3840, 9600}};
    for (const Case& c : cases) {
        EngineHost host(c.rate, 1024, true);
        DISTRHO::SkerraPlugin& e = host.engine();
        EXPECT_EQ(e.compareBuffers[0].size(), c.compare) << c.rate;
        // Each master delay line holds the master latency + 39 + 4096 + 1 samples.
        EXPECT_EQ(e.masterDelay[1].size(),
                  static_cast<std::size_t>(e.masterChain.latency() + 39 + 4096 + 1)) << c.rate;
        // The scratch buffers keep 4096 frames when the host block is smaller (1024 here). The
        // larger host below shows that a bigger block sets their size instead.
        for (const auto& buffer : e.scratch)
            EXPECT_EQ(buffer.size(), 4096u);
        EXPECT_EQ(e.link.blockLength, c.block);
        // K-weighting: the RLB high-pass blocks DC, the shelf lifts the top by about 4 dB.
        const sk::LoudnessMeter::WeightingStage& shelf = e.link.weighting[1][0];
        const sk::LoudnessMeter::WeightingStage& highPass = e.link.weighting[1][1];
        // The sum of the b terms over 1 + a1 + a2 is the stage's gain at z = 1 (DC). The next line
        // evaluates at z = −1, the Nyquist frequency, with the odd terms negated.
        EXPECT_NEAR((highPass.b0 + highPass.b1 + highPass.b2) / (1 + highPass.a1 + highPass.a2), 0.0, 1e-9);
        const double nyquistGain = (shelf.b0 - shelf.b1 + shelf.b2) / (1 - shelf.a1 + shelf.a2);
        EXPECT_NEAR(20.0 * std::log10(nyquistGain), 4.0, 0.1);
    }
    // A host buffer larger than 4096 frames sizes them to it.
    EngineHost big(48000.0, 8192, true);
    EXPECT_EQ(big.engine().scratch[2].size(), 8192u);
}

struct LatencyCase {
    const char* what;
    std::vector<std::pair<const char*, float>> switches;
    std::uint32_t latency;
};

// A linear search of the parameter symbols. An unknown symbol records a failure and returns 0, so
// the case would then set parameter 0.
std::uint32_t indexOf(const char* symbol)
{
    char buffer[64];
    for (std::uint32_t i = 0; i < sk::kParameterCount; ++i) {
        sk::parameterSymbol(i, buffer, sizeof(buffer));
        if (std::strcmp(buffer, symbol) == 0)
            return i;
    }
    ADD_FAILURE() << symbol;
    return 0;
}

TEST(EngineActivation, ReportsTheLatencyOfTheSwitchedOnParts)
{
    // 48000 Hz: chain 1397, saturator 39, tune lround(0.04 x rate) = 1920, master 144 + 39.
    const LatencyCase cases[] = {
        {"defaults", {}, 1397},
        {"saturate", {{"sat_on", 1}}, 1436},
        {"tune", {{"tune_on", 1}}, 3317},
        {"tune while tracking", {{"tune_on", 1}, {"tracking", 1}}, 1397},
        {"saturate and tune", {{"sat_on", 1}, {"tune_on", 1}}, 3356},
        {"suite off", {{"suite_on", 0}, {"sat_on", 1}, {"tune_on", 1}}, 1397},
        {"master", {{"master_on", 1}}, 1580},
        {"everything", {{"sat_on", 1}, {"tune_on", 1}, {"master_on", 1}}, 3539},
    };
    // Each case switches parts on a fresh host and reads the latency after activation. Saturate
    // gives 1397 + 39 = 1436, tune 1397 + 1920 = 3317, both 3356, master 1397 + 144 + 39 = 1580,
    // and everything 3356 + 183 = 3539. Tracking drops the tune's 1920, and suite_on 0 drops both
    // the saturator and the tune.
    for (const LatencyCase& c : cases) {
        EngineHost host(48000.0, 512, true);
        DISTRHO::PluginExporter& p = *host.exporter;
        for (const auto& [symbol, value] : c.switches)
            p.setParameterValue(indexOf(symbol), value);
        p.activate();
        EXPECT_EQ(p.getLatency(), c.latency) << c.what;
        p.deactivate();
    }

    // At 44100 Hz: chain 44 + 1103 + 66 + 35 + 39 = 1287, master 132 + 39.
    EngineHost host(44100.0, 512, true);
    DISTRHO::PluginExporter& p = *host.exporter;
    // Before any activation, the host already reports 1287, set when the rate was prepared. The
    // master's part is added only on activation.
    EXPECT_EQ(p.getLatency(), 1287u);
    p.setParameterValue(indexOf("master_on"), 1.0f);
    p.activate();
    // 1287 + 132 + 39 = 1458.
    EXPECT_EQ(p.getLatency(), 1458u);
    p.deactivate();

    // Tracking is read when the engines are prepared: the rider's delay is left out.
    p.setParameterValue(indexOf("tracking"), 1.0f);
    p.activate();
    EXPECT_EQ(p.getLatency(), 1458u) << "activation at the same rate does not read tracking";
    p.deactivate();
    // Preparing at 48000 Hz reads tracking = 1, which gives 197 without the rider's delay and,
    // before activation, without the master.
    p.setSampleRate(48000.0, true);
    EXPECT_EQ(p.getLatency(), 197u) << "limiter 48 + expander 72 + de-esser 38 + 39";
    EXPECT_EQ(host.engine().chain.riderDelay, 0);
    p.activate();
    // Activation adds the master's 144 + 39 = 183 at 48000 Hz.
    EXPECT_EQ(p.getLatency(), 197u + 183u);
    p.deactivate();
    p.setParameterValue(indexOf("tracking"), 0.0f);
    p.setSampleRate(96000.0, true);
    EXPECT_EQ(p.getLatency(), 2756u);
    // Untracked at 96000 Hz, the rider delay is 2400 samples (25 ms).
    EXPECT_EQ(host.engine().chain.riderDelay, 2400);
}

TEST(EngineActivation, SpectralCleanupAndDeClipJoinTheLatencyWhenEngaged)
{
    // The settings are written directly under the mutex: valid, spectral cleanup on, and the two
    // values their comments name.
    EngineHost host(48000.0, 512, true);
    DISTRHO::SkerraPlugin& e = host.engine();
    DISTRHO::PluginExporter& p = *host.exporter;
    {
        std::lock_guard<std::mutex> lock(e.settingsMutex);
        e.activeSettings[sk::ChainSettings::kValid] = 1.0f;
        e.activeSettings[sk::ChainSettings::kSpectralCleanup] = 1.0f;
        e.activeSettings[480] = 6.0f; // noise depth
        e.activeSettings[681] = 0.9f; // de-clip threshold
    }
    struct Case {
        float specOn;
        float tracking;
        std::uint32_t latency;
    } cases[] = {{1, 0, 1397 + 2048 + 144}, {0, 0, 1397 + 144}, {1, 1, 197}};
    for (const Case& c : cases) {
        p.setParameterValue(indexOf("spec_on"), c.specOn);
        p.setParameterValue(indexOf("tracking"), c.tracking);
        // Going to 44100 Hz and back forces a new preparation at 48000 Hz, since a call at the
        // same rate prepares nothing and the latency is read at preparation.
        p.setSampleRate(44100.0, true);
        p.setSampleRate(48000.0, true);
        EXPECT_EQ(p.getLatency(), c.latency) << c.specOn << " " << c.tracking;
    }
}

// ---------------------------------------------------------------------------------
// Snapshots and the audio callback

TEST(EngineSnapshots, EngineSnapshotCopiesTheStateTheWindowShows)
{
    EngineHost host(48000.0, 512, true);
    DISTRHO::SkerraPlugin& e = host.engine();
    // markLearnedSet and learnedSets[8][0] make sets 3 and 8 appear in learnedMask.
    markLearnedSet(e);
    {
        std::lock_guard<std::mutex> lock(e.settingsMutex);
        e.learnedSets[8][0] = 0.7f;
        e.reference[0] = 1.0f;
        e.voiceModel[5] = 7000.0f;
        e.previousSetsValid = 0;
        e.previousSetsInUse = 1;
        e.activeSettings[10] = 3.5f;
    }
    e.activity.store(3);
    e.buildDone.store(2);
    e.buildTotal.store(5);
    e.activeIds[0].store(2);
    // The take is started with 90.0f, which the snapshot reports as the tempo while the target
    // shows as 30.
    e.takeCapture.start(48000.0, 90.0f);
    e.takeCapture.voicedSeconds.store(12.5f);
    // A 300-character status; the snapshot keeps 199 characters and a terminator.
    e.setStatus(std::string(300, 'x').c_str());

    sk::EngineSnapshot s;
    e.getEngineSnapshot(s);
    EXPECT_EQ(s.activity, 3);
    EXPECT_EQ(s.captureSeconds, 12.5f);
    EXPECT_EQ(s.captureTarget, 30.0f);
    EXPECT_EQ(s.learnedMask, (1 << 3) | (1 << 8));
    EXPECT_EQ(s.buildStepsDone, 2);
    EXPECT_EQ(s.buildStepsTotal, 5);
    // previousSetsInUse is 1, but with previousSetsValid 0 the snapshot reports 0.
    EXPECT_EQ(s.previousSetsInUse, 0) << "not in use without valid previous sets";
    EXPECT_EQ(s.referenceValid, 1);
    EXPECT_EQ(s.activeIds[0], 2);
    EXPECT_EQ(s.tempo, 90.0f);
    // 1397 samples at 48000 Hz are about 29.104 ms.
    EXPECT_NEAR(s.latencyMs, 1397 * 1000.0f / 48000.0f, 1e-3f);
    EXPECT_EQ(s.captureInputRate, 48000.0);
    EXPECT_EQ(s.activeSettings[10], 3.5f);
    EXPECT_EQ(s.voiceModel[5], 7000.0f);
    EXPECT_EQ(std::strlen(s.status), 199u) << "truncated and terminated";

    // While the reference captures, its progress is shown.
    e.referenceCapture.start(48000.0, 90.0f);
    e.referenceCapture.voicedSeconds.store(4.0f);
    e.getEngineSnapshot(s);
    EXPECT_EQ(s.captureSeconds, 4.0f);
    // Both states are reset so destruction finds no capture running.
    e.referenceCapture.state.store(CaptureJob::Idle);
    e.takeCapture.state.store(CaptureJob::Idle);
}

TEST(EngineSnapshots, MeterSnapshotReadsAndClearsItsWords)
{
    EngineHost host(48000.0, 512, true);
    DISTRHO::SkerraPlugin& e = host.engine();
    // 24 words with the distinct values 100 + i; word 15 is then set to 3.
    for (std::uint32_t i = 0; i < 24; ++i)
        e.meterWords[i].store(100 + i);
    e.meterWords[15].store(3);

    sk::MeterSnapshot m;
    e.takeMeterSnapshot(m);
    // Words 0–8 come first, then 16–23, then 9–14. Word 15 is not copied into words; its value 3
    // turns on both flags.
    const std::uint32_t expected[23] = {100, 101, 102, 103, 104, 105, 106, 107, 108, 116, 117, 118,
                                        119, 120, 121, 122, 123, 109, 110, 111, 112, 113, 114};
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ(m.words[static_cast<std::size_t>(i)], expected[i]) << i;
    EXPECT_EQ(m.flags[0], 1);
    EXPECT_EQ(m.flags[1], 1);

    // On the second read, only word 2 keeps its value, because the first read cleared the others.
    // Word 15 is now 2, so flags[0] is 0 and flags[1] is 1.
    e.meterWords[15].store(2);
    e.takeMeterSnapshot(m);
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ(m.words[static_cast<std::size_t>(i)], i == 2 ? 102u : 0u) << "read and cleared, word 2 kept";
    EXPECT_EQ(m.flags[0], 0);
    EXPECT_EQ(m.flags[1], 1);
}

TEST(EngineAudio, RunWritesSilenceAndRestoresTheFloatingPointMode)
{
    EngineHost host;
    DISTRHO::PluginExporter& p = *host.exporter;
    p.activate();
    // The outputs are pre-filled with 0.5, so the zeros checked below must come from run. The
    // inputs are null.
    std::vector<float> left(512, 0.5f), right(512, 0.5f);
    float* outs[2] = {left.data(), right.data()};
    const unsigned original = _mm_getcsr();
    // run is called once with the bits of 0x8040 cleared in MXCSR and once with them set, and must
    // leave the register exactly as it found it each time.
    for (unsigned mode : {original & ~0x8040u, original | 0x8040u}) {
        _mm_setcsr(mode);
        p.run(nullptr, outs, 512);
        EXPECT_EQ(_mm_getcsr(), mode);
    }
    // The original mode is restored so the rest of the tests run on this thread with it.
    _mm_setcsr(original);
    for (float v : left)
        EXPECT_EQ(v, 0.0f);
    for (float v : right)
        EXPECT_EQ(v, 0.0f);
    p.deactivate();
}

} // namespace

} // namespace ORVA_TEST_FILE
