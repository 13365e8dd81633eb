// Little-endian fields in byte strings, for tests that build or take apart
// zip records by hand, independently of the engine's own readers: a field
// of 1 to 8 bytes read or overwritten at an offset, or appended. Reads and
// overwrites past the end throw std::out_of_range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvuzip::test {

inline uint64_t GetLE(std::string_view b, size_t at, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b.at(at + static_cast<size_t>(i)));
    return v;
}

inline void SetLE(std::string& b, size_t at, int width, uint64_t v) {
    for (int i = 0; i < width; ++i) b.at(at + static_cast<size_t>(i)) = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::string LE(uint64_t v, int width) {
    std::string s(static_cast<size_t>(width), '\0');
    SetLE(s, 0, width, v);
    return s;
}

inline uint32_t Get16(std::string_view b, size_t at) { return static_cast<uint32_t>(GetLE(b, at, 2)); }
inline uint32_t Get32(std::string_view b, size_t at) { return static_cast<uint32_t>(GetLE(b, at, 4)); }

inline void Put16(std::string& b, uint32_t v) { b += LE(v & 0xFFFF, 2); }
inline void Put32(std::string& b, uint32_t v) { b += LE(v, 4); }

}  // namespace orvuzip::test
