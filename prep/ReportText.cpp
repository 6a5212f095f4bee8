/*
 * Turns a Report alone into the card's words. Measure rows pair before and after values and flag a
 * clear improvement. Notes cover a missing voice, clipping and a loudness shortfall. Each stage
 * line collects the parts whose values pass a threshold and joins them with commas. Every number
 * goes through one printf-style helper.
 */
#include "prep/ReportText.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>

namespace sk::prep {

namespace {

// Text past 255 characters is cut off by vsnprintf. The attribute lets the compiler check each
// call's arguments against its format.
__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...)
{
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Only a count of exactly one drops the "s"; zero reads as plural.
const char* plural(int count) { return count == 1 ? "" : "s"; }

// An empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty())
            out += ", ";
        out += part;
    }
    return out;
}

// The low cut is always the first part, so this line is never empty.
std::string cleanLine(const Report& r)
{
    std::vector<std::string> parts;
    parts.push_back("low cut " + frequencyText(r.lowCutHz));
    if (r.humNotchCount > 0)
        parts.push_back(format("%.0f Hz hum notched", static_cast<double>(r.humBaseHz)));
    // Less than 1 dB of reduction counts as none, and only then can "pauses already silent" appear
    // instead.
    const bool reduced = r.noiseReductionDb >= 1.0f;
    if (reduced) {
        // A measured noise profile needs no explanation; otherwise an unsteady background takes
        // precedence over the lack of pauses.
        const char* suffix = r.noiseMeasured ? ""
            : r.noiseUnsteady                ? " (kept light: the background is not steady)"
                                             : " (kept light: no pauses to learn it from)";
        parts.push_back(format("noise -%.0f dB%s", static_cast<double>(r.noiseReductionDb), suffix));
    } else if (r.pausesSilent) {
        parts.push_back("pauses already silent");
    }
    // Steady tones are named only when the noise reduction ran. A single tone is given with its
    // frequency, several only as a count.
    if (r.steadyToneCount > 0 && reduced)
        parts.push_back(r.steadyToneCount == 1 ? "a steady tone at " + frequencyText(r.steadyToneHz)
                                               : format("%d steady tones", r.steadyToneCount));
    if (r.pauseCutDb >= 1.0f)
        parts.push_back(format("pauses -%.0f dB", static_cast<double>(r.pauseCutDb)));
    if (r.breathCount > 0 && r.breathCutDb >= 1.0f)
        parts.push_back(format("%d breath%s -%.0f dB", r.breathCount, plural(r.breathCount),
                               static_cast<double>(r.breathCutDb)));
    if (r.clickCount > 0)
        parts.push_back(format("%d click%s", r.clickCount, plural(r.clickCount)));
    if (r.popCount > 0)
        parts.push_back(format("%d pop%s", r.popCount, plural(r.popCount)));
    return joined(parts);
}

std::string toneLine(const Report& r)
{
    std::vector<std::string> parts;
    // The count is clamped to 0..8, so a bad count never reads past the array.
    const int bands = r.toneBandCount < 0 ? 0 : (r.toneBandCount > Report::kMaxToneBands ? Report::kMaxToneBands : r.toneBandCount);
    for (int i = 0; i < bands; ++i) {
        const ToneBand& band = r.toneBands[static_cast<std::size_t>(i)];
        // A band name may fill its whole array with no terminator, so its length is bounded by the
        // array.
        const std::string name(band.name, strnlen(band.name, sizeof band.name));
        parts.push_back(name + " " + frequencyText(band.freqHz) + format(" %+.1f", static_cast<double>(band.gainDb)));
    }
    if (r.ringCount > 0)
        parts.push_back(format("%d ring%s notched", r.ringCount, plural(r.ringCount)));
    if (r.boomDb >= 0.5f)
        parts.push_back("boom under " + frequencyText(r.boomHz) + format(" up to -%.1f", static_cast<double>(r.boomDb)));
    if (r.mudDb >= 0.5f)
        parts.push_back(format("mud build-ups up to -%.1f", static_cast<double>(r.mudDb)));
    // One trailing " dB" closes the whole joined line, so it follows only the last part. "nothing
    // needed" stands when no part passed its threshold.
    return parts.empty() ? "nothing needed" : joined(parts) + " dB";
}

std::string levelLine(const Report& r)
{
    std::vector<std::string> parts;
    // The ride appears only when it moves more than 0.2 dB up or down.
    if (r.rideMaxDb > 0.2f || r.rideMinDb < -0.2f)
        parts.push_back(format("ride %+.1f to %+.1f dB over %d phrase%s", static_cast<double>(r.rideMinDb),
                               static_cast<double>(r.rideMaxDb), r.phraseCount, plural(r.phraseCount)));
    if (r.peakMaxDb >= 0.5f)
        parts.push_back(format("peaks -%.1f dB (max -%.1f)", static_cast<double>(r.peakTypicalDb),
                               static_cast<double>(r.peakMaxDb)));
    if (r.phaseHeadroomDb >= 0.5f)
        parts.push_back(format("+%.1f dB headroom (phase rotation)", static_cast<double>(r.phaseHeadroomDb)));
    if (r.limiterMaxDb >= 0.1f)
        parts.push_back(format("limiter max -%.1f dB", static_cast<double>(r.limiterMaxDb)));
    return parts.empty() ? "off" : joined(parts);
}

