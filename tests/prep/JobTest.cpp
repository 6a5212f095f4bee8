// The DAZA job driven through its requests on small real files, as the window drives
// it: the worker's batch order, interruptions and put-backs, failures, saves and the
// page values.
#include "prep/Job.h"

#include "engine/io/AudioFile.h"
#include "engine/io/WavWriter.h"
#include "tests/engine/AudioTestFolder.h"
#include "tests/support/AllocationControl.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/HoldAtProgress.h"
#include "tests/support/Rests.h"
#include "tests/support/StuckFileRead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::AudioBuffer;
using sk::prep::FileSnapshot;
using sk::prep::Job;
using sk::prep::PageSettings;

constexpr double kPi = 3.14159265358979323846;

// Each plane holds seconds·rate samples of 0.3·|sin(2π·2t)|·sin(2π·hz·t + c). The envelope repeats
// every 0.25 s and starts at zero, and channel c is shifted by c radians, so stereo planes differ.
// For example, 1.5 s at 44100 Hz gives 66150 frames.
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

using Rests = sk::test::Rests<Job>;

// Copies the status under the job's mutex, so a test reads one consistent snapshot while the
// worker may be writing.
FileSnapshot statusOf(Job& job)
{
    std::lock_guard<std::mutex> lock(job.mutex);
    return job.status;
}

// These tests expect stage 4 after a prepared load, 5 after a refused one and 0 after a reset.
// Together with busy == 0, these are the states the worker rests in.
bool settled(const FileSnapshot& s) { return s.busy == 0 && (s.stage == 4 || s.stage == 5 || s.stage == 0); }
bool preparedAndIdle(const FileSnapshot& s) { return s.stage == 4 && s.busy == 0 && s.prepared == 1; }

class JobTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.ok()); }

    // Writes a 32-bit WAV of tone() into the test folder. A failed write is flagged, but the path
    // is still returned.
    std::string wav(const std::string& name, double seconds, double hz, int channels = 1, double rate = 48000.0)
    {
        const std::string path = folder.path(name);
        std::string error;
        EXPECT_TRUE(sk::writeWavFile(path, tone(seconds, hz, channels, rate), 32, error)) << error;
        return path;
    }

    // 4000 copies of one byte, so the file cannot be read as audio.
    std::string junk(const std::string& name)
    {
        const std::string path = folder.path(name);
        AudioTestFolder::writeBytes(path, std::vector<unsigned char>(4000, 0x5a));
        return path;
    }

    // Loads a take and gives the status the worker rests in: its result.
    FileSnapshot loadAndWait(Rests& r, const std::string& path)
    {
        // The request is made inside serve, which returns the status the worker rests in
        // afterwards. The path is checked so a rest left over from another take cannot pass.
        const FileSnapshot s = r.serve([&] { r.desk().requestLoad(path); });
        EXPECT_TRUE(preparedAndIdle(s)) << "stage " << s.stage << ": " << s.error;
        EXPECT_EQ(s.takePath, path);
        return s;
    }

    FileSnapshot saveAndWait(Rests& r, const std::string& path, int bits, std::int32_t generation)
    {
        // The counter is read first, so exactly one more save must be reported. A request that was
        // ignored or served twice shows up here.
        const std::int32_t before = statusOf(r.desk()).saveCounter;
        const FileSnapshot s = r.serve([&] { r.desk().requestSave(path, bits, generation); });
        EXPECT_EQ(s.saveCounter, before + 1);
        return s;
    }

    AudioTestFolder folder;
};

