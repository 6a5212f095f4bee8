#include "engine/jobs/JobDesk.h"

#include "engine/io/WavWriter.h"

#include <filesystem>
#include <new>
#include <system_error>

namespace sk {

namespace {

// True when the target names the same file as an existing one (links and different
// spellings of one path included).
bool sameFile(const std::string& target, const std::string& existing)
{
    if (target.empty() || existing.empty())
        return false;
    if (target == existing)
        return true;
    std::error_code ec;
    const bool same = std::filesystem::equivalent(std::filesystem::u8path(target), std::filesystem::u8path(existing), ec);
    return !ec && same;
}

} // namespace

bool writeSavedResult(const AudioBuffer* audio, const std::string& path, int bits, const std::vector<KeptFile>& kept,
                      std::string& message)
{
    if (audio == nullptr) {
        message = "Nothing to save yet.";
        return false;
    }
    for (const KeptFile& file : kept) {
        if (sameFile(path, file.path)) {
            message = file.refusal;
            return false;
        }
    }
    try {
        return writeWavFile(path, *audio, bits, message);
    } catch (const std::bad_alloc&) {
        message = "Not enough memory to save this file.";
        return false;
    }
}

} // namespace sk
