/*
 * Tests the settings file's location, its text format (a header line plus six key=value lines),
 * how each line is read, how corrupt or missing files and failed saves are handled, and that
 * loading happens once per process. The fixture points ORVA_DATA_DIR at a fresh folder through
 * ScopedEnv and clears the shared static values and loaded flag, so no test sees another's load.
 * Tests hold SettingsFile::mutex around load, save and every direct write to those statics.
 */
#include "engine/store/SettingsFile.h"

#include "engine/io/Files.h"

#include "AudioTestFolder.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ORVA_TEST_FILE {

namespace {

// Each test gets its own data folder and a process that has not read the settings yet.
class SettingsFileTest : public ::testing::Test {
protected:
    // The data folder is only named here, not made, so tests can check that save creates it.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.ok());
        // The variable is restored when env_ is destroyed with the fixture, after TearDown has
        // run.
        env_ = std::make_unique<ScopedEnv>("ORVA_DATA_DIR", dir_.path("data").c_str());
        // Clearing loaded matters because load reads the file only once; a load left over from an
        // earlier test would hide this test's file.
        std::lock_guard<std::mutex> lock(sk::SettingsFile::mutex);
        sk::SettingsFile::values = {};
        sk::SettingsFile::loaded = false;
    }
    // Leaves the statics unloaded so whatever runs next reads its own file.
    void TearDown() override
    {
        std::lock_guard<std::mutex> lock(sk::SettingsFile::mutex);
        sk::SettingsFile::values = {};
        sk::SettingsFile::loaded = false;
    }

    // The folder has to be created first because SetUp leaves it missing; the text is written byte
    // for byte, with no newline added.
    void writeSettings(const std::string& text)
    {
        ASSERT_TRUE(sk::createFolders(dir_.path("data")));
        AudioTestFolder::writeBytes(sk::SettingsFile::path(), {text.begin(), text.end()});
    }

    std::string fileText() const
    {
        // Reads back the whole file as text for exact comparison.
        const auto b = AudioTestFolder::readBytes(sk::SettingsFile::path());
        return {b.begin(), b.end()};
    }

    // Loads a fresh copy of the settings from text.
    sk::SettingsFile::Values loadFrom(const std::string& text)
    {
        // The file is written before the lock is taken, then loaded is cleared so load really
        // reads it; the returned Values are a copy taken under the lock.
        writeSettings(text);
        std::lock_guard<std::mutex> lock(sk::SettingsFile::mutex);
        sk::SettingsFile::values = {};
        sk::SettingsFile::loaded = false;
        sk::SettingsFile::load();
        return sk::SettingsFile::values;
    }

    // A temporary folder per fixture; SetUp stops the test if it could not be made.
    AudioTestFolder dir_;
    std::unique_ptr<ScopedEnv> env_;
};

TEST_F(SettingsFileTest, LivesInTheDataFolder)
{
    // The file name is fixed and sits directly in the folder named by ORVA_DATA_DIR.
    EXPECT_EQ(sk::SettingsFile::path(), dir_.path("data") + "/settings.txt");
}

// With no file to read, load leaves the defaults: autosave on, not welcomed, tips on, dark theme,
// light softness 60, dark softness 0.
TEST_F(SettingsFileTest, SavesTheDefaultsAsSevenLines)
{
    std::lock_guard<std::mutex> lock(sk::SettingsFile::mutex);
    sk::SettingsFile::load();
    // The data folder does not exist yet: save makes it.
    ASSERT_TRUE(sk::SettingsFile::save());
    // Keys are written in a fixed order after the header, one per line, each ending in a newline,
    // the last line included.
    EXPECT_EQ(fileText(), "ORVA settings 1\nautosave=1\nwelcomed=0\ntips=1\ncolortheme=dark\nlight_softness=60\n"
                          "dark_softness=0\n");
}

