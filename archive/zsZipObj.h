// The zip records: the entry record TZipHeaderInfo with its Zip64 block and
// the readers and writers of its local and central headers, the end of
// central directory record TEndCentral with the Zip64 end record and
// locator, and the archive directory TSortedZip.
//
// Values with Zip64 forms live in a raw field of their header width and,
// when they do not fit, in an owned Zip64 record, the raw field then holding
// all ones. Everything outside this module uses the 64-bit accessors.
//
// The module is spread over several sources: zsZipObj.cpp holds the record
// signatures and the entry record (its fields, copying, accessors, names
// and comment), zsZip64Extra.cpp the entry's Zip64 block, zsZipHeaders.cpp
// the reading and writing of the local and central headers,
// zsEndCentral.cpp the end records and zsSortedZip.cpp the directory's sort
// orders; zsZipFields.h holds what they share.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "archive/zsCntn.h"
#include "platform/Persistent.h"
#include "platform/Streams.h"

namespace orvuzip {

class TByteReader;
class TByteWriter;

// ---------------------------------------------------------------------------
// Record signatures

// The standard values, which the signatures hold from start-up on.
inline constexpr uint32_t kCentralSignature = 0x02014B50;
inline constexpr uint32_t kLocalSignature = 0x04034B50;
inline constexpr uint32_t kEndCentralSignature = 0x06054B50;
inline constexpr uint32_t kZip64EndSignature = 0x06064B50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
// Opens a data descriptor (optional in front of one) and, as the same four
// bytes, a spanned or split archive.
inline constexpr uint32_t kDataDescriptorSignature = 0x08074B50;

uint32_t CentralSignature();
uint32_t LocalSignature();
uint32_t EndCentralSignature();
uint32_t Zip64EndSignature();
uint32_t Zip64LocatorSignature();
// The four bytes of LocalSignature in file order.
const std::array<uint8_t, 4>& LocalSignatureBytes();
// The low byte of EndCentralSignature.
uint8_t EndSignatureFirstByte();

// Sets the signatures; 0 selects the standard value. Called once at start-up
// with three zeros.
void SetZipSignatures(uint32_t Central, uint32_t Local, uint32_t End);

// Sentinels of the raw fields.
inline constexpr uint32_t kZip64Sentinel32 = 0xFFFFFFFF;
inline constexpr uint16_t kZip64Sentinel16 = 0xFFFF;
// Tag of the Zip64 extended information block in an extra field.
inline constexpr uint16_t kZip64Tag = 1;

// Longest variable part of a record: name, extra field, comment.
inline constexpr size_t kMaxFieldLength = 0xFFFF;

// The fixed parts of the local and central headers, and where in them the
// fields that the readers look at before the rest stand (16-bit fields, but
// for the DOS time and date, 32 bits).
inline constexpr int kLocalHeaderSize = 30;
inline constexpr int kLocalFlagsOffset = 6;
inline constexpr int kLocalTimeOffset = 10;
inline constexpr int kLocalNameLengthOffset = 26;
inline constexpr int kLocalExtraLengthOffset = 28;
inline constexpr int kCentralHeaderSize = 46;
inline constexpr int kCentralMadeByOffset = 4;
inline constexpr int kCentralFlagsOffset = 8;
inline constexpr int kCentralNameLengthOffset = 28;
inline constexpr int kCentralExtraLengthOffset = 30;
inline constexpr int kCentralCommentLengthOffset = 32;

// Reads up to count bytes, as many as the stream gives; the number read.
int64_t ReadAtMost(TStream& stream, void* buffer, int64_t count);

// ---------------------------------------------------------------------------
// TZipHeaderInfo

// Code-page rule for stored names. Names are UTF-8 here and are always
// stored as they are, flagged by kUTF8NameFlag when they are UTF-8 beyond
// ASCII (a name read from a header goes back as that header stored it);
// the rule chooses which names read from DOS-era archives are taken from
// code page 437.
enum TOEMConvert : uint8_t {
    oemAlways = 0,    // names from a FAT or NTFS host without the flag are code page 437
    oemNever = 1,     // names read as they are stored
    oemFlexible = 2,  // as oemAlways, unless the record's host byte flags ANSI names (11)
};

// General purpose flag bit 3: the CRC and sizes follow the data, in a data
// descriptor.
inline constexpr uint16_t kDataDescriptorFlag = 0x0008;
// General purpose flag bit 11: the name (and comment) is UTF-8.
inline constexpr uint16_t kUTF8NameFlag = 0x0800;

// The host systems of "version made by" (its high byte).
inline constexpr uint8_t kHostFAT = 0;
inline constexpr uint8_t kHostUnix = 3;
inline constexpr uint8_t kHostNTFS = 10;
inline constexpr uint8_t HostOf(uint16_t VersionMadeBy) { return static_cast<uint8_t>(VersionMadeBy >> 8); }
// What entries made here say: a Unix host, version 4.5.
inline constexpr uint16_t kVersionMadeHere = (kHostUnix << 8) | 45;

// External attributes as a Unix host stores them: the file's st_mode (type
// and permission bits) in the upper 16 bits, the DOS attribute byte below.
inline constexpr uint32_t UnixExternalAttributes(uint32_t Mode, uint32_t DosAttributes) {
    return ((Mode & 0xFFFF) << 16) | (DosAttributes & 0xFF);
}
inline constexpr uint32_t UnixModeOf(uint32_t ExternalAttributes) { return ExternalAttributes >> 16; }

// The Zip64 values of an entry, laid out like a Zip64 extended information
// block with all four values present.
struct TZip64Extra {
    uint16_t Tag = 1;
    uint16_t DataSize = 0;
    uint64_t UncompressedSize = 0;
    uint64_t CompressedSize = 0;
    uint64_t RelativeOffset = 0;
    uint32_t DiskStart = 0;
};

inline TZip64Extra NewZip64Extra() { return TZip64Extra{}; }

class TZipHeaderInfo;

// Asks for the next disk of a multi-disk set while a central header is read:
// it opens the disk and leaves its stream in Stream. Bound to the reader.
using TOpenNextDiskProc = std::function<void(TZipHeaderInfo& Header, TStream*& Stream)>;

class TZipHeaderInfo : public TPersistent {
public:
    TZipHeaderInfo();
    const char* ClassName() const override;

