// The service thread: its loop and passes, the chain autosave, the file listen, the key
// job and the MASTER step. The take and reference jobs and the chain build are in
// BuildJobs.cpp, the re-fits in RefitJobs.cpp.
#include "engine/SkerraPlugin.h"

#include "dsp/TakeAnalyser.h"

#include "engine/records/ChainNameState.h"
#include "engine/records/ChainSource.h"
#include "engine/store/ChainStore.h"
#include "dsp/DenormalGuard.h"
#include "engine/io/AudioFile.h"
#include "engine/records/FloatArray.h"
#include "engine/params/ParameterTables.h"
#include "master/GainSearch.h"
#include "master/MasterDecisions.h"
#include "master/MixReport.h"
#include "master/PrefsMatch.h"
#include "master/Registry.h"
#include "master/TargetPreset.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

// Runs the engine's background service thread: serviceLoop calls servicePass until stopping is
// set, and each pass either claims the first queued capture (take, then reference, then key) or
// runs the idle steps in order: the two re-fits, the SUITE hand-over to the rack, the MASTER step,
// the chain autosave and the registry exchange. The engine mutex is released around the builds,
// re-fits and MASTER step so rate changes are not held up by them, and kept around the key job and
// the other idle steps. A file listen runs on its own thread and feeds the take capture block by
// block. MASTER results compare the result and reset counters before and after a decision so that
// a result put in force meanwhile wins.
START_NAMESPACE_DISTRHO

namespace {

// Steady-clock nanoseconds; used wherever masterClock is unset, so autosave and MASTER timing
// share one time base.
std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// File listens feed the capture in blocks of this many frames.
constexpr std::size_t kListenBlock = 1024;
// master_target; master_lufs to master_limit follow it in order.
constexpr std::size_t kMasterTargetParam = 219;

} // namespace

sk::ChainStore::Owner SkerraPlugin::chainOwner()
{
    // Bundles this instance's naming fields, the parameter array and two callbacks for the chain
    // store; the callbacks capture this, so they are usable only while the instance lives.
    return sk::ChainStore::Owner{
        this,
        chainNameMutex,
        chainName,
        chainSource,
        trackName,
        chainPath,
        [this] {
            // The DAZA take names the chain first, the mastered song after it.
            const sk::prep::FileSnapshot status = prepJob.statusCopy();
            // A prep file with a nonzero stage and a name wins; otherwise the file engine's song
            // name, or an empty string when that has no stage either.
            if (status.stage != 0 && !status.fileName.empty())
                return status.fileName;
            const sk::master::FileSnapshot song = fileEngine.statusCopy();
            return song.stage != 0 ? song.fileName : std::string();
        },
        paramValues.data(),
        [this](const char* key) {
            // Copies the host-state text with its explicit length instead of relying on a
            // terminator.
            const String text = getState(key);
            return std::string(text.buffer(), text.length());
        },
    };
}

void SkerraPlugin::autosaveChain(bool final)
{
    const std::int32_t changes = paramChangeCounter.load();
    // Folds three counters into one signature with unsigned arithmetic, so wrap-around is defined;
    // a parameter change, a new settings generation or a new master result normally changes it.
    const std::int32_t signature = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(changes) + static_cast<std::uint32_t>(settingsGeneration.load()) * 1000003u +
        static_cast<std::uint32_t>(masterResultCounter.load()) * 7919u);
    const sk::ChainStore::Moment moment{signature, activated.load() != 0, changes != 0,
                                        masterClock ? masterClock() : monotonicNs()};
    // A false return means the write failed, and the status line tells the user; final is the
    // destructor's call after the service thread has ended.
    if (!sk::ChainStore::autosave(chainOwner(), {currentSignature, savedSignature, signatureChangedAt, savedChainText},
                                  moment, final))
        setStatus("Could not save this chain: the data folder cannot be written to.");
}

void SkerraPlugin::resetActivity()
{
    sk::MutexLock lock(settingsMutex);
    // Called after a failed or refused listen, so the shown activity falls back from the reading
    // state to whether learned settings exist.
    const bool anyValid =
        std::any_of(learnedSets.begin(), learnedSets.end(), [](const sk::ChainSettings& set) { return set.isValid(); });
    activity.store(anyValid ? 4 : 0);
}

