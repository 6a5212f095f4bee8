// The worker thread of a file job, one for the DAZA job and the mastering file
// engine alike, on top of their desk (JobDesk):
// - the window's requests: bytes set under the desk's mutex, with the paths and values
//   they carry, and the wake-up that tells the worker of them;
// - the worker's loop: it waits, takes every request that is set as one round, and
//   hands the round to the owner's steps; a step that throws ends its round with the
//   failure every owner shows;
// - the parts of the steps every owner shares: the read that opens a load, the unload
//   that starts the status over under a new generation, the start of a process step
//   and the ends of a step that was interrupted or failed;
// - the end of the worker, which the owner's destructor runs first.
// An owner writes only its own steps, and tells where its status keeps the fields
// these write (JobStatusFields).
#pragma once

#include "dsp/WorkPool.h"
#include "engine/io/AudioBuffer.h"
#include "engine/io/AudioFile.h"
#include "engine/jobs/JobDesk.h"
#include "engine/jobs/Mutex.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>

namespace sk {

// Where an owner's status keeps the fields the shared steps write, which each owner
// names in its own words. The status also has the fields stage, busy, saving,
// generation, fileName, codec, loadingName and error under these names.
template <class Status>
struct JobStatusFields {
    std::uint8_t Status::*hasResult; // a result is shown, and may be saved
    std::int32_t Status::*saveCount;
    std::string Status::*path;       // the file loaded: its path, channels, rate and length
    std::int32_t Status::*channels;
    double Status::*sampleRate;
    double Status::*seconds;
    std::string Status::*note;       // a note beside a result that stays: its text, file and count
    std::string Status::*noteFile;
    std::int32_t Status::*noteCount;
};

template <class Status, class Buffer>
class JobWorker : public JobDesk<Status, Buffer> {
    using Desk = JobDesk<Status, Buffer>;

public:
    using Desk::mutex;
    using Desk::position;
    using Desk::preview;
    using Desk::quitRequest;
    using Desk::seekRequest;
    using Desk::playing;
    using Desk::status;
    using Desk::wake;

    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    // The stages the shared steps show; an owner's own steps show theirs in between.
    // Every owner's status numbers them alike.
    static constexpr std::int32_t kNothingLoaded = 0;
    static constexpr std::int32_t kReading = 1;
    static constexpr std::int32_t kResultShown = 4;
    static constexpr std::int32_t kFailed = 5;

    // Interface thread: asks the worker to read the file at path and make its result,
    // starting the worker when there is none yet. A step under way ends first, and a
    // pending unload gives way. When no thread can be started the status says so: in
    // a note while a result is shown, else as the error.
    void requestLoad(const std::string& path) EXCLUDES(mutex)
    {
        {
            MutexLock lock(mutex);
            if (!startWorker()) {
                if (status.*fields_.hasResult == 1)
                    showNote(words_.noThread, std::string());
                else
                    showFailure(words_.noThread);
                return;
            }
            loadRequest = 1;
            *unloadRequest_ = 0;
            *loadPath_ = path;
            clearNote();
            cancel.store(1);
        }
        wake.notify_all();
    }

    // Interface thread: asks the worker to save the result of generation to path as a
    // WAV file of bits. Only a worker that runs takes it, after the step under way,
    // which it does not end.
    void requestSave(const std::string& path, std::int32_t bits, std::int32_t generation) EXCLUDES(mutex)
    {
        {
            MutexLock lock(mutex);
            if (!worker.joinable())
                return;
            saveRequest = 1;
            savePath = path;
            saveBits = bits;
            saveGeneration = generation;
        }
        wake.notify_all();
    }

    // The requests every owner serves, and what a save carries: under the mutex. The
    // owner's own requests (its unload, the path of its loads) are its fields.
    std::uint8_t loadRequest GUARDED_BY(mutex) = 0;
    std::uint8_t processRequest GUARDED_BY(mutex) = 0;
    std::uint8_t saveRequest GUARDED_BY(mutex) = 0;
    std::string savePath GUARDED_BY(mutex);
    std::int32_t saveBits GUARDED_BY(mutex) = 24;
    std::int32_t saveGeneration GUARDED_BY(mutex) = 0;

