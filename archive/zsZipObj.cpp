#include "archive/zsZipObj.h"

#include <algorithm>

#include "archive/zsSmall.h"
#include "archive/zsZipFields.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"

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

constexpr uint16_t kHostAnsi = 0x0B00;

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
    storedPath_.reset();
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
    storedPath_ = Source.storedPath_;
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

void TZipHeaderInfo::SetFileName(const std::string& Value) {
    fileName_ = Value;
    storedPath_.reset();
}

void TZipHeaderInfo::SetDirectory(const std::string& Value) {
    directory_ = Value;
    if (!directory_.empty() && directory_.back() != PathDelim) directory_ += PathDelim;
    storedPath_.reset();
}

uint16_t TZipHeaderInfo::FileNameLength() const {
    if (storedPath_) return static_cast<uint16_t>(storedPath_->size());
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

// The host test is a mask, not a comparison, so host 15 passes as 11; the
// header readers ask only for hosts 0 and 10, for which the two agree.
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

// The stored path, FileNameLength bytes long: as the header it was read from
// stored it (its code page, separators and UTF-8 flag stay as they were),
// else Directory + FileName with "/" between the parts, flagged as the
// names rule says.
std::string TZipHeaderInfo::StoredPath() {
    if (storedPath_) return *storedPath_;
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

}  // namespace orvuzip
