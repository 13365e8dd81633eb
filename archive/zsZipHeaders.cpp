#include "archive/zsZipObj.h"

#include <vector>

#include "archive/zsBytes.h"
#include "archive/zsSmall.h"
#include "archive/zsZipFields.h"
#include "platform/Exceptions.h"

namespace orvuzip {
namespace {

// Reads count bytes into a buffer of that size; bytes not read stay zero.
std::vector<uint8_t> ReadField(TStream& stream, size_t count, size_t& got) {
    std::vector<uint8_t> field(count, 0);
    got = static_cast<size_t>(ReadAtMost(stream, field.data(), static_cast<int64_t>(count)));
    return field;
}

}  // namespace

// ---------------------------------------------------------------------------
// TZipHeaderInfo: local header

void TZipHeaderInfo::WriteLocal(TStream& Dest) {
    SetRelativeOffset(Dest.GetPosition());
    const uint16_t z = Zip64ExtraDataSize(false);
    const size_t zip64Bytes = z > 0 ? z + 4u : 0u;
    if (LocalExtraFieldLength + zip64Bytes > kMaxFieldLength)
        throw EWriteError("Local extra field too long for a Zip64 block");
    VersionNeeded = z > 0 ? kVersionZip64 : kVersionDefault;
    const std::string path = StoredPath();

    TByteWriter w;
    w.U32(LocalSignature());
    w.U16(VersionNeeded);
    w.U16(GeneralPurposeFlags);
    w.U16(CompressionMethod);
    w.U32(DosDateTime);
    w.U32(CRC32);
    w.U32(UncompressedSize == kZip64Sentinel32 ? kZip64Sentinel32 : CompressedSize);
    w.U32(UncompressedSize);
    w.U16(static_cast<uint16_t>(path.size()));
    w.U16(static_cast<uint16_t>(LocalExtraFieldLength + zip64Bytes));
    w.Bytes(path);
    if (z > 0) WriteZip64Extra(w, false);
    Dest.WriteBuffer(w.Data(), static_cast<int64_t>(w.Size()));
}

// The fields the local and central headers hold alike, from the version
// needed to the name length.
void TZipHeaderInfo::ReadSharedFields(TByteReader& r) {
    VersionNeeded = r.U16();
    GeneralPurposeFlags = r.U16();
    CompressionMethod = r.U16();
    DosDateTime = FixDosDateTime(r.U32());
    CRC32 = r.U32();
    CompressedSize = r.U32();
    UncompressedSize = r.U32();
    r.Skip(2);  // name length: the path's
}

// A header just read names the entry by its path; nothing of what the record
// held before stays: no comment, selection or Zip64 block.
void TZipHeaderInfo::TakeReadPath(std::string path) {
    CentralRecordPosition = 0;
    SplitStoredPath(std::move(path));
    fileComment_.reset();
    Selected = false;
    PreSelected = false;
    zip64Extra_.reset();
}

void TZipHeaderInfo::SetFromLocal(const uint8_t* header, std::string path) {
    TByteReader r(header + 4, kLocalHeaderSize - 4);
    VersionMadeBy = 0;
    ReadSharedFields(r);
    LocalExtraFieldLength = r.U16();
    fileCommentLength_ = 0;
    DiskNumberStart = 0;
    InternalAttributes = 0;
    ExternalAttributes = 0;
    RelativeOffset = 0;
    TakeReadPath(std::move(path));
}

bool TZipHeaderInfo::ReadLocal(TStream& Stream) {
    const int64_t start = Stream.GetPosition();
    auto fail = [&Stream, start]() {
        Stream.Seek(start, soFromBeginning);
        return false;
    };
    uint8_t header[kLocalHeaderSize];
    if (ReadAtMost(Stream, header, kLocalHeaderSize) != kLocalHeaderSize || GetLE32(header) != LocalSignature())
        return fail();
    const size_t nameLength = GetLE16(header + kLocalNameLengthOffset);
    std::string path(nameLength, '\0');
    if (ReadAtMost(Stream, path.data(), static_cast<int64_t>(nameLength)) != static_cast<int64_t>(nameLength))
        return fail();
    std::string stored = path;
    // A local header has no host byte: the record's own stands for it, and
    // a new record's is this system's.
    ReadStoredName(path, GetLE16(header + kLocalFlagsOffset), HostOf(VersionMadeBy));
    SetFromLocal(header, std::move(path));
    storedPath_ = std::move(stored);

    if (LocalExtraFieldLength > 0) {
        const int64_t extraStart = Stream.GetPosition();
        size_t got = 0;
        const std::vector<uint8_t> field = ReadField(Stream, LocalExtraFieldLength, got);
        bool taken = false;
        ForEachExtraBlock(field.data(), got, [this, &taken](const TExtraBlock& b) {
            if (b.tag != kZip64Tag || taken) return;
            taken = true;
            TakeZip64Values(b.data, b.available, true);
            if (zip64Extra_) zip64Extra_->DataSize = static_cast<uint16_t>(b.declared);
        });
        Stream.Seek(extraStart, soFromBeginning);
    }
    // After the Zip64 block is taken, so that a header at or beyond 4 GiB
    // keeps its position there.
    SetRelativeOffset(start);
    return true;
}

// ---------------------------------------------------------------------------
// TZipHeaderInfo: central header

// Appends the saved central extra field's blocks of other tags, whole and in
// their order, as long as they fit in room bytes. SourceArchive's position is
// kept, so it may be the stream being written.
void TZipHeaderInfo::CopyForeignExtraFields(TByteWriter& Dest, TStream& SourceArchive, size_t room) const {
    const int64_t saved = SourceArchive.GetPosition();
    SourceArchive.Seek(CentralExtraPosition, soFromBeginning);
    size_t got = 0;
    const std::vector<uint8_t> field = ReadField(SourceArchive, CentralExtraLength, got);
    SourceArchive.Seek(saved, soFromBeginning);
    ForEachExtraBlock(field.data(), got, [&Dest, &field, room](const TExtraBlock& b) {
        if (b.tag == kZip64Tag || !b.Whole()) return;
        const size_t blockBytes = 4 + b.declared;
        if (Dest.Size() + blockBytes > room) return;
        Dest.Bytes(field.data() + b.start, blockBytes);
    });
}

void TZipHeaderInfo::WriteCentral(TStream& Dest, TStream* SourceArchive) {
    const std::string path = StoredPath();
    const uint16_t z = Zip64ExtraDataSize(true);
    VersionNeeded = z > 0 ? kVersionZip64 : kVersionDefault;

    // The extra field is built first, so that the header declares exactly
    // the bytes that follow it.
    TByteWriter extra;
    const size_t zip64Bytes = z > 0 ? z + 4u : 0u;
    if (CentralExtraLength > 0 && SourceArchive != nullptr)
        CopyForeignExtraFields(extra, *SourceArchive, kMaxFieldLength - zip64Bytes);
    if (z > 0) WriteZip64Extra(extra, true);
    else zip64Extra_.reset();
    ExtraFieldLength = static_cast<uint16_t>(extra.Size());
    // Only a comment that is held is written, and declared.
    fileCommentLength_ = static_cast<uint16_t>(fileComment_ ? fileComment_->size() : 0);

    TByteWriter w;
    w.U32(CentralSignature());
    w.U16(VersionMadeBy);
    w.U16(VersionNeeded);
    w.U16(GeneralPurposeFlags);
    w.U16(CompressionMethod);
    w.U32(DosDateTime);
    w.U32(CRC32);
    w.U32(CompressedSize);
    w.U32(UncompressedSize);
    w.U16(static_cast<uint16_t>(path.size()));
    w.U16(ExtraFieldLength);
    w.U16(fileCommentLength_);
    w.U16(DiskNumberStart);
    w.U16(InternalAttributes);
    w.U32(ExternalAttributes);
    w.U32(RelativeOffset);
    w.Bytes(path);
    w.Bytes(extra.Data(), extra.Size());
    if (fileComment_) w.Bytes(*fileComment_);
    Dest.WriteBuffer(w.Data(), static_cast<int64_t>(w.Size()));
}

void TZipHeaderInfo::SetFromCentral(const uint8_t* header, std::string path) {
    TByteReader r(header + 4, kCentralHeaderSize - 4);
    VersionMadeBy = r.U16();
    ReadSharedFields(r);
    ExtraFieldLength = r.U16();
    fileCommentLength_ = r.U16();
    DiskNumberStart = r.U16();
    InternalAttributes = r.U16();
    ExternalAttributes = r.U32();
    RelativeOffset = r.U32();
    TakeReadPath(std::move(path));
}

void TZipHeaderInfo::ReadCentralExtra(TStream& Stream) {
    size_t got = 0;
    const std::vector<uint8_t> field = ReadField(Stream, ExtraFieldLength, got);
    Zip64ExtraSize = 0;
    bool taken = false;
    // The whole field is walked (a short read left zeros in the rest).
    ForEachExtraBlock(field.data(), field.size(), [this, &taken](const TExtraBlock& b) {
        if (b.tag != kZip64Tag || taken) return;
        taken = true;
        Zip64ExtraSize = static_cast<uint16_t>(4 + b.available);
        TakeZip64Values(b.data, b.available, false);
    });
}

// The comment of a header that began on the previous disk: its record cannot
// be read again from one stream, so the comment is taken now. Stream stands at
// the start of the extra field and is put back there.
void TZipHeaderInfo::ReadStraddledComment(TStream& Stream) {
    const int64_t extraStart = Stream.GetPosition();
    Stream.Seek(extraStart + ExtraFieldLength, soFromBeginning);
    std::string comment(fileCommentLength_, '\0');
    if (ReadAtMost(Stream, comment.data(), fileCommentLength_) == fileCommentLength_)
        fileComment_ = std::move(comment);
    Stream.Seek(extraStart, soFromBeginning);
}

bool TZipHeaderInfo::ReadCentral(TStream*& Stream, const TOpenNextDiskProc& OpenNextDisk) {
    if (Stream == nullptr) return false;
    int64_t start = Stream->GetPosition();
    uint8_t header[kCentralHeaderSize];
    int64_t count = ReadAtMost(*Stream, header, kCentralHeaderSize);
    bool straddled = false;
    const bool cutAtDiskEnd = count == 0 || (count >= 4 && count < kCentralHeaderSize &&
                                             GetLE32(header) == CentralSignature());
    if (OpenNextDisk && cutAtDiskEnd) {
        OpenNextDisk(*this, Stream);
        if (Stream == nullptr) return false;
        // Positions from here on are the new disk's.
        straddled = count > 0;
        start = Stream->GetPosition();
        count += ReadAtMost(*Stream, header + count, kCentralHeaderSize - count);
    }
    TStream& s = *Stream;
    auto fail = [&s, start]() {
        s.Seek(start, soFromBeginning);
        return false;
    };
    if (count != kCentralHeaderSize || GetLE32(header) != CentralSignature()) return fail();
    const size_t nameLength = GetLE16(header + kCentralNameLengthOffset);
    std::string path(nameLength, '\0');
    if (ReadAtMost(s, path.data(), static_cast<int64_t>(nameLength)) != static_cast<int64_t>(nameLength))
        return fail();
    std::string stored = path;
    ReadStoredName(path, GetLE16(header + kCentralFlagsOffset), HostOf(GetLE16(header + kCentralMadeByOffset)));
    SetFromCentral(header, std::move(path));
    storedPath_ = std::move(stored);
    CentralRecordPosition = start;

    if (ExtraFieldLength > 0) {
        CentralExtraPosition = s.GetPosition();
        CentralExtraLength = ExtraFieldLength;
        ReadCentralExtra(s);
        s.Seek(CentralExtraPosition, soFromBeginning);
    } else {
        CentralExtraPosition = 0;
        CentralExtraLength = 0;
        Zip64ExtraSize = 0;
    }
    if (straddled && fileCommentLength_ > 0) ReadStraddledComment(s);
    return true;
}

}  // namespace orvuzip
