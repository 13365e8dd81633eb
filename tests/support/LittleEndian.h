// Little-endian fields in byte strings, for tests that build or take apart
// zip records by hand. Reads past the end throw std::out_of_range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvuzip::test {

inline uint32_t Get16(std::string_view b, size_t at) {
    return static_cast<uint8_t>(b.at(at)) | static_cast<uint32_t>(static_cast<uint8_t>(b.at(at + 1))) << 8;
}

inline uint32_t Get32(std::string_view b, size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }

inline void Put16(std::string& b, uint32_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}

inline void Put32(std::string& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

}  // namespace orvuzip::test
