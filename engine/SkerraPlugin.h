// The engine object the framework's host creates: owns every engine, the parameter
// values, the learned settings and the worker threads. The window reaches it
// through the framework's direct-access pointer.
#pragma once

#include "DistrhoPlugin.hpp"

#include "builder/ChainIntent.h"
#include "builder/ChainRefit.h"
#include "chain/VocalChain.h"
#include "engine/CaptureJob.h"
#include "engine/records/ChainSettings.h"
#include "engine/records/EngineSnapshot.h"
#include "engine/params/EqOverrides.h"
#include "engine/KeyEstimate.h"
#include "engine/jobs/Mutex.h"
#include "dsp/TakeAnalysis.h"
#include "dsp/WorkPool.h"
#include "engine/records/MeterSnapshot.h"
#include "engine/params/Parameters.h"
#include "engine/params/PresetLevel.h"
#include "engine/records/ReferenceProfile.h"
#include "engine/records/TextPair.h"
#include "engine/store/ChainStore.h"
#include "master/FileEngine.h"
#include "master/InTheMixLink.h"
#include "master/MasterChain.h"
#include "master/MasterOutcome.h"
#include "master/MasterSettings.h"
#include "master/ReportLine.h"
#include "master/SongAnalysis.h"
#include "master/SongAnalyzer.h"
#include "master/SongChunk.h"
#include "prep/Job.h"
#include "suite/LearnedState.h"
#include "suite/Rack.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

START_NAMESPACE_DISTRHO

class SkerraPlugin : public Plugin {
public:
    static constexpr std::uint32_t kStateCount = 8;
    static constexpr std::size_t kLearnedSets = 10;
    static constexpr std::size_t kReferenceFloats = 54;
    static constexpr std::size_t kVoiceModelFloats = 112;

    SkerraPlugin();
    ~SkerraPlugin() override;

    void setStatus(const char* text) EXCLUDES(statusMutex);
    std::string status() const EXCLUDES(statusMutex);
    std::int32_t learnedMask() const EXCLUDES(settingsMutex);
    sk::EqOverrides readEqOverrides() const { return sk::readEqOverrides(paramValues.data()); }
    bool serviceRunning() const noexcept { return serviceThread.joinable(); }

    // Prepares every engine for a rate, stops the captures the change makes invalid and
    // reports the latency. Takes the engine lock.
    void prepareEngines(double rate) EXCLUDES(engineMutex);

    // Starts a file listen that fills the take capture (called by the window).
    void loadFileForListening(const std::string& pathUtf8);
    // The state the window shows, copied every frame.
    void getEngineSnapshot(sk::EngineSnapshot& out) const EXCLUDES(settingsMutex, statusMutex);
    // The meter words, read and cleared.
    void takeMeterSnapshot(sk::MeterSnapshot& out);

    // The service thread's jobs and idle steps. The take and reference jobs and the two
    // re-fits run without the engine lock (they touch no engine a preparation changes);
    // the key job and the other idle steps hold it.
    void analyseTakeJob();
    void analyseReferenceJob();
    // Builds the learned sets after a take (referenceJob 0) or a reference analysis (1).
    void buildVocalChain(int referenceJob);
    void detectKeyJob() REQUIRES(engineMutex);
    void refitChain() EXCLUDES(settingsMutex, lastTakeMutex, levelsMutex);
    void refitForIntent() EXCLUDES(settingsMutex, lastTakeMutex);
    // The knob step of the re-fit: lays the knobs onto the published chain again.
    void applyKnobs(const sk::ChainAmounts& knobs, const sk::EqOverrides& eq, std::uint32_t knobHash)
        EXCLUDES(settingsMutex);
    void publishActiveSettings(const sk::ChainSettings& settings, int style, int referenceFlag, int vocalPreset,
                               int fxPreset) EXCLUDES(settingsMutex);
    // The matched level of a preset combination, moved or added to the front (levels
    // mutex held by the caller).
    sk::PresetLevel& presetLevelFor(int style, int referenceFlag, int vocalPreset, int fxPreset,
                                    std::uint32_t baseHash) REQUIRES(levelsMutex);

