#include "components/ZipCrypto.h"

#include "archive/zsBytes.h"
#include "platform/Exceptions.h"
#include "platform/Random.h"

namespace orvuzip {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr int kSlices = 16;

using TCRCSlices = std::array<std::array<uint32_t, 256>, kSlices>;

// Slice 0 is the byte table; slice k advances a byte followed by k zero
// bytes, so sixteen table look-ups take the register over sixteen bytes.
constexpr TCRCSlices MakeCRCSlices() {
    TCRCSlices t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t r = n;
        for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ kPolynomial : r >> 1;
        t[0][n] = r;
    }
    for (int k = 1; k < kSlices; ++k)
        for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
    return t;
}

constexpr TCRCSlices kCRCSlices = MakeCRCSlices();

static_assert(kCRCSlices[0][1] == 0x77073096u);
static_assert(kCRCSlices[0][255] == 0x2D02EF8Du);

// Four bytes through the slices first + 3 down to first.
inline uint32_t SliceWord(uint32_t w, int first) {
    const auto& t = kCRCSlices;
    return t[first + 3][w & 0xFFu] ^ t[first + 2][(w >> 8) & 0xFFu] ^ t[first + 1][(w >> 16) & 0xFFu] ^
           t[first][w >> 24];
}

inline uint32_t UpdateCRC32Sixteen(uint32_t crc, const uint8_t* p) {
    return SliceWord(GetLE32(p) ^ crc, 12) ^ SliceWord(GetLE32(p + 4), 8) ^ SliceWord(GetLE32(p + 8), 4) ^
           SliceWord(GetLE32(p + 12), 0);
}

constexpr uint32_t kKeyMultiplier = 134775813u;
constexpr int kRandomHeaderBytes = EncryptionHeaderSize - 2;

}  // namespace

const std::array<uint32_t, 256>& CRC32Table = kCRCSlices[0];

uint32_t UpdateCRC32Byte(uint8_t b, uint32_t crc) { return kCRCSlices[0][(crc ^ b) & 0xFFu] ^ (crc >> 8); }

uint32_t UpdateCRC32Buffer(uint32_t crc, const void* buf, int64_t len) {
    if (len <= 0) return crc;
    const auto* p = static_cast<const uint8_t*>(buf);
    const uint8_t* const end = p + len;
    while (end - p >= kSlices) {
        crc = UpdateCRC32Sixteen(crc, p);
        p += kSlices;
    }
    while (p != end) crc = UpdateCRC32Byte(*p++, crc);
    return crc;
}

uint8_t EncryptionCheckByte(uint16_t flags, uint32_t crc32, uint32_t dosDateTime) {
    constexpr uint16_t kDataDescriptorFlag = 0x0008;
    if (flags & kDataDescriptorFlag) return static_cast<uint8_t>(dosDateTime >> 8);
    return static_cast<uint8_t>(crc32 >> 24);
}

void TZipCipher::InitKeys(std::string_view password) {
    keys_ = InitialZipKeys;
    for (char c : password) UpdateKeys(static_cast<uint8_t>(c));
}

void TZipCipher::UpdateKeys(uint8_t c) {
    keys_.key0 = UpdateCRC32Byte(c, keys_.key0);
    keys_.key1 = (keys_.key1 + (keys_.key0 & 0xFFu)) * kKeyMultiplier + 1u;
    keys_.key2 = UpdateCRC32Byte(static_cast<uint8_t>(keys_.key1 >> 24), keys_.key2);
}

uint8_t TZipCipher::DecryptByte() const {
    const uint32_t t = (keys_.key2 & 0xFFFFu) | 2u;
    return static_cast<uint8_t>(((t * (t ^ 1u)) & 0xFFFFu) >> 8);
}

void TZipCipher::DecryptBuffer(void* buf, int64_t len) {
    if (len <= 0) return;
    auto* p = static_cast<uint8_t*>(buf);
    for (uint8_t* const end = p + len; p != end; ++p) {
        *p = static_cast<uint8_t>(*p ^ DecryptByte());
        UpdateKeys(*p);
    }
}

uint8_t TZipCipher::EncryptByte(uint8_t c) {
    const uint8_t t = DecryptByte();
    UpdateKeys(c);
    return static_cast<uint8_t>(c ^ t);
}

void TZipCipher::EncryptBuffer(void* buf, int64_t len) {
    if (len <= 0) return;
    auto* p = static_cast<uint8_t*>(buf);
    for (uint8_t* const end = p + len; p != end; ++p) *p = EncryptByte(*p);
}

uint8_t TZipCipher::DecryptHeader(std::string_view password, TEncryptionHeader header) {
    InitKeys(password);
    DecryptBuffer(header.data(), EncryptionHeaderSize);
    return header[EncryptionHeaderSize - 1];
}

TEncryptionHeader TZipCipher::EncryptHeader(std::string_view password, TEncryptionHeader plain) {
    InitKeys(password);
    EncryptBuffer(plain.data(), EncryptionHeaderSize);
    return plain;
}

TEncryptionHeader TZipCipher::NewEncryptionHeader(std::string_view password, uint32_t crc32) {
    TEncryptionHeader plain{};
    // A predictable header would weaken the cipher, so no clock-seeded
    // generator stands in when the system's source fails.
    if (!SystemRandomBytes(plain.data(), kRandomHeaderBytes))
        throw Exception("No random bytes for the encryption header");
    plain[kRandomHeaderBytes] = static_cast<uint8_t>(crc32 >> 16);
    plain[kRandomHeaderBytes + 1] = static_cast<uint8_t>(crc32 >> 24);
    return EncryptHeader(password, plain);
}

}  // namespace orvuzip
