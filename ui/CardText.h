// What the DAZA cards show, decided from the window's copy of the job's status:
// labels, hint and status lines, time and facts texts, the loudness list. Pure
// functions, so that every case can be checked without a window.
#pragma once

#include "prep/FileSnapshot.h"

#include <cstdint>
#include <string>

namespace sk {

// "m:ss.s": whole minutes, then the remaining seconds to one decimal; a negative
// or non-finite time counts as 0.
std::string minutesText(double seconds);

// ---- LOAD ----

// The busy face's progress label, e.g. "Loading...  0 %".
std::string loadProgressText(std::int32_t stage, float progress);
// The fraction the busy face's bar is drawn with: at least 3 %.
float loadProgressFraction(float progress) noexcept;
// Re-preparing a take that is already prepared cannot be cancelled from the card.
bool loadShowsCancel(bool prepared, std::int32_t stage) noexcept;
const char* loadButtonLabel(std::int32_t stage, bool dragging) noexcept;

enum class LoadStatus { loadingName, error, note, file, didNotOpen, hint };
LoadStatus loadStatusCase(const prep::FileSnapshot& status, double now, double noteShownUntil, bool didNotOpen);

// "codec  |  48.0 kHz  |  stereo  |  1:15.3".
std::string fileFactsText(const std::string& codec, double sampleRate, std::int32_t channels, double seconds);
// The folder part of a path (before the last '/' or '\'); empty when there is none.
std::string folderOf(const std::string& path);

inline constexpr const char* kLoadHint = "WAV, MP3, FLAC or AIFF. Pick the file, or drag it onto this window.";
// A file copied with the file manager's own Copy reaches the clipboard as the file
// itself (a URI list), which the right-click menus read; a pasted path works too.
inline constexpr const char* kLoadDidNotOpen = "The file window did not open. Drag the file onto this window, or copy "
                                               "it in your file manager and right-click the button.";
inline constexpr const char* kLoadNoFileWindow =
    "No file window? Drag a file here, or copy it in your file manager and right-click the button.";
inline constexpr const char* kLoadTooltip =
    "Pick a WAV, MP3, FLAC or AIFF file - or drag one onto this window from your file manager\nor from the browser of "
    "your DAW. Right-click: load the file you copied in your file manager.";
// Under "Load the copied file" when the clipboard holds no audio file.
inline constexpr const char* kLoadCopyHelp =
    "In your file manager: copy the audio file (Ctrl+C, or \"Copy\"),\nthen right-click this button again.";

// ---- HOW MUCH ----

struct LoudnessChoice {
    const char* label;
    float lufs;
};
inline constexpr int kLoudnessChoices = 5;
extern const LoudnessChoice kLoudnessList[kLoudnessChoices];
// The list entry a target previews as (within 0.5 LUFS; "-18 LUFS (standard)" else).
int loudnessChoiceFor(float targetLufs) noexcept;
// "Peaks stay under %.0f dBFS." for a target.
std::string peakNoteText(float targetLufs);
// The six values the job takes, in its order, from the page's percent values.
void pageValuesFromAmounts(const float amounts[5], float targetLufs, float out[6]) noexcept;

// ---- LISTEN ----

const char* listenMessage(bool busy, std::int32_t stage) noexcept;
// The source a click on the waveform or FROM START plays while stopped: the original
// stays the original, anything else becomes the prepared take.
std::int32_t replaySource(std::int32_t lastSource) noexcept;

// ---- ALIGN ----

enum class LineColour { textDim, warn, good };

struct StatusLine {
    std::string text;
    LineColour colour = LineColour::textDim;
};

const char* leadButtonLabel(bool readingLead, bool hasLead) noexcept;
inline constexpr const char* kLeadTooltip =
    "The lead vocal, exported from the same song position as the takes.\nEvery take you load from then on is timed to "
    "it, syllable by syllable.\nRight-click: use the file you copied in your file manager.";
// The lead button's right-click menu when the clipboard holds no audio file.
inline constexpr const char* kLeadNothingCopied = "Copy the lead's file in your file manager first";
StatusLine alignStatusLine(const prep::FileSnapshot& status);
// The tooltip of the status line of a take timed to the lead; empty otherwise.
std::string alignDetailText(const prep::FileSnapshot& status, const std::string& wrappedStatus);

// ---- SAVE ----

bool canSave(const prep::FileSnapshot& status) noexcept;
const char* saveTooltip(const prep::FileSnapshot& status) noexcept;
const char* saveBitsLabel(std::int32_t bits) noexcept;
inline constexpr std::int32_t kSaveBitsList[3] = {24, 32, 16};
inline constexpr const char* kSaveHint = "Written next to the original, at its sample rate. Drag it onto a new track.";
inline constexpr const char* kSaveSuffix = " (ORVA Daza)";

} // namespace sk