    void Clear();
    // Copies every header field, the names, the Zip64 block, the comment and
    // the selection flags; not the code-page rule or the saved central extra
    // field. Other sources go to the base's copy protocol.
    void Assign(const TPersistent* Source) override;
    // As Assign, but the four Zip64 values go through Dest's setters and the
    // block itself is not copied.
    void AssignTo(TPersistent* Dest) const override;

    // Raw header fields.
    uint16_t VersionMadeBy;
    uint16_t VersionNeeded;
    uint16_t GeneralPurposeFlags;
    uint16_t CompressionMethod;
    uint32_t DosDateTime;
    uint32_t CRC32;
    uint32_t CompressedSize;    // 0xFFFFFFFF: in the Zip64 block
    uint32_t UncompressedSize;  // 0xFFFFFFFF: in the Zip64 block
    uint16_t ExtraFieldLength;
    uint16_t LocalExtraFieldLength;
    uint16_t DiskNumberStart;  // 0xFFFF: in the Zip64 block
    uint16_t InternalAttributes;
    uint32_t ExternalAttributes;
    uint32_t RelativeOffset;  // 0xFFFFFFFF: in the Zip64 block
    int64_t CentralRecordPosition;

    bool Selected;
    uint8_t PendingAction;
    bool PreSelected;
    TOEMConvert OEMConvert;

    // The central extra field of the archive this record was read from, so
    // that its blocks of other tags can be carried over.
    int64_t CentralExtraPosition = 0;
    uint16_t CentralExtraLength = 0;
    uint16_t Zip64ExtraSize = 0;  // the Zip64 block within it, header included

    // 64-bit accessors of the values with Zip64 forms.
    int64_t GetCompressedSize() const;
    void SetCompressedSize(int64_t Value);
    int64_t GetUncompressedSize() const;
    void SetUncompressedSize(int64_t Value);
    int64_t GetRelativeOffset() const;
    void SetRelativeOffset(int64_t Value);
    uint32_t GetDiskNumberStart() const;
    void SetDiskNumberStart(uint32_t Value);

    const TZip64Extra* Zip64Extra() const { return zip64Extra_ ? &*zip64Extra_ : nullptr; }
    TZip64Extra& EnsureZip64Extra();
    // Sets both sizes as the local header carries them; with Zip64Block both go
    // to the Zip64 block whatever their values.
    void SetLocalSizes(int64_t Uncompressed, int64_t Compressed, bool Zip64Block);

