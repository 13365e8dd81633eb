/*
 * Computes the zip CRC-32 and runs the traditional zip cipher. UpdateCRC32Buffer passes one
 * register through up to three stages: carry-less folding for long buffers where the processor has
 * it, then table steps of sixteen bytes, then single bytes. Each stage leaves the register as the
 * bytewise loop would, so the result does not depend on the processor. The cipher advances two of
 * its keys with the same byte step, so both halves rest on the tables built here. A TZipCipher
 * carries state: its keys are started from the password, the encryption header goes through first,
 * then the entry's data in order.
 */
#include "components/ZipCrypto.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "archive/zsBytes.h"
#include "archive/zsZipObj.h"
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

// Built at compile time, so the tables are ready before any code runs, static initialisers
// included.
constexpr TCRCSlices kCRCSlices = MakeCRCSlices();

static_assert(kCRCSlices[0][1] == 0x77073096u);
static_assert(kCRCSlices[0][255] == 0x2D02EF8Du);

// Four bytes through the slices first + 3 down to first.
inline uint32_t SliceWord(uint32_t w, int first) {
    const auto& t = kCRCSlices;
    // The low byte of w comes first in the data and has the most bytes behind it, so it takes the
    // highest slice: with first = 12, byte 0 uses slice 15 and byte 3 uses slice 12.
    return t[first + 3][w & 0xFFu] ^ t[first + 2][(w >> 8) & 0xFFu] ^ t[first + 1][(w >> 16) & 0xFFu] ^
           t[first][w >> 24];
}

inline uint32_t UpdateCRC32Sixteen(uint32_t crc, const uint8_t* p) {
    // Only the first four bytes meet the old register; the other twelve are looked up as plain
    // data through slices 11 to 0.
    return SliceWord(GetLE32(p) ^ crc, 12) ^ SliceWord(GetLE32(p + 4), 8) ^ SliceWord(GetLE32(p + 8), 4) ^
           SliceWord(GetLE32(p + 12), 0);
}

#if defined(__x86_64__)
// The register over blocks of 16 bytes at a time by carry-less
// multiplication: four lanes of 128 bits are folded forward over the data
// 64 bytes a step, then into one lane, then reduced to 32 bits (Barrett).
// The constants are powers of x modulo the polynomial, bit-reflected as the
// register is. Len is at least 64 and a multiple of 16.
constexpr size_t kFoldMinimum = 64;

#define ORVUZIP_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

ORVUZIP_FOLD_TARGET inline __m128i Load16(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// One lane folded forward by the constant's distance, then the next data.
ORVUZIP_FOLD_TARGET inline __m128i Fold(__m128i lane, __m128i k, __m128i next) {
    // 0x00 multiplies the two low halves and 0x11 the two high halves, so each half of k must hold
    // the constant for its own half of the lane.
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)),
                         next);
}

ORVUZIP_FOLD_TARGET uint32_t FoldCRC32(uint32_t crc, const uint8_t* p, size_t len) {
    const __m128i foldBy4 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i foldBy1 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i to64 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    // The register goes into the first four data bytes, as in the table method, so a CRC begun
    // elsewhere can continue here.
    __m128i x1 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load16(p + 16), x3 = Load16(p + 32), x4 = Load16(p + 48);
    p += 64;
    len -= 64;
    for (; len >= 64; p += 64, len -= 64) {
        x1 = Fold(x1, foldBy4, Load16(p));
        x2 = Fold(x2, foldBy4, Load16(p + 16));
        x3 = Fold(x3, foldBy4, Load16(p + 32));
        x4 = Fold(x4, foldBy4, Load16(p + 48));
    }
    // The lanes are joined in data order, each fold moving the sum 16 bytes on to the next lane.
    // At most three blocks of 16 are then left for the loop below.
    x1 = Fold(Fold(Fold(x1, foldBy1, x2), foldBy1, x3), foldBy1, x4);
    for (; len >= 16; p += 16, len -= 16) x1 = Fold(x1, foldBy1, Load16(p));
    // 128 bits to 64, then to 32.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, foldBy1, 0x10));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), to64, 0x00), _mm_srli_si128(x1, 4));
    // Barrett reduction: the upper constant yields the quotient, the lower one multiplies it back,
    // and the xor leaves the remainder in the second 32-bit word, which is why word 1 is
    // extracted.
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, q), 1));
}

