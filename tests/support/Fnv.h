// The 64-bit FNV-1a hash the whole-result fingerprints are recorded in: every byte of
// a result counts, and a vector's length is hashed with its contents, so that two
// results that differ only in where one ends and the next begins differ too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sk::test {

struct Fnv {
    std::uint64_t h = 0xCBF29CE484222325ull;
    void bytes(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 0x100000001B3ull;
        }
    }
    template <class T> void vec(const std::vector<T>& v)
    {
        const std::uint64_t n = v.size();
        bytes(&n, sizeof n);
        bytes(v.data(), v.size() * sizeof(T));
    }
    // With its terminating zero, for the same reason.
    void text(const std::string& s) { bytes(s.data(), s.size() + 1); }
};

} // namespace sk::test
