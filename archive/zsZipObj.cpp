#include "archive/zsZipObj.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "archive/zsBytes.h"
#include "archive/zsSmall.h"
#include "platform/CodePage.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/StringUtils.h"

namespace orvuzip {
namespace {

// ---------------------------------------------------------------------------
// Signatures. Constant-initialized to the standard values, so that they hold
// them before any dynamic initializer runs; the module's start-up then sets
// them once through SetZipSignatures.

struct TSignatures {
    uint32_t central = kCentralSignature;
    uint32_t local = kLocalSignature;
    uint32_t endCentral = kEndCentralSignature;
    uint32_t zip64End = kZip64EndSignature;
    uint32_t zip64Locator = kZip64LocatorSignature;
    std::array<uint8_t, 4> localBytes{0x50, 0x4B, 0x03, 0x04};
    uint8_t endFirstByte = 0x50;
};

constinit TSignatures g_signatures{};

// ---------------------------------------------------------------------------
// Helpers

constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kVersionDefault = 20;
constexpr uint16_t kHostAnsi = 0x0B00;
// The end record and the longest comment.
constexpr int64_t kEndSearchSpan = kEndCentralRecordSize + static_cast<int64_t>(kMaxFieldLength);

// Reads count bytes into a buffer of that size; bytes not read stay zero.
std::vector<uint8_t> ReadField(TStream& stream, size_t count, size_t& got) {
    std::vector<uint8_t> field(count, 0);
    got = static_cast<size_t>(ReadAtMost(stream, field.data(), static_cast<int64_t>(count)));
    return field;
}

// A value that lives in a raw header field, or, when it reaches the field's
// sentinel (all ones), in a member of an owned Zip64 record with the raw
// field at the sentinel. A negative value keeps its low bits in the field.
template <class Raw, class Record, class Member, class Ensure>
void StoreWide(Raw& raw, int64_t value, Ensure ensure, Member Record::*member) {
    if (value < static_cast<int64_t>(std::numeric_limits<Raw>::max())) {
        raw = static_cast<Raw>(value);
    } else {
        ensure().*member = static_cast<Member>(value);
        raw = std::numeric_limits<Raw>::max();
    }
}

// The raw field's value, or the Zip64 record's when the raw field holds its
// sentinel and the record exists (a sentinel without a record gives itself).
template <class Raw, class Record, class Member>
uint64_t LoadWide(Raw raw, const std::optional<Record>& record, Member Record::*member) {
    if (raw == std::numeric_limits<Raw>::max() && record) return (*record).*member;
    return raw;
}

// The copy protocol between two records of class T: copy(dest, source) when
// the other side is a T too, else the base's protocol.
template <class T, class Copy>
void AssignFromSame(T& dest, const TPersistent* source, Copy copy) {
    const auto* same = dynamic_cast<const T*>(source);
    if (same == nullptr) dest.TPersistent::Assign(source);
    else if (same != &dest) copy(dest, *same);
}

template <class T, class Copy>
void AssignToSame(const T& source, TPersistent* dest, Copy copy) {
    auto* same = dynamic_cast<T*>(dest);
    if (same == nullptr) source.TPersistent::AssignTo(dest);
    else if (same != &source) copy(*same, source);
}

std::string CutTo(std::string s, size_t limit) {
    if (s.size() > limit) s.resize(limit);
    return s;
}

}  // namespace

int64_t ReadAtMost(TStream& stream, void* buffer, int64_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const auto chunk = static_cast<int32_t>(std::min<int64_t>(count - done, 0x40000000));
        const int32_t got = stream.Read(p + done, chunk);
        if (got <= 0) break;
        done += got;
    }
    return done;
}

// ---------------------------------------------------------------------------
// Signatures

uint32_t CentralSignature() { return g_signatures.central; }
uint32_t LocalSignature() { return g_signatures.local; }
uint32_t EndCentralSignature() { return g_signatures.endCentral; }
uint32_t Zip64EndSignature() { return g_signatures.zip64End; }
uint32_t Zip64LocatorSignature() { return g_signatures.zip64Locator; }
const std::array<uint8_t, 4>& LocalSignatureBytes() { return g_signatures.localBytes; }
uint8_t EndSignatureFirstByte() { return g_signatures.endFirstByte; }

