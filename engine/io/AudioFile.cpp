#include "engine/io/AudioFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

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

// The whole file image, read through libsndfile's virtual I/O.
struct MemoryImage {
    const unsigned char* data = nullptr;
    sf_count_t size = 0;
    sf_count_t pos = 0;
};

sf_count_t memLength(void* user) { return static_cast<MemoryImage*>(user)->size; }

sf_count_t memSeek(sf_count_t offset, int whence, void* user)
{
    auto* m = static_cast<MemoryImage*>(user);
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
    auto* m = static_cast<MemoryImage*>(user);
    if (count <= 0 || m->pos >= m->size)
        return 0;
    const sf_count_t n = std::min(count, m->size - m->pos);
    std::memcpy(ptr, m->data + m->pos, static_cast<size_t>(n));
    m->pos += n;
    return n;
}

sf_count_t memWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t memTell(void* user) { return static_cast<MemoryImage*>(user)->pos; }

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
    MemoryImage mem{image, static_cast<sf_count_t>(size), 0};
    SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
    SF_INFO sfi{};
    try {
        info.codec = codecName(decoder);
    } catch (const std::bad_alloc&) {
        error = kMsgDecoderMemory;
        return false;
    }
    file.sf = sf_open_virtual(&io, SFM_READ, &sfi, &mem);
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

    uint64_t decoded = 0;
    float peakFront = 0.0f;
    float peakRest = 0.0f;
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
        try {
            for (int c = 0; c < kept; ++c) {
                std::vector<float>& plane = out.planes[c];
                const size_t at = plane.size();
                plane.resize(at + static_cast<size_t>(n));
                const float* src = chunk.get() + c;
                float* dst = plane.data() + at;
                for (sf_count_t i = 0; i < n; ++i) {
                    const float x = src[i * fileChannels];
                    // Also turns NaN and infinities into silence.
                    dst[i] = std::fabs(x) < kLargestSample ? x : 0.0f;
                }
            }
        } catch (const std::bad_alloc&) {
            error = kMsgDecodeMemory;
            out.clear();
            return false;
        }
        if (fileChannels > 2) {
            for (sf_count_t i = 0; i < n; ++i) {
                const float* frame = chunk.get() + i * fileChannels;
                for (int c = 0; c < fileChannels; ++c) {
                    const float a = std::fabs(frame[c]);
                    if (!(a < kLargestSample))
                        continue;
                    float& peak = c < 2 ? peakFront : peakRest;
                    peak = std::max(peak, a);
                }
            }
        }
        decoded += static_cast<uint64_t>(n);
    }

    // A decoder error in the middle of the stream must not pass for a shorter file, nor may a
    // stream that ends before the length its header states.
    if (sf_error(file.sf) != SF_ERR_NO_ERROR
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
    if (fileChannels > 2 && peakFront < 0.00001f && peakRest > 0.0001f) {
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

    uint64_t got = 0;
    while (got < size) {
        if (readsCancel(cancel, true))
            return false;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadPiece, size - got));
        const ssize_t n = ::read(fd.fd, image.get() + got, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = kMsgShortRead;
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<uint64_t>(n);
    }
    ::close(fd.fd);
    fd.fd = -1;
    if (got < size) {
        error = kMsgShortRead;
        return false;
    }

    return decodeImage(path, image.get(), size, out, info, error, maxSeconds, cancel);
}

} // namespace sk
