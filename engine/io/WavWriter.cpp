/*
 * Writes a mono or stereo buffer as a 16-bit or 24-bit integer or 32-bit float WAV file, through a
 * temporary file that is renamed over the target, so the target name only ever holds a complete
 * save. writeWavFile checks the buffer, opens the temporary name exclusively, writes a 44-byte
 * header, converts the planes a block of frames at a time, syncs the file to disk and then tries
 * the rename a few times. TempFile closes and removes the temporary file on every early return.
 * makeOutputPath picks a free ".wav" name beside an input file, numbering copies from 2 to 999.
 */
#include "engine/io/WavWriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sk {

namespace {

// The largest data chunk accepted: with the 36 header bytes and a pad byte added, the RIFF size
// still fits in its 32-bit field.
constexpr uint64_t kLargestData = 4294967040ull;
constexpr size_t kBlockFrames = 16384;
// Six renames with a 60 ms sleep after each failure, so about 0.36 s before the save is given up.
constexpr int kMoveAttempts = 6;
constexpr auto kMoveWait = std::chrono::milliseconds(60);

const char* const kMsgNothing = "Nothing to save.";
const char* const kMsgCreate = "Could not create the file (is the folder writable?).";
const char* const kMsgTooLong = "Too long for a WAV file.";
const char* const kMsgWrite = "Writing failed (disk full?).";
const char* const kMsgReplace =
    "Could not replace the existing file (is it open in another program?). Save under another name.";
const char* const kMsgNoName = "Every file name for this take up to 999 is taken. Save under another name.";

void put16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

bool writeAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Infinities and huge values become -1 or 1; NaN fails every comparison here and so becomes 0.
float safeSample(float x)
{
    if (std::fabs(x) < 1e30f)
        return x;
    if (x < 0.0f)
        return -1.0f;
    if (x > 0.0f)
        return 1.0f;
    return 0.0f;
}

// Triangular dither for 16-bit output; the same generator for every file, so one buffer always
// gives the same bytes.
struct Dither {
    uint32_t state = 0x12345678u;
    // Two generator steps per call; the difference of their top 24 bits lies strictly between -1
    // and 1 with a triangular spread.
    double next()
    {
        const uint32_t a = state * 1664525u + 1013904223u;
        const uint32_t b = a * 1664525u + 1013904223u;
        state = b;
        const int32_t diff = static_cast<int32_t>(a >> 8) - static_cast<int32_t>(b >> 8);
        return diff * (1.0 / 16777216.0);
    }
};

void convertBlock(const AudioBuffer& audio, size_t first, size_t frames, int bits, Dither& dither,
                  unsigned char* out)
{
    const int channels = audio.channels;
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const float x = safeSample(audio.planes[c][first + i]);
            if (bits == 32) {
                uint32_t u;
                std::memcpy(&u, &x, 4);
                put32(out, u);
                out += 4;
            } else if (bits == 24) {
                // Rounds to nearest: 0.5 gives 4194304, and 1.0 gives 8388608, which the clamp
                // brings down to 8388607.
                double v = std::floor(static_cast<double>(x) * 8388608.0 + 0.5);
                v = std::clamp(v, -8388608.0, 8388607.0);
                const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(v));
                out[0] = static_cast<unsigned char>(u);
                out[1] = static_cast<unsigned char>(u >> 8);
                out[2] = static_cast<unsigned char>(u >> 16);
                out += 3;
            } else {
                const double d = dither.next();
                // Adding 0.5 before floor rounds to nearest, and the dither moves the result by up
                // to one step; with d = 0, x = 0.25 gives 8192.
                double v = std::floor((d + 0.5) + static_cast<double>(x) * 32768.0);
                v = std::clamp(v, -32768.0, 32767.0);
                // A negative value wraps through the unsigned cast and put16 keeps its low 16
                // bits, so -1 is written as 0xFFFF.
                put16(out, static_cast<uint32_t>(static_cast<int32_t>(v)));
                out += 2;
            }
        }
    }
}

bool pathExists(const std::string& path)
{
    struct stat st {};
    // lstat, so a dangling link also counts as taken.
    return ::lstat(path.c_str(), &st) == 0;
}

// Removes the temporary file whatever way the write ends, unless it was moved into place.
struct TempFile {
    std::string path;
    int fd = -1;
    bool keep = false;
    ~TempFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (!keep && !path.empty())
            ::unlink(path.c_str());
    }
};

} // namespace

