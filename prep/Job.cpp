#include "prep/Job.h"

namespace sk::prep {

void Job::renderPreview(float*, float*, std::uint32_t, double) noexcept
{
    // Nothing is published until a take has been prepared.
}

} // namespace sk::prep
