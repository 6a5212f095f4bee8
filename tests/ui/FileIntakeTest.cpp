/*
 * Checks the rules that turn a bare path, a URI list, pasted text or a drop into a FileIntake:
 * either a path to load or a refusal with a reason and the file's base name, never both.
 * hasAudioExtension and firstDroppedFile pick the candidate; fromPath, fromUris and fromText then
 * check it against real temporary files. postRefusal turns a refusal into the job's note, and
 * FileDrop::State holds the latest drop until take empties it.
 */
#include "ui/FileDrop.h"
#include "ui/FileIntake.h"

#include "prep/Job.h"
#include "ui/TempFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

// These must match the texts the intake produces byte for byte, since every refusal below is
// compared with EXPECT_EQ.
constexpr const char* kCannotOpen = "Could not open the file.";
constexpr const char* kNotAudio = "Not a recognised audio file. Use WAV, MP3, FLAC or AIFF.";
constexpr const char* kNotSupported = "This file type is not supported. Export the vocal as WAV, MP3, FLAC or AIFF.";

TEST(FileIntake, AudioExtensionsIgnoreCase)
{
    // The suffix after the last dot of the last path part decides, in any letter case:
    // "/x.wav/take" fails because the dot sits in a folder name, "a." has an empty suffix, and the
    // long forms .wave and .aiff pass beside .wav and .aif.
    const std::pair<const char*, bool> cases[] = {
        {"TAKE.WAV", true}, {"Take.Flac", true}, {"a.wave", true}, {"a.aif", true}, {"a.AIFF", true},
        {"a.mp3", true},    {"a.mp", false},     {"a.wav.pdf", false}, {"wav", false}, {"", false},
        {"a.", false},      {"/x.y/take", false}, {"/x.wav/take", false}, {"a.ogg", false},
    };
    for (const auto& [path, audio] : cases)
        EXPECT_EQ(sk::hasAudioExtension(path), audio) << path;
}

TEST(FileIntake, FirstDroppedFilePrefersAudioWithinTheFirst64)
{
    // The first audio entry wins over an earlier non-audio one; with no audio the first non-empty
    // entry is returned, and an empty list gives an empty string.
    EXPECT_EQ(sk::firstDroppedFile({"/d/a.pdf", "/d/b.flac", "/d/c.wav"}), "/d/b.flac");
    EXPECT_EQ(sk::firstDroppedFile({"/d/a.pdf"}), "/d/a.pdf");
    EXPECT_EQ(sk::firstDroppedFile({"", "/d/a.pdf"}), "/d/a.pdf");
    EXPECT_EQ(sk::firstDroppedFile({}), "");
    std::vector<std::string> seventy;
    // Seventy entries with the only audio one at index 64, the sixty-fifth: the search stops after
    // 64 entries, so the result falls back to the first entry.
    for (int i = 0; i < 70; ++i)
        seventy.push_back("/d/f" + std::to_string(i) + (i == 64 ? ".wav" : ".txt"));
    EXPECT_EQ(sk::firstDroppedFile(seventy), "/d/f0.txt");
    // Index 63 is the last entry searched, so an audio file there is picked, and its upper-case
    // extension still counts.
    seventy[63] = "/d/f63.WAV";
    EXPECT_EQ(sk::firstDroppedFile(seventy), "/d/f63.WAV");
}

