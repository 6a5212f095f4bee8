// The process-wide list of engine instances, through which mastering hears the
// vocal instances that run in the same process.
#pragma once

#include "engine/jobs/Mutex.h"
#include "master/Entry.h"

#include <functional>
#include <memory>
#include <vector>

namespace sk::master {

class Registry {
public:
    // Created on first use, destroyed at process exit.
    static Registry& instance();

    // Creates this instance's entry, stores it in holder and appends it to the list.
    void add(std::shared_ptr<Entry>& holder) EXCLUDES(mutex_);
    // Removes the first element holding entry, keeping the others' order.
    void remove(const Entry* entry) EXCLUDES(mutex_);

    // Runs f on the list with the registry's mutex held.
    void withEntries(const std::function<void(std::vector<std::shared_ptr<Entry>>&)>& f) EXCLUDES(mutex_);
    std::size_t size() const EXCLUDES(mutex_);

private:
    Registry() = default;

    mutable Mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_ GUARDED_BY(mutex_);
};

} // namespace sk::master