TEST_F(JobTest, LoadsPreparesAndHandsOutTheView)
{
    Job job;
    Rests rests(job);
    const std::string path = wav("take one.wav", 1.5, 330, 2, 44100);
    const FileSnapshot s = loadAndWait(rests, path);
    EXPECT_EQ(s.fileName, "take one.wav");
    EXPECT_EQ(s.codec, "WAV");
    EXPECT_EQ(s.fileChannels, 2);
    EXPECT_EQ(s.fileRate, 44100.0);
    EXPECT_NEAR(s.durationSeconds, 1.5, 1e-9);
    EXPECT_TRUE(s.loadingName.empty());
    EXPECT_TRUE(s.error.empty());
    EXPECT_EQ(job.progress.load(), 1.0f);
    ASSERT_NE(job.preview.load(), nullptr);
    // 1.5 s at 44100 Hz is 66150 frames.
    EXPECT_EQ(job.preview.load()->frames, 66150);

    std::int32_t seen = 0;
    sk::prep::ResultSnapshot view;
    // The first call hands out the view and moves seen to its generation. The second call, with
    // the same seen, has nothing newer.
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
    Rests rests(job);
    const std::string first = wav("first.wav", 30.0, 200);
    const std::string second = wav("second.wav", 1.0, 400);
    // Round 0 sends the second load at once. Rounds 1 and 2 wait 3 and 6 ms, so the interruption
    // lands later in the first load.
    for (int round = 0; round < 3; ++round) {
        // The previous round's result must not pass for this round's.
        const std::int32_t seen = statusOf(job).generation;
        // Only rests after this count are searched, and only the first one whose take is the
        // second file is taken.
        const std::size_t from = rests.count();
        job.requestLoad(first);
        // The second request lands at other points of the first load.
        if (round > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        job.requestLoad(second);
        // Resting: nothing else is pending behind it.
        const auto rest = rests.first(from, [&](const FileSnapshot& s) { return s.takePath == second; });
        ASSERT_TRUE(rest);
        const FileSnapshot& s = *rest;
        EXPECT_TRUE(preparedAndIdle(s));
        EXPECT_NE(s.generation, seen);
        EXPECT_EQ(s.fileName, "second.wav");
        EXPECT_NEAR(s.durationSeconds, 1.0, 1e-9);
        EXPECT_TRUE(s.error.empty());
        // The interrupted first load must leave no note behind.
        EXPECT_TRUE(s.noteText.empty());
        EXPECT_EQ(s.noteCounter, 0);
        EXPECT_EQ(s.stage, 4);
    }
}

TEST_F(JobTest, ALeadDuringALoadIsLoadedFirstThenTheTakeIsAligned)
{
    Job job;
    Rests rests(job);
    const std::string take = wav("take.wav", 20.0, 300);
    const std::string lead = wav("lead.wav", 20.0, 300);
    // The lead is asked for as the load of the take starts (its bar's first value).
    bool asked = false;
    std::uint8_t leadLoading = 0;
    // The hook runs at each progress value. The asked flag keeps it to one lead request, and
    // leadLoading is read right after to see the request mark itself.
    job.progressSet = [&](float) {
        if (asked)
            return;
        asked = true;
        job.requestLead(lead);
        leadLoading = statusOf(job).leadLoading;
    };
    const FileSnapshot s = rests.serve([&] { job.requestLoad(take); });
    ASSERT_TRUE(asked);
    EXPECT_EQ(leadLoading, 1);
    EXPECT_TRUE(preparedAndIdle(s));
    EXPECT_EQ(s.aligned, 1);
    EXPECT_EQ(s.takePath, take);
    EXPECT_EQ(s.leadLoaded, 1);
    EXPECT_EQ(s.leadLoading, 0);
    EXPECT_EQ(s.leadFileName, "lead.wav");
    EXPECT_EQ(s.leadCounter, 1);
    EXPECT_EQ(s.alignResult.aligned, 1);
    // The aligned take is the full 20 s.
    EXPECT_NEAR(s.alignResult.takeSeconds, 20.0f, 1e-3f);
    EXPECT_TRUE(s.alignText.empty());
    EXPECT_TRUE(s.error.empty());
}

TEST_F(JobTest, LeadFailuresKeepTheEarlierLeadAndRemovingItPreparesAgain)
{
    Job job;
    Rests rests(job);
    const std::string take = wav("take.wav", 1.0, 300);
    const std::string lead = wav("lead.wav", 1.0, 300);
    const std::string broken = junk("broken.wav");
    // The lead is loaded before any take, so the take loaded next is aligned to it.
    FileSnapshot s = rests.serve([&] { job.requestLead(lead); });
    EXPECT_EQ(s.leadLoaded, 1);
    EXPECT_EQ(s.leadLoading, 0);
    s = loadAndWait(rests, take);
    EXPECT_EQ(s.aligned, 1);

    // A lead that cannot be read: its message, the old lead stays, the take is done again.
    const std::int32_t generation = s.generation;
    // The broken lead raises leadCounter to 2 and prepares the take again with a newer generation.
    // The earlier lead, its path and the alignment stay.
    s = rests.serve([&] { job.requestLead(broken); });
    EXPECT_EQ(s.leadCounter, 2);
    EXPECT_TRUE(preparedAndIdle(s));
    EXPECT_GT(s.generation, generation);
    EXPECT_FALSE(s.leadMessage.empty());
    EXPECT_EQ(s.leadLoaded, 1);
    EXPECT_EQ(s.leadPath, lead);
    EXPECT_EQ(s.leadLoading, 0);
    EXPECT_EQ(s.aligned, 1);

    // Removing the lead clears its fields and prepares the take unaligned.
    const std::int32_t withLead = s.generation;
    // An empty path removes the lead: counter 3, a new generation, and the take prepared
    // unaligned.
    s = rests.serve([&] { job.requestLead(""); });
    EXPECT_EQ(s.leadCounter, 3);
    EXPECT_TRUE(preparedAndIdle(s));
    EXPECT_GT(s.generation, withLead);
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
    Rests rests(job);
    const std::string lead = wav("lead.wav", 1.0, 300);
    const std::string take = wav("take.wav", 20.0, 300);
    // The reset is asked for at the first value of the bar past resetAbove.
    std::atomic<float> resetAbove{2.0f};
    std::int32_t stageAtReset = -1;
    job.progressSet = [&](float value) {
        if (!(value > resetAbove.load()))
            return;
        resetAbove.store(2.0f);
        stageAtReset = statusOf(job).stage;
        job.requestReset();
    };
    FileSnapshot s = rests.serve([&] { job.requestLead(lead); });
    ASSERT_EQ(s.leadLoaded, 1);

    // Cancel while the take is on its way: aligning, analysing or preparing.
    struct Case {
        const char* what;
        float above;
        std::int32_t stage;
    };
    // Each threshold is a bar value reached while the job is in the stage named beside it, and
    // that stage is what the hook records at the reset.
    const Case cases[] = {{"aligning", 0.03f, sk::prep::kStageAligning},
                          {"analysing", 0.15f, sk::prep::kStageAnalysing},
                          {"preparing", 0.3f, sk::prep::kStagePreparing}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetAbove.store(c.above);
        s = rests.serve([&] { job.requestLoad(take); });
        EXPECT_EQ(resetAbove.load(), 2.0f) << "the reset was never asked for";
        EXPECT_EQ(stageAtReset, c.stage);
        EXPECT_EQ(job.playing.load(), 0);
        EXPECT_EQ(s.stage, 0);
        EXPECT_EQ(s.busy, 0);
        EXPECT_EQ(s.prepared, 0);
        EXPECT_TRUE(s.takePath.empty());
        EXPECT_TRUE(s.error.empty());
        EXPECT_EQ(s.leadLoaded, 1);
        EXPECT_EQ(s.leadPath, lead);
        // A reset drops the preview, so nothing is left to play.
        EXPECT_EQ(job.preview.load(), nullptr);
    }

    // Unload a prepared take: a new generation with an empty view.
    s = loadAndWait(rests, take);
    std::int32_t seen = 0;
    sk::prep::ResultSnapshot view;
    ASSERT_TRUE(job.copyResultIfNewer(seen, view));
    job.playing.store(1);
    const std::int32_t loaded = s.generation;
    // Unloading a prepared take raises the generation, so copyResultIfNewer hands out a new, empty
    // view with 0 columns.
    s = rests.serve([&] { job.requestReset(); });
    EXPECT_GT(s.generation, loaded);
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
    Rests rests(job);
    const std::string broken = junk("broken.wav");
    const std::string shortTake = wav("short.wav", 0.3, 300);
    const std::string good = wav("good.wav", 1.0, 300);

    // Nothing loaded before: the reader's message as the error.
    FileSnapshot s = rests.serve([&] { job.requestLoad(broken); });
    EXPECT_EQ(s.stage, 5);
    EXPECT_EQ(s.busy, 0);
    EXPECT_FALSE(s.error.empty());
    EXPECT_EQ(s.prepared, 0);

    // The analysis refuses a take under half a second.
    s = rests.serve([&] { job.requestLoad(shortTake); });
    EXPECT_EQ(s.stage, 5);
    EXPECT_EQ(s.takePath, shortTake);
    EXPECT_EQ(s.error, "The recording is too short (under half a second).");

    // With a result shown, a refused file becomes a note and the result stays.
    s = loadAndWait(rests, good);
    // With a result shown, the refusal only adds one note. The generation, take and preview stay,
    // and a save against that generation still succeeds.
    const FileSnapshot after = rests.serve([&] { job.requestLoad(broken); });
    EXPECT_EQ(after.noteCounter, s.noteCounter + 1);
    EXPECT_TRUE(settled(after));
    EXPECT_EQ(after.stage, 4);
    EXPECT_EQ(after.noteFileName, "broken.wav");
    EXPECT_FALSE(after.noteText.empty());
    EXPECT_EQ(after.generation, s.generation);
    EXPECT_EQ(after.takePath, good);
    ASSERT_NE(job.preview.load(), nullptr);
    EXPECT_EQ(saveAndWait(rests, folder.path("kept.wav"), 24, after.generation).savedPath, folder.path("kept.wav"));
}

TEST_F(JobTest, SavesWhatTheWriterWritesUnderAFreeName)
{
    Job job;
    Rests rests(job);
    std::string error;
    const std::string take = wav("vocal.wav", 1.0, 300, 2);
    const FileSnapshot s = loadAndWait(rests, take);
    for (int bits : {24, 32}) {
        // The target is worked out again in each round. The first save takes the free name, so the
        // second is numbered, as the check after the loop shows.
        const std::string target = sk::makeOutputPath(take, " (ORVA Daza)");
        const FileSnapshot x = saveAndWait(rests, target, bits, s.generation);
        EXPECT_EQ(x.savedPath, target);
        EXPECT_TRUE(x.saveError.empty()) << x.saveError;
        const std::string reference = folder.path("reference.wav");
        // Writing the preview's prepared buffer at the same bit depth must give exactly the bytes
        // the job saved.
        ASSERT_TRUE(sk::writeWavFile(reference, job.preview.load()->prepared, bits, error)) << error;
        EXPECT_EQ(AudioTestFolder::readBytes(target), AudioTestFolder::readBytes(reference));
    }
    EXPECT_EQ(statusOf(job).savedPath, folder.path("vocal (ORVA Daza) 2.wav")) << "numbered when taken";
    EXPECT_EQ(statusOf(job).saveCounter, 2);
}

TEST_F(JobTest, RefusedSavesKeepTheResultAndTheOriginals)
{
    Job job;
    Rests rests(job);
    const std::string take = wav("vocal.wav", 1.0, 300);
    const std::string lead = wav("lead.wav", 1.0, 300);
    const std::string target = folder.path("out.wav");

    // No worker yet: the request is ignored, and starts none.
    job.requestSave(target, 24, 0);
    EXPECT_FALSE(job.worker.joinable());
    EXPECT_EQ(statusOf(job).saveCounter, 0);

    ASSERT_EQ(rests.serve([&] { job.requestLead(lead); }).leadLoaded, 1);
    // A worker but no result.
    EXPECT_EQ(saveAndWait(rests, target, 24, 0).saveError, "Nothing to save yet.");

    const FileSnapshot s = loadAndWait(rests, take);
    const auto takeBytes = AudioTestFolder::readBytes(take);
    const auto leadBytes = AudioTestFolder::readBytes(lead);
    struct Case {
        std::string path;
        std::int32_t generation;
        std::string message;
    };
    // The cases are a stale generation, the take's own path, the same path spelled with "/./", and
    // the lead's path. Each is refused with its message and writes nothing.
    const std::vector<Case> cases = {
        {target, s.generation - 1, "The result changed in the meantime - save again."},
        {take, s.generation, "The prepared take cannot be saved over the original recording."},
        {folder.root() + "/./vocal.wav", s.generation, "The prepared take cannot be saved over the original recording."},
        {lead, s.generation, "The prepared take cannot be saved over the lead vocal."},
    };
    for (const Case& c : cases) {
        const FileSnapshot x = saveAndWait(rests, c.path, 24, c.generation);
        EXPECT_EQ(x.saveError, c.message) << c.path;
        EXPECT_TRUE(x.savedPath.empty());
        EXPECT_EQ(x.saving, 0);
    }
    // 5 saves counted: the earlier "Nothing to save yet." and the four refusals.
    EXPECT_EQ(statusOf(job).saveCounter, 5);
    EXPECT_EQ(AudioTestFolder::readBytes(take), takeBytes);
    EXPECT_EQ(AudioTestFolder::readBytes(lead), leadBytes);

    // Running out of memory while writing: a message, and the result stays.
    testalloc::failFrom.store(32 * 1024);
    const FileSnapshot x = rests.serve([&] { job.requestSave(target, 24, s.generation); });
    testalloc::failFrom.store(0);
    EXPECT_EQ(x.saveCounter, 6);
    EXPECT_EQ(x.saveError, "Not enough memory to save this file.");
    EXPECT_EQ(x.prepared, 1);
    EXPECT_EQ(x.stage, 4);
    EXPECT_EQ(x.generation, s.generation);
    ASSERT_NE(job.preview.load(), nullptr);
    EXPECT_EQ(saveAndWait(rests, target, 24, s.generation).savedPath, target);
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
    // The rows show the rounding. Amounts are kept in [0, 1.5] at three decimals, so 0.0005
    // becomes 0.001, 0.0004 becomes 0 and 1.7 becomes 1.5, and NaN gives 0. The target is kept in
    // [-30, -10] at 0.1, so -18.06 becomes -18.1 and -35 becomes -30, and NaN gives -18.
    const std::vector<Row> rows = {
        {1.0f, 1.0f, -10.0f},     {0.0004f, 0.0f, -10.0f},  {0.0005f, 0.001f, -10.0f}, {1.7f, 1.5f, -10.0f},
        {0.12345f, 0.123f, -10.0f}, {-0.5f, 0.0f, -10.0f},  {nan, 0.0f, -18.0f},       {inf, 1.5f, -10.0f},
        {-35.0f, 0.0f, -30.0f},   {-5.0f, 0.0f, -10.0f},    {-18.04f, 0.0f, -18.0f},   {-18.06f, 0.0f, -18.1f},
        {-30.0f, 0.0f, -30.0f},   {-inf, 0.0f, -30.0f},
    };
    for (const Row& row : rows) {
        const float values[6] = {row.in, row.in, row.in, row.in, row.in, row.in};
        // All six slots get the same input, so one row checks every field at once.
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
    Rests rests(job);
    // These defaults must round to a default-built PageSettings, as the check after the first load
    // shows.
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
    const FileSnapshot s = loadAndWait(rests, wav("take.wav", 1.0, 300));
    EXPECT_EQ(s.settingsUsed, PageSettings{});

    // Equal values after rounding raise no new request. The changed values below prepare the take
    // again, with the new target in both the settings used and the report.
    job.applyPageSettings(defaults);
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        EXPECT_EQ(job.processRequest, 0) << "equal values start nothing";
    }
    const FileSnapshot x = rests.serve([&] { job.applyPageSettings(changed); });
    EXPECT_TRUE(preparedAndIdle(x));
    EXPECT_GT(x.generation, s.generation);
    EXPECT_EQ(x.settingsUsed.cleanUp, 0.5f);
    EXPECT_EQ(x.settingsUsed.targetLufs, -14.0f);
    EXPECT_EQ(x.report.targetLufs, -14.0f);
}

// Destroyed in the middle of each step of a load, the job ends the step at its next look
// at the cancel: no step reports another piece of its work after the destruction began.
TEST_F(JobTest, DestroyingTheJobDuringALoadEndsItAtOnce)
{
    const std::string big = wav("big.wav", 60.0, 300);
    struct Case {
        const char* what;
        float above; // the bar's value past which the job is destroyed
        float below; // the step ends here
    };
    // The pairs bracket one step each on the bar: reading up to 0.08, analysing from 0.085 to
    // 0.20, preparing from 0.21 to 1.0.
    const Case cases[] = {{"reading", 0.0f, 0.08f}, {"analysing", 0.085f, 0.20f}, {"preparing", 0.21f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto job = std::make_unique<Job>();
        sk::test::HoldAtProgress hold(c.above, job->cancel);
        job->progressSet = [&hold](float value) { hold.tell(value); };
        job->requestLoad(big);
        ASSERT_TRUE(hold.held());
        job.reset();
        EXPECT_LT(hold.at(), c.below) << "held past the step";
        EXPECT_LE(hold.mostOnOneThread(), 1) << "a thread went on past a look at the cancel";
        // Prints the measured values so their margins can be seen in the test log, beyond the pass
        // or fail of the checks.
        std::printf("[ measured ] destroyed at %.3f: %d values reported after, at most %d on one thread\n", hold.at(),
                    hold.after(), hold.mostOnOneThread());
    }
}

// Refused by the read itself: no later step begins (the bar never passes the read's
// value), and an earlier result stays playing.
TEST_F(JobTest, DamagedFilesAreRefusedAtOnceAndAnEarlierResultStaysPlaying)
{
    const std::vector<std::string> files = sk::test::damagedFiles();
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        Job job;
        Rests rests(job);
        float highest = 0.0f;
        job.progressSet = [&highest](float value) { highest = std::max(highest, value); };
        const FileSnapshot s = rests.serve([&] { job.requestLoad(file); });
        EXPECT_EQ(s.stage, 5);
        EXPECT_EQ(s.busy, 0);
        EXPECT_EQ(s.error, sk::test::damagedFileRefusal(file));
        EXPECT_EQ(s.prepared, 0);
        // 0.02 is the highest value the read itself reports, so any higher value would mean a
        // later step began.
        EXPECT_EQ(highest, 0.02f) << "a step after the read began";
    }

    Job job;
    Rests rests(job);
    const FileSnapshot before = loadAndWait(rests, wav("good.wav", 1.0, 300));
    // Each damaged file must add exactly one note to the count carried from the previous file.
    std::int32_t notes = before.noteCounter;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const FileSnapshot s = rests.serve([&] { job.requestLoad(file); });
        EXPECT_EQ(s.noteCounter, notes + 1);
        EXPECT_TRUE(settled(s));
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
        // A peak above 0.01 shows the earlier result is still being rendered.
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
        Rests rests(job);
        // The loader is replaced by a read that blocks. waitForStuckReads waits until the read has
        // begun, so the next request truly lands during it.
        job.fileLoader = sk::test::stuckFileRead;
        const int running = sk::test::stuckReadsRunning.load();
        job.requestLoad(stuck);
        ASSERT_TRUE(sk::test::waitForStuckReads(running + 1));
        loadAndWait(rests, good);
        job.requestLoad(stuck);
        ASSERT_TRUE(sk::test::waitForStuckReads(running + 2));
        const FileSnapshot s = rests.serve([&] { job.requestReset(); });
        EXPECT_EQ(s.stage, 0);
        EXPECT_EQ(s.busy, 0);
        EXPECT_EQ(s.prepared, 0);
        // Two reads are still blocked, yet the load and the reset were both served.
        EXPECT_EQ(sk::test::stuckReadsRunning.load(), running + 2) << "both reads were left behind";
    }

    // Destroying the job ends it whatever it reads: a stuck take or lead, or a damaged
    // file. A destruction that waited for a stuck read would wait for ever; a watchdog
    // lets the reads go after minutes, so that such a fault fails instead of hanging.
    struct Load {
        const char* name;
        std::string path;
        bool lead;
    };
    std::vector<Load> loads = {{"stuck take", stuck, false}, {"stuck lead", folder.path("stuck lead.wav"), true}};
    for (const std::string& file : sk::test::damagedFiles())
        loads.push_back({"damaged", file, false});
    for (const Load& load : loads) {
        SCOPED_TRACE(load.name + (" " + load.path));
        // Only paths with "stuck" in them block in the loader. Damaged files are destroyed without
        // waiting for a read to begin.
        const bool stuckRead = load.path.find("stuck") != std::string::npos;
        const int running = sk::test::stuckReadsRunning.load();
        auto job = std::make_unique<Job>();
        job->fileLoader = sk::test::stuckFileRead;
        if (load.lead)
            job->requestLead(load.path);
        else
            job->requestLoad(load.path);
        if (stuckRead) {
            ASSERT_TRUE(sk::test::waitForStuckReads(running + 1));
        }
        std::mutex m;
        std::condition_variable cv;
        bool destroyed = false, watchdogFired = false;
        // If the job's destruction has not ended within two minutes, the watchdog records it and
        // lets the blocked reads go, so the test fails instead of hanging.
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::minutes(2), [&] { return destroyed; })) {
                watchdogFired = true;
                sk::test::letStuckReadsGo();
            }
        });
        job.reset();
        {
            const std::lock_guard<std::mutex> lock(m);
            // destroyed is set under m before the notify, so the watchdog's predicate sees it even
            // if it was not yet waiting.
            destroyed = true;
        }
        cv.notify_all();
        watchdog.join();
        EXPECT_FALSE(watchdogFired) << "the destruction waited for the read";
        if (stuckRead) {
            EXPECT_EQ(sk::test::stuckReadsRunning.load(), running + 1) << "the stuck read was left behind";
        }
    }
    // Releases the reads the tests left blocked.
    EXPECT_TRUE(sk::test::releaseStuckReads());
}

} // namespace

} // namespace ORVA_TEST_FILE
