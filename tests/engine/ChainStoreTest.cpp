/*
 * Tests chain autosave: cleaned file names, file stems, names unique within the process, the text
 * format, and the files the engine writes into a data folder of its own for each test. The helpers
 * saveNow and ageBy hold the service thread while they run autosaveChain or move
 * signatureChangedAt back, so the test's step never overlaps the thread's own autosave. The
 * fixture points ORVA_DATA_DIR at a fresh temporary folder, loads settings with autosave forced
 * on, and restores the environment afterwards. The file tests then show that a save needs
 * activation, a change, autosave and two still seconds; that it replaces the file; that chains are
 * named after the take or the song; that unchanged content is left alone; and that an unwritable
 * folder is reported.
 */
#include "support/EngineHost.h"

#include "engine/store/ChainStore.h"
#include "engine/io/Files.h"
#include "engine/store/SettingsFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

namespace fs = std::filesystem;
using sk::ChainStore;
using sk::test::EngineHost;

// The engine's service thread autosaves too: a test's own step runs between its passes.
void saveNow(DISTRHO::SkerraPlugin& e, bool final)
{
    // Kept in a named local so the hold lasts through the save; an unnamed temporary would be
    // destroyed at the end of the statement.
    const auto held = e.holdService();
    // With final set, a save does not wait for stillness: the saves with true below write right
    // after a change.
    e.autosaveChain(final);
}

void ageBy(DISTRHO::SkerraPlugin& e, std::int64_t ns)
{
    const auto held = e.holdService();
    // Moving the change time back makes the last change look ns older; 3e9 ns is three seconds,
    // past the two-second wait.
    e.signatureChangedAt -= ns;
}

const DISTRHO::SkerraPlugin* fakeOwner(const void* address)
{
    // Each distinct address serves only as a distinct owner for claimName and releaseNames.
    return static_cast<const DISTRHO::SkerraPlugin*>(address);
}

TEST(ChainStoreNames, SafeFileNames)
{
    // Reserved device names get a leading underscore whatever their case or extension, while COM0
    // and console are kept. Names that are empty or only dots and spaces become chain, and each
    // forbidden character becomes one underscore. Results stop at 80 bytes: in the last case, 77
    // a's plus space, dot and the first byte of é fill 80 bytes, the broken é is dropped, and the
    // trailing space and dot are trimmed, which leaves 77 a's.
    const std::pair<std::string, std::string> cases[] = {
        {"CON", "_CON"},
        {"aux.txt", "_aux.txt"},
        {"com7", "_com7"},
        {"COM0", "COM0"},
        {"console", "console"},
        {" . ", "chain"},
        {"", "chain"},
        {"a/b:c", "a_b_c"},
        {"x\\y*z?\"<>|\t\x7f", "x_y_z_______"},
        {"..Lead vox.. ", "Lead vox"},
        {"Grüße", "Grüße"},
        {std::string(100, 'a'), std::string(80, 'a')},
        {std::string(79, 'a') + "\xc3\xa9" + "b", std::string(79, 'a')},     // cut inside a character
        {std::string(78, 'a') + "\xc3\xa9" + "b", std::string(78, 'a')},     // a whole one at the end goes too
        {std::string(77, 'a') + " .\xc3\xa9" + "b", std::string(77, 'a')},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ChainStore::sanitizeFileName(in), out) << in;
}

