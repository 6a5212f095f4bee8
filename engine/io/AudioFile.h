#pragma once

#include "engine/io/AudioBuffer.h"
#include "engine/io/AudioFileInfo.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace sk {

// Reads and decodes a whole WAV (RIFF, RIFX, RF64, Wave64), AIFF/AIFC, FLAC or MP3 file into at
// most two planes. maxSeconds is a budget at 48 kHz (higher rates get the same frame budget).
// On false, out is empty and error holds a sentence for the user; an empty error means the read
// was cancelled through *cancel.
bool loadAudioFile(const std::string& path, AudioBuffer& out, AudioFileInfo& info, std::string& error,
                   double maxSeconds, const std::atomic<uint8_t>* cancel);

// The signature of loadAudioFile, for callers that read through a stand-in.
using AudioFileLoader = bool (*)(const std::string& path, AudioBuffer& out, AudioFileInfo& info, std::string& error,
                                 double maxSeconds, const std::atomic<uint8_t>* cancel);

// loadAudioFile (or `load`) on a thread of its own, for callers that must stay free to stop. Once
// *cancel turns non-zero the read is passed the cancel and given a short time to end; a read still
// running then (a decoder stuck inside a damaged file) is left behind with its own copies of
// everything it uses, and this returns false with an empty error, as for a cancelled read.
bool loadAudioFileLeavable(const std::string& path, AudioBuffer& out, AudioFileInfo& info, std::string& error,
                           double maxSeconds, const std::atomic<uint8_t>* cancel,
                           AudioFileLoader load = loadAudioFile);

// Opens a file by its UTF-8 path (paths are used as they are on this platform); null for an empty
// path or when the C library cannot open it.
std::FILE* openUtf8File(const std::string& pathUtf8, const char* mode);

// The part after the last '\' or '/'; the whole path when it has neither; empty when the path ends
// in a separator.
std::string fileNameOf(const std::string& path);

} // namespace sk
