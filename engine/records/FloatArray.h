// The text form in which learned records travel through the host state: a count, a
// colon, then each float as its 32-bit pattern in eight hexadecimal digits, so that a
// record reads back bit for bit.
#pragma once

#include <string>

namespace sk {

// Largest count a float-array text may announce.
inline constexpr unsigned kFloatArrayMaxCount = 100000;

// Replaces out with the text of count values.
void writeFloatArray(std::string& out, const float* values, int count);

// Stores up to capacity values of text into out and answers how many were stored.
// A NaN pattern is stored as 0. Gives 0 for a null text, a missing or oversized count,
// a missing colon, or a zero count or capacity; reading ends at the first group that is
// not eight hexadecimal digits.
int parseFloatArray(const char* text, float* out, unsigned capacity);

// Read position in a parsed float array made of count-prefixed blocks.
struct FloatArrayCursor {
    int position = 1; // value 0 is the text's version
    int count = 0;    // values parsed
    const float* data = nullptr;
};

// Reads one block: its count n (0..2000), then n values, of which the first capacity
// are copied into out (the rest of out keeps what it held). False when the block's
// count is missing or out of range, or the block runs past the parsed values.
bool readCountedBlock(FloatArrayCursor& cursor, float* out, int capacity);

} // namespace sk
