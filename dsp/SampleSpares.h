// Storage of long sample buffers that one pass over a take frees and the next one
// fills again. Memory the system hands out afresh is slow to write the first time:
// every page is mapped and cleared on its first touch (on a virtual machine its host
// may back it only then as well), which costs more than the work done in it. A pass
// that writes into the storage the last one left pays that once per take.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace sk {

class SampleSpares {
public:
    // Keeps at most `buffers` buffers holding at most `samples` samples together.
    SampleSpares(std::size_t buffers, std::size_t samples) noexcept;

    // Gives v storage for n samples from the kept buffers when v has too little and a
    // kept one is large enough (the smallest such); v's own storage is then freed and
    // v left empty. Otherwise v is left as it is.
    void lend(std::vector<float>& v, std::size_t n);
    // Keeps v's storage while there is room, else frees it; v is left empty either way.
    void keep(std::vector<float>& v) noexcept;
    // Frees every kept buffer.
    void clear() noexcept;

    std::size_t keptSamples() const noexcept;

private:
    mutable std::mutex mutex_;
    std::size_t most_;
    std::size_t samples_;
    std::vector<std::vector<float>> kept_;
};

} // namespace sk
