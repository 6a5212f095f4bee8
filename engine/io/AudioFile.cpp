// Reading an audio file whole into planes. In order:
// - limits and the user's messages;
// - choosing the decoder from the first bytes or the extension;
// - the file image shown to libsndfile through its virtual I/O;
// - the size checks and the chunk layouts of RIFF, Wave64 and AIFF (what the decoder is shown);
// - the length messages;
// - decoding, in ranges on several threads where the samples sit at fixed places;
// - the public functions: openUtf8File, fileNameOf, loadAudioFile, loadAudioFileLeavable.

#include "engine/io/AudioFile.h"

#include "dsp/PageMapping.h"
#include "dsp/WorkPool.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sk {

namespace {

constexpr uint64_t kLargestFile = 2097152000ull;
constexpr size_t kReadPiece = 4194304;
constexpr size_t kMagicMinimum = 12;
constexpr int kDecodeSamples = 65536;
constexpr float kLargestSample = 64.0f;
// A sound read ends within milliseconds of a cancel: it checks between reads of a few MB.
constexpr std::chrono::milliseconds kLeaveAfter{300};
constexpr std::chrono::milliseconds kCancelLook{5};

enum class Decoder { Wav, Aiff, Flac, Mp3 };

const char* const kMsgOpen = "Could not open the file.";
const char* const kMsgEmpty = "The file is empty.";
const char* const kMsgTooLarge =
    "The file is too large (over 2 GB). Export the vocal on its own, in sections.";
const char* const kMsgImageMemory = "Not enough memory to open the file.";
const char* const kMsgShortRead = "Could not read the whole file.";
const char* const kMsgUnsupported =
    "This file type is not supported. Export the vocal as WAV, MP3, FLAC or AIFF.";
const char* const kMsgUnrecognised = "Not a recognised audio file. Use WAV, MP3, FLAC or AIFF.";
const char* const kMsgDecoderMemory = "Not enough memory to decode the file.";
const char* const kMsgFormat = "Unsupported sample rate or channel count.";
const char* const kMsgDecodeMemory = "Not enough memory for this file.";
const char* const kMsgNoAudio = "The file contains no audio.";

const char* decoderRefusal(Decoder d)
{
    switch (d) {
    case Decoder::Wav: return "Could not read this WAV file (unsupported encoding or damaged).";
    case Decoder::Aiff: return "Could not read this AIFF file.";
    case Decoder::Flac: return "Could not decode this FLAC file.";
    case Decoder::Mp3: return "Could not decode this MP3 file.";
    }
    return "";
}

const char* codecName(Decoder d)
{
    switch (d) {
    case Decoder::Wav: return "WAV";
    case Decoder::Aiff: return "AIFF";
    case Decoder::Flac: return "FLAC";
    case Decoder::Mp3: return "MP3";
    }
    return "";
}

// The container that libsndfile found must be the one the first bytes or the extension chose;
// otherwise a file named .wav could reach formats the program does not take (Ogg, CAF, ...).
bool containerMatches(Decoder d, int format)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    switch (d) {
    case Decoder::Wav:
        return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64
            || major == SF_FORMAT_W64;
    case Decoder::Aiff: return major == SF_FORMAT_AIFF;
    case Decoder::Flac: return major == SF_FORMAT_FLAC;
    case Decoder::Mp3: return major == SF_FORMAT_MPEG;
    }
    return false;
}

bool readsCancel(const std::atomic<uint8_t>* cancel, bool onlyOne)
{
    if (cancel == nullptr)
        return false;
    const uint8_t v = cancel->load(std::memory_order_relaxed);
    return onlyOne ? v == 1 : v != 0;
}

struct FdCloser {
    int fd = -1;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// What the decoder is shown of the file image: parts of it laid end to end, read through
// libsndfile's virtual I/O. For the chunked containers only the header and the chunks that
// decoding needs are shown (see decoderView): the library's parsers of metadata chunks can loop
// for ever on damaged sizes, and nothing they read changes a sample.
struct ImageView {
    struct Piece {
        const unsigned char* data = nullptr;
        sf_count_t size = 0;
    };
    static constexpr int kMostPieces = 16;
    Piece pieces[kMostPieces];
    int count = 0;
    sf_count_t size = 0;
    sf_count_t pos = 0;

    bool add(const unsigned char* data, uint64_t bytes)
    {
        if (count == kMostPieces)
            return false;
        pieces[count++] = Piece{data, static_cast<sf_count_t>(bytes)};
        size += static_cast<sf_count_t>(bytes);
        return true;
    }
};

sf_count_t memLength(void* user) { return static_cast<ImageView*>(user)->size; }

sf_count_t memSeek(sf_count_t offset, int whence, void* user)
{
    auto* m = static_cast<ImageView*>(user);
    sf_count_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = m->pos; break;
    case SEEK_END: base = m->size; break;
    default: return -1;
    }
    // Decoders seek by offsets read from the file; keep the position sane whatever they ask.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return -1;
    m->pos = std::min(base + offset, m->size);
    return m->pos;
}

