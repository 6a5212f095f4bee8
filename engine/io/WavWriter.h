#pragma once

#include "engine/io/AudioBuffer.h"

#include <string>

namespace sk {

// Writes audio as a 44-byte-header WAV: 16-bit PCM with triangular dither, 24-bit PCM or 32-bit
// float (any other bit depth means 24). The file is written beside the target under ".orva-part"
// and then moved over it, so an existing target is only ever replaced by a complete file.
// False with a sentence for the user in error. An allocation failure is passed on as
// std::bad_alloc.
bool writeWavFile(const std::string& path, const AudioBuffer& audio, int bits, std::string& error);

// A free name beside the source: its stem, the suffix and ".wav", numbered " 2" to " 999" when
// taken. Empty when every one of those names is taken.
std::string makeOutputPath(const std::string& inputPath, const char* suffix);

} // namespace sk
