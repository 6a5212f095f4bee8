#pragma once

#include <cstdint>
#include <vector>

// The bytes of hand-made WAV files for the reader's tests.
namespace sk::test {

using Bytes = std::vector<unsigned char>;

// v as n little-endian bytes.
inline void putLe(Bytes& b, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A canonical RIFF/WAVE header; dataBytes is what the header states, the samples are appended by
// the caller (or left out, for a file that is cut short).
inline Bytes wavHeader(int channels, std::uint32_t rate, int bits, int formatTag, std::uint32_t dataBytes)
{
    Bytes b;
    const auto align = static_cast<std::uint32_t>(channels * bits / 8);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    putLe(b, 36 + dataBytes, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLe(b, 16, 4);
    putLe(b, static_cast<std::uint64_t>(formatTag), 2);
    putLe(b, static_cast<std::uint64_t>(channels), 2);
    putLe(b, rate, 4);
    putLe(b, rate * align, 4);
    putLe(b, align, 2);
    putLe(b, static_cast<std::uint64_t>(bits), 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    putLe(b, dataBytes, 4);
    return b;
}

} // namespace sk::test