sf_count_t memRead(void* ptr, sf_count_t count, void* user)
{
    auto* m = static_cast<ImageView*>(user);
    if (count <= 0 || m->pos >= m->size)
        return 0;
    auto* dst = static_cast<unsigned char*>(ptr);
    sf_count_t done = 0;
    sf_count_t start = 0;
    for (int i = 0; i < m->count && done < count; ++i) {
        const ImageView::Piece& p = m->pieces[i];
        const sf_count_t end = start + p.size;
        if (m->pos < end) {
            const sf_count_t from = m->pos - start;
            const sf_count_t n = std::min(count - done, p.size - from);
            std::memcpy(dst + done, p.data + from, static_cast<size_t>(n));
            done += n;
            m->pos += n;
        }
        start = end;
    }
    return done;
}

sf_count_t memWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t memTell(void* user) { return static_cast<ImageView*>(user)->pos; }

struct SndfileCloser {
    SNDFILE* sf = nullptr;
    ~SndfileCloser()
    {
        if (sf != nullptr)
            sf_close(sf);
    }
};

std::string lowerExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool chooseByMagic(const unsigned char* b, uint64_t size, const std::string& ext, Decoder& d)
{
    if (size < kMagicMinimum)
        return false;
    auto is4 = [b](const char* s) { return std::memcmp(b, s, 4) == 0; };
    if (is4("RIFF") || is4("RF64") || is4("RIFX") || is4("riff")) {
        d = Decoder::Wav;
        return true;
    }
    if (is4("FORM") && (std::memcmp(b + 8, "AIFF", 4) == 0 || std::memcmp(b + 8, "AIFC", 4) == 0)) {
        d = Decoder::Aiff;
        return true;
    }
    if (is4("fLaC")) {
        d = Decoder::Flac;
        return true;
    }
    if (std::memcmp(b, "ID3", 3) == 0) {
        d = ext == "flac" ? Decoder::Flac : Decoder::Mp3;
        return true;
    }
    if (b[0] == 0xFF && b[1] >= 0xE0) {
        d = Decoder::Mp3;
        return true;
    }
    return false;
}

// Returns 0 when the extension chose a decoder, else the refusal.
const char* chooseByExtension(const std::string& ext, Decoder& d)
{
    if (ext == "wav" || ext == "bwf" || ext == "wave") {
        d = Decoder::Wav;
        return nullptr;
    }
    if (ext == "aif" || ext == "aiff" || ext == "aifc") {
        d = Decoder::Aiff;
        return nullptr;
    }
    if (ext == "mp3" || ext == "mp2" || ext == "mpga") {
        d = Decoder::Mp3;
        return nullptr;
    }
    if (ext == "flac") {
        d = Decoder::Flac;
        return nullptr;
    }
    if (ext == "m4a" || ext == "aac" || ext == "mp4" || ext == "ogg" || ext == "opus" || ext == "wma")
        return kMsgUnsupported;
    return kMsgUnrecognised;
}

