/*
 * Keeps a mutex-guarded vector of shared Entry pointers in a function-local static singleton. add,
 * remove, withEntries and size each hold the mutex for their whole work.
 */
#include "master/Registry.h"

#include <algorithm>

namespace sk::master {

Registry& Registry::instance()
{
    static Registry registry;
    return registry;
}

void Registry::add(std::shared_ptr<Entry>& holder)
{
    // The entry is allocated before the lock is taken, so the allocation does not hold the mutex.
    holder = std::make_shared<Entry>();
    MutexLock lock(mutex_);
    entries_.push_back(holder);
}

void Registry::remove(const Entry* entry)
{
    MutexLock lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [entry](const std::shared_ptr<Entry>& e) { return e.get() == entry; });
    if (it != entries_.end())
        entries_.erase(it);
}

void Registry::withEntries(const std::function<void(std::vector<std::shared_ptr<Entry>>&)>& f)
{
    MutexLock lock(mutex_);
    // The lock is held for the whole callback, so the list cannot change while f walks it.
    f(entries_);
}

std::size_t Registry::size() const
{
    MutexLock lock(mutex_);
    return entries_.size();
}

} // namespace sk::master
