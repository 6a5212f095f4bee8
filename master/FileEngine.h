// Masters a whole song file on a worker of its own (the shared JobWorker): a load reads
// the file, measures, masters and reports on the song and hands the master to the
// preview slot; a save writes the master as WAV, but only while it is still the result
// the requester saw. This engine writes the steps.
#pragma once

#include "engine/io/AudioBuffer.h"
#include "engine/jobs/JobWorker.h"
#include "master/FileResult.h"
#include "master/FileSnapshot.h"
#include "master/Prefs.h"
#include "master/SongAnalysis.h"
#include "prep/PreviewBuffer.h"
#include "prep/Progress.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace sk::master {

class FileEngine final : public JobWorker<FileSnapshot, prep::PreviewBuffer> {
public:
    FileEngine();
    ~FileEngine();

    FileEngine(const FileEngine&) = delete;
    FileEngine& operator=(const FileEngine&) = delete;

    // Interface thread, beside the worker's requestLoad and requestSave: drops the song
    // and its result; a load or mastering in progress ends first.
    void requestUnload();

    // The song mastering pass, on the worker. analyse takes the audio over into the
    // song and measures it (on false, error says why; empty when cancelled). render
    // masters the analysed song; false when there is none or the pass was cancelled.
    bool analyse(AudioBuffer& audio, std::string& error, const prep::Progress& progress);
    bool render(const Prefs& prefs, FileResult& result, const prep::Progress& progress);

    // The gains that play the unmastered song, raised by the loudness change, at the
    // master's loudness with its raised true peak at -0.3 dB at most: {master, song} in dB.
    struct PreviewGains {
        float masterDb = 0.0f;
        float songDb = 0.0f;
    };
    static PreviewGains previewGains(float loudnessChangeDb, float beforeTruePeakDbtp) noexcept;

    // The engine's own requests and what they carry: under the mutex. The worker's
    // shared requests are beside its loop.
    std::uint8_t unloadRequest GUARDED_BY(mutex) = 0;
    std::string loadPath GUARDED_BY(mutex);
    Prefs prefs GUARDED_BY(mutex);
    // Ends a mastering whose preferences changed; polled with cancel during the render.
    std::atomic<std::uint8_t> stop{0};

private:
    // The worker's steps.
    void serve(Batch& batch) override;
    void loadSong(const std::string& path);
    void processSong(float progressOffset);
    void save(const std::string& path, std::int32_t bits, std::int32_t generation);
    void clearWork() override;
    bool cancelled() const noexcept;
    // A reporter for the part of the bar from offset on, with this engine's flags.
    prep::Progress reporter(float offset, float scale, bool stoppable);

    // Worker only: the loaded song.
    std::uint8_t analysed = 0;
    AudioBuffer song;
    SongAnalysis songAnalysis;
    std::int32_t sourceChannels = 2;
};

} // namespace sk::master
