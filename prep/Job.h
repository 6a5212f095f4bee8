// The DAZA job shared by the interface, the engine and the worker: requests from the
// interface, the worker's steps that read, align, analyse, prepare and save a take (the
// worker itself is the shared JobWorker), the status and waveform view the interface
// copies, and the preview player the audio callback runs.
#pragma once

#include "engine/io/AudioBuffer.h"
#include "engine/jobs/JobWorker.h"
#include "prep/FeatureNorm.h"
#include "prep/FileSnapshot.h"
#include "prep/PageSettings.h"
#include "prep/PreviewBuffer.h"
#include "prep/ResultSnapshot.h"
#include "prep/Take.h"
#include "prep/VocalDescription.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace sk::prep {

class Job final : public JobWorker<FileSnapshot, PreviewBuffer> {
public:
    Job();
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Interface thread, beside the worker's requestLoad and requestSave.
    void requestLead(const std::string& path) EXCLUDES(mutex); // empty removes the lead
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

    // The job's own requests and what they carry, and the results the interface
    // copies: under the mutex. The worker's shared requests are beside its loop.
    std::uint8_t resetRequest GUARDED_BY(mutex) = 0;
    std::uint8_t leadRequest GUARDED_BY(mutex) = 0;
    std::string takePath GUARDED_BY(mutex);
    std::string leadPath GUARDED_BY(mutex);
    PageSettings settings GUARDED_BY(mutex);
    ResultSnapshot result GUARDED_BY(mutex);
    // Stops a running preparation when the amounts change.
    std::atomic<std::uint8_t> settingsChanged{0};

private:
    // A reporter over [offset, offset + scale] of the bar, with the job's cancel, pool and
    // listener.
    Progress reporter(float offset, float scale);

    // The worker's steps.
    void serve(Batch& batch) override;
    bool loadLead(const std::string& path) EXCLUDES(mutex);
    void loadTake(const std::string& path) EXCLUDES(mutex);
    void processTake(float start) EXCLUDES(mutex);
    void save(const std::string& path, std::int32_t bits, std::int32_t generation);
    void clearWork() override;
    void carryOver(FileSnapshot& fresh) override REQUIRES(mutex);
    void dropResult() override REQUIRES(mutex);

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