void SetZipSignatures(uint32_t Central, uint32_t Local, uint32_t End) {
    g_signatures.central = Central != 0 ? Central : kCentralSignature;
    g_signatures.local = Local != 0 ? Local : kLocalSignature;
    g_signatures.endCentral = End != 0 ? End : kEndCentralSignature;
    g_signatures.zip64End = kZip64EndSignature;
    g_signatures.zip64Locator = kZip64LocatorSignature;
    for (size_t i = 0; i < 4; ++i)
        g_signatures.localBytes[i] = static_cast<uint8_t>(g_signatures.local >> (8 * i));
    g_signatures.endFirstByte = static_cast<uint8_t>(g_signatures.endCentral);
}

namespace {
[[maybe_unused]] const bool g_signaturesSet = (SetZipSignatures(0, 0, 0), true);
}  // namespace

// ---------------------------------------------------------------------------
// TZipHeaderInfo: construction, copying, accessors

TZipHeaderInfo::TZipHeaderInfo() { Clear(); }

const char* TZipHeaderInfo::ClassName() const { return "TZipHeaderInfo"; }

void TZipHeaderInfo::Clear() {
    VersionMadeBy = kVersionMadeHere;
    VersionNeeded = kVersionDefault;
    GeneralPurposeFlags = 0;
    CompressionMethod = 8;
    DosDateTime = 0;
    CRC32 = 0xFFFFFFFF;
    CompressedSize = 0;
    UncompressedSize = 0;
    ExtraFieldLength = 0;
    LocalExtraFieldLength = 0;
    DiskNumberStart = 0;
    InternalAttributes = 1;
    ExternalAttributes = 0x20;
    RelativeOffset = 0;
    CentralRecordPosition = 0;
    fileName_.clear();
    directory_.clear();
    zip64Extra_.reset();
    fileComment_.reset();
    fileCommentLength_ = 0;
    Selected = false;
    PendingAction = 0;
    PreSelected = false;
    OEMConvert = oemNever;
}

void TZipHeaderInfo::CopyHeaderFields(const TZipHeaderInfo& Source) {
    VersionMadeBy = Source.VersionMadeBy;
    VersionNeeded = Source.VersionNeeded;
    GeneralPurposeFlags = Source.GeneralPurposeFlags;
    CompressionMethod = Source.CompressionMethod;
    DosDateTime = Source.DosDateTime;
    CRC32 = Source.CRC32;
    ExtraFieldLength = Source.ExtraFieldLength;
    LocalExtraFieldLength = Source.LocalExtraFieldLength;
    InternalAttributes = Source.InternalAttributes;
    ExternalAttributes = Source.ExternalAttributes;
    CentralRecordPosition = Source.CentralRecordPosition;
    SetFileName(Source.fileName_);
    SetDirectory(Source.directory_);
    // The copy holds the source's comment, or none when the source holds
    // none, so its length never outlives the text that backs it.
    fileComment_ = Source.fileComment_;
    fileCommentLength_ = Source.fileCommentLength_;
    Selected = Source.Selected;
    PendingAction = Source.PendingAction;
    PreSelected = Source.PreSelected;
}

void TZipHeaderInfo::Assign(const TPersistent* Source) {
    // The raw fields and the Zip64 block as they stand, so that the copy's
    // getters give the source's values.
    AssignFromSame(*this, Source, [](TZipHeaderInfo& dest, const TZipHeaderInfo& source) {
        dest.CopyHeaderFields(source);
        dest.CompressedSize = source.CompressedSize;
        dest.UncompressedSize = source.UncompressedSize;
        dest.RelativeOffset = source.RelativeOffset;
        dest.DiskNumberStart = source.DiskNumberStart;
        dest.zip64Extra_ = source.zip64Extra_;
    });
}