    // Started by the first request that needs it, ended by the owner's destructor.
    std::thread worker;
    // Made with the worker, ended after it: only the worker's steps hand pieces to it,
    // never the audio callback's data. ORVA_THREADS sets its size.
    std::unique_ptr<WorkPool> pool;
    // Raised under the mutex with a request that must end the step under way (a load,
    // an unload, the end of the worker), so that a raised byte always has a request
    // behind it; cleared when the worker takes its next round. The reader and the
    // steps poll it.
    std::atomic<std::uint8_t> cancel{0};
    // The bar, 0 to 1: the worker writes it, the window reads it without the lock.
    std::atomic<float> progress{0.0f};
    // Set when the worker's loop has ended.
    std::atomic<std::uint8_t> finished{0};

    // Reads the files of the loads; tests put a stand-in here for a decoder that never
    // returns.
    AudioFileLoader fileLoader = loadAudioFile;
    // Runs on the worker after every change of the progress value, with the value. The
    // window polls the value and may miss a step; tests follow every one here. Set it
    // before the first request.
    std::function<void(float)> progressSet;

protected:
    // The owner's own request fields, under the mutex like the shared ones: its unload
    // request and the path its loads carry, and a lead request with its path (null for
    // an owner without a lead).
    struct OwnRequests {
        std::uint8_t* unload;
        std::string* loadPath;
        std::uint8_t* lead = nullptr;
        std::string* leadPath = nullptr;
    };

    // What the owner calls its work in the messages the shared steps show.
    struct Words {
        const char* noThread;  // a load found no thread for the worker
        const char* stepThrew; // a step threw something other than out of memory
    };

    // One round of requests, taken together under the mutex; the owner's serve runs
    // its steps for them in its own order.
    struct Batch {
        bool load = false;
        bool process = false;
        bool save = false;
        bool unload = false;
        bool lead = false;
        std::string loadPath;
        std::string savePath;
        std::string leadPath;
        std::int32_t saveBits = 24;
        std::int32_t saveGeneration = 0;
    };

    // The failures every owner words alike.
    static constexpr const char* kNoMemory = "Not enough memory for this file.";
    static constexpr const char* kNoMemoryToProcess = "Not enough memory to process this file.";
    static constexpr const char* kProcessingFailed = "Processing failed.";
    static constexpr const char* kCouldNotAnalyze = "Could not analyze the file.";
    // The longest file a load reads, in seconds.
    static constexpr double kMaxLoadSeconds = 1200.0;

    // own points at fields of the owner, which are made after this: nothing reads
    // them before the first request.
    JobWorker(const JobStatusFields<Status>& fields, const OwnRequests& own, const Words& words)
        : fields_(fields), words_(words), unloadRequest_(own.unload), loadPath_(own.loadPath),
          leadRequest_(own.lead), leadPath_(own.leadPath)
    {
    }
    // The owner's destructor ends the worker first (endWorker), while its steps can
    // still run.
    virtual ~JobWorker() = default;

    // The owner's steps for one round of requests, on the worker.
    virtual void serve(Batch& batch) = 0;
    // Worker: the owner's loaded work (the take, the song) goes, its memory released.
    virtual void clearWork() = 0;
    // Under the mutex, as the status starts over (an unload, a load that read its
    // file): what outlives an unload goes from the old status into fresh, beside the
    // counts.
    virtual void carryOver(Status& /*fresh*/) REQUIRES(mutex) {}
    // Under the mutex, as the result goes from the status (an unload, a failure): what
    // the owner keeps beside the status for it goes too.
    virtual void dropResult() REQUIRES(mutex) {}

    // The owner's destructor, first: asks the worker to quit, ends the step under way,
    // waits for the worker, then ends the pool and frees the preview.
    void endWorker() EXCLUDES(mutex)
    {
        {
            MutexLock lock(mutex);
            quitRequest = 1;
            cancel.store(1);
        }
        wake.notify_all();
        // The reader polls the cancel byte between its pieces, and a read stuck inside
        // the decoding library is left behind (loadAudioFileLeavable), so the worker
        // ends soon.
        if (worker.joinable())
            worker.join();
        // The pieces of a step run inside the worker's call, so none is left once it
        // ended.
        pool.reset();
        this->dropPreview();
    }

    // Under the mutex: true when the worker runs, or was started now with its pool.
    bool startWorker() REQUIRES(mutex)
    {
        if (worker.joinable())
            return true;
        try {
            // A pool without threads still works, on the worker alone.
            if (!pool)
                pool = std::make_unique<WorkPool>(WorkPool::defaultThreads());
            worker = std::thread([this] { workerLoop(); });
        } catch (...) {
            return false;
        }
        return true;
    }

