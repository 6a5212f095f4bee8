/*
 * Checks how one file URI becomes an absolute local path and how clipboard texts split into
 * entries. localPathFromUri accepts or refuses a single URI and writes the decoded path or clears
 * it; uriListEntries and gnomeCopiedFilesEntries split a whole text into entries that a caller
 * then passes to it one by one.
 */
#include "ui/FileUri.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace ORVA_TEST_FILE {

namespace {

// One URI, whether it should be accepted, and the decoded path expected when it is.
struct UriCase {
    const char* uri;
    bool accepted;
    const char* path;
};

TEST(FileUri, LocalPathsAreDecodedAndOthersRefused)
{
    // Accepted: scheme and localhost in any case, an empty or localhost host, the single-slash
    // form, escapes in either hex case, and surrounding blanks or a CR; a query or raw fragment is
    // cut off, while an escaped %23 stays as # in the name. Decoded bytes must form valid UTF-8
    // without NUL.
    const UriCase cases[] = {
        {"file:///home/me/take.wav", true, "/home/me/take.wav"},
        {"file://localhost/home/me/take.wav", true, "/home/me/take.wav"},
        {"FILE://LOCALHOST/x.wav", true, "/x.wav"},
        {"file:/home/me/take.wav", true, "/home/me/take.wav"},
        {"file:///home/me/my%20take.wav", true, "/home/me/my take.wav"},
        {"file:///m/%C3%A9t%C3%A9%20vox.flac", true, "/m/\xC3\xA9t\xC3\xA9 vox.flac"},
        {"file:///m/a%23b.wav", true, "/m/a#b.wav"},
        {"file:///m/take.wav#frag", true, "/m/take.wav"},
        {"file:///m/take.wav?x=1", true, "/m/take.wav"},
        {"file:///m/100%25.wav", true, "/m/100%.wav"},
        {"file:///m/%e2%82%ac.wav", true, "/m/\xE2\x82\xAC.wav"},
        {"  file:///m/x.wav\r", true, "/m/x.wav"},
        {"file:///", true, "/"},
        // Not local, not file, not absolute.
        {"file://otherhost/m/x.wav", false, ""},
        {"file://localhost.example/m/x.wav", false, ""},
        {"file://localhost", false, ""},
        {"http://example.com/x.wav", false, ""},
        {"smb://server/share/x.wav", false, ""},
        {"/m/x.wav", false, ""},
        {"file:x.wav", false, ""},
        {"", false, ""},
        // Broken escapes, an encoded NUL, bytes that are not UTF-8.
        {"file:///m/x%2.wav", false, ""},
        {"file:///m/x%", false, ""},
        {"file:///m/x%zz.wav", false, ""},
        {"file:///m/a%00b.wav", false, ""},
        {"file:///m/%FF.wav", false, ""},
        {"file:///m/%C3.wav", false, ""},
        {"file:///m/%C0%AF.wav", false, ""},
        {"file:///m/%ED%A0%80.wav", false, ""},
        {"file:///m/\xFF.wav", false, ""},
    };
    for (const UriCase& c : cases) {
        // Preset to a non-empty value so the check proves that a refusal clears the output.
        std::string path = "unchanged";
        EXPECT_EQ(sk::localPathFromUri(c.uri, path), c.accepted) << c.uri;
        EXPECT_EQ(path, c.accepted ? c.path : "") << c.uri;
    }
}

TEST(FileUri, UriListsSkipCommentsAndBlankLines)
{
    // Comment and blank lines are dropped and entries trimmed; non-file entries are kept for the
    // caller to refuse, and both CRLF and LF end a line.
    const auto list = sk::uriListEntries("# from a file manager\r\nfile:///a.wav\r\n\r\n  file:///b%20c.flac  \r\nhttp://x/y\n");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], "file:///a.wav");
    EXPECT_EQ(list[1], "file:///b%20c.flac");
    EXPECT_EQ(list[2], "http://x/y");
    EXPECT_TRUE(sk::uriListEntries("").empty());
    EXPECT_TRUE(sk::uriListEntries("#only a comment").empty());
}

TEST(FileUri, GnomeCopiedFilesNeedTheirVerb)
{
    // The first line must be the verb copy or cut; a trailing newline adds no entry, and a list
    // without the verb gives nothing.
    auto list = sk::gnomeCopiedFilesEntries("copy\nfile:///a.wav\nfile:///b.wav");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], "file:///b.wav");
    EXPECT_EQ(sk::gnomeCopiedFilesEntries("cut\nfile:///a.wav\n").size(), 1u);
    EXPECT_TRUE(sk::gnomeCopiedFilesEntries("file:///a.wav\nfile:///b.wav").empty());
    EXPECT_TRUE(sk::gnomeCopiedFilesEntries("").empty());
}

// Random bytes and mutated URIs never crash the parser, and whatever it accepts is
// an absolute UTF-8 path without NUL.
TEST(FileUri, MutatedInputIsHandledSafely)
{
    // A fixed seed makes every round repeatable. Each round applies one to six edits to a seed:
    // overwrite a byte with a random one, insert one of seven URI delimiter characters, or delete
    // a byte.
    std::mt19937 rng(1234);
    const std::string seeds[] = {"file:///m/%C3%A9t%C3%A9.wav", "file://localhost/a%20b/c.flac", "copy\nfile:///x.wav"};
    for (int round = 0; round < 20000; ++round) {
        std::string text = seeds[round % 3];
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = text.empty() ? 0 : rng() % text.size();
            switch (rng() % 3) {
            case 0: if (!text.empty()) text[at] = static_cast<char>(rng() & 0xFF); break;
            case 1: text.insert(at, 1, "%/#?:\n\r"[rng() % 7]); break;
            default: if (!text.empty()) text.erase(at, 1); break;
            }
        }
        std::string path;
        if (sk::localPathFromUri(text, path)) {
            ASSERT_FALSE(path.empty());
            EXPECT_EQ(path.front(), '/');
            EXPECT_EQ(path.find('\0'), std::string::npos);
            EXPECT_TRUE(sk::isValidUtf8(path));
        }
        (void)sk::uriListEntries(text);
        (void)sk::gnomeCopiedFilesEntries(text);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