void TZipHeaderInfo::AssignTo(TPersistent* Dest) const {
    AssignToSame(*this, Dest, [](TZipHeaderInfo& dest, const TZipHeaderInfo& source) {
        dest.CopyHeaderFields(source);
        dest.SetCompressedSize(source.GetCompressedSize());
        dest.SetUncompressedSize(source.GetUncompressedSize());
        dest.SetRelativeOffset(source.GetRelativeOffset());
        dest.SetDiskNumberStart(source.GetDiskNumberStart());
    });
}

namespace {

auto EnsureExtra(TZipHeaderInfo* h) {
    return [h]() -> TZip64Extra& { return h->EnsureZip64Extra(); };
}

}  // namespace

TZip64Extra& TZipHeaderInfo::EnsureZip64Extra() {
    if (!zip64Extra_) zip64Extra_ = NewZip64Extra();
    return *zip64Extra_;
}

int64_t TZipHeaderInfo::GetCompressedSize() const {
    return static_cast<int64_t>(LoadWide(CompressedSize, zip64Extra_, &TZip64Extra::CompressedSize));
}

int64_t TZipHeaderInfo::GetUncompressedSize() const {
    return static_cast<int64_t>(LoadWide(UncompressedSize, zip64Extra_, &TZip64Extra::UncompressedSize));
}

int64_t TZipHeaderInfo::GetRelativeOffset() const {
    return static_cast<int64_t>(LoadWide(RelativeOffset, zip64Extra_, &TZip64Extra::RelativeOffset));
}

uint32_t TZipHeaderInfo::GetDiskNumberStart() const {
    return static_cast<uint32_t>(LoadWide(DiskNumberStart, zip64Extra_, &TZip64Extra::DiskStart));
}

void TZipHeaderInfo::SetCompressedSize(int64_t Value) {
    StoreWide(CompressedSize, Value, EnsureExtra(this), &TZip64Extra::CompressedSize);
}

void TZipHeaderInfo::SetUncompressedSize(int64_t Value) {
    StoreWide(UncompressedSize, Value, EnsureExtra(this), &TZip64Extra::UncompressedSize);
}

void TZipHeaderInfo::SetRelativeOffset(int64_t Value) {
    StoreWide(RelativeOffset, Value, EnsureExtra(this), &TZip64Extra::RelativeOffset);
}

void TZipHeaderInfo::SetDiskNumberStart(uint32_t Value) {
    StoreWide(DiskNumberStart, Value, EnsureExtra(this), &TZip64Extra::DiskStart);
}

void TZipHeaderInfo::SetFileName(const std::string& Value) { fileName_ = Value; }

void TZipHeaderInfo::SetDirectory(const std::string& Value) {
    directory_ = Value;
    if (!directory_.empty() && directory_.back() != PathDelim) directory_ += PathDelim;
}

uint16_t TZipHeaderInfo::FileNameLength() const {
    return static_cast<uint16_t>(std::min(directory_.size() + fileName_.size(), kMaxFieldLength));
}

void TZipHeaderInfo::SetFileComment(std::optional<std::string> Comment) {
    if (Comment) Comment = CutTo(std::move(*Comment), kMaxFieldLength);
    fileComment_ = std::move(Comment);
    fileCommentLength_ = static_cast<uint16_t>(fileComment_ ? fileComment_->size() : 0);
}

int64_t TZipHeaderInfo::LocalHeaderSize() const {
    return kLocalHeaderSize + FileNameLength() + LocalExtraFieldLength;
}

int64_t TZipHeaderInfo::CentralHeaderSize() const {
    return kCentralHeaderSize + FileNameLength() + ExtraFieldLength + fileCommentLength_;
}

// ---------------------------------------------------------------------------
// TZipHeaderInfo: OEM names

// Whatever the rule, a name is stored as it is: code page 437 cannot hold
// most names, and a name squeezed into it would come back as another file.
// The flag tells readers which names are UTF-8; a name that is not valid
// UTF-8 goes without it, and an ASCII name reads the same either way.
void TZipHeaderInfo::NameToOEM(std::string& Name) {
    if (IsAscii(Name)) return;
    if (IsUTF8(Name)) GeneralPurposeFlags |= kUTF8NameFlag;
    else GeneralPurposeFlags &= static_cast<uint16_t>(~kUTF8NameFlag);
}