    // The chain builder as the jobs call it: fills out from the analysed take (samples,
    // rate, tempo), the style, the reference (may be null), a pass limit (0 = the default)
    // and the intent; false when it built nothing (a stop). The intent re-fit's stops only
    // when the engine is going away; the learned sets' build stops on stopBuild too.
    using IntentBuilder = std::function<bool(sk::ChainSettings& out, const sk::TakeAnalysis& take,
                                             const std::vector<float>& samples, double rate, float tempoBpm,
                                             int style, const sk::ReferenceProfile* reference, int passLimit,
                                             const sk::ChainIntent& intent)>;
    IntentBuilder intentBuilder;
    IntentBuilder setBuilder;
    int serviceMaster();
    // The MASTER step's re-decision: decides the master settings again from the stored
    // song analysis once the MASTER parameters have held still for 350 ms.
    void redecideMaster() EXCLUDES(masterMutex);
    // The MASTER step's final analysis of a heard song; the caller holds the analyser's mutex.
    void finishSongAnalysis() EXCLUDES(masterMutex);
    // Hands the SUITE parameters to the rack when any parameter changed since the last
    // hand-over, and prepares the rack again when the chain's delay moved.
    void applySuiteParameters() REQUIRES(engineMutex);
    // Sets the activity to 4 when a learned set is valid, else 0.
    void resetActivity() EXCLUDES(settingsMutex);
    // One pass of the service loop: the first queued capture in the order take,
    // reference, key, else the idle steps, under the engine lock but for the builds, the
    // re-fits and the MASTER step. True when it ran a job.
    bool servicePass() EXCLUDES(engineMutex);
    // Keeps the service thread between passes for as long as the lock is held, for a
    // caller that runs one of its steps itself (the chain store's tests).
    std::unique_lock<std::mutex> holdService() { return std::unique_lock<std::mutex>(engineMutex); }
    // The same without waiting: owns the lock only when no pass holds it, so that a test
    // can tell which steps run outside it without waiting on one that does not.
    std::unique_lock<std::mutex> tryHoldService()
    {
        return std::unique_lock<std::mutex>(engineMutex, std::try_to_lock);
    }
    // The chain store's autosave step for this instance (final: the destructor's save).
    void autosaveChain(bool final);

    // Puts a master result in force (fromState 1 when it came from the host state) and
    // publishes it to this instance's registry entry.
    void applyMasterResult(const float song[sk::master::SongAnalysis::kCount],
                           const sk::master::MasterSettings& settings, const sk::master::MasterOutcome& outcome,
                           int fromState) EXCLUDES(masterMutex);
    // Puts the master result back to its defaults.
    void resetMasterResult() EXCLUDES(masterMutex);
    // What the chain store reads and writes of this instance.
    sk::ChainStore::Owner chainOwner();

    // The host state, reachable by the engine's own parts (the chain store) and tests.
    String stateText(const char* key) const { return getState(key); }
    void applyStateText(const char* key, const char* value) { setState(key, value); }

    // Members in construction order.
    std::array<std::atomic<float>, sk::kParameterCount> paramValues;
    sk::VocalChain chain;
    double preparedRate GUARDED_BY(engineMutex) = 0.0;

    mutable sk::Mutex settingsMutex;
    std::array<sk::ChainSettings, kLearnedSets> learnedSets GUARDED_BY(settingsMutex);
    std::array<float, kReferenceFloats> reference GUARDED_BY(settingsMutex) {};
    std::array<float, kVoiceModelFloats> voiceModel GUARDED_BY(settingsMutex) {};
    std::array<sk::ChainSettings, kLearnedSets> previousSets GUARDED_BY(settingsMutex);
    std::array<float, kVoiceModelFloats> previousModel GUARDED_BY(settingsMutex) {};
    std::uint8_t previousSetsValid GUARDED_BY(settingsMutex) = 0;
    std::uint8_t previousSetsInUse GUARDED_BY(settingsMutex) = 0;
    std::atomic<std::int32_t> settingsGeneration{1};
    sk::ChainSettings activeSettings GUARDED_BY(settingsMutex);
    std::atomic<std::int32_t> activeGeneration{0};
    std::array<std::atomic<std::int32_t>, 4> activeIds;
    sk::RefitMemory refitMemory; // service thread only

    mutable sk::Mutex levelsMutex ACQUIRED_AFTER(settingsMutex); // taken inside settingsMutex, never around it
    std::vector<sk::PresetLevel> presetLevels GUARDED_BY(levelsMutex);

    sk::CaptureJob takeCapture;
    sk::CaptureJob referenceCapture;
    sk::CaptureJob keyCapture;
    std::atomic<std::int32_t> keyResultState{0}; // 0 none, 1 key capture asked for, 3 result ready
    std::atomic<std::int32_t> keyResultCounter{0};
    mutable sk::Mutex keyMutex;
    sk::KeyEstimate keyResult GUARDED_BY(keyMutex);
    std::uint8_t keyResultValid GUARDED_BY(keyMutex) = 0;

