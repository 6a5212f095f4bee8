// The DAZA job driven through its requests on small real files, as the window drives
// it: the worker's batch order, interruptions and put-backs, failures, saves and the
// page values.
#include "prep/Job.h"

#include "engine/io/AudioFile.h"
#include "engine/io/WavWriter.h"
#include "tests/engine/AudioTestFolder.h"
#include "tests/support/AllocationControl.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/StuckFileRead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using sk::AudioBuffer;
using sk::prep::FileSnapshot;
using sk::prep::Job;
using sk::prep::PageSettings;

constexpr double kPi = 3.14159265358979323846;

AudioBuffer tone(double seconds, double hz, int channels = 1, double rate = 48000.0)
{
    AudioBuffer a;
    a.sampleRate = rate;
    a.channels = channels;
    const auto n = static_cast<size_t>(seconds * rate);
    for (int c = 0; c < channels; ++c) {
        auto& p = a.planes[static_cast<size_t>(c)];
        p.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / rate;
            // Syllable-like bursts, so a lead has frames above and below its threshold.
            const double env = std::fabs(std::sin(2.0 * kPi * 2.0 * t));
            p[i] = static_cast<float>(0.3 * env * std::sin(2.0 * kPi * hz * t + c));
        }
    }
    return a;
}

FileSnapshot statusOf(Job& job)
{
    std::lock_guard<std::mutex> lock(job.mutex);
    return job.status;
}

// Polls the status as the window does until pred holds; false after the time limit.
bool waitFor(Job& job, const std::function<bool(const FileSnapshot&)>& pred, double seconds = 30.0)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (pred(statusOf(job)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool settled(const FileSnapshot& s) { return s.busy == 0 && (s.stage == 4 || s.stage == 5 || s.stage == 0); }
bool preparedAndIdle(const FileSnapshot& s) { return s.stage == 4 && s.busy == 0 && s.prepared == 1; }

class JobTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.ok()); }

    std::string wav(const std::string& name, double seconds, double hz, int channels = 1, double rate = 48000.0)
    {
        const std::string path = folder.path(name);
        std::string error;
        EXPECT_TRUE(sk::writeWavFile(path, tone(seconds, hz, channels, rate), 32, error)) << error;
        return path;
    }

    std::string junk(const std::string& name)
    {
        const std::string path = folder.path(name);
        AudioTestFolder::writeBytes(path, std::vector<unsigned char>(4000, 0x5a));
        return path;
    }

    // Loads a take and waits for its result.
    FileSnapshot loadAndWait(Job& job, const std::string& path)
    {
        job.requestLoad(path);
        EXPECT_TRUE(waitFor(job, [&](const FileSnapshot& s) { return preparedAndIdle(s) && s.takePath == path; }));
        return statusOf(job);
    }

    void saveAndWait(Job& job, const std::string& path, int bits, std::int32_t generation)
    {
        const std::int32_t before = statusOf(job).saveCounter;
        job.requestSave(path, bits, generation);
        ASSERT_TRUE(waitFor(job, [&](const FileSnapshot& s) { return s.saveCounter == before + 1; }));
    }

    AudioTestFolder folder;
};

TEST_F(JobTest, LoadsPreparesAndHandsOutTheView)
{
    Job job;
    const std::string path = wav("take one.wav", 1.5, 330, 2, 44100);
    const FileSnapshot s = loadAndWait(job, path);
    EXPECT_EQ(s.fileName, "take one.wav");
    EXPECT_EQ(s.codec, "WAV");
    EXPECT_EQ(s.fileChannels, 2);
    EXPECT_EQ(s.fileRate, 44100.0);
    EXPECT_NEAR(s.durationSeconds, 1.5, 1e-9);
    EXPECT_TRUE(s.loadingName.empty());
    EXPECT_TRUE(s.error.empty());
    EXPECT_EQ(job.progress.load(), 1.0f);
    ASSERT_NE(job.preview.load(), nullptr);
    EXPECT_EQ(job.preview.load()->frames, 66150);

    std::int32_t seen = 0;
    sk::prep::ResultSnapshot view;
    ASSERT_TRUE(job.copyResultIfNewer(seen, view));
    EXPECT_EQ(seen, s.generation);
    EXPECT_EQ(view.columns, 1600);
    EXPECT_EQ(view.preparedPeak.size(), 1600u);
    EXPECT_FALSE(job.copyResultIfNewer(seen, view)) << "nothing newer";

    // The player plays the result.
    job.playing.store(1);
    std::vector<float> l(4096, 0.0f), r(4096, 0.0f);
    EXPECT_TRUE(job.renderPreview(l.data(), r.data(), 4096, 48000));
    EXPECT_GT(std::fabs(l[4000]) + std::fabs(l[3000]), 0.0f);
}

