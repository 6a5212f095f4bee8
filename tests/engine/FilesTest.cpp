/*
 * Tests the sk file helpers: finding the data folder from the environment, creating folder paths,
 * reading a whole file up to a size limit, and replacing a file through a temporary file. Each
 * test works in a fresh AudioTestFolder. Results on disk are checked with the helpers below, which
 * use stat, a directory listing and AudioTestFolder::readBytes rather than the code under test.
 * Listing the folder after each replacement shows that no temporary file was left behind. The last
 * test runs two writers and a reader on separate threads to check that a successful read only ever
 * returns one complete version.
 */
#include "engine/io/Files.h"

#include "AudioTestFolder.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

namespace ORVA_TEST_FILE {

namespace {

// True only when stat succeeds and the entry is a directory; stat follows symbolic links, so a
// link to a folder also counts.
bool isFolder(const std::string& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Lists one directory level by plain name and sorts it, so a test can compare against a fixed
// vector whatever order the iterator yields; a leftover temporary file shows up as an extra name.
std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string readText(const std::string& p)
{
    const auto b = AudioTestFolder::readBytes(p);
    return {b.begin(), b.end()};
}

// The cases trace the order of precedence: a non-empty ORVA_DATA_DIR is used as it stands, spaces
// included, and it wins over XDG_DATA_HOME. An absolute XDG_DATA_HOME gets /ORVA appended.
// Otherwise HOME gets /.local/share/ORVA appended.
TEST(DataFolder, FollowsTheEnvironmentInOrder)
{
    {
        ScopedEnv own("ORVA_DATA_DIR", "/srv/data dir");
        ScopedEnv xdg("XDG_DATA_HOME", "/x/share");
        EXPECT_EQ(sk::dataFolder(), "/srv/data dir");
    }
    {
        // An ORVA_DATA_DIR set to the empty string is passed over just like an unset one.
        ScopedEnv own("ORVA_DATA_DIR", "");
        ScopedEnv xdg("XDG_DATA_HOME", "/x/share");
        EXPECT_EQ(sk::dataFolder(), "/x/share/ORVA");
    }
    {
        ScopedEnv own("ORVA_DATA_DIR", nullptr);
        ScopedEnv xdg("XDG_DATA_HOME", "");
        ScopedEnv home("HOME", "/home/singer");
        EXPECT_EQ(sk::dataFolder(), "/home/singer/.local/share/ORVA");
    }
    {
        // The XDG rules ignore a relative XDG_DATA_HOME.
        ScopedEnv own("ORVA_DATA_DIR", nullptr);
        ScopedEnv xdg("XDG_DATA_HOME", "relative/share");
        ScopedEnv home("HOME", "/home/singer");
        EXPECT_EQ(sk::dataFolder(), "/home/singer/.local/share/ORVA");
    }
    {
        // Without HOME the account's home folder stands in.
        ScopedEnv own("ORVA_DATA_DIR", nullptr);
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        // The account's home folder differs from machine to machine, so only the fixed suffix is
        // compared.
        const std::string folder = sk::dataFolder();
        EXPECT_FALSE(folder.empty());
        const std::string tail = "/.local/share/ORVA";
        // ASSERT_GT stops the test before the substr below could be given a start position past
        // the end of a too-short result.
        ASSERT_GT(folder.size(), tail.size());
        EXPECT_EQ(folder.substr(folder.size() - tail.size()), tail);
    }
}

TEST(CreateFolders, MakesTheWholePath)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    EXPECT_TRUE(sk::createFolders(dir.path("a/b/c")));
    EXPECT_TRUE(isFolder(dir.path("a/b/c")));
    // A second call on a path that already exists still succeeds, as does a trailing slash and the
    // existing root below.
    EXPECT_TRUE(sk::createFolders(dir.path("a/b/c")));
    EXPECT_TRUE(sk::createFolders(dir.path("d/e/")));
    EXPECT_TRUE(isFolder(dir.path("d/e")));
    EXPECT_TRUE(sk::createFolders(dir.root()));

    // A regular file in the way, whether as the folder itself or as one of its parents, makes
    // creation fail, and so does an empty path.
    AudioTestFolder::writeBytes(dir.path("file"), {1});
    EXPECT_FALSE(sk::createFolders(dir.path("file")));
    EXPECT_FALSE(sk::createFolders(dir.path("file/sub")));
    EXPECT_FALSE(sk::createFolders(""));
}

TEST(ReadWholeFile, ReadsRegularFilesUpToItsLimit)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    // Preset to a non-empty value so the check after the failed read shows that failure clears the
    // output.
    std::string out = "stale";
    EXPECT_FALSE(sk::readWholeFile(dir.path("missing"), out));
    EXPECT_TRUE(out.empty());

    // CR LF and a NUL byte come back unchanged, so the read is binary; the expected string is
    // built with an explicit length of 5 so the NUL is kept.
    AudioTestFolder::writeBytes(dir.path("small"), {'a', '\r', '\n', 0, 'b'});
    ASSERT_TRUE(sk::readWholeFile(dir.path("small"), out));
    EXPECT_EQ(out, std::string("a\r\n\0b", 5));

    AudioTestFolder::writeBytes(dir.path("empty"), {});
    out = "stale";
    EXPECT_TRUE(sk::readWholeFile(dir.path("empty"), out));
    EXPECT_TRUE(out.empty());

