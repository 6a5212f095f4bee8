// libFuzzer target for the audio-file reader. The first input byte picks the file-name extension
// (the reader chooses its decoder by the first bytes, then by the extension); the rest is the file.

#include "engine/io/AudioFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

// There are ten entries, indexed by the first byte modulo 10. For example, byte 3 and byte 13 both
// pick ".mp3". ".bin" and "" give the reader an extension it cannot use, so only the leading bytes
// decide the decoder.
const char* const kExtensions[] = {".wav", ".aiff", ".flac", ".mp3", ".aifc", ".bwf", ".mp2", ".ogg", ".bin", ""};

std::string scratchPath(const char* ext)
{
    // This is built once per process. The process id keeps parallel fuzzing processes off each
    // other's files. A non-empty ORVA_FUZZ_SCRATCH overrides the choice, and /dev/shm, a
    // memory-backed folder, is preferred when it is writable.
    static const std::string base = [] {
        const char* dir = std::getenv("ORVA_FUZZ_SCRATCH");
        std::string d = dir != nullptr && *dir != '\0' ? dir : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        return d + "/orva-audio-fuzz-" + std::to_string(getpid());
    }();
    return base + ext;
}

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "audio-file-fuzz: %s\n", what);
        // Aborting makes libFuzzer record the input as a crash.
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char* ext = kExtensions[data[0] % (sizeof kExtensions / sizeof kExtensions[0])];
    const std::string path = scratchPath(ext);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    const size_t body = size - 1;
    const bool written = std::fwrite(data + 1, 1, body, f) == body;
    // If the write was short or the close failed, the file is removed and the input is skipped, so
    // the reader never sees a truncated file.
    if (std::fclose(f) != 0 || !written) {
        std::remove(path.c_str());
        return 0;
    }

    sk::AudioBuffer out;
    sk::AudioFileInfo info;
    std::string error;
    const bool ok = sk::loadAudioFile(path, out, info, error, 1200.0, nullptr);
    std::remove(path.c_str());

    // On success, the result must have one or two channels and a plausible rate and frame count,
    // and every sample must be finite and below 64 in magnitude.
    if (ok) {
        check(error.empty(), "success with a message");
        check(out.channels == 1 || out.channels == 2, "channel count of a result");
        check(info.channels >= 1 && info.channels <= 64, "channel count of the file");
        check(info.sampleRate >= 8000 && info.sampleRate <= 384000, "sample rate");
        check(info.frames > 0 && out.planes[0].size() == info.frames, "frame count");
        // A mono result must leave the second plane empty. A stereo result must fill it to the
        // full frame count.
        check(out.channels == 1 ? out.planes[1].empty() : out.planes[1].size() == info.frames, "plane lengths");
        for (int c = 0; c < out.channels; ++c)
            for (float x : out.planes[c])
                check(std::fabs(x) < 64.0f, "sample out of range");
    } else {
        check(!error.empty(), "refusal without a message");
        // A refusal must leave the output buffer as empty as it was constructed.
        check(out.channels == 0 && out.planes[0].empty() && out.planes[1].empty(), "refusal left audio");
    }
    return 0;
}
