/*
 * Checks how a file path is chosen from what the clipboard offers, first against a fake source
 * with fixed contents and then against the real X11 clipboard filled by xclip through
 * ClipboardOwner. Both tests read through sk::clipboardFileIntake, which yields a path or a
 * refusal reason; the second also checks sk::pasteAudioFilePath against the same path. Each
 * ClipboardOwner in the loop is destroyed before the next is built, so one xclip owns the
 * clipboard at a time.
 */
#include "ui/Clipboard.h"

#include "ui/ClipboardOwner.h"
#include "ui/TempFiles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

// The refusal reasons must match clipboardFileIntake's text exactly, since the tests compare whole
// strings.
constexpr const char* kNotAudio = "Not a recognised audio file. Use WAV, MP3, FLAC or AIFF.";
constexpr const char* kCannotOpen = "Could not open the file.";

// A clipboard with given contents, for the choice between its types.
class Offered : public sk::ClipboardSource {
public:
    explicit Offered(std::map<std::string, std::string> contents)
        : contents_(std::move(contents))
    {
    }
    // Offers TARGETS first and then the types in std::map order, which is byte order: UTF8_STRING
    // sorts before text/uri-list, so the file-list-first outcomes below cannot come from the order
    // of offer.
    std::vector<std::string> types() override
    {
        std::vector<std::string> out {"TARGETS"};
        for (const auto& [type, data] : contents_)
            out.push_back(type);
        return out;
    }
    // Counts every call, a miss included; a type not in the contents reads as failure and leaves
    // data unchanged.
    bool read(const std::string& type, std::string& data) override
    {
        ++reads;
        const auto it = contents_.find(type);
        if (it == contents_.end())
            return false;
        data = it->second;
        return true;
    }
    int reads = 0;

private:
    std::map<std::string, std::string> contents_;
};

TEST(Clipboard, FileListsWinOverText)
{
    sk::test::TempFiles files;
    const std::string wav = files.file("take.wav");
    const std::string other = files.file("other.flac");
    const std::string pdf = files.file("notes.pdf");
    const std::string uriWav = sk::test::fileUri(wav);

    struct Case {
        const char* what;
        std::map<std::string, std::string> contents;
        std::string path;
        const char* reason;
    };
    // A file list naming a non-audio or a remote file gives its refusal and the text beside it is
    // not tried, while a list holding only a comment line counts as no list and the text is used.
    const Case cases[] = {
        {"uri list", {{"text/uri-list", uriWav + "\r\n"}}, wav, ""},
        {"uri list before gnome list", {{"text/uri-list", uriWav}, {"x-special/gnome-copied-files", "copy\n" + sk::test::fileUri(other)}}, wav, ""},
        {"gnome list", {{"x-special/gnome-copied-files", "copy\n" + uriWav}}, wav, ""},
        {"gnome list before text", {{"x-special/gnome-copied-files", "cut\n" + uriWav}, {"UTF8_STRING", other}}, wav, ""},
        {"a non-audio file list ignores the text", {{"text/uri-list", sk::test::fileUri(pdf)}, {"UTF8_STRING", other}}, "", kNotAudio},
        {"remote file list", {{"text/uri-list", "sftp://host/take.wav"}, {"UTF8_STRING", other}}, "", kCannotOpen},
        {"empty uri list falls to text", {{"text/uri-list", "# nothing\r\n"}, {"UTF8_STRING", other}}, other, ""},
        {"utf8 text", {{"UTF8_STRING", "\"" + wav + "\"\n"}}, wav, ""},
        {"plain text type", {{"text/plain", wav}}, wav, ""},
        {"legacy string", {{"STRING", wav}}, wav, ""},
        {"text that is no file", {{"UTF8_STRING", "a.mp"}}, "", ""},
        {"nothing", {}, "", ""},
    };
    for (const Case& c : cases) {
        // A fresh source per case, so no contents carry over.
        Offered source(c.contents);
        const sk::FileIntake intake = sk::clipboardFileIntake(source);
        EXPECT_EQ(intake.path, c.path) << c.what;
        EXPECT_EQ(intake.refusedReason, c.reason) << c.what;
    }
}

// The real X11 clipboard, owned by another program.
TEST(Clipboard, ReadsWhatAnotherProgramCopied)
{
    sk::test::TempFiles files;
    // A name with spaces, a dash and accented letters in a subfolder, so the path must survive
    // each form of transfer through the real clipboard.
    const std::string wav = files.file("Sessions 2024/Été – take 3.wav");
    const std::string pdf = files.file("lyrics.pdf");

    struct Case {
        const char* type;
        std::string data;
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {"text/uri-list", sk::test::fileUri(wav) + "\r\n", wav, ""},
        {"x-special/gnome-copied-files", "copy\n" + sk::test::fileUri(wav), wav, ""},
        {"UTF8_STRING", wav, wav, ""},
        {"UTF8_STRING", "\"" + wav + "\"\n", wav, ""},
        {"text/uri-list", sk::test::fileUri(pdf), "", kNotAudio},
        {"text/uri-list", "https://example.com/take.wav\r\n", "", kCannotOpen},
    };
    for (const Case& c : cases) {
        // Construction returns once xclip owns the clipboard or after about two seconds of
        // polling.
        sk::test::ClipboardOwner owner(c.type, c.data);
        ASSERT_TRUE(owner.started());
        auto clipboard = sk::X11Clipboard::open();
        ASSERT_TRUE(clipboard) << "no X display";
        const sk::FileIntake intake = sk::clipboardFileIntake(*clipboard);
        EXPECT_EQ(intake.path, c.path) << c.type << " " << c.data;
        EXPECT_EQ(intake.refusedReason, c.reason) << c.type << " " << c.data;
        EXPECT_EQ(sk::pasteAudioFilePath(), c.path) << c.type << " " << c.data;
    }
    // With nobody owning the clipboard there is nothing to paste, at once.
    EXPECT_EQ(sk::pasteAudioFilePath(), "");
}

} // namespace

} // namespace ORVA_TEST_FILE
