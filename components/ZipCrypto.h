// The CRC-32 of zip entries and the traditional zip cipher, shared by the
// reader and the writer components.
//
// The CRC is the standard reflected CRC-32 of polynomial 0xEDB88320. A
// register starts at CRC32Initial before an entry's first byte, runs through
// UpdateCRC32Buffer, and its bitwise complement is the entry's CRC-32.
//
// The cipher is the stream cipher of the zip format with its three 32-bit
// keys. Every encrypted entry starts with a 12-byte encryption header: ten
// random bytes and the high two bytes of the entry's CRC-32, all enciphered
// with the key stream started from the password. The constants are those of
// the format, not secrets.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orvuzip {

// Entry n: the register after eight reflected steps from n.
extern const std::array<uint32_t, 256>& CRC32Table;

inline constexpr uint32_t CRC32Initial = 0xFFFFFFFFu;

// One byte through the register.
uint32_t UpdateCRC32Byte(uint8_t b, uint32_t crc);
// The register after len bytes of buf, in order; crc unchanged when len <= 0.
uint32_t UpdateCRC32Buffer(uint32_t crc, const void* buf, int64_t len);

// The three keys of the cipher.
struct TZipKeys {
    uint32_t key0 = 0;
    uint32_t key1 = 0;
    uint32_t key2 = 0;

    friend bool operator==(const TZipKeys&, const TZipKeys&) = default;
};

inline constexpr TZipKeys InitialZipKeys{0x12345678u, 0x23456789u, 0x34567890u};

inline constexpr int EncryptionHeaderSize = 12;
using TEncryptionHeader = std::array<uint8_t, EncryptionHeaderSize>;

// The check byte that the last plain byte of an entry's encryption header
// must equal: the high byte of the DOS time word when the entry has a data
// descriptor (flag bit 3), otherwise the high byte of its CRC-32.
uint8_t EncryptionCheckByte(uint16_t flags, uint32_t crc32, uint32_t dosDateTime);

// The cipher state of one entry. Passwords are taken byte for byte, with no
// code-page conversion.
class TZipCipher {
public:
    const TZipKeys& Keys() const { return keys_; }

    // Starts the keys from the password.
    void InitKeys(std::string_view password);
    // Advances the keys over one plain byte.
    void UpdateKeys(uint8_t c);
    // The next key-stream byte; the keys do not change.
    uint8_t DecryptByte() const;

    // Deciphers / enciphers len bytes in place; nothing when len <= 0.
    void DecryptBuffer(void* buf, int64_t len);
    uint8_t EncryptByte(uint8_t c);
    void EncryptBuffer(void* buf, int64_t len);

    // Starts the keys from the password and deciphers a copy of an entry's
    // encryption header; returns its last plain byte, to be compared with
    // EncryptionCheckByte. The keys are left ready for the entry's data.
    uint8_t DecryptHeader(std::string_view password, TEncryptionHeader header);

    // Starts the keys from the password and returns the enciphered form of
    // a plain encryption header. The keys are left ready for the entry's data.
    TEncryptionHeader EncryptHeader(std::string_view password, TEncryptionHeader plain);

    // The enciphered encryption header of an entry with that CRC-32: ten
    // bytes from the operating system's random source, then bits 16 to 23
    // and 24 to 31 of the CRC. Raises Exception when the random source fails.
    TEncryptionHeader NewEncryptionHeader(std::string_view password, uint32_t crc32);

private:
    TZipKeys keys_ = InitialZipKeys;
};

}  // namespace orvuzip
