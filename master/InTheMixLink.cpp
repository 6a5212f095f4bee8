#include "master/InTheMixLink.h"

#include "master/Registry.h"

#include <atomic>

namespace sk {

namespace {

// The entry's third flag byte: the instance takes part in the link.
constexpr std::size_t kLinkByte = 2;

} // namespace

void InTheMixLink::exchange(master::Registry& registry, master::Entry* own)
{
    std::int64_t linked = 0;
    registry.withEntries([&](std::vector<std::shared_ptr<master::Entry>>& entries) {
        for (const std::shared_ptr<master::Entry>& entry : entries) {
            if (entry.get() == own)
                continue;
            if (std::atomic_ref<std::uint8_t>(entry->resultFlags[kLinkByte]).load() != 0)
                ++linked;
        }
    });
    std::lock_guard<std::mutex> lock(mutex);
    peerCount = linked;
    ++generation;
}

} // namespace sk