    // 20 MB: the first 16 MiB and at most a block more.
    std::vector<unsigned char> big(20u << 20);
    // i * 7 truncated to a byte repeats only every 256 bytes, so most misplaced or duplicated
    // blocks fail the byte comparison below.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<unsigned char>(i * 7);
    AudioTestFolder::writeBytes(dir.path("big"), big);
    ASSERT_TRUE(sk::readWholeFile(dir.path("big"), out));
    // The file holds 20 << 20 = 20,971,520 bytes; the result must be at least 16,777,216 bytes and
    // exceed that by fewer than 8192.
    EXPECT_GE(out.size(), 16777216u);
    EXPECT_LE(out.size(), 16777216u + 8191u);
    // Compares the result with the same-length prefix of the source; both sides are taken as
    // unsigned char so bytes above 127 match.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), big.begin(),
                           [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }));

    // A folder or a FIFO under the name is refused at once instead of blocking the caller.
    EXPECT_FALSE(sk::readWholeFile(dir.root(), out));
    // No writer ever opens this FIFO, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0644), 0);
    EXPECT_FALSE(sk::readWholeFile(dir.path("fifo"), out));
    EXPECT_TRUE(out.empty());
}

TEST(AtomicReplaceFile, ReplacesTheWholeFileOrNothing)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string target = dir.path("settings.txt");
    // Each replacement leaves exactly the new contents: an 18-byte text with an embedded zero,
    // then an empty file, and the listing shows no temporary file.
    ASSERT_TRUE(sk::atomicReplaceFile(target, "first\n"));
    EXPECT_EQ(readText(target), "first\n");
    ASSERT_TRUE(sk::atomicReplaceFile(target, std::string("second\0with a zero", 18)));
    EXPECT_EQ(readText(target), std::string("second\0with a zero", 18));
    ASSERT_TRUE(sk::atomicReplaceFile(target, ""));
    EXPECT_EQ(readText(target), "");
    EXPECT_EQ(filesIn(dir.root()), std::vector<std::string>{"settings.txt"});

    // No folder: nothing written, nothing left.
    EXPECT_FALSE(sk::atomicReplaceFile(dir.path("none/settings.txt"), "x"));

    // A write that breaks off (a file-size limit standing in for a full disk) keeps the old
    // contents and removes its temporary file.
    ASSERT_TRUE(sk::atomicReplaceFile(target, "old contents\n"));
    // The limit is saved so it can be restored right after the call, before any check that might
    // end the test early.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ at its default, crossing the size limit would end the whole test process; when
    // the signal is ignored, the over-limit write fails with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // 4096 bytes against a 100,000-byte payload makes the write to the temporary file break off
    // partway.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = sk::atomicReplaceFile(target, std::string(100000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(readText(target), "old contents\n");
    EXPECT_EQ(filesIn(dir.root()), std::vector<std::string>{"settings.txt"});
}

TEST(AtomicReplaceFile, NamesItsTemporaryFilesAfterTheProcessAndACounter)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string target = dir.path("chain.orvachain");
    // Links planted under every temporary name this process could use next: the replacement
    // refuses to write through them, and what they point to stays as it was.
    const std::string victim = dir.path("victim");
    AudioTestFolder::writeBytes(victim, {'v'});
    // Builds temporary names as target.pid-counter.tmp. The test depends on each name the call
    // tries falling among counters 0 to 1999.
    const std::string prefix = target + "." + std::to_string(::getpid()) + "-";
    for (int n = 0; n < 2000; ++n)
        ASSERT_EQ(::symlink(victim.c_str(), (prefix + std::to_string(n) + ".tmp").c_str()), 0);
    EXPECT_FALSE(sk::atomicReplaceFile(target, "data"));
    EXPECT_EQ(readText(victim), "v");
    struct stat st {};
    // lstat failing shows that the target was not created at all, not even as a link.
    EXPECT_NE(::lstat(target.c_str(), &st), 0);

    // With the links gone the same call succeeds and leaves no temporary file behind.
    for (int n = 0; n < 2000; ++n)
        ::unlink((prefix + std::to_string(n) + ".tmp").c_str());
    ASSERT_TRUE(sk::atomicReplaceFile(target, "data"));
    EXPECT_EQ(readText(target), "data");
    EXPECT_EQ(readText(victim), "v");
    // Only the target and the planted file remain; the failed attempt left no temporary file of
    // its own.
    EXPECT_EQ(filesIn(dir.root()), (std::vector<std::string>{"chain.orvachain", "victim"}));
}

TEST(AtomicReplaceFile, ConcurrentWritersAndReadersAlwaysSeeOneWholeFile)
{
    AudioTestFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string target = dir.path("shared.txt");
    // The two contents differ in both byte and length, so a mixed or cut-off read matches neither.
    const std::string a(20000, 'a');
    const std::string b(30000, 'b');
    ASSERT_TRUE(sk::atomicReplaceFile(target, a));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        std::string seen;
        while (!stop) {
            // Failed reads are not judged; only a successful read that matches neither version
            // counts as torn.
            if (sk::readWholeFile(target, seen) && seen != a && seen != b)
                ++torn;
        }
    });
    std::atomic<int> failed{0};
    auto writer = [&](const std::string& data) {
        for (int i = 0; i < 100; ++i)
            if (!sk::atomicReplaceFile(target, data))
                ++failed;
    };
    // Both writers share one process id, so only the counter keeps their temporary names apart;
    // any clash would show up as a failed replacement.
    std::thread w1(writer, a);
    std::thread w2(writer, b);
    w1.join();
    w2.join();
    // The reader is stopped only after both writers finish, so it overlaps all 200 replacements.
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(filesIn(dir.root()), std::vector<std::string>{"shared.txt"});
}

} // namespace

} // namespace ORVA_TEST_FILE
