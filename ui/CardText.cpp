/*
 * Turns the job's status fields into the texts, labels and cases the DAZA cards show, with no
 * window or ImGui state involved. Numbers go through a printf-style helper into a fixed buffer,
 * and each status function tests its cases in a fixed order, so the first match wins. The loudness
 * list, its lookup and pageValuesFromAmounts work together: the combo shows loudnessChoiceFor's
 * entry, while the job gets the exact target along with the percent amounts turned into fractions.
 */
#include "ui/CardText.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace sk {

namespace {

// Formats into a 512-byte buffer. vsnprintf always terminates it, so a longer result is cut to 511
// characters. The format attribute lets the compiler check each call's arguments against its
// format string.
__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

} // namespace

std::string minutesText(double seconds)
{
    // The negated comparison also catches NaN, which compares false with everything. Infinities
    // are caught by isfinite.
    if (!(seconds > 0.0) || !std::isfinite(seconds))
        seconds = 0.0;
    // E.g. 75.3 s gives 1 minute and 15.3 s, printed as "1:15.3". %04.1f pads 5.0 s to "05.0".
    const double minutes = std::floor(seconds / 60.0);
    const double rest = seconds - 60.0 * minutes;
    // Minutes are capped at a million before the int conversion, so a huge duration cannot
    // overflow it.
    return format("%d:%04.1f", static_cast<int>(std::min(minutes, 1.0e6)), rest);
}

std::string loadProgressText(std::int32_t stage, float progress)
{
    const char* label = stage == prep::kStageLoading ? "Loading" : stage == prep::kStageAnalysing ? "Analyzing" : "Preparing";
    // Progress above 1 shows 100 % and a negative value shows 0 %. For example, 0.426 prints as
    // "43 %".
    const float percent = progress >= 0.0f ? std::min(progress, 1.0f) * 100.0f : 0.0f;
    char text[64];
    std::snprintf(text, sizeof text, "%s...  %.0f %%", label, static_cast<double>(percent));
    return text;
}

// A progress of 0.01, or NaN, gives 0.03, so the bar always shows a sliver.
float loadProgressFraction(float progress) noexcept { return progress > 0.03f ? progress : 0.03f; }

// The cancel button is hidden only for a prepared take in the preparing stage. Every other
// combination shows it.
bool loadShowsCancel(bool prepared, std::int32_t stage) noexcept { return !(prepared && stage == prep::kStagePreparing); }

const char* loadButtonLabel(std::int32_t stage, bool dragging) noexcept
{
    if (dragging)
        return "DROP IT HERE";
    return stage == prep::kStagePrepared || stage == prep::kStageCantPrepare ? "LOAD ANOTHER FILE" : "LOAD VOCAL FILE";
}

LoadStatus loadStatusCase(const prep::FileSnapshot& status, double now, double noteShownUntil, bool didNotOpen)
{
    // Cases are tried in priority order: a named load in progress, a failed preparation, a note
    // still within its time, a loaded file, a file window that did not open, then the hint. A busy
    // job without a loading name falls through to the later cases.
    if (status.busy != 0 && !status.loadingName.empty())
        return LoadStatus::loadingName;
    if (status.stage == prep::kStageCantPrepare)
        return LoadStatus::error;
    // The note shows only while now is before noteShownUntil, so setting that to 0 hides it.
    if (!status.noteText.empty() && now < noteShownUntil)
        return LoadStatus::note;
    if (!status.fileName.empty())
        return LoadStatus::file;
    if (didNotOpen)
        return LoadStatus::didNotOpen;
    return LoadStatus::hint;
}

std::string fileFactsText(const std::string& codec, double sampleRate, std::int32_t channels, double seconds)
{
    // Two or more channels print as "stereo", fewer as "mono". 48000 Hz prints as "48.0 kHz".
    return format("%s  |  %.1f kHz  |  %s  |  %s", codec.c_str(), sampleRate / 1000.0, channels >= 2 ? "stereo" : "mono",
                  minutesText(seconds).c_str());
}