#undef ORVUZIP_FOLD_TARGET

// Asks the processor once and keeps the answer. FoldCRC32 must not run unless this is true, since
// its instructions would fault on a processor without them.
bool CanFold() {
    static const bool can = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return can;
}
#endif

constexpr uint32_t kKeyMultiplier = 134775813u;
constexpr int kRandomHeaderBytes = EncryptionHeaderSize - 2;

}  // namespace

const std::array<uint32_t, 256>& CRC32Table = kCRCSlices[0];

uint32_t UpdateCRC32Byte(uint8_t b, uint32_t crc) { return kCRCSlices[0][(crc ^ b) & 0xFFu] ^ (crc >> 8); }

uint32_t UpdateCRC32Buffer(uint32_t crc, const void* buf, int64_t len) {
    if (len <= 0) return crc;
    const auto* p = static_cast<const uint8_t*>(buf);
    const uint8_t* const end = p + len;
#if defined(__x86_64__)
    if (static_cast<size_t>(len) >= kFoldMinimum && CanFold()) {
        // Rounds down to a multiple of 16, as FoldCRC32 requires: of 100 bytes, 96 are folded and
        // the last 4 go through the byte loop.
        const size_t folded = static_cast<size_t>(len) & ~size_t{15};
        crc = FoldCRC32(crc, p, folded);
        p += folded;
    }
#endif
    while (end - p >= kSlices) {
        crc = UpdateCRC32Sixteen(crc, p);
        p += kSlices;
    }
    while (p != end) crc = UpdateCRC32Byte(*p++, crc);
    return crc;
}

uint8_t EncryptionCheckByte(uint16_t flags, uint32_t crc32, uint32_t dosDateTime) {
    // The time is the low word of dosDateTime, so 0x5A216C40 gives 0x6C; the cast drops the date
    // above it.
    if (flags & kDataDescriptorFlag) return static_cast<uint8_t>(dosDateTime >> 8);
    return static_cast<uint8_t>(crc32 >> 24);
}

void TZipCipher::InitKeys(std::string_view password) {
    keys_ = InitialZipKeys;
    for (char c : password) UpdateKeys(static_cast<uint8_t>(c));
}

// The order matters: key1 takes the low byte of the new key0, and key2 the high byte of the new
// key1. The arithmetic wraps modulo 2^32, which the format relies on.
void TZipCipher::UpdateKeys(uint8_t c) {
    keys_.key0 = UpdateCRC32Byte(c, keys_.key0);
    keys_.key1 = (keys_.key1 + (keys_.key0 & 0xFFu)) * kKeyMultiplier + 1u;
    keys_.key2 = UpdateCRC32Byte(static_cast<uint8_t>(keys_.key1 >> 24), keys_.key2);
}

uint8_t TZipCipher::DecryptByte() const {
    // t fits in 16 bits, so the product cannot overflow 32. With the initial key2, t is 0x7892,
    // the product's low word is 0xABD6 and the result is 0xAB.
    const uint32_t t = (keys_.key2 & 0xFFFFu) | 2u;
    return static_cast<uint8_t>(((t * (t ^ 1u)) & 0xFFFFu) >> 8);
}

void TZipCipher::DecryptBuffer(void* buf, int64_t len) {
    if (len <= 0) return;
    auto* p = static_cast<uint8_t*>(buf);
    for (uint8_t* const end = p + len; p != end; ++p) {
        *p = static_cast<uint8_t>(*p ^ DecryptByte());
        // The keys advance over the plain byte, so this must follow the xor; EncryptByte feeds
        // them the same byte, which keeps both directions in step.
        UpdateKeys(*p);
    }
}

uint8_t TZipCipher::EncryptByte(uint8_t c) {
    // Taken before UpdateKeys, because the byte that enciphers c must not depend on c.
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
    // A CRC of 0x1234ABCD puts 0x34 at index 10 and 0x12 at index 11, the value
    // EncryptionCheckByte returns for an entry without a data descriptor.
    plain[kRandomHeaderBytes] = static_cast<uint8_t>(crc32 >> 16);
    plain[kRandomHeaderBytes + 1] = static_cast<uint8_t>(crc32 >> 24);
    return EncryptHeader(password, plain);
}

}  // namespace orvuzip
