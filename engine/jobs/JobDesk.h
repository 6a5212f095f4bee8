// Where a file job's worker meets the window and the engine: the requests under one
// mutex, with the wake-up that tells the worker of them; the status the worker
// publishes, which the others only ever copy; the preview slot through which the
// worker hands a prepared buffer to the audio thread, with the player's requests; and
// the save that writes that buffer to a file. The shared worker (JobWorker) stands on
// it, and the DAZA job and the mastering file engine each on a worker of their own.
#pragma once

#include "engine/io/AudioBuffer.h"
#include "engine/jobs/Mutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sk {

// A file a save must not write over, and what the user is told when asked to.
struct KeptFile {
    std::string path;
    const char* refusal = nullptr;
};

// The write of a save: refuses a missing result and a path naming one of the kept
// files (links and other spellings of a path included), else writes audio to path as
// a WAV file of bits. False, with message saying why, when nothing was written.
bool writeSavedResult(const AudioBuffer* audio, const std::string& path, int bits, const std::vector<KeptFile>& kept,
                      std::string& message);

template <class Status, class Buffer>
class JobDesk {
public:
    JobDesk() = default;
    JobDesk(const JobDesk&) = delete;
    JobDesk& operator=(const JobDesk&) = delete;

    // A copy of the status, taken under the mutex.
    Status statusCopy() const EXCLUDES(mutex)
    {
        MutexLock lock(mutex);
        return status;
    }

    // Worker thread (and tests standing in for it): hands a new buffer to the audio
    // thread, or takes it away with null, and gives back the old one once the audio
    // thread let go of it (null when there was none). Waits up to 300 ms for the player
    // to rest first, so that a swap does not land in the middle of a fade.
    std::unique_ptr<Buffer> publishPreview(std::unique_ptr<Buffer> buffer)
    {
        swapping.exchange(1);
        for (int i = 0; i < 300 && audioIdle.load() != 1; ++i)
            sleepOneMs();
        Buffer* fresh = buffer.release();
        Buffer* old = preview.exchange(fresh);
        if (old == nullptr || old == fresh) {
            swapping.exchange(0);
            return nullptr;
        }
        while (previewInUse.load() == old)
            sleepOneMs();
        swapping.exchange(0);
        return std::unique_ptr<Buffer>(old);
    }

    // Audio thread: the buffer to play, held until releasePreview; never blocks.
    Buffer* acquirePreview() noexcept
    {
        Buffer* p = nullptr;
        do {
            p = preview.load();
            previewInUse.exchange(p);
        } while (preview.load() != p);
        return p;
    }
    void releasePreview() noexcept { previewInUse.exchange(nullptr); }

    // A status field naming a file the save must not write over, and what the user is
    // told when asked to.
    struct KeptSource {
        std::string Status::*path;
        const char* refusal;
    };

    // Worker thread: writes the buffer in the preview slot to path as a WAV file of
    // bits, but only while it is still the result the requester saw (the status's ready
    // flag set and its generation unchanged) and never over one of the kept files. The
    // status tells the outcome; saves counts every attempt, so that a window waiting on
    // it sees a refusal too.
    void savePreview(const std::string& path, std::int32_t bits, std::int32_t generation, std::uint8_t Status::*ready,
                     std::int32_t Status::*saves, std::initializer_list<KeptSource> kept) EXCLUDES(mutex)
    {
        // Only this worker replaces the slot, so the buffer stays while it writes.
        const Buffer* buffer = preview.load();
        std::vector<KeptFile> keptFiles;
        bool allowed = false;
        {
            MutexLock lock(mutex);
            if (status.*ready == 1 && generation == status.generation) {
                for (const KeptSource& source : kept)
                    keptFiles.push_back({status.*(source.path), source.refusal});
                status.saving = 1;
                allowed = true;
            }
        }
        std::string message;
        bool written = false;
        if (allowed)
            written = writeSavedResult(buffer != nullptr ? &buffer->prepared : nullptr, path, bits, keptFiles, message);
        else
            message = buffer != nullptr ? "The result changed in the meantime - save again." : "Nothing to save yet.";
        MutexLock lock(mutex);
        status.saving = 0;
        status.savedPath = written ? path : std::string();
        status.saveError = written ? std::string() : message;
        ++(status.*saves);
    }

    // The requests and the status are guarded by the mutex; the worker waits on wake.
    mutable Mutex mutex;
    std::condition_variable wake;

    // The preview slot. Its atomics come before the guarded fields, so that no field
    // an owner adds after these shares a word with them: a worker's check of its
    // request bytes may read them as one word.
    std::atomic<Buffer*> preview{nullptr};
    std::atomic<Buffer*> previewInUse{nullptr};
    std::atomic<std::uint8_t> swapping{0};
    std::atomic<std::uint8_t> audioIdle{1};
    // The player of the slot: whether it plays and which source (0 the result, 1 the
    // original), a seek in seconds (-1 none) and where it stands. The window asks, the
    // audio thread plays, and the worker stops and rewinds it when the result goes.
    std::atomic<std::uint8_t> playing{0};
    std::atomic<std::int32_t> source{0};
    std::atomic<double> seekRequest{-1.0};
    std::atomic<double> position{0.0};

    std::uint8_t quitRequest GUARDED_BY(mutex) = 0;
    Status status GUARDED_BY(mutex);

    // Runs on the worker, under the mutex, each time it has served the requests it took
    // and finds none left: the status it is handed then stands until the next request.
    // The window polls the status and may see a step on the way; tests wait here for
    // the state a request ends in. It must not lock the mutex. Set it before the first
    // request.
    std::function<void(const Status&)> rested;

protected:
    ~JobDesk() = default;

    // Worker, under the mutex, before it waits for a request: tells `rested` once after
    // every round of requests it served (served is set when it takes them), not again
    // on a spurious wake-up.
    void restAfterServing(bool& served) REQUIRES(mutex)
    {
        if (served && rested)
            rested(status);
        served = false;
    }

    // Frees the buffer in the slot once the audio thread let go of it (the owner's
    // destructor, after its worker ended).
    void dropPreview()
    {
        Buffer* old = preview.exchange(nullptr);
        while (old != nullptr && previewInUse.load() == old)
            sleepOneMs();
        delete old;
    }

private:
    static void sleepOneMs() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

} // namespace sk
