// The desk a file job's worker shares with the window and the audio thread: a status
// handed out only as copies, and a preview slot whose old buffer is freed only once the
// audio thread has let go of it.
#include "engine/jobs/JobDesk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace ORVA_TEST_FILE {

namespace {

struct Status {
    int stage = 0;
    std::string fileName;
};

struct Buffer {
    explicit Buffer(int v, std::atomic<int>* freed) : value(v), freedCount(freed) {}
    ~Buffer() { freedCount->fetch_add(1); }
    int value;
    std::atomic<int>* freedCount;
};

struct Desk : sk::JobDesk<Status, Buffer> {
    ~Desk() { dropPreview(); }
};

TEST(JobDesk, StatusIsHandedOutAsACopy)
{
    Desk desk;
    {
        std::lock_guard<std::mutex> lock(desk.mutex);
        desk.status = {2, "take.wav"};
    }
    Status copy = desk.statusCopy();
    copy.fileName = "changed";
    EXPECT_EQ(copy.stage, 2);
    EXPECT_EQ(desk.statusCopy().fileName, "take.wav");
}

TEST(JobDesk, OldPreviewIsFreedOnlyAfterTheAudioThreadLetsGo)
{
    std::atomic<int> freed{0};
    Desk desk;
    desk.publishPreview(std::make_unique<Buffer>(1, &freed));
    Buffer* const held = desk.acquirePreview(); // the audio thread is playing it
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->value, 1);

    std::atomic<bool> published{false};
    std::thread worker([&] {
        desk.publishPreview(std::make_unique<Buffer>(2, &freed));
        published = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(published.load()) << "the worker must wait while the old buffer is in use";
    EXPECT_EQ(freed.load(), 0);
    EXPECT_EQ(held->value, 1); // still readable

    desk.releasePreview();
    worker.join();
    EXPECT_TRUE(published.load());
    EXPECT_EQ(freed.load(), 1);
    Buffer* const next = desk.acquirePreview();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->value, 2);
    desk.releasePreview();

    desk.publishPreview(nullptr);
    EXPECT_EQ(desk.acquirePreview(), nullptr);
    desk.releasePreview();
    EXPECT_EQ(freed.load(), 2);
}

TEST(JobDesk, DroppingFreesWhatIsLeftInTheSlot)
{
    std::atomic<int> freed{0};
    {
        Desk desk;
        desk.publishPreview(std::make_unique<Buffer>(1, &freed));
    }
    EXPECT_EQ(freed.load(), 1);
}

} // namespace

} // namespace ORVA_TEST_FILE
