// The decoders outside an extraction run: a run whose input is a byte string
// and whose output collects into a string, the local entries of a simple zip
// archive, and an LSB-first bit writer for building streams. Used by the
// tests, the fuzz harnesses and the benchmarks.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/DecoderRun.h"

namespace orvuzip::test {

// Raised by TMemoryDecoderRun::FlushOutput for a block that would carry the
// output past the entry's size; the block is dropped, as the extraction run
// refuses it.
class EOutputBeyondSize : public std::runtime_error {
public:
    EOutputBeyondSize() : std::runtime_error("output beyond the entry's size") {}
};

// Raised once the output reaches StopAfter bytes.
class EOutputStopped : public std::runtime_error {
public:
    EOutputStopped() : std::runtime_error("output stopped") {}
};

struct TNotice {
    int MessageID = 0;
    std::string Text;
    std::string Caption;
    uint32_t Flags = 0;
};

class TMemoryDecoderRun : public TDecoderRun {
public:
    // Starts an entry over Data, with its uncompressed size.
    void Start(uint16_t method, uint16_t flags, std::string_view data, int64_t uncompressedSize);

    int ReadInputByte(uint16_t& B) override;
    void FlushOutput() override;
    int ShowNotice(int MessageID, const std::string& Text, const std::string& Caption, uint32_t Flags) override;

    // The CRC-32 of the output so far.
    uint32_t OutputCRC() const { return ~RunningCRC; }

    std::string Output;
    uint32_t RunningCRC = 0;
    int FlushCalls = 0;
    std::vector<TNotice> Notices;
    std::string LastMessage;
    int64_t StopAfter = INT64_MAX;
    bool KeepOutput = true;

private:
    std::string_view data_;
    size_t dataPos_ = 0;
    int64_t uncompressedSize_ = 0;
};

// Runs the decoder of the method (1 to 6) over the run's current entry;
// false for any other method.
bool RunLegacyDecoder(TDecoderRun& run);

struct TDecodeResult {
    std::string Output;
    uint32_t CRC = 0;
    int FlushCalls = 0;
    bool Refused = false;    // output would have passed the size
    bool Exhausted = false;  // the decoder asked for input well past the data
    int64_t CompressedLeft = 0;
    std::vector<TNotice> Notices;
};

// Decodes one entry of method 1 to 6 from its (plain) compressed data.
TDecodeResult DecodeLegacy(uint16_t method, uint16_t flags, std::string_view data, int64_t uncompressedSize);

// One entry of an archive, as its local header gives it.
struct TLocalEntry {
    std::string Name;
    uint16_t Flags = 0;
    uint16_t Method = 0;
    uint32_t DosDateTime = 0;
    uint32_t CRC = 0;
    int64_t CompressedSize = 0;
    int64_t UncompressedSize = 0;
    std::string Data;  // the compressed data, encryption header included
};

// The entries of an archive whose local headers carry the sizes, in order,
// up to the first record that is no local header.
std::vector<TLocalEntry> ReadLocalEntries(std::string_view archive);

// The data of an encrypted entry deciphered with the password, its
// encryption header taken off; throws when the header's check byte fails.
std::string DecryptEntryData(const TLocalEntry& entry, std::string_view password);

// An entry as its headers state it.
struct TRawEntry {
    std::string Name;
    uint16_t Method = 0;
    uint16_t Flags = 0;
    std::string Data;  // as stored
    uint32_t CRC = 0;
    int64_t UncompressedSize = 0;
};
// The entry's local header followed by its data.
std::string LocalRecord(const TRawEntry& entry);
// The central headers of the entries, each with the offset of its local
// header, then the end record; the directory starts at centralStart.
std::string CentralDirectory(const std::vector<std::pair<TRawEntry, uint32_t>>& entries, size_t centralStart);

// An archive of one entry, for peer tools.
std::string OneEntryZip(const std::string& name, uint16_t method, uint16_t flags, std::string_view data,
                        uint32_t crc, int64_t uncompressedSize);

uint32_t CRC32Of(std::string_view bytes);

// Writes fields least significant bit first, the first bit of the stream
// being bit 0 of the first byte.
class TBitWriter {
public:
    void Put(uint32_t value, int bits);
    // Writes the bits of value from bit (bits - 1) down to bit 0.
    void PutMostSignificantFirst(uint32_t value, int bits);
    void PutByte(uint8_t b) { Put(b, 8); }
    // The bytes written, the last one padded with zero bits.
    std::string Bytes() const;
    size_t BitLength() const { return bitLength_; }

private:
    std::string bytes_;
    size_t bitLength_ = 0;
};

}  // namespace orvuzip::test