std::string deEssLine(const Report& r)
{
    if (r.sibilanceCount < 1)
        return "nothing needed";
    return format("%d \"s\" sounds at ", r.sibilanceCount) + frequencyText(r.sibilanceHz)
        + format(", -%.1f dB (max -%.1f)", static_cast<double>(r.sibilanceTypicalDb),
                 static_cast<double>(r.sibilanceMaxDb));
}

} // namespace

std::string frequencyText(float hz)
{
    // Examples: 440 gives "440 Hz", 4500 gives "4.5 kHz", 12000 gives "12 kHz".
    if (hz >= 9950.0f)
        return format("%.0f kHz", static_cast<double>(hz) / 1000.0);
    if (hz >= 1000.0f)
        return format("%.1f kHz", static_cast<double>(hz) / 1000.0);
    return format("%.0f Hz", static_cast<double>(hz));
}

ReportText wordReport(const Report& r)
{
    ReportText out;
    const Measures& b = r.before;
    const Measures& a = r.after;
    const auto row = [&](const char* label, std::string before, std::string after, bool improved) {
        out.rows.push_back({label, std::move(before), std::move(after), improved});
    };
    const auto d = [](float v) { return static_cast<double>(v); };
    // Loudness and the highest peak are never flagged as improved.
    row("Loudness", format("%.1f LUFS", d(b.loudnessLufs)), format("%.1f LUFS", d(a.loudnessLufs)), false);
    // Phrase spread is shown only for more than two phrases.
    if (r.phraseCount > 2)
        row("Phrase spread", format("%.1f dB", d(b.phraseSpreadDb)), format("%.1f dB", d(a.phraseSpreadDb)),
            a.phraseSpreadDb < b.phraseSpreadDb - 0.5f);
    // The spread is shown as half either way: a 6 dB spread reads "+/- 3.0 dB".
    row("Syllable spread", format("+/- %.1f dB", d(0.5f * b.syllableSpreadDb)),
        format("+/- %.1f dB", d(0.5f * a.syllableSpreadDb)), a.syllableSpreadDb < b.syllableSpreadDb - 0.5f);
    // Shown only when both gaps were measured as positive. A larger gap is better, so the row is
    // improved when the gap grows by more than 1 dB.
    if (b.noiseBelowVoiceDb > 0.0f && a.noiseBelowVoiceDb > 0.0f)
        row("Noise vs voice", format("%.0f dB", d(-b.noiseBelowVoiceDb)), format("%.0f dB", d(-a.noiseBelowVoiceDb)),
            a.noiseBelowVoiceDb > b.noiseBelowVoiceDb + 1.0f);
    // Skipped when both values are exactly 0 or both lie at or below -25 dB.
    if ((b.sibilanceDb != 0.0f || a.sibilanceDb != 0.0f) && std::max(b.sibilanceDb, a.sibilanceDb) > -25.0f)
        row("\"S\" vs voice", format("%+.1f dB", d(b.sibilanceDb)), format("%+.1f dB", d(a.sibilanceDb)),
            a.sibilanceDb < b.sibilanceDb - 0.5f);
    // Low mids appear only when the tone stage set a mud frequency.
    if (r.mudHz > 0.0f)
        row("Low mids", format("%+.1f dB", d(b.lowMidsDb)), format("%+.1f dB", d(a.lowMidsDb)),
            a.lowMidsDb < b.lowMidsDb - 0.5f);
    row("Highest peak", format("%.1f dBFS", d(b.truePeakDb)), format("%.1f dBFS", d(a.truePeakDb)), false);

    if (!r.voiceFound)
        out.notes.emplace_back("No singing or rapping was found in this file: only its level and peaks were set.");
    if (r.clippedSamples > 0)
        out.notes.emplace_back("Clipped: the recording hits full scale. That distortion stays - record with less gain.");
    // Notes the shortfall only for a voiced take that lands more than 0.5 dB under its target.
    if (r.voiceFound && a.loudnessLufs < r.targetLufs - 0.5f)
        out.notes.emplace_back(
            "Its peaks keep it a little under the loudness target (turn LEVEL up to control them).");

    // The stage lines always come in this order, all four present.
    out.lines.push_back({"Clean", cleanLine(r)});
    out.lines.push_back({"Tone", toneLine(r)});
    out.lines.push_back({"Level", levelLine(r)});
    out.lines.push_back({"De-ess", deEssLine(r)});
    return out;
}

} // namespace sk::prep

namespace sk::prep {

std::string stereoDecisionText(const Report& report)
{
    // A one-channel file gets no text. Decision 0 and any unknown value both read as real stereo.
    if (report.fileChannels < 2)
        return {};
    switch (report.stereoDecision) {
    case 1: return "Same on both sides: prepared as mono.";
    case 2: return "Vocal on the left only: prepared as mono.";
    case 3: return "Vocal on the right only: prepared as mono.";
    default: return "A real stereo recording: kept in stereo.";
    }
}

std::string alignLineText(const std::string& leadFileName, float maxShiftMs)
{
    return "to " + leadFileName + format(", up to %.0f ms", static_cast<double>(maxShiftMs));
}

} // namespace sk::prep