    // Name and directory. Directory ends in "/" unless empty; FileNameLength
    // is the length of the stored path, at most 65535. A name read from a
    // header is stored again as that header stored it; setting either part
    // makes the stored path Directory + FileName.
    const std::string& FileName() const { return fileName_; }
    const std::string& Directory() const { return directory_; }
    void SetFileName(const std::string& Value);
    void SetDirectory(const std::string& Value);
    uint16_t FileNameLength() const;

    // The comment: none means not loaded or no comment. FileCommentLength is
    // the length the header declared; a held comment always has that length.
    const std::optional<std::string>& FileComment() const { return fileComment_; }
    uint16_t FileCommentLength() const { return fileCommentLength_; }
    // Keeps a copy of Comment, cut to 65535 bytes; none clears the comment.
    void SetFileComment(std::optional<std::string> Comment);
    bool HasFileComment() const { return fileCommentLength_ != 0; }

    bool IsEncrypted() const { return (GeneralPurposeFlags & 1) != 0; }
    bool HasDataDescriptor() const { return (GeneralPurposeFlags & kDataDescriptorFlag) != 0; }
    int64_t LocalHeaderSize() const;
    int64_t CentralHeaderSize() const;

    // Brings a name into its stored form: the name itself, with the UTF-8
    // flag set or cleared to say what it is.
    void NameToOEM(std::string& Name);
    // Brings a stored name in the OEM code page back to UTF-8, as the rule
    // and the record's own host byte say.
    void NameFromOEM(std::string& Name) const;
    // Whether the header reader took the stored name from the OEM code page.
    bool NameReadFromOEM() const { return nameReadFromOEM_; }

    // Writes the local header at Dest's position; Dest then stands after the
    // Zip64 block, or after the name when there is none.
    void WriteLocal(TStream& Dest);
    // Reads a local header. True: Stream stands at the start of the local
    // extra field. False: Stream is back where it was.
    bool ReadLocal(TStream& Stream);
    // Writes the central header at Dest's position. SourceArchive, the
    // archive the record was read from, supplies the extra blocks of other
    // tags when the record saved a central extra field.
    void WriteCentral(TStream& Dest, TStream* SourceArchive);
    // Reads a central header. True: Stream stands at the start of the
    // central extra field. False: Stream is back where the header began (on
    // the new disk when the header began at the end of the old one).
    bool ReadCentral(TStream*& Stream, const TOpenNextDiskProc& OpenNextDisk);

private:
    static bool MayBeOEMName(uint16_t Flags, uint8_t Host);
    void ReadStoredName(std::string& Path, uint16_t Flags, uint8_t Host);
    void CopyHeaderFields(const TZipHeaderInfo& Source);
    void SplitStoredPath(std::string path);
    std::string StoredPath();
    void SetFromCentral(const uint8_t* header, std::string path);
    void SetFromLocal(const uint8_t* header, std::string path);
    void ReadSharedFields(TByteReader& r);
    void TakeReadPath(std::string path);
    void ReadCentralExtra(TStream& Stream);
    void TakeZip64Values(const uint8_t* data, size_t size, bool local);
    uint16_t Zip64ExtraDataSize(bool ForCentral) const;
    void WriteZip64Extra(TByteWriter& Dest, bool ForCentral) const;
    void CopyForeignExtraFields(TByteWriter& Dest, TStream& SourceArchive, size_t room) const;
    void ReadStraddledComment(TStream& Stream);

    std::string fileName_;
    std::string directory_;
    std::optional<std::string> storedPath_;  // the bytes of the header the name was read from
    std::optional<TZip64Extra> zip64Extra_;
    std::optional<std::string> fileComment_;
    uint16_t fileCommentLength_ = 0;
    bool nameReadFromOEM_ = false;
};

// ---------------------------------------------------------------------------
// TEndCentral

struct TZip64EndCentral {
    uint32_t Signature = kZip64EndSignature;
    uint64_t RecordSize = 44;  // bytes after this field
    uint16_t VersionMadeBy = 45;
    uint16_t VersionNeeded = 45;
    uint32_t ThisDisk = 0;
    uint32_t StartDisk = 0;
    uint64_t EntriesThisDisk = 0;
    uint64_t TotalEntries = 0;
    uint64_t CentralSize = 0;
    uint64_t CentralOffset = 0;
};

struct TZip64Locator {
    uint32_t Signature = kZip64LocatorSignature;
    uint32_t EndDisk = 0;  // disk that holds the Zip64 end record
    uint64_t EndOffset = 0;
    uint32_t TotalDisks = 1;
};

TZip64EndCentral NewZip64End();
TZip64Locator NewZip64Locator();

inline constexpr int kEndCentralRecordSize = 22;
inline constexpr int kZip64EndRecordSize = 56;
inline constexpr int kZip64LocatorSize = 20;

class TEndCentral : public TPersistent {
public:
    TEndCentral();
    const char* ClassName() const override;