bool writeWavFile(const std::string& path, const AudioBuffer& audio, int bits, std::string& error)
{
    error.clear();
    if (audio.channels < 1 || audio.planes[0].empty()) {
        error = kMsgNothing;
        return false;
    }
    if (path.empty()) {
        error = kMsgNoName;
        return false;
    }
    // Any depth other than 16 or 32 is written as 24-bit.
    if (bits != 16 && bits != 32)
        bits = 24;
    // Only the planes the writer can hold in a mono or stereo file.
    const int channels = std::min<int>(audio.channels, 2);
    const size_t frames = audio.planes[0].size();
    // Samples in the second plane beyond the first plane's length are ignored.
    if (channels == 2 && audio.planes[1].size() < frames) {
        error = kMsgNothing;
        return false;
    }
    // Bytes per frame, for example 6 for stereo 24-bit.
    const uint32_t blockAlign = static_cast<uint32_t>(channels * bits / 8);
    const uint64_t dataSize = static_cast<uint64_t>(frames) * blockAlign;

    TempFile temp;
    const std::string tempPath = path + ".orva-part";
    // A fresh file that is not a link: a leftover from an interrupted save is removed (unlink
    // removes a link itself, never what it points to) and the name taken once more exclusively.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(tempPath.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST && ::unlink(tempPath.c_str()) == 0)
        fd = ::open(tempPath.c_str(), flags, 0666);
    if (fd < 0) {
        error = kMsgCreate;
        return false;
    }
    temp.path = tempPath;
    temp.fd = fd;

    // Checked after the temporary file exists, so the TempFile destructor removes it on this
    // return as well.
    if (dataSize > kLargestData) {
        error = kMsgTooLong;
        return false;
    }

    unsigned char header[44];
    const uint32_t rate = static_cast<uint32_t>(std::llround(audio.sampleRate));
    // Chunks must have an even length; only mono 24-bit with an odd frame count gives odd data,
    // for example 3 frames give 9 bytes, one pad byte and a RIFF size of 46.
    const uint32_t pad = static_cast<uint32_t>(dataSize & 1);
    std::memcpy(header, "RIFF", 4);
    put32(header + 4, static_cast<uint32_t>(36 + dataSize + pad));
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    put32(header + 16, 16);
    // Format tag 3 marks float samples and 1 marks integer PCM.
    put16(header + 20, bits == 32 ? 3 : 1);
    put16(header + 22, static_cast<uint32_t>(channels));
    put32(header + 24, rate);
    put32(header + 28, rate * blockAlign);
    put16(header + 32, blockAlign);
    put16(header + 34, static_cast<uint32_t>(bits));
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, static_cast<uint32_t>(dataSize));
    bool ok = writeAll(fd, header, sizeof header);

    auto block = std::make_unique<unsigned char[]>(kBlockFrames * blockAlign);
    Dither dither;
    for (size_t first = 0; ok && first < frames; first += kBlockFrames) {
        const size_t n = std::min(kBlockFrames, frames - first);
        convertBlock(audio, first, n, bits, dither, block.get());
        ok = writeAll(fd, block.get(), n * blockAlign);
    }
    if (ok && pad != 0) {
        const unsigned char zero = 0;
        ok = writeAll(fd, &zero, 1);
    }
    // On disk before the move, so that a crash right after it cannot leave a hollow target.
    ok = ok && ::fsync(fd) == 0;
    // Cleared first so the destructor never closes the descriptor a second time; a failing close
    // still fails the save.
    temp.fd = -1;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        error = kMsgWrite;
        return false;
    }

    // A failed rename leaves the temporary file, which the destructor removes.
    for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
        if (::rename(tempPath.c_str(), path.c_str()) == 0) {
            temp.keep = true;
            return true;
        }
        std::this_thread::sleep_for(kMoveWait);
    }
    error = kMsgReplace;
    return false;
}

std::string makeOutputPath(const std::string& inputPath, const char* suffix)
{
    // The extension is cut only at a dot after the last separator that is not the first character
    // of the name: "/a/take.flac" with "-x" gives "/a/take-x.wav", then "/a/take-x 2.wav".
    const size_t sep = inputPath.find_last_of('/');
    const size_t dot = inputPath.rfind('.');
    std::string stem = inputPath;
    if (dot != std::string::npos) {
        if (sep == std::string::npos)
            stem = inputPath.substr(0, dot);
        else if (dot > sep + 1)
            stem = inputPath.substr(0, dot);
    }
    stem += suffix != nullptr ? suffix : "";
    std::string candidate = stem + ".wav";
    // Anything under the name counts as taken, even a file that cannot be read, so that a save
    // never replaces an earlier one.
    for (int number = 2; pathExists(candidate); ++number) {
        // An empty result makes writeWavFile report that no name is free.
        if (number > 999)
            return {};
        candidate = stem + " " + std::to_string(number) + ".wav";
    }
    return candidate;
}

} // namespace sk