void SkerraPlugin::serviceLoop()
{
    // A stop raised before the thread started ends it without a single pass.
    if (stopping.load() != 0)
        return;
    while (stopping.load() == 0) {
        bool ranJob = false;
        try {
            ranJob = servicePass();
        } catch (...) {
            // A job that failed has already told the user what it could; the loop goes on.
        }
        // Only an idle pass sleeps: after a job the next pass starts at once, so queued captures
        // run back to back, while idle polling is about 15 ms apart.
        if (!ranJob)
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

bool SkerraPlugin::servicePass()
{
    sk::UniqueLock lock(engineMutex);
    // Moves a capture from Queued to Claimed atomically; only one caller can win, and a capture in
    // any other state is left alone.
    auto claim = [](sk::CaptureJob& capture) {
        int queued = sk::CaptureJob::Queued;
        return capture.state.compare_exchange_strong(queued, sk::CaptureJob::Claimed);
    };
    // A build takes seconds per chain: the host's activation and rate changes must not
    // wait for it, and the builder uses none of the engines they prepare.
    if (claim(takeCapture)) {
        lock.unlock();
        analyseTakeJob();
        // Each job ends the pass, so the next pass checks the take capture first again, giving it
        // priority over the reference and key.
        return true;
    }
    if (claim(referenceCapture)) {
        lock.unlock();
        analyseReferenceJob();
        return true;
    }
    if (claim(keyCapture)) {
        // The key job keeps the engine lock, as it requires; it lets the capture go before
        // detecting.
        detectKeyJob();
        return true;
    }

    // A key request whose capture is idle again without a result pending is dropped back to none.
    if (keyResultState.load() == 1 && keyCapture.state.load() == sk::CaptureJob::Idle)
        keyResultState.store(0);
    // The re-fits take their own settings, last-take and levels mutexes, so the engine lock is not
    // held across them.
    lock.unlock();
    refitChain();
    refitForIntent();
    lock.lock();
    applySuiteParameters();
    // The song's final analysis and a re-decision calibrate for seconds, and the MASTER
    // step prepares none of the engines: it takes its own locks, never this one.
    lock.unlock();
    serviceMaster();
    lock.lock();
    autosaveChain(false);

    const std::int64_t now = monotonicNs();
    // The registry exchange runs at most every 2 s and only while keepAliveMs, compared against
    // now in milliseconds, has not passed: at now = 5000000000 ns (5000 ms) a keepAliveMs of 4999
    // stops it.
    if (link.keepAliveMs >= now / 1000000 && now - link.lastExchangeNs >= 2000000000) {
        link.lastExchangeNs = now;
        link.exchange(sk::master::Registry::instance(), link.registryEntry.get());
    }
    // The idle steps count as no job, so the loop sleeps after them.
    return false;
}

void SkerraPlugin::applySuiteParameters()
{
    // The rack is prepared again whenever its chain latency differs from the chain's pre-limiter
    // latency, at 48000 Hz when no rate has been prepared yet.
    if (rack.chainLatency != chain.preLimiterLatency)
        rack.prepare(preparedRate > 0.0 ? preparedRate : 48000.0, chain.preLimiterLatency, chain.limiterLookahead);
    const std::int32_t changes = paramChangeCounter.load();
    // The counter moves on any parameter change, not only SUITE ones, so unchanged SUITE values
    // may be sent again; the first pass always sends.
    if (suiteParametersApplied && changes == suiteParameterChanges)
        return;
    // One snapshot of every SUITE value, so the rack never sees half of a change.
    sk::suite::ParamValues values;
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = paramValues[sk::kFirstSuiteParameter + i].load();
    // changes was read before the copy, so a parameter moving during the copy pushes the counter
    // past it and the next pass sends again.
    suiteParameterChanges = changes;
    suiteParametersApplied = true;
    rack.setParameters(values);
}

void SkerraPlugin::loadFileForListening(const std::string& pathUtf8)
{
    // A listen is refused while the reference capture is in any state but Idle.
    if (referenceCapture.state.load() != sk::CaptureJob::Idle) {
        setStatus("Finish or cancel the reference capture first.");
        return;
    }
    // A listen whose worker is still reading has not started its capture yet: it counts
    // as running, so the window never waits for the read to end.
    std::uint8_t idle = 0;
    // listenRunning goes from 0 to 1 only here and every exit of the worker sets it back to 0, so
    // a second call while a worker runs is refused.
    if (takeCapture.state.load() != sk::CaptureJob::Idle || !listenRunning.compare_exchange_strong(idle, 1)) {
        setStatus("Finish or cancel the listen that is running first.");
        return;
    }
    // The previous worker has already cleared listenRunning, so this join waits at most for it to
    // return.
    if (listenThread.joinable())
        listenThread.join();
    // Raises stopBuild, which the learned-sets build stops on, before the take capture is
    // refilled.
    stopBuild.store(1);
    activity.store(1);
    setStatus("Reading the file...");
    try {
        listenThread = std::thread(&SkerraPlugin::fileListenWorker, this, pathUtf8);
    } catch (...) {
        // If the thread cannot be made, the running flag and the activity are restored before the
        // exception reaches the window.
        listenRunning.store(0);
        resetActivity();
        throw;
    }
}

void SkerraPlugin::fileListenWorker(std::string path)
{
    try {
        sk::AudioBuffer audio;
        sk::AudioFileInfo info;
        std::string message;
        // Passing stopping lets the read end early when the engine is being destroyed.
        const bool read = sk::loadAudioFileLeavable(path, audio, info, message, 1200.0, &stopping);
        // Frames are counted from the first plane; a file with no channels counts as zero frames,
        // and the negated rate test also rejects a NaN rate.
        const std::size_t frames = audio.channels > 0 ? audio.planes[0].size() : 0;
        if (!read || !(audio.sampleRate > 0.0) || frames == 0) {
            listenRunning.store(0);
            resetActivity();
            setStatus(message.empty() ? "The file could not be read." : message.c_str());
            return;
        }
        // A take capture started by something else during the read is left running; this worker
        // gives up without touching the activity.
        if (takeCapture.state.load() != sk::CaptureJob::Idle) {
            listenRunning.store(0);
            setStatus("A listen is already running.");
            return;
        }
        takeCapture.start(audio.sampleRate, 90.0f);
        setStatus("Listening to the file...");

        const float* left = audio.planes[0].data();
        // Mono files feed a null right plane.
        const float* right = audio.channels > 1 ? audio.planes[1].data() : nullptr;
        bool completed = false;
        std::size_t at = 0;
        while (at < frames && stopping.load() == 0) {
            // Blocks of kListenBlock frames, the last one shorter: a 2500-frame file feeds 1024,
            // 1024 and 452.
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kListenBlock, frames - at));
            completed = takeCapture.feed(left + at, right != nullptr ? right + at : nullptr, n);
            at += n;
            if (completed) {
                // The take job keeps a capture that heard its target but little voice
                // listening: this file is then its only feeder, so it goes on.
                if (!awaitExtension())
                    break;
                completed = false;
                continue;
            }
            // A capture that went idle (cancelled or ended elsewhere) ends the feed.
            if (takeCapture.state.load() == sk::CaptureJob::Idle)
                break;
        }
        // A completed capture, or one no longer capturing, needs nothing more; only one still
        // capturing when the file ran out goes on to be finished.
        if (completed || takeCapture.state.load() != sk::CaptureJob::Capturing) {
            listenRunning.store(0);
            return;
        }

        // The file ended before the target: finish with what was heard when it is enough.
        const std::array<float, 256> zeros{};
        // finishEarly asks the capture to complete with what it has; a silent 256-sample block
        // carries that request through feed.
        takeCapture.finishEarly.store(1);
        if (takeCapture.feed(zeros.data(), nullptr, 256)) {
            listenRunning.store(0);
            return;
        }
        // When it still did not complete, the cancel flag and one more silent block end the
        // capture without a result.
        takeCapture.cancel.store(1);
        takeCapture.feed(zeros.data(), nullptr, 256);
        listenRunning.store(0);
        resetActivity();
        setStatus("Not enough singing or rapping in the file: it needs at least 5 seconds of vocal.");
    } catch (...) {
        // An exception still frees the listen slot, but the activity and status are left as they
        // were.
        listenRunning.store(0);
    }
}