    // Resets the 22-byte record and the comment; the Zip64 records stay.
    void Clear();
    void Assign(const TPersistent* Source) override;
    void AssignTo(TPersistent* Dest) const override;

    // Finds the end record by a backward search from the end of Stream and
    // takes the Zip64 records through its locator. True also for an empty
    // stream. The comment is not read (it stands at CommentPosition).
    bool ReadEndCentral(TStream& Stream);
    // Writes the Zip64 end record and locator when a value needs them, then
    // the end record and the comment.
    void WriteEndCentral(TStream& Dest);

    // Raw fields of the 22-byte record.
    uint32_t Signature;
    uint16_t ThisDisk;
    uint16_t StartDisk;
    uint16_t EntriesThisDisk;
    uint16_t TotalEntries;
    uint32_t CentralSize;
    uint32_t CentralOffset;

    int64_t CommentPosition;  // file offset of the comment
    bool CommentsModified;

    // The comment: none means not loaded or no comment. CommentLength is the
    // length the record declared; a held comment always has that length.
    const std::optional<std::string>& Comment() const { return comment_; }
    uint16_t CommentLength() const { return commentLength_; }
    // Keeps a copy of Value, cut to 65535 bytes; an empty one clears the comment.
    void SetComment(const std::string& Value);
    bool HasComment() const { return commentLength_ != 0; }
    int64_t EndCentralSize() const { return kEndCentralRecordSize + commentLength_; }

    uint32_t GetThisDisk() const;
    void SetThisDisk(uint32_t Value);
    uint32_t GetStartDisk() const;
    void SetStartDisk(uint32_t Value);
    uint32_t GetEntriesThisDisk() const;
    void SetEntriesThisDisk(uint32_t Value);
    int64_t GetTotalEntries() const;
    void SetTotalEntries(int64_t Value);
    int64_t GetCentralSize() const;
    void SetCentralSize(int64_t Value);
    int64_t GetCentralOffset() const;
    void SetCentralOffset(int64_t Value);
    uint32_t GetTotalDisks() const;

    const TZip64EndCentral* Zip64End() const { return zip64End_ ? &*zip64End_ : nullptr; }
    const TZip64Locator* Zip64Locator() const { return zip64Locator_ ? &*zip64Locator_ : nullptr; }
    TZip64EndCentral& EnsureZip64End();
    TZip64Locator& EnsureZip64Locator();

private:
    void CopyRecord(const TEndCentral& Source);
    bool TakeZip64Records(TStream& Stream, int64_t streamSize, const uint8_t* locator);
    void ReleaseZip64Records();

    std::optional<std::string> comment_;
    uint16_t commentLength_ = 0;
    std::optional<TZip64EndCentral> zip64End_;
    std::optional<TZip64Locator> zip64Locator_;
};

// ---------------------------------------------------------------------------
// TSortedZip

enum TZipSortMode : uint8_t {
    ByName = 0,
    ByFileName = 1,
    ByDirectoryName = 2,
    ByDate = 3,
    ByCompressedSize = 4,
    ByUnCompressedSize = 5,
    ByRate = 6,
    ByNone = 7,
};

// The archive directory: a sorted list of TZipHeaderInfo entries in the
// order of its sort mode, which is set before the first entry is added.
class TSortedZip : public TSortedObjectList {
public:
    explicit TSortedZip(TDuplicateHandling Duplicates);
    const char* ClassName() const override;

    TZipSortMode SortMode = ByNone;

    // Item1 is an entry of the list, Item2 the one looked for.
    int Compare(const TObject* Item1, const TObject* Item2) const override;

    TZipHeaderInfo* Header(int32_t Index) const { return static_cast<TZipHeaderInfo*>(Get(Index)); }
};

}  // namespace orvuzip