TEST(FileIntake, OnlyRegularLocalAudioFilesPass)
{
    sk::test::TempFiles files;
    const std::string wav = files.file("take.wav");
    const std::string pdf = files.file("notes.pdf");
    const std::string m4a = files.file("phone.m4a");
    const std::string folder = files.folder("album.wav");

    // Each row gives the expected refusal reason and refused name; an empty reason means the path
    // is accepted.
    struct Case {
        std::string path;
        const char* reason;
        const char* name;
    };
    // A folder named like audio, a missing file and a relative path all give the open failure,
    // while an existing file of the wrong kind is refused by kind: the pdf as not audio, the m4a
    // with the separate not-supported text.
    const Case cases[] = {
        {wav, "", ""},
        {pdf, kNotAudio, "notes.pdf"},
        {m4a, kNotSupported, "phone.m4a"},
        {folder, kCannotOpen, "album.wav"},
        {files.root() + "/missing.wav", kCannotOpen, "missing.wav"},
        {"relative.wav", kCannotOpen, "relative.wav"},
    };
    for (const Case& c : cases) {
        const sk::FileIntake intake = sk::FileIntake::fromPath(c.path);
        EXPECT_EQ(intake.refusedReason, c.reason) << c.path;
        EXPECT_EQ(intake.refusedName, c.name) << c.path;
        // A refusal leaves the path empty, so a caller never sees both a path and a reason.
        EXPECT_EQ(intake.path, intake.refused() ? "" : c.path) << c.path;
    }
}

TEST(FileIntake, FileListsChooseAudioAndRefuseTheRest)
{
    sk::test::TempFiles files;
    const std::string pdf = files.file("a.pdf");
    const std::string flac = files.file("b b.flac");
    const std::string wav = files.file("c.wav");
    using sk::test::fileUri;

    // The list is searched in order: the pdf is passed over and the first audio entry, the flac
    // with a space in its name, is chosen over the later wav.
    sk::FileIntake intake = sk::FileIntake::fromUris({fileUri(pdf), fileUri(flac), fileUri(wav)});
    EXPECT_EQ(intake.path, flac);
    EXPECT_FALSE(intake.refused());

    // A list with only another kind of file: that file is named in the refusal.
    intake = sk::FileIntake::fromUris({fileUri(pdf)});
    EXPECT_EQ(intake.path, "");
    EXPECT_EQ(intake.refusedReason, kNotAudio);
    EXPECT_EQ(intake.refusedName, "a.pdf");

    // Remote entries are skipped; a list of only remote entries is refused.
    intake = sk::FileIntake::fromUris({"https://example.com/v/take.wav", fileUri(wav)});
    EXPECT_EQ(intake.path, wav);
    // With nothing else left, the skipped remote entry is still named in the refusal, by its last
    // path part.
    intake = sk::FileIntake::fromUris({"https://example.com/v/take.wav"});
    EXPECT_EQ(intake.refusedReason, kCannotOpen);
    EXPECT_EQ(intake.refusedName, "take.wav");

    // An empty list is neither a load nor a refusal.
    EXPECT_FALSE(sk::FileIntake::fromUris({}).refused());
}

TEST(FileIntake, ClipboardTextFollowsTheFirstLine)
{
    sk::test::TempFiles files;
    const std::string wav = files.file("My Takes/été vox.wav");
    const std::string pdf = files.file("doc.pdf");
    const std::string shortWav = files.file("x.wav");

    struct Case {
        std::string text;
        std::string path;
        const char* reason;
    };
    // Only the first line counts, after surrounding blanks, tabs, double quotes and the line break
    // are trimmed, and file URIs are decoded to paths. Text that names no local audio path is
    // dropped silently, while an existing non-audio file, a missing .wav and remote or host file
    // URIs are refused. The absent .txt path and the path of over 2000 bytes give neither a path
    // nor a reason.
    const Case cases[] = {
        {wav, wav, ""},
        {"\"" + wav + "\"\r\n", wav, ""},
        {"  \t\"" + wav + "\" \t", wav, ""},
        {wav + "\n/other/line.wav", wav, ""},
        {sk::test::fileUri(wav), wav, ""},
        {sk::test::fileUri(wav) + "\r\n", wav, ""},
        {"a.mp", "", ""},
        {"hello there", "", ""},
        {"", "", ""},
        {"relative/take.wav", "", ""},
        {pdf, "", kNotAudio},
        {"/nowhere/at/all.txt", "", ""},
        {files.root() + "/missing.wav", "", kCannotOpen},
        {"https://example.com/take.wav", "", kCannotOpen},
        {"file://server/share/take.wav", "", kCannotOpen},
        {"/" + std::string(2001, 'a') + ".wav", "", ""},
    };
    for (const Case& c : cases) {
        const sk::FileIntake intake = sk::FileIntake::fromText(c.text);
        EXPECT_EQ(intake.path, c.path) << c.text;
        EXPECT_EQ(intake.refusedReason, c.reason) << c.text;
    }
    // Five bytes is the shortest plausible path.
    EXPECT_EQ(shortWav.size() >= 5, true);
    // "/.wav" is taken as a path and refused because nothing exists there, while "/.wa" gives no
    // refusal at all.
    EXPECT_EQ(sk::FileIntake::fromText("/.wav").refusedReason, kCannotOpen);
    EXPECT_FALSE(sk::FileIntake::fromText("/.wa").refused());
}

