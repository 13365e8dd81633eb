#include "components/ZipReader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "archive/zsBytes.h"
#include "archive/zsLib.h"
#include "platform/FileSystem.h"
#include "platform/ScopeExit.h"
#include "platform/StringUtils.h"

namespace orvuzip {
namespace {

// Self-extracting archives carry their stub in front: the scan for local
// headers starts behind it.
constexpr int64_t kSfxScanStart = 14000;
constexpr uint32_t kScanPumpInterval = 10240;
// A candidate header whose version-needed word has a high byte of this or
// more is not taken.
constexpr uint8_t kMaxVersionHighByte = 10;

constexpr int64_t kDefaultDescriptorLength = 16;

// ---- Local header scan helpers

// One record that may follow an entry's data: another local header, the
// central directory, an end record, or the end of the file. p points at
// position, with available bytes readable there.
bool IsRecordStartAt(const uint8_t* p, int64_t available, int64_t position, int64_t fileSize) {
    if (position == fileSize) return true;
    if (available < 4) return false;
    const uint32_t signature = GetLE32(p);
    return signature == LocalSignature() || signature == CentralSignature() ||
           signature == EndCentralSignature() || signature == Zip64EndSignature();
}

struct TDescriptor {
    int64_t length = 0;  // bytes of the descriptor
    uint32_t crc = 0;
    int64_t compressed = 0;
    int64_t uncompressed = 0;
};

struct TDescriptorForm {
    int64_t length;
    bool signature;
    bool wide;  // 64-bit sizes
};
using TDescriptorForms = std::array<TDescriptorForm, 4>;
// An entry whose local header has a Zip64 block writes 64-bit sizes.
constexpr TDescriptorForms kNarrowFirst = {
    {{16, true, false}, {24, true, true}, {12, false, false}, {20, false, true}}};
constexpr TDescriptorForms kWideFirst = {
    {{24, true, true}, {16, true, false}, {20, false, true}, {12, false, false}}};

// The data descriptor that starts at position start, for data that began at
// dataStart: with or without its signature, with 32- or 64-bit sizes, its
// compressed size the bytes in between. A form followed by a record (or the
// end of the file) wins; else one with its signature; a form without its
// signature needs the record behind it. p points at start, with available
// bytes readable there.
std::optional<TDescriptor> DescriptorAt(const uint8_t* p, int64_t available, int64_t start, int64_t dataStart,
                                        int64_t fileSize, const TDescriptorForms& forms) {
    std::optional<TDescriptor> signedOnly;
    for (const TDescriptorForm& form : forms) {
        if (form.length > available) continue;
        if (form.signature && GetLE32(p) != kDataDescriptorSignature) continue;
        const uint8_t* fields = form.signature ? p + 4 : p;
        const int64_t compressed = form.wide ? static_cast<int64_t>(GetLE64(fields + 4)) : GetLE32(fields + 4);
        if (compressed != start - dataStart) continue;
        const int64_t uncompressed = form.wide ? static_cast<int64_t>(GetLE64(fields + 12)) : GetLE32(fields + 8);
        const TDescriptor descriptor{form.length, GetLE32(fields), compressed, uncompressed};
        if (IsRecordStartAt(p + form.length, available - form.length, start + form.length, fileSize))
            return descriptor;
        if (form.signature && !signedOnly) signedOnly = descriptor;
    }
    return signedOnly;
}

// Searches forward from dataStart for the data descriptor of an entry whose
// sizes its local header leaves unknown.
std::optional<TDescriptor> FindDataDescriptor(TStream& stream, int64_t dataStart, int64_t fileSize,
                                              const TDescriptorForms& forms) {
    constexpr int64_t kChunk = 64 * 1024;
    constexpr int64_t kLookAhead = 24 + 4;  // the longest descriptor and the signature behind it
    std::vector<uint8_t> window(static_cast<size_t>(kChunk + kLookAhead));
    for (int64_t chunkStart = dataStart; chunkStart < fileSize; chunkStart += kChunk) {
        const int64_t readEnd = std::min(fileSize, chunkStart + kChunk + kLookAhead);
        stream.Seek(chunkStart, soFromBeginning);
        if (ReadAtMost(stream, window.data(), readEnd - chunkStart) != readEnd - chunkStart) return std::nullopt;
        const int64_t last = std::min(fileSize, chunkStart + kChunk);
        for (int64_t start = chunkStart; start < last; ++start) {
            const int64_t offset = start - chunkStart;
            if (auto descriptor =
                    DescriptorAt(window.data() + offset, readEnd - start, start, dataStart, fileSize, forms))
                return descriptor;
        }
    }
    return std::nullopt;
}

// The length of the data descriptor that starts at position start; the
// allowance of 16 bytes when no form fits.
int64_t DescriptorLengthAt(TStream& stream, int64_t start, int64_t dataStart, int64_t fileSize,
                           const TDescriptorForms& forms) {
    uint8_t bytes[24 + 4] = {};
    stream.Seek(start, soFromBeginning);
    const int64_t got = ReadAtMost(stream, bytes, sizeof bytes);
    const auto descriptor = DescriptorAt(bytes, got, start, dataStart, fileSize, forms);
    return descriptor ? descriptor->length : kDefaultDescriptorLength;
}

// Whether the local extra field at the stream's position holds a Zip64
// block; the position is kept.
bool LocalExtraHasZip64Block(TStream& stream, uint16_t length) {
    if (length == 0) return false;
    const int64_t start = stream.GetPosition();
    std::vector<uint8_t> field(length);
    const auto got = static_cast<size_t>(ReadAtMost(stream, field.data(), length));
    stream.Seek(start, soFromBeginning);
    bool found = false;
    ForEachExtraBlock(field.data(), got,
                      [&found](const TExtraBlock& block) { found = found || block.tag == kZip64Tag; });
    return found;
}

// Where the local header after Entry begins, Stream standing at the start
// of Entry's local extra field; -1 when the skip would land at or before the
// header, or past the end of the file. An entry whose compressed size the
// header leaves unknown takes its sizes and CRC from its data descriptor.
int64_t NextLocalHeaderPosition(TStream& stream, TZipHeaderInfo& entry, int64_t fileSize) {
    const int64_t headerStart = entry.GetRelativeOffset();
    const int64_t dataStart = stream.GetPosition() + entry.LocalExtraFieldLength;
    if (dataStart > fileSize) return -1;
    const TDescriptorForms& forms = entry.HasDataDescriptor() &&
                                            LocalExtraHasZip64Block(stream, entry.LocalExtraFieldLength)
                                        ? kWideFirst
                                        : kNarrowFirst;
    int64_t next = -1;
    const int64_t compressed = entry.GetCompressedSize();
    if (entry.HasDataDescriptor() && compressed == 0) {
        const auto descriptor = FindDataDescriptor(stream, dataStart, fileSize, forms);
        if (!descriptor) return -1;
        entry.CRC32 = descriptor->crc;
        entry.SetCompressedSize(descriptor->compressed);
        entry.SetUncompressedSize(descriptor->uncompressed);
        next = dataStart + descriptor->compressed + descriptor->length;
    } else {
        if (compressed < 0 || compressed > fileSize - dataStart) return -1;
        next = dataStart + compressed;
        if (entry.HasDataDescriptor()) next += DescriptorLengthAt(stream, next, dataStart, fileSize, forms);
    }
    if (next <= headerStart || next > fileSize) return -1;
    return next;
}

}  // namespace

// ---------------------------------------------------------------------------
// Directory recovery from local headers

bool TZipReader::ScanForLocalHeader(TStream& Stream) {
    const std::array<uint8_t, 4>& signature = LocalSignatureBytes();
    uint32_t skipped = 0;
    uint8_t b = 0;
    auto next = [&Stream, &b] { return Stream.Read(&b, 1) == 1; };
    if (!next()) return false;
    for (;;) {
        while (b != signature[0]) {
            ++skipped;
            if (skipped % kScanPumpInterval == 0) CheckCancel(true);
            if (!next()) return false;
        }
        bool matched = true;
        for (size_t k = 1; k < signature.size() && matched; ++k) {
            if (!next()) return false;
            matched = b == signature[k];
        }
        if (!matched) continue;  // that byte may start the next candidate
        uint8_t version[2];
        if (ReadAtMost(Stream, version, 2) != 2) return false;
        if (version[1] < kMaxVersionHighByte) {
            Stream.Seek(-6, soFromCurrent);
            return true;
        }
        if (!next()) return false;
    }
}

bool TZipReader::RecoverDirectory(TStream*& Stream, std::unique_ptr<TZipHeaderInfo>& Slot) {
    if (RecoveryMode) return false;
    RecoveryMode = true;
    Recovered_ = true;
    FreeDirectory();
    ScopeExit freeSlot([&Slot] { Slot.reset(); });

    TStream& stream = *Stream;
    const int64_t scanStart = SameText(ExtractFileExt(ZipName_), ".EXE") ? kSfxScanStart : 0;
    stream.Seek(scanStart, soFromBeginning);
    if (!ScanForLocalHeader(stream)) return false;

    Entries = NewDirectory();
    SortedEntries = Entries.get();
    const int64_t fileSize = GetStreamSize(stream);
    for (Slot = NewHeaderInfo(); Slot->ReadLocal(stream); Slot = NewHeaderInfo()) {
        CheckCancel(false);
        TZipHeaderInfo* entry = Entries->Adopt(std::move(Slot));
        const int64_t next = NextLocalHeaderPosition(stream, *entry, fileSize);
        if (next < 0) break;
        stream.Seek(next, soFromBeginning);
    }

    EndCentral->SetThisDisk(0);
    CurrentDisk = 0;
    EndCentral->SetCentralOffset(stream.GetPosition());
    EndCentral->SetTotalEntries(Entries->Count());
    NumDisks_ = 1;  // one disk, as ThisDisk 0 says
    return true;
}

}  // namespace orvuzip
