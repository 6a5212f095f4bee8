/*
 * Converts float arrays to and from a text made of a decimal count, a colon, and then eight
 * lowercase hex digits per value that hold its 32-bit pattern. It also steps through
 * count-prefixed blocks of an array that has already been parsed. For counts
 * 1..kFloatArrayMaxCount, parseFloatArray reads back exactly what writeFloatArray wrote, except
 * that NaN patterns come back as 0. readCountedBlock moves a shared cursor forward, so blocks must
 * be read in the order they sit in the array.
 */
#include "engine/records/FloatArray.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace sk {

namespace {

// Gives -1 for every non-hex character, including the terminating NUL, and that is what ends
// parsing at the end of the text.
int hexDigit(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

void writeFloatArray(std::string& out, const float* values, int count)
{
    if (count < 0 || values == nullptr)
        count = 0;
    out.clear();
    // Reserves eight characters per value plus room for the count and colon; for example, 3 values
    // reserve 40 bytes when 26 are needed.
    out.reserve(8 * static_cast<std::size_t>(count) + 16);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d:", count);
    out += buffer;
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < count; ++i) {
        std::uint32_t bits = 0;
        // memcpy takes the bit pattern without converting the value, so -0.0 and NaN payloads
        // reach the text unchanged.
        std::memcpy(&bits, &values[i], sizeof bits);
        char group[8];
        // Fills the group from its last digit, so the most significant nibble comes first; for
        // example, 1.0f (0x3F800000) gives "3f800000".
        for (int d = 7; d >= 0; --d) {
            group[d] = kDigits[bits & 0xFu];
            bits >>= 4;
        }
        out.append(group, 8);
    }
}

int parseFloatArray(const char* text, float* out, unsigned capacity)
{
    if (text == nullptr)
        return 0;
    const char* p = text;
    unsigned count = 0;
    // The limit is checked after each digit, so the count stays at most 1000009 and cannot
    // overflow; a text that does not start with a digit leaves it 0.
    while (*p >= '0' && *p <= '9') {
        count = count * 10 + static_cast<unsigned>(*p - '0');
        if (count > kFloatArrayMaxCount)
            return 0;
        ++p;
    }
    if (*p != ':' || count == 0 || capacity == 0 || out == nullptr)
        return 0;
    ++p;
    // Values beyond capacity are never read, and a text with fewer groups than announced ends
    // early at the hex check.
    const unsigned wanted = std::min(count, capacity);
    unsigned stored = 0;
    while (stored < wanted) {
        std::uint32_t bits = 0;
        for (int d = 0; d < 8; ++d) {
            const int v = hexDigit(p[d]); // stops at the NUL before reading past it
            // An incomplete last group is dropped, and the function returns how many whole values
            // were stored.
            if (v < 0)
                return static_cast<int>(stored);
            bits = (bits << 4) | static_cast<std::uint32_t>(v);
        }
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        out[stored++] = std::isnan(value) ? 0.0f : value;
        p += 8;
    }
    return static_cast<int>(stored);
}

bool readCountedBlock(FloatArrayCursor& cursor, float* out, int capacity)
{
    if (cursor.data == nullptr || cursor.position < 0 || cursor.position >= cursor.count)
        return false;
    const float announced = cursor.data[cursor.position];
    // The cursor moves past the count before the count is checked, so even a false return leaves
    // the position one further on.
    ++cursor.position;
    // Checked as a float first: a count from outside must not reach an integer
    // conversion unless it is in range.
    if (!(announced >= 0.0f && announced <= 2000.0f))
        return false;
    // Truncates toward zero, so 3.7 reads as a block of 3.
    const int n = static_cast<int>(announced);
    if (cursor.position + n > cursor.count)
        return false;
    // A negative capacity counts as 0. The cursor still skips all n values, so the next block is
    // found whatever capacity was.
    const int copied = std::min(std::max(capacity, 0), n);
    if (copied > 0 && out != nullptr)
        std::copy(cursor.data + cursor.position, cursor.data + cursor.position + copied, out);
    cursor.position += n;
    return true;
}

} // namespace sk