    // The worker thread's body: waits for requests and takes every one that is set as
    // one round, clearing the cancel byte (what raised it is now served), and hands the
    // round to the owner's serve, until the quit request. A step that throws ends its
    // round in fail. Requests that arrive during a round wait for the next.
    void workerLoop() EXCLUDES(mutex)
    {
        bool served = false;
        for (;;) {
            Batch batch;
            {
                UniqueLock lock(mutex);
                while (!(quitRequest || loadRequest || processRequest || saveRequest || *unloadRequest_ ||
                         leadPending())) {
                    this->restAfterServing(served);
                    lock.wait(wake);
                }
                if (quitRequest)
                    break;
                takeRound(batch);
                cancel.store(0);
                served = true;
            }
            try {
                serve(batch);
            } catch (const std::bad_alloc&) {
                fail(kNoMemory);
            } catch (...) {
                fail(words_.stepThrew);
            }
        }
        finished.store(1);
    }

    // Worker: the bar's new value, told to progressSet.
    void setProgress(float value)
    {
        progress.exchange(value);
        if (progressSet)
            progressSet(value);
    }

    void setStage(std::int32_t stage, std::uint8_t busy) EXCLUDES(mutex)
    {
        MutexLock lock(mutex);
        status.stage = stage;
        status.busy = busy;
    }

    // Under the mutex, at the end of a step that leaves nothing to tell: the status
    // rests on the result shown, or on no file.
    void showResting() REQUIRES(mutex)
    {
        status.stage = preview.load() != nullptr ? kResultShown : kNothingLoaded;
        status.busy = 0;
    }

    void showFailure(const std::string& message) REQUIRES(mutex)
    {
        status.stage = kFailed;
        status.busy = 0;
        status.error = message;
    }

    // A note about fileName, shown beside a result that stays.
    void showNote(const std::string& text, const std::string& fileName) REQUIRES(mutex)
    {
        status.*fields_.note = text;
        status.*fields_.noteFile = fileName;
        ++(status.*fields_.noteCount);
    }

    void clearNote() REQUIRES(mutex)
    {
        (status.*fields_.note).clear();
        (status.*fields_.noteFile).clear();
    }

    // Under the mutex, as a new result goes out: the status shows it, under a new
    // generation.
    void showNewResult() REQUIRES(mutex)
    {
        status.*fields_.hasResult = 1;
        status.error.clear();
        ++status.generation;
    }

    // Worker: the read that opens a load step. While the file is read the status shows
    // it loading and the bar stands at 0.02. True once read: the previous result has
    // gone (reset, the bar at barAfter) and the status names the file, busy in
    // nextStage. A refused read is told here: in a note beside a result that stays, or
    // else, after a reset, as the error. An interrupted one ends as interrupted says.
    bool readFile(const std::string& path, AudioBuffer& audio, float barAfter, std::int32_t nextStage) EXCLUDES(mutex)
    {
        const std::string name = fileNameOf(path);
        {
            MutexLock lock(mutex);
            status.loadingName = name;
            clearNote();
            status.stage = kReading;
            status.busy = 1;
        }
        setProgress(0.02f);

        AudioFileInfo info;
        std::string message;
        if (!loadAudioFileLeavable(path, audio, info, message, kMaxLoadSeconds, &cancel, fileLoader)) {
            {
                MutexLock lock(mutex);
                status.loadingName.clear();
            }
            if (cancel.load() != 0) {
                interrupted(path, false);
                return false;
            }
            if (message.empty())
                message = "Could not read the file.";
            if (preview.load() != nullptr) {
                MutexLock lock(mutex);
                showNote(message, name);
                status.stage = kResultShown;
                status.busy = 0;
            } else {
                reset();
                MutexLock lock(mutex);
                showFailure(message);
            }
            return false;
        }

        reset(barAfter);
        MutexLock lock(mutex);
        status.*fields_.path = path;
        status.fileName = name;
        status.codec = info.codec;
        status.*fields_.channels = static_cast<std::int32_t>(info.channels);
        status.*fields_.sampleRate = info.sampleRate;
        status.*fields_.seconds = info.sampleRate > 0.0 ? static_cast<double>(info.frames) / info.sampleRate : 0.0;
        status.stage = nextStage;
        status.busy = 1;
        return true;
    }