uint64_t readLe(const unsigned char* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

uint64_t readBe(const unsigned char* p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The decoder quietly stops at the end of a cut-off file, so compare the sample data that the
// header states with what the file holds. A stated size of 0, or one that reaches beyond the largest
// file the program reads at all, is what streaming writers put in before they know the length:
// such a header says nothing.
bool statedEndFits(uint64_t dataEnd, uint64_t statedSize, uint64_t size)
{
    if (statedSize == 0 || dataEnd > kLargestFile)
        return true;
    return dataEnd <= size;
}

bool sampleDataFits(const unsigned char* b, uint64_t size)
{
    if (size < kMagicMinimum)
        return true;
    const bool riff = std::memcmp(b, "RIFF", 4) == 0;
    const bool rifx = std::memcmp(b, "RIFX", 4) == 0;
    const bool rf64 = std::memcmp(b, "RF64", 4) == 0;
    if (riff || rifx || rf64) {
        uint64_t ds64Data = 0;
        for (uint64_t pos = 12; pos + 8 <= size;) {
            const unsigned char* id = b + pos;
            const uint64_t len = rifx ? readBe(id + 4, 4) : readLe(id + 4, 4);
            if (rf64 && std::memcmp(id, "ds64", 4) == 0 && pos + 24 <= size)
                ds64Data = readLe(id + 16, 8);
            if (std::memcmp(id, "data", 4) == 0) {
                const uint64_t stated = rf64 && len == 0xFFFFFFFFu ? ds64Data : len;
                if (!rf64 && len == 0xFFFFFFFFu)
                    return true;
                return statedEndFits(pos + 8 + stated, stated, size);
            }
            pos += 8 + len + (len & 1);
        }
        return true;
    }
    if (std::memcmp(b, "riff", 4) == 0) {
        // Wave64: 16-byte chunk ids, 64-bit sizes that include the 24-byte chunk header, 8-byte
        // alignment.
        for (uint64_t pos = 40; pos + 24 <= size;) {
            const uint64_t len = readLe(b + pos + 16, 8);
            if (std::memcmp(b + pos, "data", 4) == 0)
                return statedEndFits(pos + len, len < 24 ? 0 : len - 24, size);
            if (len < 24 || len > kLargestFile)
                return true;
            pos += (len + 7) & ~uint64_t(7);
        }
        return true;
    }
    if (std::memcmp(b, "FORM", 4) == 0) {
        for (uint64_t pos = 12; pos + 8 <= size;) {
            const uint64_t len = readBe(b + pos + 4, 4);
            if (std::memcmp(b + pos, "SSND", 4) == 0)
                return statedEndFits(pos + 8 + len, len, size);
            pos += 8 + len + (len & 1);
        }
    }
    return true;
}

bool same4(const unsigned char* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The end of the sample data that the decoder is shown. A stated size beyond the image is a cut-off
// file's (or, in RIFF, 0xFFFFFFFF a streaming writer's): the decoder then takes the samples to the
// end of the image, as it did from the whole file. Otherwise the view ends with the samples, and
// the chunks after them are not shown. A stated size of 0 is a streaming writer's too; the AIFF and
// Wave64 decoders take the rest of the file for samples then, the RIFF decoder takes none.
uint64_t sampleDataEnd(uint64_t dataStart, uint64_t stated, uint64_t size, bool zeroMeansRest)
{
    if ((stated == 0 && zeroMeansRest) || stated > size - dataStart)
        return size;
    return dataStart + stated;
}

// RIFF, RIFX and RF64: 8-byte chunk headers, sizes in the container's byte order, chunks padded to
// even lengths. The decoder takes the format chunk (and an RF64's ds64) only before the samples.
bool riffView(const unsigned char* b, uint64_t size, ImageView& view)
{
    const bool bigEndian = same4(b, "RIFX");
    const bool rf64 = same4(b, "RF64");
    if (!same4(b + 8, "WAVE") || !view.add(b, 12))
        return false;
    const auto sizeAt = [&](uint64_t pos) { return bigEndian ? readBe(b + pos + 4, 4) : readLe(b + pos + 4, 4); };
    bool format = false;
    bool ds64 = false;
    uint64_t ds64Data = 0;
    const auto showData = [&](uint64_t pos) {
        if (!format)
            return false;
        // Given a ds64 chunk, the decoder takes its data size whatever the 32-bit field says.
        const uint64_t stated = ds64 ? ds64Data : sizeAt(pos);
        return view.add(b + pos, sampleDataEnd(pos + 8, stated, size, false) - pos);
    };
    for (uint64_t pos = 12;;) {
        if (size - pos < 8)
            return false;
        const unsigned char* id = b + pos;
        const uint64_t len = sizeAt(pos);
        if (same4(id, "data"))
            return showData(pos);
        if (same4(id, "LIST") && len >= 4) {
            // Some writers state a list size that takes in the samples after it; the decoder backs
            // out of a list at a data chunk, and so does this scan. The list itself is not shown.
            const uint64_t listEnd = std::min(pos + 8 + len, size);
            for (uint64_t at = pos + 12; at + 8 <= listEnd;) {
                if (same4(b + at, "data"))
                    return showData(at);
                const uint64_t sub = sizeAt(at);
                if (sub > listEnd - at - 8)
                    break;
                at += std::min(8 + sub + (sub & 1), listEnd - at);
            }
        }
        if (len > size - pos - 8)
            return false;
        // A pad byte missing after the last chunk leaves no room for sample data anyway.
        const uint64_t whole = std::min(8 + len + (len & 1), size - pos);
        bool keep = false;
        if (same4(id, "fmt ")) {
            format = true;
            keep = true;
        } else if (same4(id, "fact")) {
            keep = true;
        } else if (rf64 && same4(id, "ds64")) {
            // Three 64-bit sizes, then a table of 12-byte entries that must lie within the chunk:
            // the decoder reads the whole table and then steps back to the chunk's end. It takes
            // the sizes as signed: a data size past 2^63 became a negative length, and the samples
            // were parsed as chunks.
            if (len < 24 || (len >= 28 && readLe(id + 32, 4) > (len - 28) / 12))
                return false;
            ds64Data = readLe(id + 16, 8);
            if (ds64Data > uint64_t(INT64_MAX))
                return false;
            ds64 = true;
            keep = true;
        }
        if (keep && !view.add(id, whole))
            return false;
        pos += whole;
    }
}

// Wave64: 16-byte chunk ids, 64-bit sizes that include the 24-byte chunk header, chunks aligned to
// 8 bytes.
const unsigned char kW64IdTail[12] = {0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};

bool isW64Id(const unsigned char* p, const char* id)
{
    return same4(p, id) && std::memcmp(p + 4, kW64IdTail, sizeof kW64IdTail) == 0;
}

bool w64View(const unsigned char* b, uint64_t size, ImageView& view)
{
    if (size < 40 || !isW64Id(b + 24, "wave") || !view.add(b, 40))
        return false;
    bool format = false;
    for (uint64_t pos = 40;;) {
        if (size - pos < 24)
            return false;
        const unsigned char* id = b + pos;
        const uint64_t len = readLe(id + 16, 8);
        if (len < 24)
            return false;
        if (isW64Id(id, "data")) {
            if (!format)
                return false;
            return view.add(id, sampleDataEnd(pos + 24, len - 24, size, true) - pos);
        }
        if (len > size - pos)
            return false;
        const uint64_t whole = std::min((len + 7) & ~uint64_t(7), size - pos);
        const bool isFormat = isW64Id(id, "fmt ");
        format = format || isFormat;
        if ((isFormat || isW64Id(id, "fact")) && !view.add(id, whole))
            return false;
        pos += whole;
    }
}

// AIFF and AIFC: big-endian sizes, even padding; the common chunk may come before or after the
// sound data. Sound data that runs to the end of the image (a cut-off file, or a stated size of 0)
// ends the scan.
bool aiffView(const unsigned char* b, uint64_t size, ImageView& view)
{
    if ((!same4(b + 8, "AIFF") && !same4(b + 8, "AIFC")) || !view.add(b, 12))
        return false;
    bool common = false;
    bool sound = false;
    for (uint64_t pos = 12; size - pos >= 8 && !(common && sound);) {
        const unsigned char* id = b + pos;
        const uint64_t len = readBe(id + 4, 4);
        const bool isSound = same4(id, "SSND");
        if (isSound && sampleDataEnd(pos + 8, len, size, true) == size) {
            if (!view.add(id, size - pos))
                return false;
            sound = true;
            break;
        }
        if (len > size - pos - 8)
            return false;
        const uint64_t whole = std::min(8 + len + (len & 1), size - pos);
        const bool isCommon = same4(id, "COMM");
        if ((isCommon || isSound || same4(id, "FVER")) && !view.add(id, whole))
            return false;
        common = common || isCommon;
        sound = sound || isSound;
        pos += whole;
    }
    // Without sound data the decoder judges the common chunk itself (a file of no frames).
    return common;
}

// What the decoder is shown of the image. The chunked containers are scanned here, with every size
// checked against the image, and shown as their header and the chunks that decoding needs, in the
// file's order; other files are shown whole. False when a chunked container's structure is
// damaged.
bool decoderView(const unsigned char* b, uint64_t size, ImageView& view)
{
    if (size >= kMagicMinimum) {
        if (same4(b, "RIFF") || same4(b, "RIFX") || same4(b, "RF64"))
            return riffView(b, size, view);
        if (same4(b, "riff"))
            return w64View(b, size, view);
        if (same4(b, "FORM"))
            return aiffView(b, size, view);
    }
    return view.add(b, size);
}

// The number of decimals at which the file's minutes and the limit's minutes read differently, or
// -1 when even two decimals print them alike (the file is only a moment over the limit).
int minuteDecimals(double fileMinutes, double limitMinutes)
{
    for (int d = 0; d <= 2; ++d) {
        char a[64];
        char b[64];
        std::snprintf(a, sizeof a, "%.*f", d, fileMinutes);
        std::snprintf(b, sizeof b, "%.*f", d, limitMinutes);
        if (std::strcmp(a, b) != 0)
            return d;
    }
    return -1;
}

std::string longerThanMessage(double limitMinutes, double rate)
{
    char msg[220];
    std::snprintf(msg, sizeof msg,
                  "The file is longer than %.0f minutes, the limit at %.1f kHz. Export the vocal in "
                  "sections.",
                  limitMinutes, rate / 1000.0);
    return msg;
}

std::string tooLongMessage(double fileMinutes, double limitMinutes, double rate)
{
    const int d = minuteDecimals(fileMinutes, limitMinutes);
    if (d < 0)
        return longerThanMessage(limitMinutes, rate);
    char msg[220];
    std::snprintf(msg, sizeof msg,
                  "The file is %.*f minutes long; the limit is %.*f minutes at %.1f kHz. Export the "
                  "vocal in sections.",
                  d, fileMinutes, d, limitMinutes, rate / 1000.0);
    return msg;
}

// What the decoding of a stretch of frames leaves for the checks after it. The peaks are those of
// the first two channels and of the rest, kept for many-channel files only.
struct DecodeTally {
    float peakFront = 0.0f;
    float peakRest = 0.0f;
};

// Stores n decoded frames in the planes at dst, with every sample that is not finite or is 64 or
// more turned into silence, and takes the frames into the tally's peaks.
void storeFrames(const float* chunk, sf_count_t n, int fileChannels, int kept, float* const dst[2],
                 DecodeTally& tally)
{
    for (int c = 0; c < kept; ++c) {
        const float* src = chunk + c;
        float* to = dst[c];
        for (sf_count_t i = 0; i < n; ++i) {
            const float x = src[i * fileChannels];
            // Also turns NaN and infinities into silence.
            to[i] = std::fabs(x) < kLargestSample ? x : 0.0f;
        }
    }
    if (fileChannels > 2) {
        for (sf_count_t i = 0; i < n; ++i) {
            const float* frame = chunk + i * fileChannels;
            for (int c = 0; c < fileChannels; ++c) {
                const float a = std::fabs(frame[c]);
                if (!(a < kLargestSample))
                    continue;
                float& peak = c < 2 ? tally.peakFront : tally.peakRest;
                peak = std::max(peak, a);
            }
        }
    }
}

// Plain PCM and float samples sit at fixed places in the file, so the decoder can seek to any
// frame exactly and decode from there what a decode from the start gives; other encodings carry
// state from frame to frame or lack a stated length, and are decoded in one run.
bool framesAtFixedPlaces(Decoder d, const SF_INFO& sfi)
{
    if ((d != Decoder::Wav && d != Decoder::Aiff) || !sfi.seekable)
        return false;
    switch (sfi.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: return true;
    default: return false;
    }
}

// The ranges a file is decoded in side by side: one a thread, and none shorter than a second of
// audio, where a thread's start and the decoder's own opening would weigh against what it saves.
// Below 2 the file is decoded in one run.
int decodeRanges(Decoder d, const SF_INFO& sfi, uint64_t total)
{
    if (total == 0 || !framesAtFixedPlaces(d, sfi))
        return 1;
    const uint64_t seconds = total / static_cast<uint64_t>(sfi.samplerate);
    return static_cast<int>(std::min<uint64_t>(seconds, static_cast<uint64_t>(WorkPool::defaultThreads())));
}

enum class RangesOutcome {
    Decoded,   // every frame stored, or a range that failed: see failed
    Cancelled,
    NoMemory,
    OneRun,    // the ranges could not be set up as the first decoder was: decode in one run instead
};

// Decodes the stated `total` frames in ranges side by side, each through a decoder of its own over
// its own view of the image, straight into the planes, which are sized once. The samples are those
// that a decode from the start gives, whatever the number of ranges. failed is set when a decoder
// reported an error or its stream ended before its range did: the file is damaged.
RangesOutcome decodeInRanges(const ImageView& shown, const SF_INFO& sfi, uint64_t total, int ranges, int kept,
                             AudioBuffer& out, DecodeTally& tally, bool& failed, const std::atomic<uint8_t>* cancel)
{
    const int fileChannels = sfi.channels;
    try {
        for (int c = 0; c < kept; ++c)
            out.planes[c].reserve(static_cast<size_t>(total));
    } catch (const std::bad_alloc&) {
        return RangesOutcome::NoMemory;
    }
    for (int c = 0; c < kept; ++c)
        adviseHugePages(out.planes[c].data(), out.planes[c].data() + total);

    struct Range {
        ImageView view;
        SndfileCloser file;
        uint64_t begin = 0;
        uint64_t end = 0;
        DecodeTally tally;
        bool failed = false;
        bool noMemory = false;
        bool mismatch = false;
    };
    // Outlives the pool below, whose threads use it until they are joined.
    Range rs[WorkPool::kMaxThreads];
    std::atomic<bool> halt{false};
    std::atomic<bool> cancelled{false};

    // Each range opens its decoder at its first frame and has its part of the planes mapped.
    const auto open = [&](std::size_t r) {
        Range& range = rs[r];
        range.begin = total * r / static_cast<uint64_t>(ranges);
        range.end = total * (r + 1) / static_cast<uint64_t>(ranges);
        range.view = shown;
        SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
        SF_INFO own{};
        range.file.sf = sf_open_virtual(&io, SFM_READ, &own, &range.view);
        // The same bytes give the same reading; were it ever otherwise, the range would not be
        // the frames the first decoder found.
        if (range.file.sf == nullptr || own.frames != sfi.frames || own.channels != sfi.channels
            || own.format != sfi.format || own.samplerate != sfi.samplerate
            || sf_seek(range.file.sf, static_cast<sf_count_t>(range.begin), SEEK_SET)
                != static_cast<sf_count_t>(range.begin)) {
            range.mismatch = true;
            return;
        }
        for (int c = 0; c < kept; ++c) {
            const float* plane = out.planes[c].data();
            mapPages(plane + range.begin, plane + range.end);
        }
    };

    const auto decode = [&](std::size_t r) {
        Range& range = rs[r];
        // The ranges share out one run's buffer, so that reading side by side takes no more memory.
        const sf_count_t chunkFrames = std::max(1, kDecodeSamples / ranges / fileChannels);
        std::unique_ptr<float[]> chunk(new (std::nothrow) float[static_cast<size_t>(chunkFrames) * fileChannels]);
        if (!chunk) {
            range.noMemory = true;
            halt = true;
            return;
        }
        float* const planes[2] = {out.planes[0].data(), kept > 1 ? out.planes[1].data() : nullptr};
        uint64_t at = range.begin;
        while (at < range.end) {
            if (readsCancel(cancel, false)) {
                cancelled = true;
                halt = true;
                return;
            }
            if (halt.load(std::memory_order_relaxed))
                return;
            const sf_count_t want =
                static_cast<sf_count_t>(std::min<uint64_t>(static_cast<uint64_t>(chunkFrames), range.end - at));
            const sf_count_t n = sf_readf_float(range.file.sf, chunk.get(), want);
            if (n <= 0)
                break;
            float* const dst[2] = {planes[0] + at, kept > 1 ? planes[1] + at : nullptr};
            storeFrames(chunk.get(), n, fileChannels, kept, dst, range.tally);
            at += static_cast<uint64_t>(n);
            if (n < want)
                break;
        }
        // Whatever stopped the range before its end: a decoder error, or a stream that ends
        // before the length its header states.
        if (sf_error(range.file.sf) != SF_ERR_NO_ERROR || at != range.end) {
            range.failed = true;
            halt = true;
        }
    };

    try {
        // Threads the system refuses are left out; with none to be had the file is read in one run,
        // as on a single core.
        WorkPool pool(ranges);
        if (pool.threads() < 2)
            return RangesOutcome::OneRun;
        ranges = std::min(ranges, pool.threads());
        pool.run(static_cast<std::size_t>(ranges), open);
        for (int r = 0; r < ranges; ++r)
            if (rs[r].mismatch)
                return RangesOutcome::OneRun;
        // Within the capacity reserved above: no allocation, and the pages are mapped already.
        for (int c = 0; c < kept; ++c)
            out.planes[c].resize(static_cast<size_t>(total));
        pool.run(static_cast<std::size_t>(ranges), decode);
    } catch (const std::bad_alloc&) {
        return RangesOutcome::NoMemory;
    }
    // As in one run, a cancel raised before the last frame is read ends the decode.
    if (cancelled.load() || readsCancel(cancel, false))
        return RangesOutcome::Cancelled;
    failed = false;
    bool noMemory = false;
    for (int r = 0; r < ranges; ++r) {
        failed = failed || rs[r].failed;
        noMemory = noMemory || rs[r].noMemory;
        tally.peakFront = std::max(tally.peakFront, rs[r].tally.peakFront);
        tally.peakRest = std::max(tally.peakRest, rs[r].tally.peakRest);
    }
    if (noMemory)
        return RangesOutcome::NoMemory;
    return RangesOutcome::Decoded;
}

bool decodeImage(const std::string& path, const unsigned char* image, uint64_t size, AudioBuffer& out,
                 AudioFileInfo& info, std::string& error, double maxSeconds,
                 const std::atomic<uint8_t>* cancel)
{
    const std::string ext = lowerExtension(path);
    Decoder decoder = Decoder::Wav;
    if (!chooseByMagic(image, size, ext, decoder)) {
        if (const char* refusal = chooseByExtension(ext, decoder)) {
            error = refusal;
            return false;
        }
    }

    SndfileCloser file;
    SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
    SF_INFO sfi{};
    try {
        info.codec = codecName(decoder);
    } catch (const std::bad_alloc&) {
        error = kMsgDecoderMemory;
        return false;
    }
    ImageView view;
    if (!decoderView(image, size, view)) {
        error = decoderRefusal(decoder);
        return false;
    }
    // The ranges decoded side by side each take a copy of the view as it is before any reading.
    const ImageView shown = view;
    file.sf = sf_open_virtual(&io, SFM_READ, &sfi, &view);
    if (file.sf == nullptr) {
        error = decoderRefusal(decoder);
        return false;
    }
    if (!containerMatches(decoder, sfi.format)) {
        error = decoderRefusal(decoder);
        return false;
    }
    if (sfi.channels < 1 || sfi.channels > 64 || sfi.samplerate < 8000 || sfi.samplerate > 384000) {
        error = kMsgFormat;
        return false;
    }
    const int fileChannels = sfi.channels;
    const double rate = sfi.samplerate;

    // A FLAC stream that states no length, and any MP3 (whose length is only estimated from its
    // first frames), is measured while decoding instead.
    uint64_t total = sfi.frames > 0 && sfi.frames < SF_COUNT_MAX ? static_cast<uint64_t>(sfi.frames) : 0;
    const uint64_t reserveHint = total;
    if (decoder == Decoder::Mp3)
        total = 0;

    const double budgetSeconds = std::min(maxSeconds, maxSeconds * 48000.0 / rate);
    const double budgetFramesD = budgetSeconds * rate;
    const uint64_t budgetFrames = budgetFramesD > 0.0 ? static_cast<uint64_t>(budgetFramesD) : 0;
    const double limitMinutes = budgetSeconds / 60.0;
    if (total > budgetFrames) {
        error = tooLongMessage(static_cast<double>(total) / rate / 60.0, limitMinutes, rate);
        return false;
    }

    info.channels = static_cast<uint32_t>(fileChannels);
    info.sampleRate = rate;
    out.sampleRate = rate;
    out.channels = fileChannels == 1 ? 1 : 2;
    const int kept = out.channels;

    uint64_t decoded = 0;
    bool failed = false;
    DecodeTally tally;
    bool inOneRun = true;
    if (const int ranges = decodeRanges(decoder, sfi, total); ranges >= 2) {
        switch (decodeInRanges(shown, sfi, total, ranges, kept, out, tally, failed, cancel)) {
        case RangesOutcome::Decoded:
            inOneRun = false;
            decoded = total;
            break;
        case RangesOutcome::Cancelled: out.clear(); return false;
        case RangesOutcome::NoMemory:
            error = kMsgDecodeMemory;
            out.clear();
            return false;
        case RangesOutcome::OneRun:
            for (int c = 0; c < kept; ++c)
                out.planes[c].clear();
            tally = DecodeTally{};
            break;
        }
    }

    if (inOneRun) {
        const sf_count_t chunkFrames = kDecodeSamples / fileChannels;
        std::unique_ptr<float[]> chunk;
        try {
            chunk = std::make_unique<float[]>(static_cast<size_t>(chunkFrames) * fileChannels);
            const uint64_t reserve = std::min(std::min(reserveHint, size * 8), budgetFrames);
            for (int c = 0; c < kept; ++c)
                out.planes[c].reserve(static_cast<size_t>(reserve));
        } catch (const std::bad_alloc&) {
            error = kMsgDecodeMemory;
            out.clear();
            return false;
        }

        for (;;) {
            if (readsCancel(cancel, false)) {
                out.clear();
                return false;
            }
            const sf_count_t n = sf_readf_float(file.sf, chunk.get(), chunkFrames);
            if (n <= 0)
                break;
            if (decoded + static_cast<uint64_t>(n) > budgetFrames) {
                error = longerThanMessage(limitMinutes, rate);
                out.clear();
                return false;
            }
            float* dst[2] = {nullptr, nullptr};
            try {
                for (int c = 0; c < kept; ++c) {
                    std::vector<float>& plane = out.planes[c];
                    const size_t at = plane.size();
                    plane.resize(at + static_cast<size_t>(n));
                    dst[c] = plane.data() + at;
                }
            } catch (const std::bad_alloc&) {
                error = kMsgDecodeMemory;
                out.clear();
                return false;
            }
            storeFrames(chunk.get(), n, fileChannels, kept, dst, tally);
            decoded += static_cast<uint64_t>(n);
        }
        failed = sf_error(file.sf) != SF_ERR_NO_ERROR;
    }

    // A decoder error in the middle of the stream must not pass for a shorter file, nor may a
    // stream that ends before the length its header states.
    if (failed
        || (total > 0 && decoded < total)
        || ((decoder == Decoder::Wav || decoder == Decoder::Aiff) && !sampleDataFits(image, size))) {
        error = decoderRefusal(decoder);
        out.clear();
        return false;
    }
    if (decoded == 0) {
        error = kMsgNoAudio;
        out.clear();
        return false;
    }
    if (fileChannels > 2 && tally.peakFront < 0.00001f && tally.peakRest > 0.0001f) {
        char msg[160];
        std::snprintf(msg, sizeof msg,
                      "The first two channels of this %u-channel file are silent. Export the vocal as "
                      "a mono or stereo file.",
                      static_cast<unsigned>(fileChannels));
        error = msg;
        out.clear();
        return false;
    }
    info.frames = decoded;
    return true;
}

} // namespace

std::FILE* openUtf8File(const std::string& pathUtf8, const char* mode)
{
    if (pathUtf8.empty())
        return nullptr;
    return std::fopen(pathUtf8.c_str(), mode);
}

std::string fileNameOf(const std::string& path)
{
    const size_t sep = path.find_last_of('/');
    if (sep == std::string::npos)
        return path;
    return path.substr(sep + 1);
}

bool loadAudioFile(const std::string& path, AudioBuffer& out, AudioFileInfo& info, std::string& error,
                   double maxSeconds, const std::atomic<uint8_t>* cancel)
{
    out.clear();
    info = AudioFileInfo{};
    error.clear();

    FdCloser fd;
    struct stat st {};
    if (!path.empty())
        fd.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // Only regular files: a FIFO or a device would block the worker or never end.
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = kMsgOpen;
        return false;
    }
    if (st.st_size < 1) {
        error = kMsgEmpty;
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > kLargestFile) {
        error = kMsgTooLarge;
        return false;
    }

    std::unique_ptr<unsigned char[]> image;
    try {
        // Not zero-filled: the read overwrites all of it, and zeroing a large file's image
        // first is time in which a cancel is not looked at.
        image = std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        error = kMsgImageMemory;
        return false;
    }

    // A large file is read in ranges side by side, each into its own part of the image
    // (whose pages are mapped first, as the read would fault them one by one); a range
    // that ends early, as a file cut short while it is read does, fails the read.
    std::unique_ptr<WorkPool> pool;
    const auto ranges = static_cast<std::size_t>(
        std::min<uint64_t>(size / kReadPiece, static_cast<uint64_t>(WorkPool::defaultThreads())));
    if (ranges >= 2) {
        try {
            pool = std::make_unique<WorkPool>(static_cast<int>(ranges));
        } catch (const std::bad_alloc&) {
        }
    }
    const std::size_t parts = pool != nullptr ? std::min<std::size_t>(ranges, pool->threads()) : 1;
    const uint64_t per = (size + parts - 1) / parts;
    std::atomic<bool> cutShort{false}, left{false};
    adviseHugePages(image.get(), image.get() + size);
    runPieces(pool.get(), parts, [&](std::size_t r) {
        uint64_t at = r * per;
        const uint64_t end = std::min(size, at + per);
        mapPages(image.get() + at, image.get() + end);
        while (at < end) {
            if (cutShort.load(std::memory_order_relaxed) || left.load(std::memory_order_relaxed))
                return;
            if (readsCancel(cancel, true)) {
                left = true;
                return;
            }
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadPiece, end - at));
            const ssize_t n = ::pread(fd.fd, image.get() + at, want, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                cutShort = true;
                return;
            }
            at += static_cast<uint64_t>(n);
        }
    });
    pool.reset();
    ::close(fd.fd);
    fd.fd = -1;
    if (left.load())
        return false;
    if (cutShort.load()) {
        error = kMsgShortRead;
        return false;
    }

    return decodeImage(path, image.get(), size, out, info, error, maxSeconds, cancel);
}