TEST(ChainStoreNames, FileStems)
{
    // The stem is the text after the last slash without its last extension; a backslash is not a
    // separator, a dot in the folder is ignored, and .wav alone stays whole.
    const std::pair<std::string, std::string> cases[] = {
        {"/takes/Lead vox.final.wav", "Lead vox.final"},
        {"/takes/lead\\vox.wav", "lead\\vox"},
        {"/home/me/take.wav", "take"},
        {".wav", ".wav"},
        {"noext", "noext"},
        {"dir.d/name", "name"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ChainStore::fileStem(in), out) << in;
}

TEST(ChainStoreNames, ClaimedNamesAreUniqueInTheProcess)
{
    int owners[1001] = {};
    EXPECT_EQ(ChainStore::claimName("Unique take", fakeOwner(&owners[0])), "Unique take");
    // A second owner gets the number 2. A new claim by an owner first drops its old name, so after
    // owner 1 switches to Other, owner 2 can take Unique take (2).
    EXPECT_EQ(ChainStore::claimName("Unique take", fakeOwner(&owners[1])), "Unique take (2)");
    EXPECT_EQ(ChainStore::claimName("Unique take", fakeOwner(&owners[0])), "Unique take")
        << "claiming again gives up the old name first";
    EXPECT_EQ(ChainStore::claimName("Other", fakeOwner(&owners[1])), "Other");
    EXPECT_EQ(ChainStore::claimName("Unique take", fakeOwner(&owners[2])), "Unique take (2)");
    for (int i = 0; i < 1001; ++i)
        ChainStore::releaseNames(fakeOwner(&owners[i]));

    std::string last;
    // Owners 0 to 998 claim 999 names, from the bare name up to Crowd (999); numbering stops
    // there.
    for (int i = 0; i < 999; ++i)
        last = ChainStore::claimName("Crowd", fakeOwner(&owners[i]));
    EXPECT_EQ(last, "Crowd (999)");
    EXPECT_EQ(ChainStore::claimName("Crowd", fakeOwner(&owners[999])), "Crowd (999)") << "the last name is shared";
    // Every owner is released so that later tests, and the claim below, start with all names free.
    for (int i = 0; i < 1001; ++i)
        ChainStore::releaseNames(fakeOwner(&owners[i]));
    EXPECT_EQ(ChainStore::claimName("Crowd", fakeOwner(&owners[0])), "Crowd");
    ChainStore::releaseNames(fakeOwner(&owners[0]));
}

TEST(ChainStoreText, ValuesLinesAndEscapes)
{
    const std::pair<float, std::string> values[] = {
        {0.1f, "0.1"},       {42.0f, "42"},          {-18.0f, "-18"},        {2.0000005f, "2"},
        {-0.0f, "0"},        {0.75f, "0.75"},        {1234.5678f, "1234.568"}, {10000000.0f, "1e+07"},
        {1.5e7f, "1.5e+07"}, {std::nanf(""), "0"},   {-1e-9f, "0"},           {3.0e20f, "3e+20"},
    };
    // Up to seven significant digits, with exponent form from 1e7 upward; -0, NaN and -1e-9 all
    // print as 0.
    for (const auto& [x, text] : values)
        EXPECT_EQ(sk::formatChainValue(x), text) << x;

    sk::ChainRecord record;
    record.name = "Lead\\1\nx\r";
    record.savedTime = "2026-01-02 03:04:05";
    record.version = "2.6.8";
    record.sourceWord = "user";
    record.trackName = "Vox";
    record.parameters = {{"gain", -3.0f}, {"mix", 0.25f}};
    record.states = {{"prep", "7:3f800000"}, {"odd", "a\nb"}};
    // Backslash, newline and carriage return in values are written as two-character escapes; the
    // output has a header line, the fields in fixed order, then the [parameters] and [state]
    // sections with one key=value line each.
    EXPECT_EQ(ChainStore::writeText(record), "ORVA chain 1\nname=Lead\\\\1\\nx\\r\nsaved=2026-01-02 03:04:05\n"
                                             "plugin=2.6.8\nsource=user\ntrack=Vox\n[parameters]\ngain=-3\nmix=0.25\n"
                                             "[state]\nprep=7:3f800000\nodd=a\\nb\n");
    record.trackName.clear();
    // An empty track name leaves out the whole track line.
    EXPECT_EQ(ChainStore::writeText(record).find("track="), std::string::npos);

    // Removes from the newline before the first saved= line to that line's end, so a saved line at
    // the very start stays and only the first of two goes.
    const std::pair<std::string, std::string> stripped[] = {
        {"A\nsaved=1\nB\n", "A\nB\n"},
        {"A\nsaved=1", "A"},
        {"A\nB\n", "A\nB\n"},
        {"saved=1\nA\n", "saved=1\nA\n"},
        {"A\nsaved=1\nsaved=2\n", "A\nsaved=2\n"},
    };
    for (const auto& [in, out] : stripped)
        EXPECT_EQ(ChainStore::withoutSavedLine(in), out) << in;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The error_code form gives an empty list for a missing folder instead of throwing; sorting keeps
// the order stable across runs.
std::vector<fs::path> chainFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Each test gets a data folder of its own; the settings file's autosave is on.
class ChainStoreFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Keeps whether the variable was set and its value, so that TearDown can restore either
        // state.
        const char* previous = std::getenv("ORVA_DATA_DIR");
        saved_ = previous != nullptr ? previous : "";
        hadValue_ = previous != nullptr;
        // The folder name carries the process id and the test name, so concurrent runs and
        // separate tests never share files.
        folder_ = fs::temp_directory_path() /
                  ("orva-chains-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers from an earlier run that stopped early.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ::setenv("ORVA_DATA_DIR", folder_.c_str(), 1);
        std::lock_guard<std::mutex> lock(sk::SettingsFile::mutex);
        // Settings are read from the new data folder, then autosave is forced on whatever that
        // file held.
        sk::SettingsFile::load();
        sk::SettingsFile::values.autosave = true;
    }

    void TearDown() override
    {
        if (hadValue_)
            ::setenv("ORVA_DATA_DIR", saved_.c_str(), 1);
        else
            ::unsetenv("ORVA_DATA_DIR");
        {
            std::lock_guard<std::mutex> lock(sk::SettingsFile::mutex);
            // Turned back on because one test switches autosave off.
            sk::SettingsFile::values.autosave = true;
        }
        fs::remove_all(folder_);
    }

    fs::path chains() const { return folder_ / "chains"; }

    // Something changed and the host activated the engine.
    static void touch(EngineHost& host, float value = 0.3f)
    {
        host.exporter->activate();
        // The value is a fraction scaled to percent: 0.3 becomes 30, which shows up as tone=30 in
        // the saved file.
        host.exporter->setParameterValue(3, 100.0f * value); // "Tone Match", 0..150 %
    }

    // Lets the 2-s stillness pass without waiting for it.
    static void ageChange(DISTRHO::SkerraPlugin& e) { ageBy(e, 3000000000LL); }

    fs::path folder_;
    std::string saved_;
    bool hadValue_ = false;
};

TEST_F(ChainStoreFiles, SavesAfterTwoStillSecondsThroughATemporaryFile)
{
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    // Right after construction nothing has changed, so even an aged save writes no file.
    saveNow(e, false);
    EXPECT_TRUE(chainFiles(chains()).empty()) << "nothing changed yet";

    touch(host);
    saveNow(e, false);
    EXPECT_TRUE(chainFiles(chains()).empty()) << "the change is not still yet";
    ageChange(e);
    saveNow(e, false);
    std::vector<fs::path> files = chainFiles(chains());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".orvachain");
    EXPECT_EQ(files[0].stem().string().rfind("ORVA ", 0), 0u) << "named after the time";
    // Source 3 is written as source=time, matching the file name that starts with the time.
    EXPECT_EQ(e.chainSource, 3);

    const std::string text = readFile(files[0]);
    EXPECT_EQ(text.rfind("ORVA chain 1\nname=" + e.chainName + "\nsaved=", 0), 0u);
    EXPECT_NE(text.find("\nplugin=2.6.8\nsource=time\n[parameters]\n"), std::string::npos);
    const std::size_t parameters = text.find("[parameters]\n");
    const std::size_t state = text.find("[state]\n");
    ASSERT_NE(state, std::string::npos);
    const std::string parameterBlock = text.substr(parameters, state - parameters);
    // One line for the [parameters] header plus 426 parameter lines.
    EXPECT_EQ(std::count(parameterBlock.begin(), parameterBlock.end(), '\n'), 1 + 426);
    EXPECT_EQ(parameterBlock.rfind("[parameters]\nstyle=0\n", 0), 0u) << "bypass is left out";
    EXPECT_NE(parameterBlock.find("\ntone=30\n"), std::string::npos);
    EXPECT_NE(parameterBlock.find("\neq1_on="), std::string::npos);
    for (const char* leftOut : {"\ncompare=", "\nspec_delta=", "\ntracking="})
        EXPECT_EQ(parameterBlock.find(leftOut), std::string::npos) << leftOut;
    EXPECT_TRUE(parameterBlock.ends_with("\ntune_formant=0\n"));
    // The state section opens with the sets line, and a state whose text is empty gets no line at
    // all.
    EXPECT_NE(text.find("\n[state]\nsets=6832:40000000442ac000"), std::string::npos);
    EXPECT_NE(text.find("\nprep=7:3f800000"), std::string::npos);
    EXPECT_EQ(text.find("\nmaster="), std::string::npos) << "an empty state text has no line";
    EXPECT_EQ(text.find("\nchain="), std::string::npos);
    EXPECT_EQ(text.back(), '\n');

    struct stat before {};
    ASSERT_EQ(::stat(files[0].c_str(), &before), 0);
    touch(host, 0.6f);
    saveNow(e, true);
    struct stat after {};
    ASSERT_EQ(::stat(files[0].c_str(), &after), 0);
    // A different inode shows that a new file was moved over the old one rather than rewritten in
    // place.
    EXPECT_NE(before.st_ino, after.st_ino) << "a new file moved over the old one";
    EXPECT_EQ(chainFiles(chains()).size(), 1u) << "no temporary file is left behind";
}

