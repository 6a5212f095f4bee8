// Where a file job's worker meets the window and the engine: the requests under one
// mutex, with the wake-up that tells the worker of them; the status the worker
// publishes, which the others only ever copy; and the preview slot through which the
// worker hands a prepared buffer to the audio thread. The DAZA job stands on one, and
// the mastering file engine is to stand on another.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace sk {

template <class Status, class Buffer>
class JobDesk {
public:
    JobDesk() = default;
    JobDesk(const JobDesk&) = delete;
    JobDesk& operator=(const JobDesk&) = delete;

    // A copy of the status, taken under the mutex.
    Status statusCopy() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return status;
    }

    // Worker thread (and tests standing in for it): hands a new buffer to the audio
    // thread, or takes it away with null, and frees the old one once the audio thread
    // let go of it. Waits up to 300 ms for the player to rest first, so that a swap
    // does not land in the middle of a fade.
    void publishPreview(std::unique_ptr<Buffer> buffer)
    {
        swapping.exchange(1);
        for (int i = 0; i < 300 && audioIdle.load() != 1; ++i)
            sleepOneMs();
        Buffer* fresh = buffer.release();
        Buffer* old = preview.exchange(fresh);
        if (old == nullptr || old == fresh) {
            swapping.exchange(0);
            return;
        }
        while (previewInUse.load() == old)
            sleepOneMs();
        swapping.exchange(0);
        delete old;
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

    // The requests and the status are guarded by the mutex; the worker waits on wake.
    mutable std::mutex mutex;
    std::condition_variable wake;

    // The preview slot. Its atomics come before the guarded fields, so that no field
    // an owner adds after these shares a word with them: a worker's check of its
    // request bytes may read them as one word.
    std::atomic<Buffer*> preview{nullptr};
    std::atomic<Buffer*> previewInUse{nullptr};
    std::atomic<std::uint8_t> swapping{0};
    std::atomic<std::uint8_t> audioIdle{1};

    std::uint8_t quitRequest = 0;
    Status status;

protected:
    ~JobDesk() = default;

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