TEST_F(SettingsFileTest, RoundTripsEveryValue)
{
    {
        std::lock_guard<std::mutex> lock(sk::SettingsFile::mutex);
        sk::SettingsFile::load();
        // The aggregate order is autosave, welcomed, tips, lightTheme, lightSoftness,
        // darkSoftness, so this sets autosave=0, welcomed=1, tips=0, colortheme=light, 17 and 93.
        sk::SettingsFile::values = {false, true, false, true, 17, 93};
        ASSERT_TRUE(sk::SettingsFile::save());
    }
    EXPECT_EQ(fileText(), "ORVA settings 1\nautosave=0\nwelcomed=1\ntips=0\ncolortheme=light\nlight_softness=17\n"
                          "dark_softness=93\n");
    std::lock_guard<std::mutex> lock(sk::SettingsFile::mutex);
    // Clearing loaded forces the next load to read back the file just saved.
    sk::SettingsFile::values = {};
    sk::SettingsFile::loaded = false;
    sk::SettingsFile::load();
    const sk::SettingsFile::Values& v = sk::SettingsFile::values;
    EXPECT_FALSE(v.autosave);
    EXPECT_TRUE(v.welcomed);
    EXPECT_FALSE(v.tips);
    EXPECT_TRUE(v.lightTheme);
    EXPECT_EQ(v.lightSoftness, 17);
    EXPECT_EQ(v.darkSoftness, 93);
}

TEST_F(SettingsFileTest, ReadsEachLineByItsOwnRules)
{
    // The cases pin the rules: autosave turns off only for the exact text 0; keys and the value
    // light are matched with case and spaces exact; a repeated key keeps its last value; softness
    // is kept within 0 to 100 (250 and an overflowing number both read as 100); text that is not a
    // number reads as 0; leading spaces and a plus sign are accepted and trailing junk ignored
    // (+42xyz gives 42); a last line with no newline still counts.
    const struct {
        const char* text;
        bool autosave;
        bool lightTheme;
        int lightSoftness;
        int darkSoftness;
    } cases[] = {
        {"autosave=0\n", false, false, 60, 0},
        {"autosave=false\n", true, false, 60, 0},
        {"autosave=\n", true, false, 60, 0},
        {"autosave=00\n", true, false, 60, 0},
        {"Autosave=0\n", true, false, 60, 0},
        {"autosave=0\nautosave=1\n", true, false, 60, 0},
        {"colortheme=light\n", true, true, 60, 0},
        {"colortheme=Light\n", true, false, 60, 0},
        {"colortheme=light \n", true, false, 60, 0},
        {"light_softness=250\n", true, false, 100, 0},
        {"dark_softness=-5\n", true, false, 60, 0},
        {"light_softness=abc\n", true, false, 0, 0},
        {"light_softness=  +42xyz\ndark_softness=7", true, false, 42, 7},
        {"light_softness=99999999999999999999999\n", true, false, 100, 0},
        // CRLF line ends read as LF ones; no header line is needed.
        {"autosave=0\r\ncolortheme=light\r\nlight_softness=30\r\n", false, true, 30, 0},
        {"ORVA settings 1\nautosave=0", false, false, 60, 0},
    };
    // Every case gets a freshly written file and a fresh load, so one case's values never carry
    // into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const sk::SettingsFile::Values v = loadFrom(c.text);
        EXPECT_EQ(v.autosave, c.autosave);
        EXPECT_EQ(v.lightTheme, c.lightTheme);
        EXPECT_EQ(v.lightSoftness, c.lightSoftness);
        EXPECT_EQ(v.darkSoftness, c.darkSoftness);
        // No case names welcomed or tips, so both must keep their defaults.
        EXPECT_FALSE(v.welcomed);
        EXPECT_TRUE(v.tips);
    }
}

