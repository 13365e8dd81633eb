/*
 * Carries bytes between a decoder and its entry: input comes one byte at a time from
 * ReadInputByte, passes through one of two bit readers, and decoded bytes gather in OutBuf until
 * FlushOutput takes them. StartEntry has to run before each entry, since positions, counts and
 * leftover bits persist in the object.
 */
#include "components/DecoderRun.h"

namespace orvuzip {

const uint16_t MaskBits[17] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF,
};

// The buffers start zeroed, so that a decoder reading a slot that its data
// never filled sees the same bytes on every run.
TDecoderRun::TDecoderRun()
    : SlideBuffer(MakeAlignedBytes(kSlideBufferSize)),
      InBuf(MakeAlignedBytes(kBlockBufferSize)),
      OutBuf(MakeAlignedBytes(kBlockBufferSize)),
      InPos(InBuf.get()),
      OutPos(OutBuf.get()) {}

TDecoderRun::~TDecoderRun() = default;

void TDecoderRun::StartEntry(uint16_t generalPurposeFlags, uint16_t compressionMethod,
                             int64_t compressedSize, int64_t uncompressedSize) {
    GeneralPurposeFlags = generalPurposeFlags;
    CompressionMethod = compressionMethod;
    InPos = InBuf.get();
    InCount = 0;
    OutPos = OutBuf.get();
    OutCount = 0;
    CompressedLeft = compressedSize;
    UncompressedLeft = uncompressedSize;
    EntryBytesOut = 0;
    InByte = 0;
    BitBuffer = 0;
    BitCount = 0;
}

// Stops at 25 bits because one more byte would not fit: 24 + 8 fills the 32-bit buffer exactly.
// ZipEOF stays -1 when the call adds no byte.
void TDecoderRun::FillBitBuffer() {
    ZipEOF = -1;
    uint16_t byte = 0;
    while (BitCount < 25 && ReadInputByte(byte) == 8) {
        BitBuffer |= static_cast<uint32_t>(byte & 0xFF) << BitCount;
        BitCount = static_cast<uint16_t>(BitCount + 8);
        ZipEOF = 0;
    }
}

void TDecoderRun::ReadBitsPastEnd(uint16_t N, uint16_t& Value) {
    Value = static_cast<uint16_t>(BitBuffer & MaskBits[N]);
    BitBuffer = 0;
    BitCount = 0;
}

// Counting down from 0, four calls return 0 and the fifth, reaching -5, throws.
int TDecoderRun::NoInputLeftOrRaise() {
    if (--CompressedLeft < -kInputLookAhead) throw EEntryDataExhausted("Compressed data of the entry ended early");
    return 0;
}

void TDecoderRun::RefillBits(uint16_t N, uint32_t& Buf, uint16_t& Count) {
    while (Count < N) {
        ReadInputByte(InByte);
        Buf |= static_cast<uint32_t>(InByte & 0xFF) << Count;
        Count = static_cast<uint16_t>(Count + 8);
    }
}

void TDecoderRun::OutputByte(uint8_t B) {
    *OutPos++ = B;
    if (++OutCount == kMaxBlock) FlushOutput();
}

// With OutCount at 32760 and N at 20, 8 bytes go in, the block is flushed and 12 follow.
// FlushOutput must reset OutCount, or piece would stay 0 and the loop would never end.
void TDecoderRun::OutputBytes(const uint8_t* Data, size_t N) {
    while (N > 0) {
        const size_t piece = std::min<size_t>(N, kMaxBlock - OutCount);
        std::memcpy(OutPos, Data, piece);
        OutPos += piece;
        OutCount = static_cast<uint16_t>(OutCount + piece);
        Data += piece;
        N -= piece;
        if (OutCount == kMaxBlock) FlushOutput();
    }
}

void TDecoderRun::FlushSlideWindow(uint16_t N) {
    // N can hold up to 65535, so the cap keeps the read inside SlideBuffer.
    OutputBytes(SlideBuffer.get(), std::min<size_t>(N, kMaxBlock));
}

}  // namespace orvuzip
