#include "prep/Job.h"

namespace sk::prep {

void Job::requestLoad(const std::string& pathUtf8)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        loadRequest = 1;
        resetRequest = 0;
        takePath = pathUtf8;
        status.noteText.clear();
        status.noteFileName.clear();
        cancel.exchange(1);
    }
    wake.notify_all();
}

void Job::requestLead(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        leadRequest = 1;
        leadPath = path;
        status.leadLoading = path.empty() ? 0 : 1;
        status.leadMessage.clear();
        cancel.exchange(1);
    }
    wake.notify_all();
}

void Job::requestSave(const std::string& path, std::int32_t bits, std::int32_t generation)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        saveRequest = 1;
        savePath = path;
        saveBits = bits;
        saveGeneration = generation;
    }
    wake.notify_all();
}

void Job::renderPreview(float*, float*, std::uint32_t, double) noexcept
{
    // Nothing is published until a take has been prepared.
}

} // namespace sk::prep
