/*
 * Encodes a chain name and its source as text of the form "1|", the source word, "|" and the
 * name's bytes in hex, and decodes that text back. parse writes to out only after every check
 * passes, so a failed parse leaves out unchanged.
 */
#include "engine/records/ChainNameState.h"

#include "engine/records/ChainSource.h"

#include <cstring>
#include <string_view>

namespace sk {

namespace {

// Returns the value of one hex character of either case, or -1 for any other character.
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

std::string ChainNameState::write() const
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "1|";
    out += chainSourceWord(source);
    out += '|';
    out.reserve(out.size() + 2 * name.size());
    // Each byte becomes two lowercase hex digits, high nibble first; for example "Ab" gives
    // "4162".
    for (unsigned char byte : name) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    return out;
}

bool ChainNameState::parse(const char* text, ChainNameState& out)
{
    if (text == nullptr)
        return false;
    const std::string_view all(text);
    const std::size_t first = all.find('|');
    if (first == std::string_view::npos || all.substr(0, first) != "1")
        return false;
    const std::size_t second = all.find('|', first + 1);
    if (second == std::string_view::npos)
        return false;
    const std::int32_t mapped = chainSourceFromWord(all.substr(first + 1, second - first - 1));

    // Each pair is one byte; a pair whose first character is a digit and whose second is
    // not gives that one digit, as a two-digit scan would. A lone last character is ignored.
    const std::string_view hex = all.substr(second + 1);
    // Rejects oversized input before decoding, so a long name string is never built.
    if (hex.size() / 2 > kMaxNameBytes)
        return false;
    std::string name;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        if (high < 0)
            return false;
        const int low = hexDigit(hex[i + 1]);
        name += static_cast<char>(low < 0 ? high : (high << 4) | low);
    }
    if (name.empty() || name.size() > kMaxNameBytes)
        return false;
    out.name = std::move(name);
    // A source word that maps to none falls back to the time source.
    out.source = mapped != kChainSourceNone ? mapped : kChainSourceTime;
    return true;
}

} // namespace sk