TEST_F(ChainStoreFiles, ChangesEverySecondNeverSave)
{
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    // Each new touch restarts the wait, and only one second passes between touches, so no pass
    // sees two still seconds.
    for (int i = 0; i < 5; ++i) {
        touch(host, 0.1f * static_cast<float>(i + 1));
        saveNow(e, false);
        ageBy(e, 1000000000LL); // a second passes
        saveNow(e, false);
    }
    EXPECT_TRUE(chainFiles(chains()).empty());
    // Two seconds after the last touch, the next pass saves.
    ageBy(e, 1000000000LL);
    saveNow(e, false);
    EXPECT_EQ(chainFiles(chains()).size(), 1u);
}

TEST_F(ChainStoreFiles, NothingIsSavedWithoutActivationChangeOrAutosave)
{
    {
        EngineHost host;
        host.exporter->setParameterValue(3, 50.0f); // changed, never activated
        // Even a final save writes nothing for an engine that was never activated.
        saveNow(host.engine(), true);
    }
    {
        EngineHost host;
        host.exporter->activate(); // activated, never changed
    }
    {
        {
            std::lock_guard<std::mutex> lock(sk::SettingsFile::mutex);
            sk::SettingsFile::values.autosave = false;
        }
        EngineHost host;
        touch(host);
        saveNow(host.engine(), true);
    } // nor the destructor's last save
    EXPECT_TRUE(chainFiles(chains()).empty());
}