TEST_F(SettingsFileTest, DropsUnknownKeysAndSurvivesACorruptFile)
{
    // The unknown key, the empty line and the line with no key are skipped without stopping the
    // lines after them.
    sk::SettingsFile::Values v = loadFrom("ORVA settings 1\nfuture_key=5\nwelcomed=1\n\n===\nlight_softness=12\n");
    EXPECT_TRUE(v.welcomed);
    EXPECT_EQ(v.lightSoftness, 12);
    {
        std::lock_guard<std::mutex> lock(sk::SettingsFile::mutex);
        // Only known keys are written back, so future_key is lost after a save.
        ASSERT_TRUE(sk::SettingsFile::save());
    }
    EXPECT_EQ(fileText(), "ORVA settings 1\nautosave=1\nwelcomed=1\ntips=1\ncolortheme=dark\nlight_softness=12\n"
                          "dark_softness=0\n");

    // Binary garbage with one readable line in it: the line counts, the rest is ignored.
    std::string garbage;
    // 3000 bytes from a fixed formula, so the same garbage is produced on every run.
    for (int i = 0; i < 3000; ++i)
        garbage += static_cast<char>((i * 131) % 256);
    // The tips line is set off by its own newlines; every other setting has to stay at its
    // default.
    v = loadFrom(garbage + "\ntips=0\n" + garbage);
    EXPECT_FALSE(v.tips);
    EXPECT_TRUE(v.autosave);
    EXPECT_EQ(v.lightSoftness, 60);

    // Not a file at all: the defaults stay.
    ::unlink(sk::SettingsFile::path().c_str());
    // A folder now stands at the file's path, so load meets something that is not a readable file.
    ASSERT_EQ(::mkdir(sk::SettingsFile::path().c_str(), 0755), 0);
    std::lock_guard<std::mutex> lock(sk::SettingsFile::mutex);
    sk::SettingsFile::loaded = false;
    sk::SettingsFile::values = {};
    sk::SettingsFile::load();
    EXPECT_TRUE(sk::SettingsFile::values.autosave);
    EXPECT_EQ(sk::SettingsFile::values.lightSoftness, 60);
    // ... and a save cannot replace a folder; the values in memory keep the change.
    sk::SettingsFile::values.darkSoftness = 33;
    // Save fails here, yet the value changed in memory is still there afterwards.
    EXPECT_FALSE(sk::SettingsFile::save());
    EXPECT_EQ(sk::SettingsFile::values.darkSoftness, 33);
}

TEST_F(SettingsFileTest, LoadsOnlyOncePerProcess)
{
    writeSettings("autosave=0\n");
    std::lock_guard<std::mutex> lock(sk::SettingsFile::mutex);
    // The first load reads the file and turns autosave off.
    sk::SettingsFile::load();
    EXPECT_FALSE(sk::SettingsFile::values.autosave);
    sk::SettingsFile::values.autosave = true;
    // loaded is already true, so this load does nothing and the change made in memory stays.
    sk::SettingsFile::load();
    EXPECT_TRUE(sk::SettingsFile::values.autosave);

    // A missing file leaves the defaults, and is not tried again.
    sk::SettingsFile::loaded = false;
    sk::SettingsFile::values = {};
    ::unlink(sk::SettingsFile::path().c_str());
    // With the file gone, load keeps the defaults and still marks itself loaded, so it will not
    // look for the file again.
    sk::SettingsFile::load();
    EXPECT_TRUE(sk::SettingsFile::loaded);
    EXPECT_TRUE(sk::SettingsFile::values.autosave);
    EXPECT_FALSE(sk::SettingsFile::values.lightTheme);
    EXPECT_EQ(sk::SettingsFile::values.darkSoftness, 0);
}

TEST_F(SettingsFileTest, AFailedSaveLeavesTheOldFile)
{
    // The data folder cannot be made: a file stands where it should be.
    AudioTestFolder::writeBytes(dir_.path("blocked"), {'x'});
    // This override is destroyed at the end of the test, before the fixture puts its own value
    // back; the lock below is declared later, so it is released first.
    ScopedEnv blocked("ORVA_DATA_DIR", dir_.path("blocked").c_str());
    std::lock_guard<std::mutex> lock(sk::SettingsFile::mutex);
    // The data folder is missing, so load leaves the defaults.
    sk::SettingsFile::load();
    sk::SettingsFile::values.lightTheme = true;
    EXPECT_FALSE(sk::SettingsFile::save());
    EXPECT_TRUE(sk::SettingsFile::values.lightTheme);
    // The blocking file still holds its single byte, so the failed save did not write over it.
    EXPECT_EQ(AudioTestFolder::readBytes(dir_.path("blocked")), std::vector<unsigned char>{'x'});
}

} // namespace

} // namespace ORVA_TEST_FILE
