// The file dialogs against a stand-in portal on a private session bus.
#include "ui/FileDialog.h"

#include "ui/PortalStub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ORVA_TEST_FILE {

namespace {

using Stub = sk::test::PortalStub;

// Waits for the dialog thread to finish and takes its result.
bool waitForResult(sk::FileDialog& dialog, int& mode, std::string& path)
{
    // Polls up to 500 times at 10 ms, about five seconds, then reports that no result came.
    for (int i = 0; i < 500; ++i) {
        if (dialog.takeResult(mode, path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class FileDialogPortal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty address from privateSessionBus means no bus could be started, so each test in
        // the fixture is skipped.
        if (sk::test::privateSessionBus().empty())
            GTEST_SKIP() << "no dbus-daemon";
    }
};

TEST_F(FileDialogPortal, OpenReturnsTheChosenLocalFile)
{
    // The answer is a file URI with percent-escapes, which the result must carry decoded: %20
    // becomes a space and each escaped byte becomes that raw byte.
    Stub stub(Stub::Behaviour::answer, "file:///home/me/My%20Takes/%C3%A9t%C3%A9.wav");
    ASSERT_TRUE(stub.ready());
    sk::FileDialog dialog;
    // Mode 0 opens a file; the owner window id reaches the portal as x11: followed by it in
    // lowercase hex without a prefix.
    ASSERT_TRUE(dialog.open(0, 0x1e00003, "/home/me/My Takes", ""));
    int mode = -1;
    std::string path;
    ASSERT_TRUE(waitForResult(dialog, mode, path));
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(path, "/home/me/My Takes/\xC3\xA9t\xC3\xA9.wav");
    EXPECT_FALSE(dialog.didNotOpen());
    EXPECT_FALSE(dialog.takeResult(mode, path)) << "a result is handed over once";

    const auto calls = stub.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "OpenFile");
    EXPECT_EQ(calls[0].parent, "x11:1e00003");
    EXPECT_EQ(calls[0].title, "Load a raw vocal recording");
    EXPECT_TRUE(calls[0].modal);
    EXPECT_EQ(calls[0].currentFolder, "/home/me/My Takes");
    ASSERT_EQ(calls[0].filterNames.size(), 2u);
    EXPECT_EQ(calls[0].filterNames[0], "Audio files (*.wav;*.mp3;*.flac;*.aif;*.aiff)");
    EXPECT_EQ(calls[0].filterNames[1], "All files (*.*)");
    EXPECT_EQ(calls[0].currentFilter, calls[0].filterNames[0]);
    // The second glob of the first filter is *.wave.
    ASSERT_GE(calls[0].firstFilterGlobs.size(), 6u);
    EXPECT_EQ(calls[0].firstFilterGlobs[1], "*.wave");
}

TEST_F(FileDialogPortal, SaveSuggestsTheNameAndOffersWavOnly)
{
    Stub stub(Stub::Behaviour::answer, "file:///out/take%20prepared");
    ASSERT_TRUE(stub.ready());
    sk::FileDialog dialog;
    // Mode 1 saves; owner 0 gives an empty parent.
    ASSERT_TRUE(dialog.open(1, 0, "/out", "take prepared.wav"));
    int mode = -1;
    std::string path;
    ASSERT_TRUE(waitForResult(dialog, mode, path));
    EXPECT_EQ(mode, 1);
    // The path comes back as the portal gave it, without .wav; the extension is added later by
    // toRequest, as FileDialogTest shows.
    EXPECT_EQ(path, "/out/take prepared");
    const auto calls = stub.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "SaveFile");
    EXPECT_EQ(calls[0].title, "Save the prepared vocal");
    EXPECT_EQ(calls[0].parent, "");
    EXPECT_EQ(calls[0].currentName, "take prepared.wav");
    ASSERT_EQ(calls[0].filterNames.size(), 1u);
    EXPECT_EQ(calls[0].filterNames[0], "WAV audio (*.wav)");
}

TEST_F(FileDialogPortal, CancelGivesAnEmptyPathWithoutFailure)
{
    Stub stub(Stub::Behaviour::cancel, "");
    ASSERT_TRUE(stub.ready());
    sk::FileDialog dialog;
    ASSERT_TRUE(dialog.open(0, 0, "", ""));
    int mode = -1;
    // Preset to x so the test sees the cancel clearing it.
    std::string path = "x";
    ASSERT_TRUE(waitForResult(dialog, mode, path));
    EXPECT_EQ(path, "");
    EXPECT_FALSE(dialog.didNotOpen());
}

TEST_F(FileDialogPortal, AFailedDialogIsTriedOnceMoreWithoutFolderOwnerAndName)
{
    // failOnce fails the first call; the second call must drop the folder, the parent and the
    // suggested name, and its answer becomes the result.
    Stub stub(Stub::Behaviour::failOnce, "file:///out/mix.wav");
    ASSERT_TRUE(stub.ready());
    sk::FileDialog dialog;
    ASSERT_TRUE(dialog.open(1, 0x400001, "/no/such/folder", "mix.wav"));
    int mode = -1;
    std::string path;
    ASSERT_TRUE(waitForResult(dialog, mode, path));
    EXPECT_EQ(path, "/out/mix.wav");
    EXPECT_FALSE(dialog.didNotOpen());
    const auto calls = stub.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].currentFolder, "/no/such/folder");
    EXPECT_EQ(calls[1].currentFolder, "");
    EXPECT_EQ(calls[1].parent, "");
    EXPECT_EQ(calls[1].currentName, "");
}