    std::atomic<std::int32_t> activity{0};
    std::atomic<std::int32_t> buildDone{0};
    std::atomic<std::int32_t> buildTotal{0};
    std::atomic<std::uint8_t> stopping{0};
    std::atomic<std::uint8_t> stopBuild{0};
    std::atomic<std::uint8_t> takeAnalysed{0};
    float tempo = 90.0f;
    std::atomic<double> captureInputRate{48000.0};
    std::array<std::atomic<std::uint32_t>, 24> meterWords;

    mutable sk::Mutex statusMutex;
    std::string statusText GUARDED_BY(statusMutex);
    // Runs on the thread that set the status line, after it is set. The window reads the
    // line at its own pace and may miss a short one; tests follow every change here. Set
    // it before any job runs.
    std::function<void(const std::string&)> statusSet;

    std::thread serviceThread;
    std::thread listenThread;
    // Threads for the song-listen calibration on the service thread (the captured
    // excerpts, never the audio callback's data): made before the service thread starts,
    // ended after it was joined. ORVA_THREADS sets its size.
    std::unique_ptr<sk::WorkPool> songPool;
    std::atomic<std::uint8_t> listenRunning{0};

    // The analysed take: its mono samples as captured and the level-match cache of the
    // knob re-fit.
    mutable sk::Mutex lastTakeMutex;
    sk::TakeAnalysis lastTake GUARDED_BY(lastTakeMutex);
    std::vector<float> lastTakeSamples GUARDED_BY(lastTakeMutex);
    double lastTakeRate GUARDED_BY(lastTakeMutex) = 48000.0;
    float lastTakeTempo GUARDED_BY(lastTakeMutex) = 90.0f;
    float baseLoudness GUARDED_BY(lastTakeMutex) = -100.0f;
    std::int32_t baseLoudnessKey GUARDED_BY(lastTakeMutex) = -1;
    // Start and length in samples of the stretch the re-fit matches loudness on.
    std::array<std::int64_t, 2> levelWindow GUARDED_BY(lastTakeMutex) {0, 0};

    sk::prep::Job prepJob;
    sk::suite::Rack rack;
    mutable sk::Mutex suiteLearnedMutex;
    sk::suite::LearnedState suiteLearned GUARDED_BY(suiteLearnedMutex);
    sk::suite::LearnedState suiteLearnedLoaded GUARDED_BY(suiteLearnedMutex);
    std::uint8_t suiteLearnedFromState GUARDED_BY(suiteLearnedMutex) = 0;
    std::array<std::atomic<float>, 24> editorValues;
    mutable sk::Mutex suiteMutex;
    std::vector<sk::TextPair> suiteEntries GUARDED_BY(suiteMutex);
    std::vector<float> suiteLevels GUARDED_BY(suiteMutex);
    sk::master::SongAnalyzer songAnalyzer;
    sk::master::MasterChain masterChain;
    sk::InTheMixLink link;

    mutable sk::Mutex masterMutex;
    sk::master::SongAnalysis songAnalysis GUARDED_BY(masterMutex);
    sk::master::MasterSettings masterSettings GUARDED_BY(masterMutex);
    sk::master::MasterOutcome masterOutcome GUARDED_BY(masterMutex);
    std::vector<sk::master::ReportLine> mixReport GUARDED_BY(masterMutex);
    std::uint8_t masterFromState GUARDED_BY(masterMutex) = 0;
    std::atomic<std::int32_t> masterResultState{0}; // 0 none, 2 analysing, 3 in force
    std::atomic<std::uint8_t> songFeaturesKept{0};
    std::atomic<std::uint8_t> clearSongFeatures{0};
    std::atomic<std::uint8_t> masterResetFlag{0};
    std::atomic<std::int32_t> masterResultCounter{0};
    std::atomic<std::int32_t> masterResetCounter{0};
    // Service thread only - the MASTER step's own: the stored song sections, the
    // parameters' hash and the steady time of its last change. The clock is steady ns,
    // which the autosave's stillness is timed by too; tests put in a fake one.
    std::vector<sk::master::SongChunk> songSections;
    std::int32_t masterParamHash = 0;
    std::int64_t masterParamChangeNs = 0;
    std::int64_t masterSectionsNs = 0;
    std::int64_t masterPeersNs = 0;
    std::function<std::int64_t()> masterClock;
    // Runs on the service thread after a master result is decided and before it is put
    // in force, the span in which the host may put another result in force or clear it;
    // tests land a host state here.
    std::function<void()> masterDecided;
    // Runs on the service thread when the key job has copied its samples and let the
    // capture go, before it detects the key under the engine lock; tests hold the job
    // here. Set it before any job runs.
    std::function<void()> keyDetecting;
    // Flags of the master side's running renders, cleared when the host activates.
    std::array<std::atomic<std::uint8_t>, 3> masterRunFlags{};
    // Master-side buffers for the audio thread, sized and cleared for the rate under
    // the engine lock while the host holds the audio off.
    std::array<std::vector<float>, 2> masterDelay;
    std::int32_t masterDelayPos = 0;
    float masterDelayGain = 1.0f;
    std::array<std::vector<float>, 2> compareBuffers;
    std::int32_t comparePos = 0;
    std::int32_t compareCounter = 0;
    std::array<std::vector<float>, 4> scratch;

