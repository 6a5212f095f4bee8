/*
 * Pins the exact strings, enum cases and numbers that the sk card-text helpers return for plain
 * inputs, so a wording or rounding change shows up here. Most tests run a table of cases through
 * one pure function and stream the input with each expectation, so a failure names its row. The
 * status tests build one FileSnapshot step by step instead. Each field they set makes a
 * higher-ranked case apply, so the order of the assignments is part of what is tested.
 */
#include "ui/CardText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ORVA_TEST_FILE {

namespace {

using sk::prep::FileSnapshot;

TEST(CardText, MinutesTextRoundsTheSecondsButNotTheMinutes)
{
    const struct {
        double seconds;
        const char* want;
    } cases[] = {
        {75.3, "1:15.3"}, {59.96, "0:60.0"}, {0.0, "0:00.0"}, {-3.0, "0:00.0"}, {9.96, "0:10.0"}, {600.04, "10:00.0"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00.0"}, {std::numeric_limits<double>::infinity(), "0:00.0"},
    };
    // Streaming c.seconds after the check labels a failing row with its input.
    for (const auto& c : cases)
        EXPECT_EQ(sk::minutesText(c.seconds), c.want) << c.seconds;
}

TEST(CardText, LoadCardBusyFace)
{
    // The percent is rounded and clamped to 0..100: 0.426 gives 43, 1.7 gives 100 and -1 gives 0.
    // The aligning stage shares the "Preparing..." label.
    EXPECT_EQ(sk::loadProgressText(sk::prep::kStageLoading, 0.0f), "Loading...  0 %");
    EXPECT_EQ(sk::loadProgressText(sk::prep::kStageAnalysing, 0.426f), "Analyzing...  43 %");
    EXPECT_EQ(sk::loadProgressText(sk::prep::kStagePreparing, 1.7f), "Preparing...  100 %");
    EXPECT_EQ(sk::loadProgressText(sk::prep::kStageAligning, -1.0f), "Preparing...  0 %");
    // Zero and negative progress both give a bar of 0.03, while 0.5 passes through unchanged.
    EXPECT_FLOAT_EQ(sk::loadProgressFraction(0.0f), 0.03f);
    EXPECT_FLOAT_EQ(sk::loadProgressFraction(-2.0f), 0.03f);
    EXPECT_FLOAT_EQ(sk::loadProgressFraction(0.5f), 0.5f);
    // Preparing again after a HOW MUCH change cannot be cancelled; the first preparation can.
    EXPECT_FALSE(sk::loadShowsCancel(true, sk::prep::kStagePreparing));
    EXPECT_TRUE(sk::loadShowsCancel(false, sk::prep::kStagePreparing));
    // The first flag blocks the cancel only at the preparing stage; while analysing, the cancel
    // still shows.
    EXPECT_TRUE(sk::loadShowsCancel(true, sk::prep::kStageAnalysing));
}

TEST(CardText, LoadButtonLabels)
{
    const struct {
        std::int32_t stage;
        bool dragging;
        const char* want;
    } cases[] = {
        {0, false, "LOAD VOCAL FILE"},  {4, false, "LOAD ANOTHER FILE"}, {5, false, "LOAD ANOTHER FILE"},
        {1, false, "LOAD VOCAL FILE"},  {6, false, "LOAD VOCAL FILE"},   {4, true, "DROP IT HERE"},
        {0, true, "DROP IT HERE"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(sk::loadButtonLabel(c.stage, c.dragging), c.want) << c.stage << " " << c.dragging;
}

// The snapshot is never reset, so each step adds a field on top of the ones before it and must
// outrank them all.
TEST(CardText, LoadStatusTakesTheFirstCaseThatApplies)
{
    FileSnapshot s;
    // With no file name, only the last flag separates the hint from the did-not-open case.
    EXPECT_EQ(sk::loadStatusCase(s, 1.0, 0.0, false), sk::LoadStatus::hint);
    EXPECT_EQ(sk::loadStatusCase(s, 1.0, 0.0, true), sk::LoadStatus::didNotOpen);
    s.fileName = "take.wav";
    EXPECT_EQ(sk::loadStatusCase(s, 1.0, 0.0, true), sk::LoadStatus::file);
    s.noteText = "It is not an audio file.";
    EXPECT_EQ(sk::loadStatusCase(s, 1.0, 10.0, false), sk::LoadStatus::note);
    // The note shows only while the first time is below the second; at 10 and 10 it has already
    // given way to the file.
    EXPECT_EQ(sk::loadStatusCase(s, 10.0, 10.0, false), sk::LoadStatus::file) << "the note's time is over";
    s.stage = sk::prep::kStageCantPrepare;
    EXPECT_EQ(sk::loadStatusCase(s, 1.0, 10.0, false), sk::LoadStatus::error);
    s.busy = 1;
    // Being busy is not enough to leave the error case: a loading name is needed as well, as the
    // next step shows.
    EXPECT_EQ(sk::loadStatusCase(s, 1.0, 10.0, false), sk::LoadStatus::error) << "busy without a loading name";
    s.loadingName = "next.wav";
    EXPECT_EQ(sk::loadStatusCase(s, 1.0, 10.0, false), sk::LoadStatus::loadingName);
}

TEST(CardText, FactsLineAndFolders)
{
    // The rate shows in kHz with one decimal, 1 channel reads "mono" and 2 read "stereo", and the
    // duration goes through minutesText, so -1 reads "0:00.0".
    EXPECT_EQ(sk::fileFactsText("WAV", 44100.0, 1, 75.3), "WAV  |  44.1 kHz  |  mono  |  1:15.3");
    EXPECT_EQ(sk::fileFactsText("FLAC", 48000.0, 2, -1.0), "FLAC  |  48.0 kHz  |  stereo  |  0:00.0");
    // The path is cut at its last slash or backslash; a bare name, or a file at the root, gives an
    // empty folder rather than "/".
    EXPECT_EQ(sk::folderOf("/home/me/Takes/take.wav"), "/home/me/Takes");
    EXPECT_EQ(sk::folderOf("C:\\Takes\\take.wav"), "C:\\Takes");
    EXPECT_EQ(sk::folderOf("take.wav"), "");
    EXPECT_EQ(sk::folderOf("/take.wav"), "");
    EXPECT_EQ(sk::folderOf(""), "");
}

// The preview label snaps to the nearest list entry (-19 to -18, -22.6 to -23), but targets
// outside -23..-14 fall back to the standard -18 entry. The peak note uses the raw target instead:
// every row fits the target plus 16 dB, held between -6 and -1 (-19 gives -3, -30 gives -6).
TEST(CardText, LoudnessListPreviewAndPeakNote)
{
    const struct {
        float target;
        const char* preview;
        const char* peaks;
    } cases[] = {
        {-14.0f, "-14 LUFS (hot)", "Peaks stay under -1 dBFS."},
        {-16.0f, "-16 LUFS", "Peaks stay under -1 dBFS."},
        {-18.0f, "-18 LUFS (standard)", "Peaks stay under -2 dBFS."},
        {-20.0f, "-20 LUFS", "Peaks stay under -4 dBFS."},
        {-23.0f, "-23 LUFS (quiet)", "Peaks stay under -6 dBFS."},
        {-19.0f, "-18 LUFS (standard)", "Peaks stay under -3 dBFS."},
        {-22.6f, "-23 LUFS (quiet)", "Peaks stay under -6 dBFS."},
        {-30.0f, "-18 LUFS (standard)", "Peaks stay under -6 dBFS."},
        {-10.0f, "-18 LUFS (standard)", "Peaks stay under -1 dBFS."},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(sk::kLoudnessList[sk::loudnessChoiceFor(c.target)].label, c.preview) << c.target;
        EXPECT_EQ(sk::peakNoteText(c.target), c.peaks) << c.target;
    }
    // A NaN target also falls back to the standard entry.
    EXPECT_STREQ(sk::kLoudnessList[sk::loudnessChoiceFor(std::nanf(""))].label, "-18 LUFS (standard)");
}

TEST(CardText, PageValuesGoInTheJobsOrder)
{
    const float amounts[5] = {40.0f, 100.0f, 150.0f, 0.0f, 75.0f};
    float values[6] = {};
    // Percentages become fractions (40 gives 0.4). The target is inserted at index 4, and the
    // fifth amount moves to index 5, so values needs six slots.
    sk::pageValuesFromAmounts(amounts, -23.0f, values);
    const float want[6] = {0.4f, 1.0f, 1.5f, 0.0f, -23.0f, 0.75f};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(values[i], want[i]) << i;
}

TEST(CardText, ListenMessagesAndReplaySource)
{
    // The busy flag wins whatever the count is; when not busy, a nonzero count gives "Nothing to
    // show." and zero gives the load hint.
    EXPECT_STREQ(sk::listenMessage(true, 5), "Working on it...");
    EXPECT_STREQ(sk::listenMessage(false, 5), "Nothing to show.");
    EXPECT_STREQ(sk::listenMessage(false, 0), "Load a vocal file to see and hear the result here.");
    // Only 1 passes through; 0 and any other value such as 7 give 0.
    EXPECT_EQ(sk::replaySource(1), 1);
    EXPECT_EQ(sk::replaySource(0), 0);
    EXPECT_EQ(sk::replaySource(7), 0);
}

TEST(CardText, AlignStatusLines)
{
    // Every row shares these shifts, so only the matched frames and the fit change between the
    // first three cases.
    const auto aligned = [](std::int32_t frames, float fit) {
        FileSnapshot s;
        s.leadLoaded = 1;
        s.aligned = 1;
        s.prepared = 1;
        s.alignResult.matchedFrames = frames;
        s.alignResult.fit = fit;
        s.alignResult.maxShiftMs = 41.6f;
        s.alignResult.typicalShiftMs = 12.2f;
        return s;
    };
    // 3000 frames read as 30.0 s, so 19 frames read as 0.2 s. That is too little overlap, and it
    // warns even with a fit of 0.9. A fit of 0.35 warns as "35 %". Otherwise the line is good,
    // with 41.6 rounded to 42 and 12.2 to 12.
    const struct {
        FileSnapshot status;
        const char* text;
        sk::LineColour colour;
    } cases[] = {
        {aligned(19, 0.9f), "They hardly sing together (0.2 s): same song position for both?", sk::LineColour::warn},
        {aligned(3000, 0.35f), "Timed, but these may not be the same words (fit 35 %) - listen first.",
         sk::LineColour::warn},
        {aligned(3000, 0.8f), "Aligned: moved up to 42 ms (typically 12), 30.0 s sung together.",
         sk::LineColour::good},
        {FileSnapshot{}, "Pick the lead vocal; every double you load then lands on its timing.",
         sk::LineColour::textDim},
    };
    for (const auto& c : cases) {
        const sk::StatusLine line = sk::alignStatusLine(c.status);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.colour, c.colour) << c.text;
    }

    // Again cumulative: busy outranks the load-a-double hint, the align text outranks busy and
    // turns the line to warn, and a lead message outranks everything.
    FileSnapshot s;
    s.leadLoaded = 1;
    EXPECT_EQ(sk::alignStatusLine(s).text,
              "Load a double, harmony or ad-lib take above: it is lined up with the lead first.");
    s.busy = 1;
    EXPECT_EQ(sk::alignStatusLine(s).text, "Lining the take up with the lead...");
    s.alignText = "The take and the lead do not overlap.";
    EXPECT_EQ(sk::alignStatusLine(s).text, "Not aligned (prepared as it is): The take and the lead do not overlap.");
    EXPECT_EQ(sk::alignStatusLine(s).colour, sk::LineColour::warn);
    s.leadMessage = "It is not an audio file.";
    EXPECT_EQ(sk::alignStatusLine(s).text, "Lead not loaded: It is not an audio file.");

    FileSnapshot detail = aligned(3000, 0.8f);
    detail.alignResult.behindMs = 30.4f;
    detail.alignResult.aheadMs = 8.0f;
    // Behind 30.4 rounds to 30 and the fit 0.8 shows as 80 %. Without an alignment the heading is
    // dropped too, giving an empty string.
    EXPECT_EQ(sk::alignDetailText(detail, "Aligned."),
              "Aligned.\n\nThe take sat up to 30 ms behind the lead and up to 8 ms ahead of it.\nFit of the two "
              "performances: 80 %. Pitch and tone were not changed - only the timing.");
    EXPECT_EQ(sk::alignDetailText(FileSnapshot{}, "x"), "");

    // The first flag gives "READING..." whatever the second says; otherwise the second flag picks
    // between the two labels.
    EXPECT_STREQ(sk::leadButtonLabel(true, true), "READING...");
    EXPECT_STREQ(sk::leadButtonLabel(false, true), "LEAD FILE...");
    EXPECT_STREQ(sk::leadButtonLabel(false, false), "PICK THE LEAD");
}

TEST(CardText, SaveButtonStateAndBitDepths)
{
    // Saving needs the take prepared, not busy and not saving. The tooltip ranks saving above busy
    // and busy above prepared, which the steps below walk through in that order.
    FileSnapshot s;
    EXPECT_FALSE(sk::canSave(s));
    EXPECT_STREQ(sk::saveTooltip(s),
                 "Load a raw vocal file first (1, above): ORVA prepares it, then this saves the result next to it");
    s.busy = 1;
    EXPECT_STREQ(sk::saveTooltip(s), "ORVA is still preparing the take - a moment");
    s.prepared = 1;
    EXPECT_FALSE(sk::canSave(s)) << "a prepared take being prepared again";
    s.busy = 0;
    EXPECT_TRUE(sk::canSave(s));
    EXPECT_STREQ(sk::saveTooltip(s),
                 "Saves next to the original as \"<name> (ORVA Daza).wav\" - the original is never changed");
    s.saving = 1;
    EXPECT_FALSE(sk::canSave(s));
    EXPECT_STREQ(sk::saveTooltip(s), "Saving...");

    // 32 is the float format, and an unknown depth such as 0 falls back to 24, which is also the
    // first entry of the list.
    EXPECT_STREQ(sk::saveBitsLabel(24), "24-bit");
    EXPECT_STREQ(sk::saveBitsLabel(32), "32-bit float");
    EXPECT_STREQ(sk::saveBitsLabel(16), "16-bit");
    EXPECT_STREQ(sk::saveBitsLabel(0), "24-bit");
    EXPECT_EQ(sk::kSaveBitsList[0], 24);
}

} // namespace

namespace {

// The texts that send the user to copy a file: on this desktop the copy is made in
// the file manager, with its own Copy, which puts the file itself on the clipboard.
TEST(CardText, CopyAFileTextsNameTheFileManager)
{
    const struct {
        const char* where;
        const char* text;
        const char* want;
    } rows[] = {
        {"LOAD tooltip", sk::kLoadTooltip,
         "Pick a WAV, MP3, FLAC or AIFF file - or drag one onto this window from your file manager\nor from the browser "
         "of your DAW. Right-click: load the file you copied in your file manager."},
        {"LOAD right-click help", sk::kLoadCopyHelp,
         "In your file manager: copy the audio file (Ctrl+C, or \"Copy\"),\nthen right-click this button again."},
        {"lead tooltip", sk::kLeadTooltip,
         "The lead vocal, exported from the same song position as the takes.\nEvery take you load from then on is "
         "timed to it, syllable by syllable.\nRight-click: use the file you copied in your file manager."},
        {"lead right-click menu", sk::kLeadNothingCopied, "Copy the lead's file in your file manager first"},
        {"file window did not open", sk::kLoadDidNotOpen,
         "The file window did not open. Drag the file onto this window, or copy it in your file manager and "
         "right-click the button."},
        {"no file window, a file loaded", sk::kLoadNoFileWindow,
         "No file window? Drag a file here, or copy it in your file manager and right-click the button."},
    };
    // Beyond matching the exact text, each row must contain "your file manager" and neither
    // rejected wording, so a reworded text still fails if it brings one back.
    for (const auto& row : rows) {
        // The trace names the row in any failure, since the three checks below share one message.
        SCOPED_TRACE(row.where);
        const std::string text = row.text;
        EXPECT_EQ(text, row.want);
        EXPECT_EQ(text.find("Explorer"), std::string::npos);
        EXPECT_EQ(text.find("as path"), std::string::npos);
        EXPECT_NE(text.find("your file manager"), std::string::npos);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
