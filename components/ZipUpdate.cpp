// Updating an existing archive: the pass that carries the old archive's
// entries into the new one (kept as raw bytes, replaced by newer files, or
// dropped in delete mode), and the step that puts the finished archive in
// the old one's place.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "archive/zsBytes.h"
#include "archive/zsLib.h"
#include "archive/zsMatch.h"
#include "archive/zsSmall.h"
#include "archive/zsStrings.h"
#include "components/EntryLayout.h"
#include "components/ZipEntryWriter.h"
#include "components/ZipSelection.h"
#include "components/ZipWriter.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

namespace orvuzip {

enum class TZipWriter::TEntryFate : uint8_t { Kept, Replaced, Deleted };

namespace {

constexpr int64_t kCopyBlock = 16 * kCopyChunk;
// Smaller entries are copied with the headers around them, in one write.
constexpr int64_t kSharedEntrySize = 4 * kCopyChunk;

// The local extra field without its Zip64 blocks: the header writer puts in
// the one block the entry needs.
std::vector<uint8_t> WithoutZip64Blocks(const std::vector<uint8_t>& field) {
    std::vector<uint8_t> kept;
    kept.reserve(field.size());
    size_t next = 0;  // the first byte not yet taken or dropped
    ForEachExtraBlock(field.data(), field.size(), [&](const TExtraBlock& b) {
        if (b.tag != kZip64Tag) return;
        kept.insert(kept.end(), field.begin() + static_cast<std::ptrdiff_t>(next),
                    field.begin() + static_cast<std::ptrdiff_t>(b.start));
        next = std::min(field.size(), b.start + 4 + b.declared);
    });
    kept.insert(kept.end(), field.begin() + static_cast<std::ptrdiff_t>(next), field.end());
    return kept;
}

// An encrypted entry written with a data descriptor checks its password
// against its DOS time, so it keeps the descriptor and the time it had.
bool KeepsDataDescriptor(const TZipHeaderInfo& Header) { return Header.IsEncrypted() && Header.HasDataDescriptor(); }

[[noreturn]] void RaiseNotPutInPlace(const std::string& Dest, int Error) {
    throw EFCreateError("Cannot put the new archive in place of " + Dest + ": " + SysErrorMessage(Error));
}

[[noreturn]] void RaiseOverlap() { throw EBadZipFile(LoadZipStr(IDS_NOTAZIPFILE) + " (entries overlap)"); }

[[noreturn]] void RaiseDamagedDirectory() {
    throw EBadZipFile(LoadZipStr(IDS_NOTAZIPFILE) + " (the central directory does not match its end record)");
}

[[noreturn]] void RaiseMissingLocalHeader(const TZipHeaderInfo& Header) {
    throw EBadZipFile(LoadZipStr(IDS_NOTAZIPFILE) + " (no local header for " + Header.Directory() +
                      Header.FileName() + ")");
}

}  // namespace

// ---------------------------------------------------------------------------
// The pass over the old entries

// A directory rebuilt because its central directory and end record
// disagree may lack entries that the archive holds: the archive is left as
// it is rather than rewritten without them.
void TZipWriter::UpdateExistingEntries() {
    if (CentralDirectoryDamaged) RaiseDamagedDirectory();
    if (!Entries) return;
    OldArchiveSize_ = GetStreamSize(*ZipStream);
    RefuseOverlappingEntries();
    CountKeptBytes();
    for (int i = 0; i < Entries->Count(); ++i) {
        TZipHeaderInfo& entry = *Entries->Header(i);
        CurrentHeader = NewHeaderInfo();
        CurrentHeader->Assign(&entry);
        // Its central extra blocks of other tags are copied from the old archive.
        CurrentHeader->CentralExtraPosition = entry.CentralExtraPosition;
        CurrentHeader->CentralExtraLength = entry.CentralExtraLength;
        if (i == 0 && CopyLeadingData && entry.GetRelativeOffset() > 0) {
            ZipStream->Seek(0, soFromBeginning);
            OutputStream->CopyFrom(*ZipStream, entry.GetRelativeOffset());
        }
        if (entry.PendingAction == 2) {
            CurrentHeader.reset();
            continue;
        }
        TakeEntryComment(entry);

        TEntryFate fate = TEntryFate::Kept;
        if (DeleteMode && entry.PreSelected) {
            entry.PreSelected = false;
            CurrentHeader->PreSelected = false;
            if (ConfirmDelete(entry)) fate = TEntryFate::Deleted;
        } else if (FilesList_->Count() > 0) {
            fate = MatchEntryWithFiles(i);
        }
        if (fate == TEntryFate::Kept) KeepCurrentEntry(i);
        else CurrentHeader.reset();
    }
    CurrentHeader.reset();
    OldLayout_.reset();
}

// Entries that share bytes (the "overlapped" archives, in which a few
// kilobytes hold many entries that each hold the rest) would be copied once
// for every entry: such an archive is refused and left as it is. The layout
// is kept, so that the copy of each entry checks its whole extent once its
// local header is read.
void TZipWriter::RefuseOverlappingEntries() {
    OldLayout_ = std::make_unique<TEntryLayout>(*Entries, true);
    if (OldLayout_->AnyOverlap()) RaiseOverlap();
}

// Whether the bytes from Header's local header to End share any with
// another entry, one before it as well as one after it.
bool TZipWriter::OverlapsAnotherEntry(const TZipHeaderInfo& Header, int64_t End) const {
    return OldLayout_->Overlaps(Header.GetDiskNumberStart(), Header.GetRelativeOffset(), End);
}

// Every entry the pass may copy counts in the run's total from the start;
// an entry that is replaced or deleted leaves it again, as does a listed
// file whose entry is kept. So the total only falls while the bytes done
// rise, and the percentages end at 100 without passing it.
void TZipWriter::CountKeptBytes() {
    for (int i = 0; i < Entries->Count(); ++i) {
        const TZipHeaderInfo& entry = *Entries->Header(i);
        if (entry.PendingAction != 2) TotalBytes = ExtentEnd(TotalBytes, CompressedSizeWithinArchive(entry));
    }
}

// The bytes an entry's copy reads: its compressed size, as far as the
// archive can hold it.
int64_t TZipWriter::CompressedSizeWithinArchive(const TZipHeaderInfo& Entry) const {
    return std::clamp<int64_t>(Entry.GetCompressedSize(), 0, OldArchiveSize_);
}

// The comment of a carried-over entry reaches the new central directory
// only when it is held.
void TZipWriter::TakeEntryComment(TZipHeaderInfo& Entry) {
    if (!Entry.HasFileComment() || CurrentHeader->FileComment()) return;
    if (!Entry.FileComment()) ReadFileCommentFrom(*ZipStream, Entry);
    CurrentHeader->SetFileComment(Entry.FileComment());
}

TZipWriter::TEntryFate TZipWriter::MatchEntryWithFiles(int Index) {
    const int count = FilesList_->Count();
    for (int j = 0; j < count; ++j) {
        if (CancelRequested) {
            CancelRequested = false;
            throw EUserCanceled(LoadZipStr(IDS_USERABORT));
        }
        const std::string spec = FilesList_->Get(j);
        if (!EntryMatchesFileSpec(spec)) continue;
        if (KeepsByModeAndDate(Index, spec)) {
            // The entry's bytes are copied instead of the file's being read.
            // Nothing of the file goes into the archive, so it is not disposed.
            const TFoundFile file(spec, SearchAttributes);
            if (file.found) TotalBytes -= SearchRecSize64(file.rec);
            FilesList_->Delete(j);
            return TEntryFate::Kept;
        }
        if (!DeleteMode) return ReplaceEntry(Index, j);
        if (!ConfirmDelete(*CurrentHeader)) {
            FilesList_->Delete(j);
            return TEntryFate::Kept;
        }
        // A pattern goes on matching further entries.
        if (!HasWildcards(spec)) FilesList_->Delete(j);
        return TEntryFate::Deleted;
    }
    return TEntryFate::Kept;
}

bool TZipWriter::ConfirmDelete(const TZipHeaderInfo& Entry) {
    bool skip = false;
    if (OnDeleteEntry) OnDeleteEntry(this, Entry.Directory() + Entry.FileName(), skip);
    if (skip) return false;
    ++Build_->Count;
    TotalBytes -= CompressedSizeWithinArchive(Entry);
    return true;
}

// Whether the entry stays, its file left out, by the build's mode and the
// dates: in a build from files outside delete mode, zaUpdate and zaFreshen
// keep an entry at least as new as its file (a file whose date cannot be
// read counts as new now). zaReplace, streams, buffers and delete mode
// never keep an entry here.
bool TZipWriter::KeepsByModeAndDate(int Index, const std::string& FileName) {
    if (StreamMode || BufferMode || ZipAction == zaReplace || DeleteMode) return false;
    const int32_t fileTime = GetFileDosDateTime(FileName);
    const TDateTime fileDate = fileTime == -1 ? Now() : FileDateFromDos(static_cast<uint32_t>(fileTime));
    return FileDateFromDos(Entries->Header(Index)->DosDateTime) >= fileDate;
}

// The file takes the entry's place in the archive. When it yields no entry
// (skipped, unreadable, vanished) the old entry stays instead, so that
// nothing the archive held is lost.
TZipWriter::TEntryFate TZipWriter::ReplaceEntry(int Index, int FileLine) {
    std::unique_ptr<TZipHeaderInfo> old = std::move(CurrentHeader);
    if (OnUpdate) OnUpdate(this, uaReplacing, Index);
    const bool added = ZipListedFile(FileLine);
    FilesList_->Delete(FileLine);
    if (added) {
        TotalBytes -= CompressedSizeWithinArchive(*old);
        return TEntryFate::Replaced;
    }
    CurrentHeader = std::move(old);
    return TEntryFate::Kept;
}

void TZipWriter::KeepCurrentEntry(int Index) {
    if (OnUpdate) OnUpdate(this, uaKeeping, Index);
    CopyExistingEntry();
    EnterInNewDirectory();
}

// Outside delete mode a spec is a file, named as adding it would name its
// entry; in delete mode it is an entry name, or a pattern matched against
// the stored path when it holds a "/", else against the file name alone.
bool TZipWriter::EntryMatchesFileSpec(const std::string& Spec) {
    const TZipHeaderInfo& header = *CurrentHeader;
    const std::string entryName = header.Directory() + header.FileName();
    std::string spec = Spec;
    if (OEMConvert == oemAlways) OemRoundTrip(spec);
    // Names that differ only in letter case are different files here, so a plain name matches with its case.
    if (!DeleteMode) return StoredNameOf(Spec) == entryName;
    if (!HasWildcards(spec)) return spec == entryName;
    const bool wholePath = spec.find(PathDelim) != std::string::npos;
    return IsMatch(spec, wholePath ? entryName : header.FileName());
}

// ---------------------------------------------------------------------------
// Copying a kept entry

// The entry's local header is written anew at the output's position with
// the central directory's CRC-32 and sizes; its local extra field and its
// data (with the encryption header) follow as the old archive holds them.
void TZipWriter::CopyExistingEntry() {
    TZipHeaderInfo& header = *CurrentHeader;
    TStream& source = *ZipStream;
    TStream& out = *OutputStream;

    uint8_t local[kLocalHeaderSize];
    if (source.Seek(header.GetRelativeOffset(), soFromBeginning) != header.GetRelativeOffset() ||
        ReadAtMost(source, local, kLocalHeaderSize) != kLocalHeaderSize || GetLE32(local) != LocalSignature())
        RaiseMissingLocalHeader(header);
    const int64_t dataStart = LocalDataStart(header, local);
    if (OverlapsAnotherEntry(header, ExtentEnd(dataStart, header.GetCompressedSize()))) RaiseOverlap();
    source.Seek(GetLE16(local + kLocalNameLengthOffset), soFromCurrent);
    std::vector<uint8_t> extra(GetLE16(local + kLocalExtraLengthOffset));
    source.ReadBuffer(extra.data(), static_cast<int64_t>(extra.size()));
    extra = WithoutZip64Blocks(extra);
    header.LocalExtraFieldLength = static_cast<uint16_t>(extra.size());

    const bool descriptor = KeepsDataDescriptor(header);
    if (descriptor) header.DosDateTime = GetLE32(local + kLocalTimeOffset);
    else header.GeneralPurposeFlags &= static_cast<uint16_t>(~kDataDescriptorFlag);

    header.WriteLocal(out);
    // The header writer put a Zip64 block in front of the extra field when
    // the sizes need one: the descriptor's sizes are as wide.
    const bool wideSizes = out.GetPosition() - header.GetRelativeOffset() > kLocalHeaderSize + header.FileNameLength();
    out.WriteBuffer(extra.data(), static_cast<int64_t>(extra.size()));
    CopyWithProgress(source, out, header.GetCompressedSize());
    if (!descriptor) return;
    TByteWriter w;
    w.U32(kDataDescriptorSignature);
    w.U32(header.CRC32);
    if (wideSizes) {
        w.U64(static_cast<uint64_t>(header.GetCompressedSize()));
        w.U64(static_cast<uint64_t>(header.GetUncompressedSize()));
    } else {
        w.U32(static_cast<uint32_t>(header.GetCompressedSize()));
        w.U32(static_cast<uint32_t>(header.GetUncompressedSize()));
    }
    out.WriteBuffer(w.Data(), static_cast<int64_t>(w.Size()));
}

// Where the file system shares extents between files, the whole pages of
// an entry of some size are shared with the new archive instead of copied.
// Elsewhere, and for the rest, the bytes move through a buffer in blocks of
// several chunks: copied inside the kernel without being shared, they would
// land in the new archive's pages piece by piece, which measured slower.
// The percentages and the message pump come once per chunk, as if each
// chunk were copied alone.
void TZipWriter::CopyWithProgress(TStream& Source, TStream& Dest, int64_t Count) {
    int64_t copied = Count >= kSharedEntrySize ? ShareInKernel(Source, Dest, Count) : 0;
    int64_t reported = 0;
    ReportCopiedChunks(Count, copied, reported);
    if (copied == Count) return;
    TPipelineBuffers& buffers = PipelineBuffers();
    if (!buffers.Copy) buffers.Copy = std::make_unique_for_overwrite<uint8_t[]>(kCopyBlock);
    uint8_t* const block = buffers.Copy.get();
    while (copied < Count) {
        const int64_t n = std::min(Count - copied, kCopyBlock);
        Source.ReadBuffer(block, n);
        Dest.WriteBuffer(block, n);
        copied += n;
        ReportCopiedChunks(Count, copied, reported);
    }
}

// The events of every whole chunk of Count among the Copied bytes that
// Reported does not cover yet, and of the last, shorter chunk once all are
// copied.
void TZipWriter::ReportCopiedChunks(int64_t Count, int64_t Copied, int64_t& Reported) {
    while (Copied - Reported >= kCopyChunk || (Copied == Count && Reported < Count)) {
        const int64_t k = std::min(Count - Reported, kCopyChunk);
        Reported += k;
        if (OnFilePercentDone) OnFilePercentDone(this, Percentage(Count, Reported));
        if (OnTotalPercentDone) {
            BytesDone += k;
            OnTotalPercentDone(this, Percentage(TotalBytes, BytesDone));
        }
        if (DoProcessMessages) ProcessPendingMessages();
    }
}

// ---------------------------------------------------------------------------
// Putting the new archive in place

// The complete, closed temporary archive replaces the old one (or takes
// AlternateZipName, leaving the old one) in a single rename, so that the name holds the old archive or the new one and never
// anything else. Any failure leaves the old archive as it was and raises;
// the build then removes the temporary archive.
void TZipWriter::ReplaceOriginalArchive() {
    if (ArchiveIsStream) {
        // The new archive, built in memory, becomes the component's archive stream.
        ZipStream = std::move(OutputMemory_);
        return;
    }
    PutInPlace(AlternateZipName.empty() ? GetZipName() : AlternateZipName);
}

void TZipWriter::PutInPlace(const std::string& Dest) {
    if (ReplaceFile(TempArchiveName, Dest)) return;
    if (const int error = errno; error != EXDEV) RaiseNotPutInPlace(Dest, error);

    // Another file system: a durable copy beside the destination, then the
    // rename there.
    const std::string copyName = NewTempName(ExtractFilePath(Dest));
    try {
        TFileStream input(TempArchiveName, fmOpenRead);
        const std::unique_ptr<TLFNFileStream> copy = CreateArchiveFile(copyName, false);
        CopyStreamBytes(input, *copy, input.GetSize());
        CloseDurably(*copy);
        if (!ReplaceFile(copyName, Dest)) RaiseNotPutInPlace(Dest, errno);
    } catch (...) {
        DeleteFile(copyName);
        throw;
    }
    DeleteFile(TempArchiveName);
}

// A file that will hold the new archive is created with the old archive's
// permission bits, so that it is never more open than the archive it
// replaces, not even in a shared temporary directory. The bits the umask
// took off at creation are given back on the open file: the new archive
// ends with the old one's mode.
std::unique_ptr<TLFNFileStream> TZipWriter::CreateArchiveFile(const std::string& FileName, bool FlushOnClose) {
    uint32_t rights = kOwnerOnlyRights;  // when the old archive's mode cannot be read
    FileGetMode(GetZipName(), rights);
    auto file = std::make_unique<TLFNFileStream>(FileName, fmCreateNew, FlushOnClose, StreamBufferSize(), rights);
    FileSetMode(file->Handle(), rights);
    return file;
}

}  // namespace orvuzip