    // Worker: the unload step, also the start of a load that read its file. The player
    // stops, and the result goes: from the preview, the owner's work and the status,
    // which starts over under a new generation, keeping its note and save counts and
    // what the owner carries over. The bar shows bar.
    void reset(float bar = 0.0f) EXCLUDES(mutex)
    {
        playing.exchange(0);
        this->publishPreview(nullptr);
        seekRequest.exchange(0.0);
        position.store(0.0);
        clearWork();
        // Before the new status: a window that sees the unloaded generation must not
        // still see the finished bar of the result that was there.
        setProgress(bar);
        MutexLock lock(mutex);
        Status fresh;
        fresh.generation = status.generation + 1;
        fresh.*fields_.noteCount = status.*fields_.noteCount;
        fresh.*fields_.saveCount = status.*fields_.saveCount;
        carryOver(fresh);
        status = std::move(fresh);
        dropResult();
    }

    // Worker: the end of a load step that a newer request cancelled: after its read, or
    // later (late). Nothing is shown for it. A pending quit, load or unload takes over;
    // a pending lead puts this load back behind it, so that the file is read again once
    // the lead is in. With nothing pending the status rests: after the read on the
    // result that stays (or none), later on no file, after a reset.
    void interrupted(const std::string& path, bool late) EXCLUDES(mutex)
    {
        {
            MutexLock lock(mutex);
            if (quitRequest || loadRequest || *unloadRequest_)
                return;
            if (leadPending()) {
                loadRequest = 1;
                *loadPath_ = path;
                return;
            }
            if (!late) {
                showResting();
                return;
            }
        }
        reset();
        setStage(kNothingLoaded, 0);
    }

    // Worker: opens a process step. Under the mutex at once, so that no request falls
    // between them: the process request is served, stop (the owner's byte that ends a
    // step whose settings changed) is cleared, the status shows stage, busy, and the
    // settings the step uses are copied from current, a field of the owner under the
    // mutex.
    template <class Settings>
    Settings beginProcess(const Settings* current, std::atomic<std::uint8_t>& stop, std::int32_t stage) EXCLUDES(mutex)
    {
        MutexLock lock(mutex);
        processRequest = 0;
        stop.store(0);
        status.stage = stage;
        status.busy = 1;
        return *current;
    }

    // Worker: the end of a process step that a newer request or new settings stopped.
    // Nothing is shown for it: a pending load, process, unload or lead takes over;
    // else the status rests on the result that stays, or none.
    void processStopped() EXCLUDES(mutex)
    {
        MutexLock lock(mutex);
        if (!(loadRequest || processRequest || *unloadRequest_ || leadPending()))
            showResting();
    }

    // Worker: the end of a process step that failed: the status shows message. A
    // result still shown stays, with the work it was made from; without one the work
    // goes.
    void processFailed(const std::string& message) EXCLUDES(mutex)
    {
        if (preview.load() == nullptr)
            clearWork();
        MutexLock lock(mutex);
        showFailure(message);
    }

    // Worker: the end of a round that a step threw out of. The player stops, and the
    // result goes from the preview, the owner's work and the status, which shows
    // message under a new generation. An exception in here ends it where it arose.
    void fail(const char* message) noexcept
    {
        try {
            playing.exchange(0);
            this->publishPreview(nullptr);
            clearWork();
            MutexLock lock(mutex);
            status.saving = 0;
            status.*fields_.hasResult = 0;
            status.loadingName.clear();
            ++status.generation;
            dropResult();
            status.stage = kFailed;
            status.busy = 0;
            if (message != nullptr)
                status.error = message;
        } catch (...) {
        }
    }

private:
    bool leadPending() const REQUIRES(mutex) { return leadRequest_ != nullptr && *leadRequest_ != 0; }

    // Under the mutex: copies every request that is set, and what it carries, into
    // batch, and clears them.
    void takeRound(Batch& batch) REQUIRES(mutex)
    {
        batch.load = loadRequest != 0;
        batch.process = processRequest != 0;
        batch.save = saveRequest != 0;
        batch.unload = *unloadRequest_ != 0;
        batch.lead = leadPending();
        batch.loadPath = *loadPath_;
        batch.savePath = savePath;
        batch.saveBits = saveBits;
        batch.saveGeneration = saveGeneration;
        if (leadPath_ != nullptr)
            batch.leadPath = *leadPath_;
        loadRequest = processRequest = saveRequest = 0;
        *unloadRequest_ = 0;
        if (leadRequest_ != nullptr)
            *leadRequest_ = 0;
    }

    const JobStatusFields<Status> fields_;
    const Words words_;
    std::uint8_t* const unloadRequest_ PT_GUARDED_BY(mutex);
    std::string* const loadPath_ PT_GUARDED_BY(mutex);
    std::uint8_t* const leadRequest_ PT_GUARDED_BY(mutex);
    std::string* const leadPath_ PT_GUARDED_BY(mutex);
};

} // namespace sk
