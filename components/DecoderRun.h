// What the decoders of one extraction run see of it: the working buffers,
// the input and output paths, the bit readers and the byte and window output.
// The extraction run (TUnZipRun) supplies the input and output paths; tests
// and fuzzers supply their own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/AlignedBytes.h"
#include "platform/Exceptions.h"

namespace orvuzip {

inline constexpr int kSlideBufferSize = 32780;
inline constexpr int kBlockBufferSize = 32769;  // one byte more than the largest block
inline constexpr int kMaxBlock = 32768;

// 2^n - 1 for n = 0 to 16.
extern const uint16_t MaskBits[17];

// The bytes a decoder may ask for past its entry's compressed data: the
// look-ahead with which the bit readers end a real stream.
inline constexpr int64_t kInputLookAhead = 4;

// Raised by ReadInputByte when a decoder asks for more than that: the data
// is damaged (or made to expand without end), and the entry ends there.
ORVUZIP_DECLARE_EXCEPTION(EEntryDataExhausted, Exception);

class TDecoderRun {
public:
    TDecoderRun();
    virtual ~TDecoderRun();
    TDecoderRun(const TDecoderRun&) = delete;
    TDecoderRun& operator=(const TDecoderRun&) = delete;

    // The next compressed byte into B, returning 8; 0 (B unchanged) once the
    // entry's data is used up.
    virtual int ReadInputByte(uint16_t& B) = 0;
    // Writes the OutCount bytes at the start of OutBuf and empties it.
    virtual void FlushOutput() = 0;
    // Shows a notice through the component's message routing; returns the answer.
    virtual int ShowNotice(int MessageID, const std::string& Text, const std::string& Caption, uint32_t Flags) = 0;

    // Resets the per-entry state: empty buffers, bit reader cleared.
    void StartEntry(uint16_t generalPurposeFlags, uint16_t compressionMethod,
                    int64_t compressedSize, int64_t uncompressedSize);

    // The run's bit reader (unshrinking, unreducing), N from 1 to 16. A read
    // that passes the end of the data gets the bits that were left with zero
    // bits above them, and empties the reader: every later read asks for
    // input again, so a decoder cannot go on reading zeros for free.
    void FillBitBuffer();
    void ReadBits(uint16_t N, uint16_t& Value) {
        if (BitCount < N) {
            FillBitBuffer();
            if (BitCount < N) {
                ReadBitsPastEnd(N, Value);
                return;
            }
        }
        Value = static_cast<uint16_t>(BitBuffer & MaskBits[N]);
        BitBuffer >>= N;
        BitCount = static_cast<uint16_t>(BitCount - N);
    }
    // The caller-held bit reader (exploding), N from 1 to 16. Past the end of
    // the data ReadInputByte leaves InByte as it is, so the last byte read is
    // shifted in again.
    void NeedBits(uint16_t N, uint32_t& Buf, uint16_t& Count) {
        if (Count < N) RefillBits(N, Buf, Count);
    }
    static void DumpBits(uint16_t N, uint32_t& Buf, uint16_t& Count) {
        Buf >>= N;
        Count = static_cast<uint16_t>(Count - N);
    }

    // Byte output, flushing a full block.
    void OutputByte(uint8_t B);
    // Appends N bytes to OutBuf in pieces, flushing every full block.
    void OutputBytes(const uint8_t* Data, size_t N);
    // Copies the first N bytes (at most 32768) of SlideBuffer to the output,
    // flushing full blocks: the window of exploding, and alike the smaller
    // one of unreducing.
    void FlushSlideWindow(uint16_t N);
    void FlushReduceWindow(uint16_t N) { FlushSlideWindow(N); }

    // The entry being decoded.
    uint16_t GeneralPurposeFlags = 0;
    uint16_t CompressionMethod = 0;

    // Buffers, allocated once per run.
    TAlignedBytes SlideBuffer;
    TAlignedBytes InBuf;
    TAlignedBytes OutBuf;
    uint8_t* InPos = nullptr;
    uint16_t InCount = 0;
    uint8_t* OutPos = nullptr;
    uint16_t OutCount = 0;

    int64_t CompressedLeft = 0;
    int64_t UncompressedLeft = 0;
    int64_t EntryBytesOut = 0;
    uint16_t InByte = 0;

    // Bit reader.
    uint32_t BitBuffer = 0;
    uint16_t BitCount = 0;
    int32_t ZipEOF = 0;

protected:
    // What ReadInputByte answers once the entry's data is used up: 0, with
    // CompressedLeft counted on below zero. Raises EEntryDataExhausted once
    // a decoder asks for more than kInputLookAhead bytes past the data.
    int NoInputLeftOrRaise();

private:
    void ReadBitsPastEnd(uint16_t N, uint16_t& Value);
    void RefillBits(uint16_t N, uint32_t& Buf, uint16_t& Count);
};

// The sliding window of unreducing and exploding: the first Size bytes of
// SlideBuffer, handed to the output through Flush each time it fills and
// once more at the end. Before the window fills for the first time, a match
// that reaches back before the entry's first byte yields zero bytes for that
// part.
template <uint16_t Size, void (TDecoderRun::*Flush)(uint16_t)>
class TSlideWindow {
    static_assert((Size & (Size - 1)) == 0 && Size <= kMaxBlock);

public:
    explicit TSlideWindow(TDecoderRun& run) : run_(run), window_(run.SlideBuffer.get()) {}

    void PutByte(uint8_t b) {
        window_[w_] = b;
        if (++w_ == Size) Wrap();
    }

    // Copies Length bytes from Distance (1 to Size - 1) back, all of them,
    // in increasing order, so that a source overlapping the destination
    // repeats the bytes just written.
    void CopyMatch(uint32_t Distance, uint32_t Length) {
        uint32_t d = static_cast<uint16_t>(w_ - Distance);
        while (Length > 0) {
            d &= Size - 1;
            const uint32_t e = std::min<uint32_t>(Size - std::max<uint32_t>(d, w_), Length);
            Length -= e;
            if (firstPass_ && d >= w_) {
                std::memset(window_ + w_, 0, e);
            } else if (d > w_ || w_ - d >= e) {
                std::memmove(window_ + w_, window_ + d, e);
            } else {
                for (uint32_t k = 0; k < e; ++k) window_[w_ + k] = window_[d + k];
            }
            w_ = static_cast<uint16_t>(w_ + e);
            d += e;
            if (w_ == Size) Wrap();
        }
    }

    // Hands the bytes written since the last flush to the output.
    void Finish() {
        (run_.*Flush)(w_);
        w_ = 0;
    }

private:
    void Wrap() {
        (run_.*Flush)(Size);
        w_ = 0;
        firstPass_ = false;
    }

    TDecoderRun& run_;
    uint8_t* window_;
    uint16_t w_ = 0;
    bool firstPass_ = true;
};

}  // namespace orvuzip
