/*
 * Runs a decoder over bytes in memory, and writes and reads back small zip archives. DecodeLegacy
 * starts a run and picks the decoder by method; the decoder pulls bytes through ReadInputByte and
 * hands blocks to FlushOutput, which ends a run early by throwing. LocalRecord and
 * CentralDirectory share one field writer, while ReadLocalEntries and DecryptEntryData go the
 * other way, from archive bytes to an entry's compressed data.
 */
#include "support/DecoderTestRun.h"

#include <algorithm>
#include <cstring>

#include "components/Explode.h"
#include "components/UnReduce.h"
#include "components/UnShrink.h"
#include "components/ZipCrypto.h"
#include "support/LittleEndian.h"

namespace orvuzip::test {

namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kLocalHeaderSize = 30;

}  // namespace

void TMemoryDecoderRun::Start(uint16_t method, uint16_t flags, std::string_view data, int64_t uncompressedSize) {
    StartEntry(flags, method, static_cast<int64_t>(data.size()), uncompressedSize);
    // Only a view is kept, so the caller's bytes must outlive the run.
    data_ = data;
    dataPos_ = 0;
    uncompressedSize_ = uncompressedSize;
    Output.clear();
    // The size is only what the caller states: a negative one reserves nothing, and one of 4 GiB
    // reserves no more than 16 MiB.
    if (KeepOutput) Output.reserve(static_cast<size_t>(std::clamp<int64_t>(uncompressedSize, 0, 1 << 24)));
    RunningCRC = CRC32Initial;
    FlushCalls = 0;
    Notices.clear();
}

// As the extraction run does it: the data is handed out from InBuf, refilled
// in blocks of up to 32768 bytes.
int TMemoryDecoderRun::ReadInputByte(uint16_t& B) {
    if (CompressedLeft <= 0) return NoInputLeftOrRaise();
    --CompressedLeft;
    if (InCount == 0) {
        // With 40000 bytes of data the first refill takes 32768 and the second 7232; a full block
        // still fits the 16-bit InCount.
        const size_t n = std::min<size_t>(data_.size() - dataPos_, kMaxBlock);
        std::memcpy(InBuf.get(), data_.data() + dataPos_, n);
        dataPos_ += n;
        InCount = static_cast<uint16_t>(n);
        if (InCount == 0) return 0;
        InPos = InBuf.get();
    }
    B = *InPos++;
    --InCount;
    return 8;
}

void TMemoryDecoderRun::FlushOutput() {
    ++FlushCalls;
    if (OutCount == 0) return;
    const uint16_t n = OutCount;
    // The buffer is emptied before the size check, so a refused block is gone when the exception
    // leaves. With a size of 10 and 8 bytes out, a block of 3 throws and Output stays at 8 bytes.
    OutPos = OutBuf.get();
    OutCount = 0;
    if (EntryBytesOut + n > uncompressedSize_) throw EOutputBeyondSize();
    if (KeepOutput) Output.append(reinterpret_cast<const char*>(OutBuf.get()), n);
    RunningCRC = UpdateCRC32Buffer(RunningCRC, OutBuf.get(), n);
    EntryBytesOut += n;
    // Checked after the block is stored, so the output kept may run past StopAfter by part of a
    // block.
    if (EntryBytesOut >= StopAfter) throw EOutputStopped();
}

int TMemoryDecoderRun::ShowNotice(int MessageID, const std::string& Text, const std::string& Caption,
                                  uint32_t Flags) {
    LastMessage = Text;
    Notices.push_back({MessageID, Text, Caption, Flags});
    return 1;
}

bool RunLegacyDecoder(TDecoderRun& run) {
    switch (run.CompressionMethod) {
    case 1:
        UnShrink(run);
        return true;
    case 2:
    case 3:
    case 4:
    case 5:
        UnReduce(run);
        return true;
    case 6:
        Explode(run);
        return true;
    default:
        return false;
    }
}

TDecodeResult DecodeLegacy(uint16_t method, uint16_t flags, std::string_view data, int64_t uncompressedSize) {
    TMemoryDecoderRun run;
    run.Start(method, flags, data, uncompressedSize);
    TDecodeResult result;
    try {
        if (!RunLegacyDecoder(run)) throw std::invalid_argument("no legacy decoder for this method");
    } catch (const EOutputBeyondSize&) {
        result.Refused = true;
    } catch (const EEntryDataExhausted&) {
        result.Exhausted = true;
    }
    // Reached after a caught exception too, so the result then holds what was flushed before it.
    result.Output = std::move(run.Output);
    result.CRC = run.OutputCRC();
    result.FlushCalls = run.FlushCalls;
    result.CompressedLeft = run.CompressedLeft;
    result.Notices = std::move(run.Notices);
    return result;
}

