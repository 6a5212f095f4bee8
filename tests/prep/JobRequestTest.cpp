#include "prep/Job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace ORVA_TEST_FILE {

namespace {

// Waits until pred holds under the job's mutex, a state that stays once reached; false
// after minutes, a limit that only ends a test whose state never comes.
bool waitUnderLock(sk::prep::Job& job, const std::function<bool()>& pred)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard<std::mutex> lock(job.mutex);
            if (pred())
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The requests store their paths and values under the mutex and wake the worker, which
// then serves them (here: files that do not exist, so each ends in its message).
TEST(JobRequests, StoreThePathRaiseTheFlagAndWakeTheWorker)
{
    sk::prep::Job job;
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        job.status.noteText = "old note";
        job.status.noteFileName = "old.wav";
        job.status.leadMessage = "old lead message";
    }

    job.requestLoad("/takes/été.wav");
    ASSERT_TRUE(waitUnderLock(job, [&] { return job.status.stage == sk::prep::kStageCantPrepare; }))
        << "the worker was woken and served the load";
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        EXPECT_EQ(job.takePath, "/takes/été.wav");
        EXPECT_EQ(job.resetRequest, 0);
        EXPECT_EQ(job.status.noteText, "");
        EXPECT_EQ(job.status.noteFileName, "");
        EXPECT_FALSE(job.status.error.empty());
    }

    job.requestLead("/takes/lead.wav");
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        EXPECT_EQ(job.leadPath, "/takes/lead.wav");
    }
    ASSERT_TRUE(waitUnderLock(job, [&] { return job.status.leadCounter == 1; }));
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        EXPECT_EQ(job.status.leadLoading, 0);
        EXPECT_NE(job.status.leadMessage, "old lead message");
        EXPECT_FALSE(job.status.leadMessage.empty());
    }
    job.requestLead("");
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        EXPECT_EQ(job.status.leadLoading, 0) << "an empty path removes the lead";
        EXPECT_EQ(job.status.leadMessage, "");
    }
    ASSERT_TRUE(waitUnderLock(job, [&] { return job.status.leadCounter == 2; }));

    job.cancel.store(0);
    job.requestSave("/out/take.wav", 32, 5);
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        EXPECT_EQ(job.savePath, "/out/take.wav");
        EXPECT_EQ(job.saveBits, 32);
        EXPECT_EQ(job.saveGeneration, 5);
    }
    EXPECT_EQ(job.cancel.load(), 0) << "a save does not interrupt a load";
    ASSERT_TRUE(waitUnderLock(job, [&] { return job.status.saveCounter == 1; }));
    std::lock_guard<std::mutex> lock(job.mutex);
    EXPECT_EQ(job.status.saveError, "Nothing to save yet.");
}

} // namespace

} // namespace ORVA_TEST_FILE