    std::atomic<std::int32_t> latency{-1};
    sk::master::FileEngine fileEngine;

    // Saved-chain naming and autosave.
    mutable sk::Mutex chainNameMutex;
    std::string chainName GUARDED_BY(chainNameMutex);
    std::int32_t chainSource GUARDED_BY(chainNameMutex) = 0; // sk::ChainSource
    std::string trackName GUARDED_BY(chainNameMutex);
    std::string chainPath GUARDED_BY(chainNameMutex);
    // Service thread only - what the autosave remembers between its calls (the
    // destructor's final save comes after the thread ended).
    std::int32_t currentSignature = 0;
    std::int32_t savedSignature = 0;
    std::int64_t signatureChangedAt = 0; // monotonic nanoseconds
    std::string savedChainText;

    std::atomic<std::int32_t> paramChangeCounter{0};
    // The change count the rack last took its parameters at, by the service pass.
    std::int32_t suiteParameterChanges GUARDED_BY(engineMutex) = 0;
    bool suiteParametersApplied GUARDED_BY(engineMutex) = false;
    std::atomic<std::uint8_t> autosaveRequest{0};
    std::atomic<std::uint8_t> activated{0};

protected:
    const char* getLabel() const override { return "ORVA"; }
    const char* getDescription() const override;
    const char* getMaker() const override { return "Ostrevane"; }
    const char* getLicense() const override { return "Personal use"; }
    uint32_t getVersion() const override { return d_version(2, 6, 7); }
    int64_t getUniqueId() const override { return d_cconst('O', 'q', 'K', 'z'); }

    void initAudioPort(bool input, uint32_t index, AudioPort& port) override;
    void initParameter(uint32_t index, Parameter& parameter) override;
    void initState(uint32_t index, State& state) override;

    float getParameterValue(uint32_t index) const override;
    void setParameterValue(uint32_t index, float value) override;
    String getState(const char* key) const override;
    void setState(const char* key, const char* value) override;

    void activate() override;
    void run(const float** inputs, float** outputs, uint32_t frames) override;
    void sampleRateChanged(double newSampleRate) override;

private:
    static void writeDefaultVoiceModel(std::array<float, kVoiceModelFloats>& model) noexcept;

    // The host state, one encode (the saved text) and one decode (reading it back) per
    // key; a decode gets a non-empty text, a clear is what an empty text does.
    String encodeSetsState() const;
    void decodeSetsState(const char* value);
    String encodeReferenceState() const;
    void decodeReferenceState(const char* value);
    String encodeModelState() const;
    void decodeModelState(const char* value);
    String encodeLevelsState() const;
    void decodeLevelsState(const char* value);
    String encodePrepState() const;
    void decodePrepState(const char* value);
    String encodeSuiteState() const;
    void decodeSuiteState(const char* value);
    String encodeMasterState() const;
    void decodeMasterState(const char* value);
    void clearMasterState();
    String encodeChainState() const;
    void decodeChainState(const char* value);
    void clearChainState();
    void serviceLoop();
    // The chain builder with the engine's stop flags.
    bool runChainBuilder(sk::ChainSettings& out, const sk::TakeAnalysis& take, const std::vector<float>& samples,
                         double rate, float tempoBpm, int style, const sk::ReferenceProfile* reference,
                         int passLimit, const sk::ChainIntent& intent, bool stopOnRequest);
    void analyseTake();
    void analyseReference();
    // Apply the idle rule after a job that failed: a claimed capture goes back to idle.
    void recoverFromFailedJob(sk::CaptureJob& capture);
    void fileListenWorker(std::string path);
    // After the file listen completed the take capture: waits for the take job's verdict;
    // true when the job keeps the capture listening.
    bool awaitExtension();
    void prepareEnginesLocked(double rate) REQUIRES(engineMutex) EXCLUDES(keyMutex, masterMutex, settingsMutex);
    void growScratch();
    std::int32_t fullLatency() const REQUIRES(engineMutex);
    void reportLatency(std::int32_t value);

    // Held by the service pass and by preparation, never by the audio thread: the
    // service thread never uses an engine while it is being prepared for a new rate.
    sk::Mutex engineMutex;

    bool dummy_ = false;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SkerraPlugin)
};

END_NAMESPACE_DISTRHO
