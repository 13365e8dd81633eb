/*
 * Checks text for ASCII or well-formed UTF-8 and converts code page 437 text to UTF-8. The
 * conversion maps bytes from 0x80 on through a table and encodes each character in one to three
 * bytes. The UTF-8 check walks the text one sequence at a time and stops at the first malformed
 * one.
 */
#include "platform/CodePage.h"

#include <cstdint>

namespace orvuzip {
namespace {

// The characters of code page 437 from 0x80 on.
constexpr char16_t kOemHighHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Appends a character of the Basic Multilingual Plane in UTF-8.
void AppendUTF8(std::string& out, char16_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Three bytes carry 4, 6 and 6 bits: 0x2592 becomes E2 96 92.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at the start of s, or 0. The
// second byte's range rules out overlong forms, surrogates and characters
// beyond U+10FFFF.
size_t SequenceLength(std::string_view s) {
    // Reads the first byte unchecked, so s must not be empty; the loop in IsUTF8 ensures that.
    const auto lead = static_cast<uint8_t>(s[0]);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 with a second byte below A0 would encode a character under U+0800, which fits in two
        // bytes; ED with one above 9F would give a surrogate, from U+D800 on.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Reached by stray continuation bytes, by C0 and C1, which could only start overlong
        // forms, and by F5 and above.
        return 0;
    }
    // A sequence cut off by the end of the text is malformed; this test also keeps the reads below
    // within s.
    if (s.size() < length) return 0;
    const auto second = static_cast<uint8_t>(s[1]);
    if (second < low || second > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (!IsContinuation(static_cast<uint8_t>(s[i]))) return 0;
    return length;
}

}  // namespace

void OemToCharA(std::string& s) {
    // ASCII bytes are the same in both encodings, so such text is left untouched.
    if (IsAscii(s)) return;
    std::string out;
    // Only a first estimate: box-drawing characters take three bytes each, and the string then
    // grows.
    out.reserve(s.size() * 2);
    for (const char c : s) {
        const auto b = static_cast<uint8_t>(c);
        AppendUTF8(out, b < 0x80 ? char16_t{b} : kOemHighHalf[b - 0x80]);
    }
    s = std::move(out);
}

bool IsAscii(std::string_view s) {
    for (const char c : s)
        if (static_cast<uint8_t>(c) >= 0x80) return false;
    return true;
}

bool IsUTF8(std::string_view s) {
    while (!s.empty()) {
        // A valid length is at least 1, so every pass shortens s and the loop ends; empty text
        // counts as valid.
        const size_t length = SequenceLength(s);
        if (length == 0) return false;
        s.remove_prefix(length);
    }
    return true;
}

}  // namespace orvuzip