TEST_F(JobTest, TwoLoadsBackToBackOnlyTheSecondReachesTheStatus)
{
    Job job;
    const std::string first = wav("first.wav", 30.0, 200);
    const std::string second = wav("second.wav", 1.0, 400);
    for (int round = 0; round < 3; ++round) {
        // The previous round's result must not pass for this round's.
        const std::int32_t seen = statusOf(job).generation;
        job.requestLoad(first);
        if (round > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        job.requestLoad(second);
        ASSERT_TRUE(waitFor(job, [&](const FileSnapshot& s) {
            return preparedAndIdle(s) && s.takePath == second && s.generation != seen;
        }));
        // Nothing else is pending behind it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const FileSnapshot s = statusOf(job);
        EXPECT_EQ(s.fileName, "second.wav");
        EXPECT_NEAR(s.durationSeconds, 1.0, 1e-9);
        EXPECT_TRUE(s.error.empty());
        EXPECT_TRUE(s.noteText.empty());
        EXPECT_EQ(s.noteCounter, 0);
        EXPECT_EQ(s.stage, 4);
    }
}

TEST_F(JobTest, ALeadDuringALoadIsLoadedFirstThenTheTakeIsAligned)
{
    Job job;
    const std::string take = wav("take.wav", 20.0, 300);
    const std::string lead = wav("lead.wav", 20.0, 300);
    job.requestLoad(take);
    ASSERT_TRUE(waitFor(job, [](const FileSnapshot& s) { return s.busy == 1; }));
    job.requestLead(lead);
    EXPECT_EQ(statusOf(job).leadLoading, 1);
    ASSERT_TRUE(waitFor(job, [&](const FileSnapshot& s) { return preparedAndIdle(s) && s.aligned == 1; }));
    const FileSnapshot s = statusOf(job);
    EXPECT_EQ(s.takePath, take);
    EXPECT_EQ(s.leadLoaded, 1);
    EXPECT_EQ(s.leadLoading, 0);
    EXPECT_EQ(s.leadFileName, "lead.wav");
    EXPECT_EQ(s.leadCounter, 1);
    EXPECT_EQ(s.alignResult.aligned, 1);
    EXPECT_NEAR(s.alignResult.takeSeconds, 20.0f, 1e-3f);
    EXPECT_TRUE(s.alignText.empty());
    EXPECT_TRUE(s.error.empty());
}

TEST_F(JobTest, LeadFailuresKeepTheEarlierLeadAndRemovingItPreparesAgain)
{
    Job job;
    const std::string take = wav("take.wav", 1.0, 300);
    const std::string lead = wav("lead.wav", 1.0, 300);
    const std::string broken = junk("broken.wav");
    job.requestLead(lead);
    ASSERT_TRUE(waitFor(job, [](const FileSnapshot& s) { return s.leadLoaded == 1 && s.leadLoading == 0; }));
    FileSnapshot s = loadAndWait(job, take);
    EXPECT_EQ(s.aligned, 1);

    // A lead that cannot be read: its message, the old lead stays, the take is done again.
    const std::int32_t generation = s.generation;
    job.requestLead(broken);
    ASSERT_TRUE(waitFor(job, [&](const FileSnapshot& x) {
        return x.leadCounter == 2 && preparedAndIdle(x) && x.generation > generation;
    }));
    s = statusOf(job);
    EXPECT_FALSE(s.leadMessage.empty());
    EXPECT_EQ(s.leadLoaded, 1);
    EXPECT_EQ(s.leadPath, lead);
    EXPECT_EQ(s.leadLoading, 0);
    EXPECT_EQ(s.aligned, 1);

    // Removing the lead clears its fields and prepares the take unaligned.
    job.requestLead("");
    ASSERT_TRUE(waitFor(job, [&](const FileSnapshot& x) {
        return x.leadCounter == 3 && preparedAndIdle(x) && x.generation > s.generation;
    }));
    s = statusOf(job);
    EXPECT_EQ(s.leadLoaded, 0);
    EXPECT_TRUE(s.leadPath.empty());
    EXPECT_TRUE(s.leadFileName.empty());
    EXPECT_EQ(s.aligned, 0);
    EXPECT_EQ(s.alignResult.aligned, 0);
    EXPECT_EQ(s.takePath, take);
}

TEST_F(JobTest, ResetWhilePreparingOrAfterwardsUnloadsButKeepsTheLead)
{
    Job job;
    const std::string lead = wav("lead.wav", 1.0, 300);
    const std::string take = wav("take.wav", 20.0, 300);
    job.requestLead(lead);
    ASSERT_TRUE(waitFor(job, [](const FileSnapshot& s) { return s.leadLoaded == 1; }));

    // Cancel while the take is on its way (reading, aligning, analysing or preparing).
    job.requestLoad(take);
    ASSERT_TRUE(waitFor(job, [](const FileSnapshot& s) { return s.busy == 1 && s.stage >= 2; }));
    job.requestReset();
    EXPECT_EQ(job.playing.load(), 0);
    ASSERT_TRUE(waitFor(job, [](const FileSnapshot& s) { return s.stage == 0 && s.busy == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    FileSnapshot s = statusOf(job);
    EXPECT_EQ(s.stage, 0);
    EXPECT_EQ(s.prepared, 0);
    EXPECT_TRUE(s.takePath.empty());
    EXPECT_TRUE(s.error.empty());
    EXPECT_EQ(s.leadLoaded, 1);
    EXPECT_EQ(s.leadPath, lead);
    EXPECT_EQ(job.preview.load(), nullptr);

    // Unload a prepared take: a new generation with an empty view.
    s = loadAndWait(job, take);
    std::int32_t seen = 0;
    sk::prep::ResultSnapshot view;
    ASSERT_TRUE(job.copyResultIfNewer(seen, view));
    job.playing.store(1);
    job.requestReset();
    ASSERT_TRUE(waitFor(job, [&](const FileSnapshot& x) { return x.generation > s.generation; }));
    s = statusOf(job);
    EXPECT_EQ(s.stage, 0);
    EXPECT_EQ(s.prepared, 0);
    EXPECT_EQ(job.playing.load(), 0);
    EXPECT_EQ(job.preview.load(), nullptr);
    EXPECT_EQ(job.progress.load(), 0.0f);
    ASSERT_TRUE(job.copyResultIfNewer(seen, view));
    EXPECT_EQ(view.columns, 0);
    EXPECT_TRUE(view.preparedPeak.empty());
    EXPECT_EQ(s.leadLoaded, 1);
}

TEST_F(JobTest, FailedLoadsKeepAnEarlierResultOrShowTheError)
{
    Job job;
    const std::string broken = junk("broken.wav");
    const std::string shortTake = wav("short.wav", 0.3, 300);
    const std::string good = wav("good.wav", 1.0, 300);

    // Nothing loaded before: the reader's message as the error.
    job.requestLoad(broken);
    ASSERT_TRUE(waitFor(job, [](const FileSnapshot& s) { return s.stage == 5 && s.busy == 0; }));
    FileSnapshot s = statusOf(job);
    EXPECT_FALSE(s.error.empty());
    EXPECT_EQ(s.prepared, 0);

    // The analysis refuses a take under half a second.
    job.requestLoad(shortTake);
    ASSERT_TRUE(waitFor(job, [&](const FileSnapshot& x) { return x.stage == 5 && x.takePath == shortTake; }));
    EXPECT_EQ(statusOf(job).error, "The recording is too short (under half a second).");

    // With a result shown, a refused file becomes a note and the result stays.
    s = loadAndWait(job, good);
    job.requestLoad(broken);
    ASSERT_TRUE(waitFor(job, [&](const FileSnapshot& x) { return x.noteCounter == s.noteCounter + 1 && settled(x); }));
    const FileSnapshot after = statusOf(job);
    EXPECT_EQ(after.stage, 4);
    EXPECT_EQ(after.noteFileName, "broken.wav");
    EXPECT_FALSE(after.noteText.empty());
    EXPECT_EQ(after.generation, s.generation);
    EXPECT_EQ(after.takePath, good);
    ASSERT_NE(job.preview.load(), nullptr);
    saveAndWait(job, folder.path("kept.wav"), 24, after.generation);
    EXPECT_EQ(statusOf(job).savedPath, folder.path("kept.wav"));
}

TEST_F(JobTest, SavesWhatTheWriterWritesUnderAFreeName)
{
    Job job;
    std::string error;
    const std::string take = wav("vocal.wav", 1.0, 300, 2);
    const FileSnapshot s = loadAndWait(job, take);
    for (int bits : {24, 32}) {
        const std::string target = sk::makeOutputPath(take, " (ORVA Daza)");
        saveAndWait(job, target, bits, s.generation);
        const FileSnapshot x = statusOf(job);
        EXPECT_EQ(x.savedPath, target);
        EXPECT_TRUE(x.saveError.empty()) << x.saveError;
        const std::string reference = folder.path("reference.wav");
        ASSERT_TRUE(sk::writeWavFile(reference, job.preview.load()->prepared, bits, error)) << error;
        EXPECT_EQ(AudioTestFolder::readBytes(target), AudioTestFolder::readBytes(reference));
    }
    EXPECT_EQ(statusOf(job).savedPath, folder.path("vocal (ORVA Daza) 2.wav")) << "numbered when taken";
    EXPECT_EQ(statusOf(job).saveCounter, 2);
}

TEST_F(JobTest, RefusedSavesKeepTheResultAndTheOriginals)
{
    Job job;
    const std::string take = wav("vocal.wav", 1.0, 300);
    const std::string lead = wav("lead.wav", 1.0, 300);
    const std::string target = folder.path("out.wav");

    // No worker yet: the request is ignored.
    job.requestSave(target, 24, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(statusOf(job).saveCounter, 0);

    job.requestLead(lead);
    ASSERT_TRUE(waitFor(job, [](const FileSnapshot& s) { return s.leadLoaded == 1; }));
    // A worker but no result.
    saveAndWait(job, target, 24, 0);
    EXPECT_EQ(statusOf(job).saveError, "Nothing to save yet.");

    const FileSnapshot s = loadAndWait(job, take);
    const auto takeBytes = AudioTestFolder::readBytes(take);
    const auto leadBytes = AudioTestFolder::readBytes(lead);
    struct Case {
        std::string path;
        std::int32_t generation;
        std::string message;
    };
    const std::vector<Case> cases = {
        {target, s.generation - 1, "The result changed in the meantime - save again."},
        {take, s.generation, "The prepared take cannot be saved over the original recording."},
        {folder.root() + "/./vocal.wav", s.generation, "The prepared take cannot be saved over the original recording."},
        {lead, s.generation, "The prepared take cannot be saved over the lead vocal."},
    };
    for (const Case& c : cases) {
        saveAndWait(job, c.path, 24, c.generation);
        const FileSnapshot x = statusOf(job);
        EXPECT_EQ(x.saveError, c.message) << c.path;
        EXPECT_TRUE(x.savedPath.empty());
        EXPECT_EQ(x.saving, 0);
    }
    EXPECT_EQ(statusOf(job).saveCounter, 5);
    EXPECT_EQ(AudioTestFolder::readBytes(take), takeBytes);
    EXPECT_EQ(AudioTestFolder::readBytes(lead), leadBytes);

    // Running out of memory while writing: a message, and the result stays.
    testalloc::failFrom.store(32 * 1024);
    job.requestSave(target, 24, s.generation);
    const bool done = waitFor(job, [](const FileSnapshot& x) { return x.saveCounter == 6; });
    testalloc::failFrom.store(0);
    ASSERT_TRUE(done);
    const FileSnapshot x = statusOf(job);
    EXPECT_EQ(x.saveError, "Not enough memory to save this file.");
    EXPECT_EQ(x.prepared, 1);
    EXPECT_EQ(x.stage, 4);
    EXPECT_EQ(x.generation, s.generation);
    ASSERT_NE(job.preview.load(), nullptr);
    saveAndWait(job, target, 24, s.generation);
    EXPECT_EQ(statusOf(job).savedPath, target);
}

TEST(JobPageSettings, RoundsEveryValue)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        float in;
        float amount;
        float target;
    };
    const std::vector<Row> rows = {
        {1.0f, 1.0f, -10.0f},     {0.0004f, 0.0f, -10.0f},  {0.0005f, 0.001f, -10.0f}, {1.7f, 1.5f, -10.0f},
        {0.12345f, 0.123f, -10.0f}, {-0.5f, 0.0f, -10.0f},  {nan, 0.0f, -18.0f},       {inf, 1.5f, -10.0f},
        {-35.0f, 0.0f, -30.0f},   {-5.0f, 0.0f, -10.0f},    {-18.04f, 0.0f, -18.0f},   {-18.06f, 0.0f, -18.1f},
        {-30.0f, 0.0f, -30.0f},   {-inf, 0.0f, -30.0f},
    };
    for (const Row& row : rows) {
        const float values[6] = {row.in, row.in, row.in, row.in, row.in, row.in};
        const PageSettings s = Job::roundPageSettings(values);
        EXPECT_EQ(s.cleanUp, row.amount) << row.in;
        EXPECT_EQ(s.level, row.amount) << row.in;
        EXPECT_EQ(s.deEss, row.amount) << row.in;
        EXPECT_EQ(s.deMud, row.amount) << row.in;
        EXPECT_EQ(s.deBreath, row.amount) << row.in;
        EXPECT_EQ(s.targetLufs, row.target) << row.in;
    }
}

TEST_F(JobTest, NewPageValuesPrepareAgainAndEqualOnesDoNothing)
{
    Job job;
    const float defaults[6] = {1.0f, 1.0f, 1.0f, 1.0f, -18.0f, 0.75f};
    const float changed[6] = {0.5f, 1.2f, 0.0f, 1.0f, -14.0f, 0.3f};
    // Without a worker the values are only stored.
    job.applyPageSettings(changed);
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        EXPECT_EQ(job.settings.targetLufs, -14.0f);
        EXPECT_EQ(job.processRequest, 0);
    }
    job.applyPageSettings(defaults);
    const FileSnapshot s = loadAndWait(job, wav("take.wav", 1.0, 300));
    EXPECT_EQ(s.settingsUsed, PageSettings{});

    job.applyPageSettings(defaults);
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        EXPECT_EQ(job.processRequest, 0) << "equal values start nothing";
    }
    job.applyPageSettings(changed);
    ASSERT_TRUE(waitFor(job, [&](const FileSnapshot& x) { return preparedAndIdle(x) && x.generation > s.generation; }));
    const FileSnapshot x = statusOf(job);
    EXPECT_EQ(x.settingsUsed.cleanUp, 0.5f);
    EXPECT_EQ(x.settingsUsed.targetLufs, -14.0f);
    EXPECT_EQ(x.report.targetLufs, -14.0f);
}

TEST_F(JobTest, DestroyingTheJobDuringALoadReturnsPromptly)
{
    const std::string big = wav("big.wav", 60.0, 300);
    for (int delayMs : {0, 5, 20}) {
        auto job = std::make_unique<Job>();
        job->requestLoad(big);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        const auto started = std::chrono::steady_clock::now();
        job.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    }
}

TEST_F(JobTest, DamagedFilesAreRefusedAtOnceAndAnEarlierResultStaysPlaying)
{
    const std::vector<std::string> files = sk::test::damagedFiles();
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // The quickest of three jobs: the figure of the job, not of a busy machine's scheduler.
        double quickestMs = 1e9;
        for (int round = 0; round < 3; ++round) {
            Job job;
            const auto start = std::chrono::steady_clock::now();
            job.requestLoad(file);
            ASSERT_TRUE(waitFor(job, [](const FileSnapshot& s) { return s.stage == 5 && s.busy == 0; }, 10.0));
            quickestMs = std::min(quickestMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            const FileSnapshot s = statusOf(job);
            EXPECT_EQ(s.error, sk::test::damagedFileRefusal(file));
            EXPECT_EQ(s.prepared, 0);
        }
        EXPECT_LT(quickestMs, 100.0);
        RecordProperty("refused_ms_" + std::filesystem::path(file).filename().string(), std::to_string(quickestMs));
    }

    Job job;
    const FileSnapshot before = loadAndWait(job, wav("good.wav", 1.0, 300));
    std::int32_t notes = before.noteCounter;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        job.requestLoad(file);
        ASSERT_TRUE(waitFor(job, [&](const FileSnapshot& x) { return x.noteCounter == notes + 1 && settled(x); }, 10.0));
        const FileSnapshot s = statusOf(job);
        notes = s.noteCounter;
        EXPECT_EQ(s.stage, 4);
        EXPECT_EQ(s.noteText, sk::test::damagedFileRefusal(file));
        EXPECT_EQ(s.noteFileName, std::filesystem::path(file).filename().string());
        EXPECT_EQ(s.generation, before.generation);
        EXPECT_EQ(s.takePath, before.takePath);
        ASSERT_NE(job.preview.load(), nullptr);
        job.playing.store(1);
        std::vector<float> l(4096, 0.0f), r(4096, 0.0f);
        EXPECT_TRUE(job.renderPreview(l.data(), r.data(), 4096, 48000));
        EXPECT_GT(*std::max_element(l.begin(), l.end()), 0.01f) << "the earlier result still plays";
        job.playing.store(0);
    }
}

