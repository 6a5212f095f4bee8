#include "prep/Job.h"

#include <algorithm>
#include <cmath>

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

namespace sk::prep {

namespace {

float roundAmount(float v) noexcept
{
    if (!(v >= 0.0005f))
        return 0.0f;
    return static_cast<float>(std::round(static_cast<double>(std::min(v, 1.5f)) * 1000.0) * 0.001);
}

float roundTarget(float t) noexcept
{
    if (std::isnan(t))
        return -18.0f;
    if (t < -30.0f)
        return -30.0f;
    return static_cast<float>(std::round(static_cast<double>(std::min(t, -10.0f)) * 10.0) * 0.1);
}

} // namespace

void Job::applyPageSettings(const float values[6])
{
    PageSettings next;
    next.cleanUp = roundAmount(values[0]);
    next.level = roundAmount(values[1]);
    next.deEss = roundAmount(values[2]);
    next.deMud = roundAmount(values[3]);
    next.targetLufs = roundTarget(values[4]);
    next.deBreath = roundAmount(values[5]);

    std::lock_guard<std::mutex> lock(mutex);
    if (next == settings)
        return;
    // Without a worker the values are only stored; the worker that prepares the take
    // again with them arrives with the DAZA engine.
    settings = next;
}

PageSettings Job::pageSettings()
{
    std::lock_guard<std::mutex> lock(mutex);
    return settings;
}

} // namespace sk::prep