bool SkerraPlugin::awaitExtension()
{
    // Polls every 5 ms while the take job holds the capture queued or claimed; true only when the
    // job set it back to Capturing, false for any other state or when the engine is stopping.
    for (;;) {
        const int state = takeCapture.state.load();
        if (stopping.load() != 0)
            return false;
        if (state != sk::CaptureJob::Queued && state != sk::CaptureJob::Claimed)
            return state == sk::CaptureJob::Capturing;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void SkerraPlugin::detectKeyJob()
{
    std::vector<float> samples;
    // writePos is clamped to the buffer, so a negative position copies nothing and one past the
    // end copies the whole buffer.
    const std::int64_t count =
        std::clamp<std::int64_t>(keyCapture.writePos.load(), 0, static_cast<std::int64_t>(keyCapture.samples.size()));
    samples.assign(keyCapture.samples.begin(), keyCapture.samples.begin() + count);
    const double rate = keyCapture.captureRate;
    // The capture goes back to Idle right after the copy, so a new key capture can start while the
    // key is detected from the copy.
    keyCapture.state.store(sk::CaptureJob::Idle);
    if (keyDetecting)
        keyDetecting();

    const sk::KeyEstimate estimate = sk::detectKey(samples.data(), count, rate);
    {
        sk::MutexLock lock(keyMutex);
        keyResult = estimate;
        keyResultValid = 1;
    }
    // The counter moves only after the result is stored under keyMutex, so a reader that sees the
    // new count finds the new result.
    keyResultCounter.fetch_add(1);
    keyResultState.store(3);
}

int SkerraPlugin::serviceMaster()
{
    const std::int64_t now = masterClock ? masterClock() : monotonicNs();
    // While the song is being heard (state 1), sections are collected at most every 0.7 s and
    // peers measured at most every 1.5 s, under the analyser's mutex.
    if (songAnalyzer.listenState.load() == 1) {
        std::lock_guard<std::mutex> lock(songAnalyzer.mutex);
        if (now - masterSectionsNs > 700000000) {
            songAnalyzer.collectSections();
            masterSectionsNs = now;
        }
        if (now - masterPeersNs > 1500000000) {
            songAnalyzer.measurePeers(sk::master::Registry::instance(), link.registryEntry.get());
            masterPeersNs = now;
        }
    }
    // A requested clear frees the kept sections' memory by swapping with an empty vector, not just
    // clearing.
    if (clearSongFeatures.exchange(0) != 0) {
        std::vector<sk::master::SongChunk>().swap(songSections);
        songFeaturesKept.store(0);
    }
    {
        std::lock_guard<std::mutex> lock(songAnalyzer.mutex);
        int heard = 2;
        // Only the pass that moves the state from 2 to 3 runs the final analysis, with the
        // analyser's mutex held through it as finishSongAnalysis requires, and that pass skips the
        // re-decision.
        if (songAnalyzer.listenState.compare_exchange_strong(heard, 3)) {
            finishSongAnalysis();
            return 0;
        }
    }
    redecideMaster();
    return 0;
}

void SkerraPlugin::finishSongAnalysis()
{
    // The counters are read first so a result put in force or cleared during the long calibration
    // can be detected afterwards.
    const std::int32_t counter = masterResultCounter.load();
    const std::int32_t resets = masterResetCounter.load();
    masterResultState.store(2);
    songAnalyzer.collectSections();
    songAnalyzer.measurePeers(sk::master::Registry::instance(), link.registryEntry.get());
    sk::master::SongAnalysis analysis;
    songAnalyzer.meter.evaluate(analysis);
    const auto storedValid = [this] {
        sk::MutexLock lock(masterMutex);
        return songAnalysis.isValid();
    };

    // An invalid analysis or under 3 gated seconds keeps any valid stored result in force (state
    // 3), else leaves none (0).
    if (!analysis.isValid() || analysis[sk::master::song::gatedSeconds] < 3.0f) {
        const bool valid = storedValid();
        songAnalyzer.finishListen(valid);
        masterResultState.store(valid ? 3 : 0);
        setStatus("Too little of the song was heard: press LISTEN TO THE SONG and play it from the top (at least 20 "
                  "seconds).");
        return;
    }

    sk::master::MasterParameters values;
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = paramValues[kMasterTargetParam + i].load();
    const sk::master::Prefs prefs = sk::master::prefsFromParameters(values);
    sk::master::MasterSettings settings;
    sk::master::decideMasterSettings(settings, analysis, prefs);
    // Calibration can run for seconds; its callback returns false once stopping is set, letting it
    // stop when the engine is being destroyed.
    sk::master::calibrateMasterSettings(settings, analysis, songAnalyzer.sections, songAnalyzer.rateLocked(), false,
                                        [this](float) { return stopping.load() == 0; }, songPool.get());
    sk::master::MasterOutcome outcome;
    sk::master::summariseVocalLevel(outcome, songAnalyzer, analysis[sk::master::song::integratedLufs]);
    if (masterDecided)
        masterDecided();

    if (masterResultCounter.load() != counter || masterResetCounter.load() != resets) {
        // Another result was put in force (or cleared) while the song was analysed.
        songAnalyzer.finishListen(false);
        masterResultState.store(storedValid() ? 3 : 0);
        return;
    }
    applyMasterResult(analysis.data(), settings, outcome, 0);
    // The sections move into the service thread's own store, and the analyser's vector is cleared
    // so it is left empty after the move.
    songSections = std::move(songAnalyzer.sections);
    songAnalyzer.sections.clear();
    songFeaturesKept.store(songSections.empty() ? 0 : 1);
    songAnalyzer.finishListen(true);
    masterResultState.store(3);
    setStatus("");
}

void SkerraPlugin::redecideMaster()
{
    // Re-decides only while a result is in force and no final analysis is running.
    if (masterResultState.load() != 3 || songAnalyzer.listenState.load() == 3)
        return;
    sk::master::MasterParameters values;
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = paramValues[kMasterTargetParam + i].load();
    const sk::master::Prefs prefs = sk::master::prefsFromParameters(values);

    sk::master::SongAnalysis analysis;
    sk::master::MasterOutcome outcome;
    bool matching = true;
    {
        sk::MutexLock lock(masterMutex);
        analysis = songAnalysis;
        outcome = masterOutcome;
        // matching is true when no valid settings exist or they already agree with the current
        // MASTER parameters, so nothing needs deciding.
        matching = !masterSettings.isValid() || sk::master::settingsMatchPrefs(masterSettings, prefs);
    }
    const std::int64_t now = masterClock ? masterClock() : monotonicNs();
    const std::int32_t hash = sk::master::hashMasterSettings(prefs);
    // Each new hash restarts the stillness timer: a change at 1.0 s delays the re-decision until
    // after 1.35 s.
    if (hash != masterParamHash) {
        masterParamHash = hash;
        masterParamChangeNs = now;
    }
    if (matching || now - masterParamChangeNs <= 350000000 || !analysis.isValid())
        return;

    const std::int32_t counter = masterResultCounter.load();
    const std::int32_t resets = masterResetCounter.load();
    sk::master::MasterSettings settings;
    sk::master::decideMasterSettings(settings, analysis, prefs);
    // Calibration runs only when song sections were kept; otherwise the decision rests on the
    // stored analysis alone.
    if (songFeaturesKept.load() != 0 && !songSections.empty())
        sk::master::calibrateMasterSettings(settings, analysis, songSections, songAnalyzer.sampleRate(), false,
                                            [this](float) { return stopping.load() == 0; }, songPool.get());
    if (masterDecided)
        masterDecided();
    std::uint8_t kept = 0;
    {
        sk::MutexLock lock(masterMutex);
        // The stored result's from-state flag is carried over, so a re-decision keeps where the
        // result came from.
        kept = masterFromState;
    }
    // Another result put in force (or a clear) meanwhile wins over this one.
    if (masterResultCounter.load() == counter && masterResetCounter.load() == resets)
        applyMasterResult(analysis.data(), settings, outcome, kept);
}

END_NAMESPACE_DISTRHO