namespace {

// What a leavable read and its caller share; the read's thread holds it as long as it runs.
struct LeavableRead {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ok = false;
    std::atomic<uint8_t> cancel{0};
    std::string path;
    double maxSeconds = 0.0;
    AudioBuffer out;
    AudioFileInfo info;
    std::string error;
};

} // namespace

bool loadAudioFileLeavable(const std::string& path, AudioBuffer& out, AudioFileInfo& info, std::string& error,
                           double maxSeconds, const std::atomic<uint8_t>* cancel, AudioFileLoader load)
{
    out.clear();
    info = AudioFileInfo{};
    error.clear();

    std::shared_ptr<LeavableRead> shared;
    std::thread thread;
    // A cancel raised before the call reaches the read at its first look, however
    // quickly it ends.
    const uint8_t raised = cancel != nullptr ? cancel->load(std::memory_order_relaxed) : 0;
    try {
        shared = std::make_shared<LeavableRead>();
        shared->path = path;
        shared->maxSeconds = maxSeconds;
        shared->cancel.store(raised, std::memory_order_relaxed);
        thread = std::thread([shared, load] {
            const bool ok = load(shared->path, shared->out, shared->info, shared->error, shared->maxSeconds,
                                 &shared->cancel);
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->ok = ok;
            shared->finished = true;
            shared->done.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to be had: read here, as a plain read.
        return load(path, out, info, error, maxSeconds, cancel);
    } catch (const std::bad_alloc&) {
        error = kMsgImageMemory;
        return false;
    }

    std::unique_lock<std::mutex> lock(shared->mutex);
    bool cancelled = raised != 0;
    std::chrono::steady_clock::time_point leaveAt = std::chrono::steady_clock::now() + kLeaveAfter;
    while (!shared->finished) {
        const uint8_t v = cancel != nullptr ? cancel->load(std::memory_order_relaxed) : 0;
        if (v != 0 && shared->cancel.load(std::memory_order_relaxed) != v) {
            shared->cancel.store(v, std::memory_order_relaxed);
            if (!cancelled)
                leaveAt = std::chrono::steady_clock::now() + kLeaveAfter;
            cancelled = true;
        }
        if (cancelled && std::chrono::steady_clock::now() >= leaveAt)
            break;
        shared->done.wait_for(lock, kCancelLook);
    }
    if (!shared->finished) {
        lock.unlock();
        thread.detach();
        return false;
    }
    lock.unlock();
    thread.join();
    out = std::move(shared->out);
    info = std::move(shared->info);
    error = std::move(shared->error);
    return shared->ok;
}

} // namespace sk
