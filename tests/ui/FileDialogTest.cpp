/*
 * Tests FileDialog's steps that need no dialog: forceWavExtension on saved paths, toRequest
 * turning a result into a request on a prep::Job, and portalRequest turning a Request into what
 * the portal is asked. The Job is shared across the toRequest calls, so each check reads its
 * fields under job.mutex while its worker may run.
 */
#include "ui/FileDialog.h"

#include "prep/Job.h"

#include <gtest/gtest.h>

#include <mutex>

namespace ORVA_TEST_FILE {

namespace {

TEST(FileDialog, SavesAlwaysEndInWav)
{
    // Any case of .wav or .wave is kept and anything else gets .wav appended; a dot in a folder
    // name, before a slash or backslash, is no extension, and a trailing dot gives name..wav.
    const std::pair<const char*, const char*> cases[] = {
        {"/out/song", "/out/song.wav"},
        {"/out/song.wave", "/out/song.wave"},
        {"/out/song.WAV", "/out/song.WAV"},
        {"/out/Take.WaV", "/out/Take.WaV"},
        {"/out/song.flac", "/out/song.flac.wav"},
        {"/out/mix.mp3", "/out/mix.mp3.wav"},
        {"/a.b/take", "/a.b/take.wav"},
        {"a.b\\take", "a.b\\take.wav"},
        {"/out/name.", "/out/name..wav"},
        {"take", "take.wav"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(sk::FileDialog::forceWavExtension(in), out) << in;
}

TEST(FileDialog, ResultsBecomeTheRightRequests)
{
    sk::prep::Job job;
    // An empty path, as from a cancel, raises no request in either mode.
    sk::FileDialog::toRequest(0, "", sk::FileDialog::lead, 24, 0, job);
    sk::FileDialog::toRequest(1, "", sk::FileDialog::take, 24, 0, job);
    EXPECT_EQ(job.loadRequest + job.leadRequest + job.saveRequest, 0);

    // The first request starts the job's worker, which takes each request at once; the
    // paths and values the requests stored stay.
    sk::FileDialog::toRequest(0, "/v/lead.wav", sk::FileDialog::lead, 24, 0, job);
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        EXPECT_EQ(job.leadPath, "/v/lead.wav");
        EXPECT_EQ(job.loadRequest, 0);
        EXPECT_EQ(job.takePath, "");
    }

    // The purpose, lead or take, picks which path field the open fills.
    sk::FileDialog::toRequest(0, "/v/take.flac", sk::FileDialog::take, 24, 0, job);
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        EXPECT_EQ(job.takePath, "/v/take.flac");
    }

    // The purpose plays no part in a save.
    sk::FileDialog::toRequest(1, "/out/song.flac", sk::FileDialog::lead, 16, 7, job);
    std::lock_guard<std::mutex> lock(job.mutex);
    EXPECT_EQ(job.savePath, "/out/song.flac.wav");
    EXPECT_EQ(job.saveBits, 16);
    EXPECT_EQ(job.saveGeneration, 7);
}

TEST(FileDialog, AsksTheChooserForThePartsFiltersAndNames)
{
    sk::FileDialog::Request open;
    open.mode = 0;
    open.owner = 0x3a00007;
    open.initialFolder = "/home/me/takes";
    open.suggestedName = "ignored.wav";
    // In open mode the suggested name is dropped and the folder kept.
    sk::PortalRequest asked = sk::FileDialog::portalRequest(open);
    EXPECT_FALSE(asked.save);
    EXPECT_EQ(asked.parentWindow, "x11:3a00007");
    EXPECT_EQ(asked.title, "Load a raw vocal recording");
    ASSERT_EQ(asked.filters.size(), 2u);
    EXPECT_EQ(asked.filters[0].name, "Audio files (*.wav;*.mp3;*.flac;*.aif;*.aiff)");
    EXPECT_EQ(asked.filters[0].globs.front(), "*.wav");
    EXPECT_EQ(asked.filters[1].name, "All files (*.*)");
    EXPECT_EQ(asked.folder, "/home/me/takes");
    EXPECT_EQ(asked.name, "");

    sk::FileDialog::Request save;
    save.mode = 1;
    // A name of exactly kLongestName characters is passed on; one more and the name is left out
    // entirely.
    save.suggestedName = std::string(sk::FileDialog::kLongestName, 'n');
    asked = sk::FileDialog::portalRequest(save);
    EXPECT_TRUE(asked.save);
    EXPECT_EQ(asked.parentWindow, "");
    EXPECT_EQ(asked.title, "Save the prepared vocal");
    ASSERT_EQ(asked.filters.size(), 1u);
    EXPECT_EQ(asked.filters[0].name, "WAV audio (*.wav)");
    EXPECT_EQ(asked.name.size(), sk::FileDialog::kLongestName);
    save.suggestedName.push_back('n');
    EXPECT_EQ(sk::FileDialog::portalRequest(save).name, "");
}

} // namespace

} // namespace ORVA_TEST_FILE