void TZipHeaderInfo::NameFromOEM(std::string& Name) const {
    const bool convert = OEMConvert == oemAlways ||
                         (OEMConvert == oemFlexible && (VersionMadeBy & kHostAnsi) != kHostAnsi);
    if (convert) OemToCharA(Name);
}

// Whether a name read with these flags from a header made on this host may
// be in the OEM code page: only DOS-era hosts stored names that way, and a
// name flagged as UTF-8 is not.
bool TZipHeaderInfo::MayBeOEMName(uint16_t Flags, uint8_t Host) {
    return (Flags & kUTF8NameFlag) == 0 && (Host == kHostFAT || Host == kHostNTFS);
}

// A stored path as read, "/" between its parts, brought into memory.
void TZipHeaderInfo::ReadStoredName(std::string& Path, uint16_t Flags, uint8_t Host) {
    SlashesToUnix(Path);
    nameReadFromOEM_ = false;
    if (!MayBeOEMName(Flags, Host)) return;
    const std::string stored = Path;
    NameFromOEM(Path);
    nameReadFromOEM_ = Path != stored;
}

// The stored path: Directory + FileName with "/" between the parts, in its
// stored code page, FileNameLength bytes long.
std::string TZipHeaderInfo::StoredPath() {
    std::string path = directory_ + fileName_;
    SlashesToUnix(path);
    NameToOEM(path);
    return CutTo(std::move(path), FileNameLength());
}

// Splits a stored path, read with "\" or "/" between its parts, into the
// directory (up to and including the last separator) and the file name.
void TZipHeaderInfo::SplitStoredPath(std::string path) {
    SlashesToUnix(path);
    const size_t cut = path.rfind('/');
    const size_t nameStart = cut == std::string::npos ? 0 : cut + 1;
    SetFileName(path.substr(nameStart));
    SetDirectory(path.substr(0, nameStart));
}

// ---------------------------------------------------------------------------
// TZipHeaderInfo: the Zip64 block

namespace {

// The values a Zip64 block carries, in block order: each one whose raw field
// holds its sentinel; the local form always carries both sizes together.
struct TZip64Values {
    struct Value {
        uint64_t value;
        int width;
    };
    std::array<Value, 4> items{};
    size_t count = 0;

    TZip64Values(const TZipHeaderInfo& h, bool forCentral) {
        const bool bigUncompressed = h.UncompressedSize == kZip64Sentinel32;
        if (bigUncompressed) Add(static_cast<uint64_t>(h.GetUncompressedSize()), 8);
        if (h.CompressedSize == kZip64Sentinel32 || (!forCentral && bigUncompressed))
            Add(static_cast<uint64_t>(h.GetCompressedSize()), 8);
        if (h.RelativeOffset == kZip64Sentinel32) Add(static_cast<uint64_t>(h.GetRelativeOffset()), 8);
        if (h.DiskNumberStart == kZip64Sentinel16) Add(h.GetDiskNumberStart(), 4);
    }
    void Add(uint64_t value, int width) { items[count++] = {value, width}; }
    uint16_t DataSize() const {
        int size = 0;
        for (size_t i = 0; i < count; ++i) size += items[i].width;
        return static_cast<uint16_t>(size);
    }
};

}  // namespace

uint16_t TZipHeaderInfo::Zip64ExtraDataSize(bool ForCentral) const {
    return TZip64Values(*this, ForCentral).DataSize();
}

// Written through the 64-bit getters, so a sentinel without a block writes
// the sentinel itself.
void TZipHeaderInfo::WriteZip64Extra(TByteWriter& Dest, bool ForCentral) const {
    const TZip64Values values(*this, ForCentral);
    Dest.U16(kZip64Tag);
    Dest.U16(values.DataSize());
    for (size_t i = 0; i < values.count; ++i) {
        if (values.items[i].width == 8) Dest.U64(values.items[i].value);
        else Dest.U32(static_cast<uint32_t>(values.items[i].value));
    }
}

