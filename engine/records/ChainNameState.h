// The host-state text of an instance's chain name: "1|", the source word, "|", then
// every byte of the UTF-8 name as two lowercase hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>

namespace sk {

struct ChainNameState {
    static constexpr std::size_t kMaxNameBytes = 200;

    std::string name;
    std::int32_t source = 0;

    std::string write() const;
    // True with name and source filled for a well-formed text whose name has 1..200
    // bytes; an unknown source word gives the time source. False leaves out alone.
    static bool parse(const char* text, ChainNameState& out);
};

} // namespace sk