std::vector<TLocalEntry> ReadLocalEntries(std::string_view archive) {
    std::vector<TLocalEntry> entries;
    size_t at = 0;
    while (at + kLocalHeaderSize <= archive.size() && Get32(archive, at) == kLocalSignature) {
        TLocalEntry entry;
        entry.Flags = static_cast<uint16_t>(Get16(archive, at + 6));
        entry.Method = static_cast<uint16_t>(Get16(archive, at + 8));
        entry.DosDateTime = Get32(archive, at + 10);
        entry.CRC = Get32(archive, at + 14);
        entry.CompressedSize = Get32(archive, at + 18);
        entry.UncompressedSize = Get32(archive, at + 22);
        const size_t nameLength = Get16(archive, at + 26);
        const size_t extraLength = Get16(archive, at + 28);
        const size_t dataStart = at + kLocalHeaderSize + nameLength + extraLength;
        // For a header at 0 with a 5-byte name and no extra field, dataStart is 35. Data may end
        // exactly where the archive does.
        if (dataStart + static_cast<size_t>(entry.CompressedSize) > archive.size())
            throw std::runtime_error("archive ends inside an entry");
        entry.Name = std::string(archive.substr(at + kLocalHeaderSize, nameLength));
        entry.Data = std::string(archive.substr(dataStart, static_cast<size_t>(entry.CompressedSize)));
        at = dataStart + static_cast<size_t>(entry.CompressedSize);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string DecryptEntryData(const TLocalEntry& entry, std::string_view password) {
    if (entry.Data.size() < EncryptionHeaderSize) throw std::runtime_error("no encryption header");
    TEncryptionHeader header;
    std::memcpy(header.data(), entry.Data.data(), EncryptionHeaderSize);
    TZipCipher cipher;
    // DecryptHeader must run before DecryptBuffer, as the cipher's keys depend on the password and
    // on the bytes deciphered so far. One byte is compared, so about one wrong password in 256
    // passes here and yields garbage.
    if (cipher.DecryptHeader(password, header) != EncryptionCheckByte(entry.Flags, entry.CRC, entry.DosDateTime))
        throw std::runtime_error("wrong password");
    std::string data = entry.Data.substr(EncryptionHeaderSize);
    cipher.DecryptBuffer(data.data(), static_cast<int64_t>(data.size()));
    return data;
}

namespace {

// Writes the 26 bytes both headers have in common. With the 4-byte signature they make up the
// 30-byte local header, so a field added here shifts both layouts.
void PutCommonFields(std::string& b, const TRawEntry& e) {
    Put16(b, 10);  // version needed
    Put16(b, e.Flags);
    Put16(b, e.Method);
    Put32(b, 0x00210000);  // 1980-01-01 00:00
    Put32(b, e.CRC);
    Put32(b, static_cast<uint32_t>(e.Data.size()));
    Put32(b, static_cast<uint32_t>(e.UncompressedSize));
    Put16(b, static_cast<uint32_t>(e.Name.size()));
    Put16(b, 0);
}

}  // namespace

std::string LocalRecord(const TRawEntry& entry) {
    std::string b;
    Put32(b, kLocalSignature);
    PutCommonFields(b, entry);
    return b + entry.Name + entry.Data;
}

std::string CentralDirectory(const std::vector<std::pair<TRawEntry, uint32_t>>& entries, size_t centralStart) {
    std::string zip;
    for (const auto& [entry, offset] : entries) {
        Put32(zip, 0x02014B50);
        Put16(zip, 10);  // version made by
        PutCommonFields(zip, entry);
        Put16(zip, 0);  // comment length
        Put16(zip, 0);  // disk
        Put16(zip, 0);  // internal attributes
        Put32(zip, 0);  // external attributes
        Put32(zip, offset);
        zip += entry.Name;
    }
    // Taken before the end record is appended, since the size stated there covers the central
    // headers alone.
    const size_t centralSize = zip.size();
    Put32(zip, 0x06054B50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, static_cast<uint32_t>(entries.size()));
    Put16(zip, static_cast<uint32_t>(entries.size()));
    Put32(zip, static_cast<uint32_t>(centralSize));
    Put32(zip, static_cast<uint32_t>(centralStart));
    Put16(zip, 0);
    return zip;
}

std::string OneEntryZip(const std::string& name, uint16_t method, uint16_t flags, std::string_view data,
                        uint32_t crc, int64_t uncompressedSize) {
    const TRawEntry entry{name, method, flags, std::string(data), crc, uncompressedSize};
    const std::string local = LocalRecord(entry);
    // The only local record starts the archive, hence offset 0, and the directory follows at its
    // length: 45 for a 5-byte name and 10 data bytes.
    return local + CentralDirectory({{entry, 0}}, local.size());
}

uint32_t CRC32Of(std::string_view bytes) {
    return ~UpdateCRC32Buffer(CRC32Initial, bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TBitWriter::Put(uint32_t value, int bits) {
    // Bit k of value goes to the next free bit of the last byte, and a zero byte is added whenever
    // the length is a multiple of 8. Put(5, 3) then Put(1, 1) give 0x0D.
    for (int k = 0; k < bits; ++k, ++bitLength_) {
        if (bitLength_ % 8 == 0) bytes_ += '\0';
        if ((value >> k) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (1 << (bitLength_ % 8)));
    }
}

void TBitWriter::PutMostSignificantFirst(uint32_t value, int bits) {
    // In an empty stream Put(6, 3) would give 0x06; here the bits go out as 1, 1, 0 and give 0x03.
    for (int k = bits - 1; k >= 0; --k) Put((value >> k) & 1, 1);
}

std::string TBitWriter::Bytes() const { return bytes_; }

}  // namespace orvuzip::test