// Takes the values of a Zip64 block for the raw fields that hold their
// sentinels, in block order. A local header has no offset or disk fields.
// A block too short for a value leaves that value at its sentinel.
void TZipHeaderInfo::TakeZip64Values(const uint8_t* data, size_t size, bool local) {
    const bool wantUncompressed = UncompressedSize == kZip64Sentinel32;
    const bool wantCompressed = CompressedSize == kZip64Sentinel32;
    const bool wantOffset = !local && RelativeOffset == kZip64Sentinel32;
    const bool wantDisk = !local && DiskNumberStart == kZip64Sentinel16;
    if (!(wantUncompressed || wantCompressed || wantOffset || wantDisk)) return;
    TByteReader block(data, size);
    TZip64Extra& x = EnsureZip64Extra();
    auto take64 = [&block](uint64_t& member) { member = block.Has(8) ? block.U64() : kZip64Sentinel32; };
    if (wantUncompressed) take64(x.UncompressedSize);
    if (wantCompressed) take64(x.CompressedSize);
    if (wantOffset) take64(x.RelativeOffset);
    if (wantDisk) x.DiskStart = block.Has(4) ? block.U32() : kZip64Sentinel16;
}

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

void TZipHeaderInfo::SetFromLocal(const uint8_t* header, std::string path) {
    TByteReader r(header + 4, kLocalHeaderSize - 4);
    VersionMadeBy = 0;
    VersionNeeded = r.U16();
    GeneralPurposeFlags = r.U16();
    CompressionMethod = r.U16();
    DosDateTime = FixDosDateTime(r.U32());
    CRC32 = r.U32();
    CompressedSize = r.U32();
    UncompressedSize = r.U32();
    r.Skip(2);  // name length: the path's
    LocalExtraFieldLength = r.U16();
    fileCommentLength_ = 0;
    DiskNumberStart = 0;
    InternalAttributes = 0;
    ExternalAttributes = 0;
    RelativeOffset = 0;
    CentralRecordPosition = 0;
    SplitStoredPath(std::move(path));
    fileComment_.reset();
    Selected = false;
    PreSelected = false;
    zip64Extra_.reset();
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
    // A local header has no host byte: the record's own stands for it, and
    // a new record's is this system's.
    ReadStoredName(path, GetLE16(header + kLocalFlagsOffset), HostOf(VersionMadeBy));
    SetFromLocal(header, std::move(path));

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
    VersionNeeded = r.U16();
    GeneralPurposeFlags = r.U16();
    CompressionMethod = r.U16();
    DosDateTime = FixDosDateTime(r.U32());
    CRC32 = r.U32();
    CompressedSize = r.U32();
    UncompressedSize = r.U32();
    r.Skip(2);  // name length: the path's
    ExtraFieldLength = r.U16();
    fileCommentLength_ = r.U16();
    DiskNumberStart = r.U16();
    InternalAttributes = r.U16();
    ExternalAttributes = r.U32();
    RelativeOffset = r.U32();
    CentralRecordPosition = 0;
    SplitStoredPath(std::move(path));
    fileComment_.reset();
    Selected = false;
    PreSelected = false;
    zip64Extra_.reset();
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
    ReadStoredName(path, GetLE16(header + kCentralFlagsOffset), HostOf(GetLE16(header + kCentralMadeByOffset)));
    SetFromCentral(header, std::move(path));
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

// ---------------------------------------------------------------------------
// TEndCentral

TZip64EndCentral NewZip64End() {
    TZip64EndCentral record;
    record.Signature = Zip64EndSignature();
    return record;
}

TZip64Locator NewZip64Locator() {
    TZip64Locator locator;
    locator.Signature = Zip64LocatorSignature();
    return locator;
}

TEndCentral::TEndCentral() { Clear(); }

const char* TEndCentral::ClassName() const { return "TEndCentral"; }

void TEndCentral::Clear() {
    Signature = EndCentralSignature();
    ThisDisk = 0;
    StartDisk = 0;
    EntriesThisDisk = 0;
    TotalEntries = 0;
    CentralSize = 0;
    CentralOffset = 0;
    commentLength_ = 0;
    comment_.reset();
    CommentPosition = 0;
    CommentsModified = false;
}

void TEndCentral::CopyRecord(const TEndCentral& Source) {
    Signature = Source.Signature;
    ThisDisk = Source.ThisDisk;
    StartDisk = Source.StartDisk;
    EntriesThisDisk = Source.EntriesThisDisk;
    TotalEntries = Source.TotalEntries;
    CentralSize = Source.CentralSize;
    CentralOffset = Source.CentralOffset;
    // The copy holds the source's comment, or none when the source holds none.
    comment_ = Source.comment_;
    commentLength_ = Source.commentLength_;
    CommentPosition = Source.CommentPosition;
    zip64End_ = Source.zip64End_;
    zip64Locator_ = Source.zip64Locator_;
}

void TEndCentral::Assign(const TPersistent* Source) {
    AssignFromSame(*this, Source, [](TEndCentral& dest, const TEndCentral& source) { dest.CopyRecord(source); });
}

void TEndCentral::AssignTo(TPersistent* Dest) const {
    AssignToSame(*this, Dest, [](TEndCentral& dest, const TEndCentral& source) { dest.CopyRecord(source); });
}

void TEndCentral::SetComment(const std::string& Value) {
    if (Value.empty()) comment_.reset();
    else comment_ = CutTo(Value, kMaxFieldLength);
    commentLength_ = static_cast<uint16_t>(comment_ ? comment_->size() : 0);
}

TZip64EndCentral& TEndCentral::EnsureZip64End() {
    if (!zip64End_) zip64End_ = NewZip64End();
    return *zip64End_;
}

TZip64Locator& TEndCentral::EnsureZip64Locator() {
    if (!zip64Locator_) zip64Locator_ = NewZip64Locator();
    return *zip64Locator_;
}

void TEndCentral::ReleaseZip64Records() {
    zip64End_.reset();
    zip64Locator_.reset();
}

namespace {

auto EnsureEnd(TEndCentral* e) {
    return [e]() -> TZip64EndCentral& { return e->EnsureZip64End(); };
}

}  // namespace

uint32_t TEndCentral::GetThisDisk() const {
    return static_cast<uint32_t>(LoadWide(ThisDisk, zip64End_, &TZip64EndCentral::ThisDisk));
}

void TEndCentral::SetThisDisk(uint32_t Value) {
    StoreWide(ThisDisk, Value, EnsureEnd(this), &TZip64EndCentral::ThisDisk);
}

uint32_t TEndCentral::GetStartDisk() const {
    return static_cast<uint32_t>(LoadWide(StartDisk, zip64End_, &TZip64EndCentral::StartDisk));
}

void TEndCentral::SetStartDisk(uint32_t Value) {
    StoreWide(StartDisk, Value, EnsureEnd(this), &TZip64EndCentral::StartDisk);
}

uint32_t TEndCentral::GetEntriesThisDisk() const {
    return static_cast<uint32_t>(LoadWide(EntriesThisDisk, zip64End_, &TZip64EndCentral::EntriesThisDisk));
}

void TEndCentral::SetEntriesThisDisk(uint32_t Value) {
    StoreWide(EntriesThisDisk, Value, EnsureEnd(this), &TZip64EndCentral::EntriesThisDisk);
}

int64_t TEndCentral::GetTotalEntries() const {
    return static_cast<int64_t>(LoadWide(TotalEntries, zip64End_, &TZip64EndCentral::TotalEntries));
}

void TEndCentral::SetTotalEntries(int64_t Value) {
    StoreWide(TotalEntries, Value, EnsureEnd(this), &TZip64EndCentral::TotalEntries);
}

void TEndCentral::SetCentralSize(int64_t Value) {
    StoreWide(CentralSize, Value, EnsureEnd(this), &TZip64EndCentral::CentralSize);
}

int64_t TEndCentral::GetCentralOffset() const {
    return static_cast<int64_t>(LoadWide(CentralOffset, zip64End_, &TZip64EndCentral::CentralOffset));
}

void TEndCentral::SetCentralOffset(int64_t Value) {
    StoreWide(CentralOffset, Value, EnsureEnd(this), &TZip64EndCentral::CentralOffset);
}

uint32_t TEndCentral::GetTotalDisks() const { return zip64Locator_ ? zip64Locator_->TotalDisks : 0; }

// Takes the locator standing before the end record and the Zip64 end record
// it points to. False, with nothing taken, unless the record lies inside the
// stream, could be read whole and carries its signature.
bool TEndCentral::TakeZip64Records(TStream& Stream, int64_t streamSize, const uint8_t* locatorBytes) {
    TByteReader l(locatorBytes, kZip64LocatorSize);
    TZip64Locator locator;
    locator.Signature = l.U32();
    locator.EndDisk = l.U32();
    locator.EndOffset = l.U64();
    locator.TotalDisks = l.U32();
    if (streamSize < kZip64EndRecordSize ||
        locator.EndOffset > static_cast<uint64_t>(streamSize - kZip64EndRecordSize))
        return false;
    if (Stream.Seek(static_cast<int64_t>(locator.EndOffset), soFromBeginning) < 0) return false;
    uint8_t bytes[kZip64EndRecordSize];
    if (ReadAtMost(Stream, bytes, kZip64EndRecordSize) != kZip64EndRecordSize) return false;
    TByteReader r(bytes, kZip64EndRecordSize);
    TZip64EndCentral record;
    record.Signature = r.U32();
    if (record.Signature != Zip64EndSignature()) return false;
    record.RecordSize = r.U64();
    record.VersionMadeBy = r.U16();
    record.VersionNeeded = r.U16();
    record.ThisDisk = r.U32();
    record.StartDisk = r.U32();
    record.EntriesThisDisk = r.U64();
    record.TotalEntries = r.U64();
    record.CentralSize = r.U64();
    record.CentralOffset = r.U64();
    zip64Locator_ = locator;
    zip64End_ = record;
    return true;
}

bool TEndCentral::ReadEndCentral(TStream& Stream) {
    const int64_t size = Stream.GetSize();
    if (size < kEndCentralRecordSize) return size == 0;
    const int64_t span = std::min(kEndSearchSpan, size);
    const int64_t tailStart = size - span;
    std::vector<uint8_t> tail(static_cast<size_t>(span));
    if (Stream.Seek(tailStart, soFromBeginning) < 0 || ReadAtMost(Stream, tail.data(), span) != span)
        return false;

    // The record nearest the end of the file wins.
    int64_t at = span - kEndCentralRecordSize;
    const uint8_t first = EndSignatureFirstByte();
    const uint32_t signature = EndCentralSignature();
    while (at >= 0 && !(tail[static_cast<size_t>(at)] == first &&
                        GetLE32(tail.data() + at) == signature))
        --at;
    if (at < 0) return false;

    const uint8_t* record = tail.data() + at;
    TByteReader r(record + 4, kEndCentralRecordSize - 4);
    ThisDisk = r.U16();
    StartDisk = r.U16();
    EntriesThisDisk = r.U16();
    TotalEntries = r.U16();
    CentralSize = r.U32();
    CentralOffset = r.U32();
    commentLength_ = r.U16();
    // A comment held from an earlier archive is not this one's.
    comment_.reset();
    CommentPosition = tailStart + at + kEndCentralRecordSize;

    // Zip64 records of an earlier archive go unless this one has valid ones.
    const bool hasLocator = at >= kZip64LocatorSize &&
                            GetLE32(record - kZip64LocatorSize) == Zip64LocatorSignature();
    if (!hasLocator || !TakeZip64Records(Stream, size, record - kZip64LocatorSize)) ReleaseZip64Records();
    return true;
}

void TEndCentral::WriteEndCentral(TStream& Dest) {
    TByteWriter w;
    if (zip64End_) {
        TZip64Locator& locator = EnsureZip64Locator();
        locator.EndOffset = static_cast<uint64_t>(Dest.GetPosition());
        locator.EndDisk = GetThisDisk();
        locator.TotalDisks = GetThisDisk() + 1;
        TZip64EndCentral& z = *zip64End_;
        bool needed = false;
        auto widen = [&needed](auto raw, auto& member) {
            if (raw == std::numeric_limits<decltype(raw)>::max()) needed = true;
            else member = raw;
        };
        widen(StartDisk, z.StartDisk);
        widen(ThisDisk, z.ThisDisk);
        widen(EntriesThisDisk, z.EntriesThisDisk);
        widen(TotalEntries, z.TotalEntries);
        widen(CentralSize, z.CentralSize);
        widen(CentralOffset, z.CentralOffset);
        if (needed) {
            w.U32(z.Signature);
            w.U64(kZip64EndRecordSize - 12);  // what follows the size field: no extensible data
            w.U16(z.VersionMadeBy);
            w.U16(z.VersionNeeded);
            w.U32(z.ThisDisk);
            w.U32(z.StartDisk);
            w.U64(z.EntriesThisDisk);
            w.U64(z.TotalEntries);
            w.U64(z.CentralSize);
            w.U64(z.CentralOffset);
            w.U32(locator.Signature);
            w.U32(locator.EndDisk);
            w.U64(locator.EndOffset);
            w.U32(locator.TotalDisks);
        } else {
            ReleaseZip64Records();
        }
    }
    // Only a comment that is held is written, and declared.
    commentLength_ = static_cast<uint16_t>(comment_ ? comment_->size() : 0);
    w.U32(Signature);
    w.U16(ThisDisk);
    w.U16(StartDisk);
    w.U16(EntriesThisDisk);
    w.U16(TotalEntries);
    w.U32(CentralSize);
    w.U32(CentralOffset);
    w.U16(commentLength_);
    if (comment_) w.Bytes(*comment_);
    Dest.WriteBuffer(w.Data(), static_cast<int64_t>(w.Size()));
}

// ---------------------------------------------------------------------------
// TSortedZip

TSortedZip::TSortedZip(TDuplicateHandling Duplicates) : TSortedObjectList(Duplicates) {}

const char* TSortedZip::ClassName() const { return "TSortedZip"; }

namespace {

template <class T>
int ThreeWay(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// 1 when the second value is larger, else -1: largest first, ties in the
// order they were added.
template <class T>
int LargestFirst(T a, T b) {
    return b > a ? 1 : -1;
}

TDateTime EntryDate(const TZipHeaderInfo& h) {
    TDateTime value = 0.0;
    return TryDosDateTimeToDateTime(h.DosDateTime, value) ? value : 0.0;
}

// Compressed size as a whole percentage of the uncompressed size.
int EntryRate(const TZipHeaderInfo& h) { return Percentage(h.GetUncompressedSize(), h.GetCompressedSize()); }

}  // namespace

namespace {

// Names in folded order; names that differ only in the case of their letters
// are different files on this system, so the exact bytes decide between them.
int CompareNames(const std::string& a, const std::string& b) {
    if (const int folded = CompareText(a, b)) return folded;
    return CompareStr(a, b);
}

}  // namespace

int TSortedZip::Compare(const TObject* Item1, const TObject* Item2) const {
    const auto& a = *static_cast<const TZipHeaderInfo*>(Item1);
    const auto& b = *static_cast<const TZipHeaderInfo*>(Item2);
    switch (SortMode) {
        case ByName:
            return CompareNames(a.Directory() + a.FileName(), b.Directory() + b.FileName());
        case ByFileName:
            return CompareNames(a.FileName(), b.FileName());
        case ByDirectoryName:
            return CompareNames(a.Directory(), b.Directory());
        case ByDate:
            return LargestFirst(EntryDate(a), EntryDate(b));
        case ByCompressedSize:
            return LargestFirst(a.GetCompressedSize(), b.GetCompressedSize());
        case ByUnCompressedSize:
            return LargestFirst(a.GetUncompressedSize(), b.GetUncompressedSize());
        case ByRate:
            return ThreeWay(EntryRate(b), EntryRate(a));
        case ByNone:
        default:
            if (const int disk = ThreeWay(a.GetDiskNumberStart(), b.GetDiskNumberStart())) return disk;
            return ThreeWay(a.GetRelativeOffset(), b.GetRelativeOffset());
    }
}

}  // namespace orvuzip