TEST(FileIntake, RefusalsBecomeTheJobsNote)
{
    sk::prep::Job job;
    // An intake with no refusal posts nothing, so the note counter stays at 0.
    sk::postRefusal(job, sk::FileIntake {});
    EXPECT_EQ(job.status.noteCounter, 0);
    sk::FileIntake refused;
    refused.refusedName = "notes.pdf";
    refused.refusedReason = kNotAudio;
    // The same refusal posted twice still moves the counter to 2, so each can be shown as a new
    // note; no load is requested.
    sk::postRefusal(job, refused);
    sk::postRefusal(job, refused);
    EXPECT_EQ(job.status.noteText, kNotAudio);
    EXPECT_EQ(job.status.noteFileName, "notes.pdf");
    EXPECT_EQ(job.status.noteCounter, 2);
    EXPECT_EQ(job.loadRequest, 0);
}

TEST(FileDrop, TheStateKeepsTheLatestDrop)
{
    sk::test::TempFiles files;
    const std::string first = files.file("one.wav");
    const std::string second = files.file("two.aiff");
    const std::string pdf = files.file("three.pdf");
    sk::FileDrop::State state;

    // The flag says whether the drag offers files; only then is dragOver set.
    sk::FileDrop::dragEntered(state, true);
    EXPECT_TRUE(state.dragOver);
    // A drop clears dragOver and stores its intake, replacing any earlier one not yet taken, so
    // the second file is the one taken.
    sk::FileDrop::dropped(state, sk::test::fileUri(first) + "\r\n");
    EXPECT_FALSE(state.dragOver);
    sk::FileDrop::dropped(state, sk::test::fileUri(second) + "\r\n");
    sk::FileIntake taken = sk::FileDrop::take(state);
    EXPECT_EQ(taken.path, second);
    // take hands over the stored intake and leaves the state empty.
    EXPECT_TRUE(sk::FileDrop::take(state).path.empty());

    // A refused drop waits like a file does, and a later good drop replaces it.
    sk::FileDrop::dropped(state, sk::test::fileUri(pdf));
    taken = sk::FileDrop::take(state);
    EXPECT_EQ(taken.refusedName, "three.pdf");
    sk::FileDrop::dropped(state, sk::test::fileUri(pdf));
    sk::FileDrop::dropped(state, sk::test::fileUri(first));
    taken = sk::FileDrop::take(state);
    EXPECT_EQ(taken.path, first);
    EXPECT_FALSE(taken.refused());

    // A drag without files, a leave, and an empty drop change nothing else.
    sk::FileDrop::dragEntered(state, false);
    EXPECT_FALSE(state.dragOver);
    sk::FileDrop::dragEntered(state, true);
    sk::FileDrop::dragLeft(state);
    EXPECT_FALSE(state.dragOver);
    sk::FileDrop::dropped(state, "");
    taken = sk::FileDrop::take(state);
    EXPECT_TRUE(taken.path.empty());
    EXPECT_FALSE(taken.refused());
}

} // namespace

} // namespace ORVA_TEST_FILE