TEST_F(ChainStoreFiles, TheDestructorSavesTheLastChange)
{
    {
        EngineHost host;
        touch(host);
        // The chain state carries source user and a hex-coded name, which becomes the file name.
        host.engine().applyStateText("chain", "1|user|4c656164"); // Lead
    }
    const std::vector<fs::path> files = chainFiles(chains());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "Lead.orvachain");
    EXPECT_NE(readFile(files[0]).find("\nsource=user\n"), std::string::npos);
}

TEST_F(ChainStoreFiles, TwoEnginesKeepTheirOwnChains)
{
    EngineHost first;
    EngineHost second;
    for (EngineHost* host : {&first, &second}) {
        DISTRHO::SkerraPlugin& e = host->engine();
        {
            std::lock_guard<std::mutex> lock(e.prepJob.mutex);
            e.prepJob.status.stage = 4;
            e.prepJob.status.fileName = "take.wav";
        }
        // Different Tone Match values make the two chains' contents differ, so the two files can
        // be told apart.
        touch(*host, host == &first ? 0.2f : 0.7f);
        saveNow(e, true);
    }
    EXPECT_EQ(first.engine().chainName, "take");
    EXPECT_EQ(first.engine().chainSource, 1);
    // Both engines derive the name take from take.wav; the second claim in the process gets the
    // number 2.
    EXPECT_EQ(second.engine().chainName, "take (2)");
    const std::vector<fs::path> files = chainFiles(chains());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(readFile(chains() / "take.orvachain"), readFile(chains() / "take (2).orvachain"));

    // Giving up a name frees it for the other instance.
    first.engine().applyStateText("chain", "");
    touch(second, 0.9f);
    saveNow(second.engine(), true);
    EXPECT_EQ(second.engine().chainName, "take");
}