TEST_F(FileDialogPortal, OneDialogAtATimeAndClosedWithItsOwner)
{
    // hold never answers, so the dialog stays running until its owner goes.
    Stub stub(Stub::Behaviour::hold, "");
    ASSERT_TRUE(stub.ready());
    {
        sk::FileDialog dialog;
        ASSERT_TRUE(dialog.open(0, 0, "", ""));
        EXPECT_TRUE(dialog.running());
        EXPECT_FALSE(dialog.open(0, 0, "", "")) << "a second dialog while one is open";
        int mode = -1;
        std::string path;
        // Waits up to three seconds for the call to reach the portal, so the check that no result
        // exists is made while the portal holds the call.
        for (int i = 0; i < 300 && stub.calls().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(dialog.takeResult(mode, path));
        EXPECT_EQ(stub.calls().size(), 1u);
    }
    // The owner is gone: the dialog is asked to close within a poll or two.
    const auto start = std::chrono::steady_clock::now();
    // Polls every 5 ms for up to three seconds; close_ms goes into the test report and must stay
    // under 500 ms.
    while (!stub.closed() && std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    RecordProperty("close_ms", std::to_string(waited.count()));
    EXPECT_TRUE(stub.closed());
    EXPECT_LT(waited.count(), 500);
}

TEST_F(FileDialogPortal, NoPortalMeansTheDialogDidNotOpen)
{
    // No Stub exists yet, so nothing answers on the bus: open still succeeds, and the failure
    // shows in didNotOpen and lastHadNoPortal once the result is taken.
    sk::FileDialog dialog;
    ASSERT_TRUE(dialog.open(1, 0, "", "x.wav"));
    int mode = -1;
    std::string path;
    ASSERT_TRUE(waitForResult(dialog, mode, path));
    EXPECT_EQ(path, "");
    EXPECT_TRUE(dialog.didNotOpen());
    EXPECT_TRUE(dialog.lastHadNoPortal());
    // After the result is taken the next dialog may open.
    Stub stub(Stub::Behaviour::answer, "file:///a.wav");
    // The same object opens again now that its result was taken.
    ASSERT_TRUE(dialog.open(0, 0, "", ""));
    ASSERT_TRUE(waitForResult(dialog, mode, path));
    EXPECT_EQ(path, "/a.wav");
    EXPECT_FALSE(dialog.didNotOpen());
}

} // namespace

} // namespace ORVA_TEST_FILE
