// Storage about to be written whole for the first time (a take-long vector just
// reserved) costs a page fault per page as the writes reach it, one after the other.
// Having the system map its pages first, in one call per range and from a few
// threads side by side, costs a fraction of that.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace sk {

class WorkPool;

// Asks for 2 MB pages under the aligned 2 MB stretches inside [begin, end): on a
// virtual machine above all, the first write to each small page costs more than the
// writing, and a 2 MB page takes one such cost for 512 of them. The edges stay on
// small pages, so nothing outside the range is touched and a short range (no whole
// aligned 2 MB inside) is left as it was. Only advice: where the system has none to
// give, nothing changes.
void adviseHugePages(const void* begin, const void* end) noexcept;

// Has the system map the pages of [begin, end) now, as a first write would one by
// one. Nothing is written, so the storage need not hold values yet; where the system
// cannot, the pages are mapped on first use as before. The aligned 2 MB stretches
// inside the range are asked for as huge pages first, where the system has them.
void mapPages(const void* begin, const void* end) noexcept;

// mapPages in ranges of a few megabytes, side by side on the pool. Mapping a
// take-long buffer can take tens of milliseconds as the system finds the memory:
// stop, when given, is asked before each range, and once it is true the ranges not
// begun are left unmapped and false is returned.
bool mapPagesSideBySide(const void* begin, const void* end, WorkPool* pool, const std::function<bool()>& stop = {});

// Gives v room for n values in fresh storage whose pages are mapped side by side
// first; storage that already holds n is kept as it is (its pages were written).
// False once stop was true (v has its room, not all of it mapped).
template <class T>
bool reserveMapped(std::vector<T>& v, std::size_t n, WorkPool* pool, const std::function<bool()>& stop = {})
{
    if (v.capacity() >= n)
        return true;
    std::vector<T>().swap(v);
    v.reserve(n);
    return mapPagesSideBySide(v.data(), v.data() + n, pool, stop);
}

// to = from, into storage whose pages are mapped side by side first, the copy made in
// pieces on the pool: a long plane written whole into fresh storage on one thread
// costs a page fault per page, one after the other.
void copySideBySide(const std::vector<float>& from, std::vector<float>& to, WorkPool* pool);

} // namespace sk