std::string folderOf(const std::string& path)
{
    // Both separators are searched, so "a/b\\c.wav" gives "a/b".
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

const LoudnessChoice kLoudnessList[kLoudnessChoices] = {
    {"-14 LUFS (hot)", -14.0f}, {"-16 LUFS", -16.0f},        {"-18 LUFS (standard)", -18.0f},
    {"-20 LUFS", -20.0f},       {"-23 LUFS (quiet)", -23.0f},
};

int loudnessChoiceFor(float targetLufs) noexcept
{
    // Tried from the quiet end, as the list is searched.
    for (int i = kLoudnessChoices - 1; i >= 0; --i)
        if (std::fabs(targetLufs - kLoudnessList[i].lufs) <= 0.5f)
            return i;
    // The tolerance is 0.5 LUFS and the entries are at least 2 apart. So -19.6 picks -20 (index
    // 3), while -17 matches none and falls back to index 2.
    return 2;
}

std::string peakNoteText(float targetLufs)
{
    // The ceiling is the target plus 16 dB, clamped to -6..-1 dBFS. For example, -18 gives -2, -14
    // gives -1 and -23 gives -6.
    const float ceiling = std::max(std::min(targetLufs + 16.0f, -1.0f), -6.0f);
    return format("Peaks stay under %.0f dBFS.", static_cast<double>(ceiling));
}

void pageValuesFromAmounts(const float amounts[5], float targetLufs, float out[6]) noexcept
{
    // Percent amounts become fractions (100 % becomes 1.0, 150 % becomes 1.5). The loudness target
    // takes slot 4, and the fifth amount moves to slot 5.
    out[0] = amounts[0] / 100.0f;
    out[1] = amounts[1] / 100.0f;
    out[2] = amounts[2] / 100.0f;
    out[3] = amounts[3] / 100.0f;
    out[4] = targetLufs;
    out[5] = amounts[4] / 100.0f;
}

const char* listenMessage(bool busy, std::int32_t stage) noexcept
{
    if (busy)
        return "Working on it...";
    if (stage == prep::kStageCantPrepare)
        return "Nothing to show.";
    return "Load a vocal file to see and hear the result here.";
}

// Only source 1 is kept. Source 0, and any other value, replays source 0.
std::int32_t replaySource(std::int32_t lastSource) noexcept { return lastSource == 1 ? 1 : 0; }

const char* leadButtonLabel(bool readingLead, bool hasLead) noexcept
{
    return readingLead ? "READING..." : hasLead ? "LEAD FILE..." : "PICK THE LEAD";
}

StatusLine alignStatusLine(const prep::FileSnapshot& st)
{
    const bool hasLead = st.leadLoaded != 0;
    const prep::AlignResult& a = st.alignResult;
    // A lead load message outranks every other line.
    if (!st.leadMessage.empty())
        return {"Lead not loaded: " + st.leadMessage, LineColour::warn};
    if (hasLead && st.aligned != 0 && st.prepared != 0) {
        // matchedFrames is printed at 0.01 s per frame, so up to 19 frames (0.19 s) counts as
        // hardly singing together.
        if (a.matchedFrames <= 19)
            return {format("They hardly sing together (%.1f s): same song position for both?",
                           0.01 * a.matchedFrames),
                    LineColour::warn};
        // A fit below 0.4 warns even though the timing was applied. For example, 0.35 prints "fit
        // 35 %".
        if (a.fit < 0.4f)
            return {format("Timed, but these may not be the same words (fit %.0f %%) - listen first.",
                           static_cast<double>(a.fit) * 100.0),
                    LineColour::warn};
        return {format("Aligned: moved up to %.0f ms (typically %.0f), %.1f s sung together.",
                       static_cast<double>(a.maxShiftMs), static_cast<double>(a.typicalShiftMs),
                       0.01 * a.matchedFrames),
                LineColour::good};
    }
    if (hasLead && !st.alignText.empty())
        return {"Not aligned (prepared as it is): " + st.alignText, LineColour::warn};
    if (hasLead && st.busy != 0)
        return {"Lining the take up with the lead...", LineColour::textDim};
    if (hasLead)
        return {"Load a double, harmony or ad-lib take above: it is lined up with the lead first.", LineColour::textDim};
    return {"Pick the lead vocal; every double you load then lands on its timing.", LineColour::textDim};
}

std::string alignDetailText(const prep::FileSnapshot& st, const std::string& wrappedStatus)
{
    // Only a prepared take that was aligned gets the detail. Every other case returns empty, and
    // the caller then falls back to the plain line.
    if (st.aligned == 0 || st.prepared == 0)
        return {};
    const prep::AlignResult& a = st.alignResult;
    return wrappedStatus +
           format("\n\nThe take sat up to %.0f ms behind the lead and up to %.0f ms ahead of it.\n"
                  "Fit of the two performances: %.0f %%. Pitch and tone were not changed - only the timing.",
                  static_cast<double>(a.behindMs), static_cast<double>(a.aheadMs), static_cast<double>(a.fit) * 100.0);
}

bool canSave(const prep::FileSnapshot& st) noexcept { return st.saving == 0 && st.busy == 0 && st.prepared != 0; }

const char* saveTooltip(const prep::FileSnapshot& st) noexcept
{
    // The reasons are checked in this order: saving, then busy, then nothing prepared.
    if (canSave(st))
        return "Saves next to the original as \"<name> (ORVA Daza).wav\" - the original is never changed";
    if (st.saving != 0)
        return "Saving...";
    if (st.busy != 0)
        return "ORVA is still preparing the take - a moment";
    return "Load a raw vocal file first (1, above): ORVA prepares it, then this saves the result next to it";
}

const char* saveBitsLabel(std::int32_t bits) noexcept
{
    // Any value other than 32 or 16 is labelled 24-bit.
    return bits == 32 ? "32-bit float" : bits == 16 ? "16-bit" : "24-bit";
}

} // namespace sk