TEST_F(JobTest, AStuckReadHoldsNeitherTheNextRequestNorTheJobsEnd)
{
    const std::string stuck = folder.path("stuck.wav");
    const std::string good = wav("good.wav", 1.0, 300);
    {
        // A new load and a reset each get past a read that never returns.
        Job job;
        job.fileLoader = sk::test::stuckFileRead;
        job.requestLoad(stuck);
        ASSERT_TRUE(waitFor(job, [](const FileSnapshot& s) { return s.stage == 1; }));
        job.requestLoad(good);
        loadAndWait(job, good);
        job.requestLoad(stuck);
        ASSERT_TRUE(waitFor(job, [](const FileSnapshot& s) { return s.stage == 1; }));
        job.requestReset();
        ASSERT_TRUE(waitFor(job, [](const FileSnapshot& s) { return s.stage == 0 && s.busy == 0 && s.prepared == 0; }, 5.0));
    }

    // Destroying the job returns soon whatever it reads: a stuck take or lead, or a damaged file.
    struct Load {
        const char* name;
        std::string path;
        bool lead;
    };
    std::vector<Load> loads = {{"stuck take", stuck, false}, {"stuck lead", folder.path("stuck lead.wav"), true}};
    for (const std::string& file : sk::test::damagedFiles())
        loads.push_back({"damaged", file, false});
    int index = 0;
    for (const Load& load : loads) {
        SCOPED_TRACE(load.name + (" " + load.path));
        auto job = std::make_unique<Job>();
        job->fileLoader = sk::test::stuckFileRead;
        if (load.lead)
            job->requestLead(load.path);
        else
            job->requestLoad(load.path);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto started = std::chrono::steady_clock::now();
        job.reset();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::milliseconds(1500));
        RecordProperty("destroy_ms_" + std::to_string(index++) + "_" + load.name,
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
    EXPECT_TRUE(sk::test::releaseStuckReads());
}

} // namespace
