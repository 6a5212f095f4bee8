// Masters a whole song file on a worker of its own: a load reads the file, measures,
// masters and reports on the song and hands the master to the preview slot; a save
// writes the master as WAV, but only while it is still the result the requester saw.
#pragma once

#include "dsp/WorkPool.h"
#include "engine/io/AudioBuffer.h"
#include "engine/io/AudioFile.h"
#include "engine/jobs/JobDesk.h"
#include "master/FileResult.h"
#include "master/FileSnapshot.h"
#include "master/Prefs.h"
#include "master/SongAnalysis.h"
#include "prep/PreviewBuffer.h"
#include "prep/Progress.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace sk::master {

class FileEngine : public JobDesk<FileSnapshot, prep::PreviewBuffer> {
public:
    FileEngine() = default;
    ~FileEngine();

    FileEngine(const FileEngine&) = delete;
    FileEngine& operator=(const FileEngine&) = delete;

    // Interface thread.
    void requestLoad(const std::string& path);
    void requestSave(const std::string& path, std::int32_t bits, std::int32_t generation);
    // Drops the song and its result; a load or mastering in progress ends first.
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

    // The requests and what they carry: under the mutex.
    std::uint8_t loadRequest GUARDED_BY(mutex) = 0;
    std::uint8_t processRequest GUARDED_BY(mutex) = 0;
    std::uint8_t saveRequest GUARDED_BY(mutex) = 0;
    std::uint8_t unloadRequest GUARDED_BY(mutex) = 0;
    std::string loadPath GUARDED_BY(mutex);
    std::string savePath GUARDED_BY(mutex);
    std::int32_t saveBits GUARDED_BY(mutex) = 24;
    std::int32_t saveGeneration GUARDED_BY(mutex) = 0;
    Prefs prefs GUARDED_BY(mutex);
    std::thread worker;
    // Made with the worker, ended after it: only the worker's steps hand pieces to it,
    // never the audio callback's data. ORVA_THREADS sets its size.
    std::unique_ptr<WorkPool> pool;
    std::atomic<std::uint8_t> exited{0};
    std::atomic<std::uint8_t> cancel{0};
    std::atomic<std::uint8_t> stop{0};
    std::atomic<float> progress{0.0f};

    // Reads the song; tests put a stand-in here for a decoder that never returns.
    AudioFileLoader fileLoader = loadAudioFile;
    // Runs on the worker after every change of the progress value, with the value. The
    // window polls the value and may miss a step; tests follow every one here. Set it
    // before the first request.
    std::function<void(float)> progressSet;

    // The preview slot's player fields (nothing plays the slot yet).
    std::atomic<std::uint8_t> playing{0};
    std::atomic<std::int32_t> source{0};
    std::atomic<double> seekRequest{-1.0};
    std::atomic<double> position{0.0};

private:
    bool startWorker();
    void workerLoop();
    // Drops the song and its result and starts a fresh status; the bar shows `bar`.
    void reset(float bar = 0.0f);
    void loadSong(const std::string& path);
    void processSong(float progressOffset);
    void save(const std::string& path, std::int32_t bits, std::int32_t generation);
    void fail(const char* message);
    void clearSong();
    bool cancelled() const noexcept;
    void setProgress(float value);
    // A reporter for the part of the bar from offset on, with this engine's flags.
    prep::Progress reporter(float offset, float scale, bool stoppable);

    // Worker only: the loaded song.
    std::uint8_t analysed = 0;
    AudioBuffer song;
    SongAnalysis songAnalysis;
    std::int32_t sourceChannels = 2;
};

} // namespace sk::master
