// The DAZA job shared by the interface, the engine and the worker: requests from the
// interface, the worker that reads, aligns, analyses, prepares and saves a take, the
// status and waveform view the interface copies, and the preview player the audio
// callback runs.
#pragma once

#include "dsp/WorkPool.h"
#include "engine/io/AudioBuffer.h"
#include "engine/io/AudioFile.h"
#include "engine/jobs/JobDesk.h"
#include "prep/FeatureNorm.h"
#include "prep/FileSnapshot.h"
#include "prep/PageSettings.h"
#include "prep/PreviewBuffer.h"
#include "prep/ResultSnapshot.h"
#include "prep/Take.h"
#include "prep/VocalDescription.h"

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace sk::prep {

class Job : public JobDesk<FileSnapshot, PreviewBuffer> {
public:
    Job();
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Interface thread.
    void requestLoad(const std::string& pathUtf8) EXCLUDES(mutex);
    void requestLead(const std::string& path) EXCLUDES(mutex); // empty removes the lead
    void requestSave(const std::string& path, std::int32_t bits, std::int32_t generation) EXCLUDES(mutex);
    void requestReset() EXCLUDES(mutex);
    // clean-up, level, de-ess, de-mud, target LUFS, de-breath.
    void applyPageSettings(const float values[6]) EXCLUDES(mutex);
    bool copyResultIfNewer(std::int32_t& seenGeneration, ResultSnapshot& out) EXCLUDES(mutex);
    // A copy of the page values in force, taken under the mutex.
    PageSettings pageSettings() const EXCLUDES(mutex);
    // Shows a note on the LOAD card as a refused file's note: its text, the file's
    // name and the note counter.
    void postNote(const std::string& text, const std::string& fileName) EXCLUDES(mutex);
    // The status with the progress bar's value.
    FileSnapshot statusWithProgress() const;

    // The preview player's requests, for the interface thread.
    void play(std::int32_t source);                    // 0 prepared, 1 original
    void playFrom(std::int32_t source, double seconds);
    void seek(double seconds);
    void stop();
    struct PlayerView {
        bool playing = false;
        std::int32_t source = 0;
        double position = 0.0; // seconds
    };
    PlayerView playerView() const;

    // The rounding applyPageSettings stores.
    static PageSettings roundPageSettings(const float values[6]) noexcept;

    // Audio thread: adds the preview into the outputs. Never locks, allocates or waits.
    bool renderPreview(float* left, float* right, std::uint32_t frames, double deviceRate) noexcept;

    // The requests and what they carry, and the results the interface copies: under
    // the mutex.
    std::uint8_t loadRequest GUARDED_BY(mutex) = 0;
    std::uint8_t processRequest GUARDED_BY(mutex) = 0;
    std::uint8_t saveRequest GUARDED_BY(mutex) = 0;
    std::uint8_t resetRequest GUARDED_BY(mutex) = 0;
    std::uint8_t leadRequest GUARDED_BY(mutex) = 0;
    std::string takePath GUARDED_BY(mutex);
    std::string savePath GUARDED_BY(mutex);
    std::string leadPath GUARDED_BY(mutex);
    std::int32_t saveBits GUARDED_BY(mutex) = 24;
    std::int32_t saveGeneration GUARDED_BY(mutex) = 0;
    PageSettings settings GUARDED_BY(mutex);
    ResultSnapshot result GUARDED_BY(mutex);
    std::thread worker;
    std::unique_ptr<WorkPool> pool; // made with the worker, ended after it
    std::atomic<std::uint8_t> finished{0};
    std::atomic<std::uint8_t> cancel{0};
    std::atomic<std::uint8_t> settingsChanged{0};
    std::atomic<float> progress{0.0f};

    // Reads the take and the lead; tests put a stand-in here for a decoder that never returns.
    AudioFileLoader fileLoader = loadAudioFile;
    // Runs on the worker after every change of the progress value, with the value. The
    // window reads the value every frame and may miss a step; tests follow every one
    // here. Set it before the first request.
    std::function<void(float)> progressSet;

    // Player fields shared between threads.
    std::atomic<std::uint8_t> playing{0};
    std::atomic<std::int32_t> source{0};
    std::atomic<double> seekRequest{-1.0};
    std::atomic<double> position{0.0};

private:
    void setProgress(float value);
    // A reporter over [offset, offset + scale] of the bar, with the job's cancel, pool and
    // listener.
    Progress reporter(float offset, float scale);
    bool startWorker();
    void workerLoop() EXCLUDES(mutex);
    void reset() EXCLUDES(mutex);
    bool loadLead(const std::string& path) EXCLUDES(mutex);
    void loadTake(const std::string& path) EXCLUDES(mutex);
    void processTake(float start) EXCLUDES(mutex);
    void save(const std::string& path, std::int32_t bits, std::int32_t generation);
    void fail(const std::string& message) EXCLUDES(mutex);
    void clearTake();
    void interrupted(const std::string& path, bool lateForm) EXCLUDES(mutex);
    void setStage(std::int32_t stage, std::uint8_t busy) EXCLUDES(mutex);

    // Worker only.
    Take take;
    VocalDescription leadDescription;
    FeatureNorm leadNorm;
    std::uint8_t leadPresent = 0;

    // Audio thread only.
    double readPosition = 0.0;
    double pendingSeek = -1.0;
    float sourceFade = 0.0f;
    float outputFade = 0.0f;
    std::int32_t sourceInUse = -1;
    std::uint8_t atEnd = 0;
};

} // namespace sk::prep
