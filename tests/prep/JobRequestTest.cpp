#include "prep/Job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

TEST(JobRequests, StoreThePathRaiseTheFlagAndWakeTheWorker)
{
    sk::prep::Job job;
    job.resetRequest = 1;
    job.status.noteText = "old note";
    job.status.noteFileName = "old.wav";
    job.status.leadMessage = "old lead message";

    // A waiting worker is woken by each request.
    bool woken = false;
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(job.mutex);
        job.wake.wait_for(lock, std::chrono::seconds(5), [&] { return job.loadRequest != 0; });
        woken = job.loadRequest != 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    job.requestLoad("/takes/été.wav");
    worker.join();
    EXPECT_TRUE(woken);
    EXPECT_EQ(job.takePath, "/takes/été.wav");
    EXPECT_EQ(job.resetRequest, 0);
    EXPECT_EQ(job.status.noteText, "");
    EXPECT_EQ(job.status.noteFileName, "");
    EXPECT_EQ(job.cancel.load(), 1);

    job.cancel = 0;
    job.requestLead("/takes/lead.wav");
    EXPECT_EQ(job.leadRequest, 1);
    EXPECT_EQ(job.leadPath, "/takes/lead.wav");
    EXPECT_EQ(job.status.leadLoading, 1);
    EXPECT_EQ(job.status.leadMessage, "");
    EXPECT_EQ(job.cancel.load(), 1);
    job.requestLead("");
    EXPECT_EQ(job.status.leadLoading, 0) << "an empty path removes the lead";

    job.cancel = 0;
    job.requestSave("/out/take.wav", 32, 5);
    EXPECT_EQ(job.saveRequest, 1);
    EXPECT_EQ(job.savePath, "/out/take.wav");
    EXPECT_EQ(job.saveBits, 32);
    EXPECT_EQ(job.saveGeneration, 5);
    EXPECT_EQ(job.cancel.load(), 0) << "a save does not interrupt a load";
}

} // namespace