// The DAZA take names the chain before a mastered song; without a take the song does.
TEST_F(ChainStoreFiles, ChainsAreNamedAfterTheTakeThenTheMasteredSong)
{
    struct Case {
        std::int32_t takeStage;
        const char* take;
        std::int32_t songStage;
        const char* song;
        const char* name;
    };
    // A take at stage 4 with a file name wins; a take at stage 0 or without a name falls back to
    // the song at stage 4; with neither at stage 4, the chain is not named after a file.
    const Case cases[] = {
        {4, "take.wav", 4, "song.flac", "take"},
        {0, "take.wav", 4, "song.flac", "song"},
        {4, "", 4, "song.flac", "song"},
        {0, "", 0, "song.flac", ""},
    };
    for (const Case& c : cases) {
        EngineHost host;
        DISTRHO::SkerraPlugin& e = host.engine();
        {
            std::lock_guard<std::mutex> lock(e.prepJob.mutex);
            e.prepJob.status.stage = c.takeStage;
            e.prepJob.status.fileName = c.take;
        }
        {
            std::lock_guard<std::mutex> lock(e.fileEngine.mutex);
            e.fileEngine.status.stage = c.songStage;
            e.fileEngine.status.fileName = c.song;
        }
        touch(host);
        saveNow(e, true);
        if (c.name[0] != '\0') {
            EXPECT_EQ(e.chainName, c.name);
            EXPECT_EQ(e.chainSource, 1);
        } else {
            EXPECT_NE(e.chainSource, 1);
        }
    }
}

TEST_F(ChainStoreFiles, AnUnchangedChainIsNotRewritten)
{
    std::string name;
    {
        EngineHost host;
        touch(host);
        host.engine().applyStateText("chain", "1|user|4f6c64"); // Old
        saveNow(host.engine(), true);
        name = host.engine().chainName;
    }
    const fs::path file = chains() / (name + ".orvachain");
    std::string text = readFile(file);
    const std::size_t saved = text.find("\nsaved=");
    ASSERT_NE(saved, std::string::npos);
    // Seven characters skip the newline and saved=, and the 19 that follow are the timestamp,
    // which is overwritten in place.
    text.replace(saved + 7, 19, "1999-01-01 00:00:00");
    ASSERT_TRUE(sk::atomicReplaceFile(file.string(), text));

    EngineHost again;
    touch(again);
    again.engine().applyStateText("chain", "1|user|4f6c64");
    saveNow(again.engine(), true);
    // The comparison ignores the saved line, so the same content with an older time is not written
    // again, yet the signature counts as saved.
    EXPECT_EQ(readFile(file), text) << "same content apart from the time: the file stays";
    EXPECT_EQ(again.engine().savedSignature, again.engine().currentSignature);
}

TEST_F(ChainStoreFiles, AnUnwritableDataFolderIsReportedAndRetriedLater)
{
    const fs::path blocker = folder_ / "not-a-folder";
    // A plain file where the data folder's parent should be makes the folder impossible to create.
    std::ofstream(blocker) << "x";
    ::setenv("ORVA_DATA_DIR", (blocker / "data").c_str(), 1);
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    touch(host);
    saveNow(e, true);
    EXPECT_EQ(e.status(), "Could not save this chain: the data folder cannot be written to.");
    // After the failure the signature is not marked saved, so the change stays pending.
    EXPECT_NE(e.savedSignature, e.currentSignature);
    ageChange(e);
    saveNow(e, false);
    EXPECT_NE(e.savedSignature, e.currentSignature);
    // Even after aging and a retry that fails again, the change time stays set, so a later pass
    // tries once more.
    EXPECT_GT(e.signatureChangedAt, 0);
    // Back to a writable folder before the engine's last save.
    ::setenv("ORVA_DATA_DIR", folder_.c_str(), 1);
}

} // namespace

} // namespace ORVA_TEST_FILE
