// Spanned and split output of the writer: the first part and the ones after
// it, on the disks of a spanned set or as part files, the copy of each
// entry's staged data into them, the last part's name, and the zip
// configuration file.
#include <algorithm>

#include "archive/zsBytes.h"
#include "archive/zsDiskIOs.h"
#include "archive/zsLib.h"
#include "archive/zsSmall.h"
#include "archive/zsStrings.h"
#include "components/ZipEntryWriter.h"
#include "components/ZipWriter.h"
#include "platform/Drives.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"

namespace orvuzip {
namespace {

// The first four bytes of a multi-part archive, and what they become when
// the archive ends within its first part.
constexpr uint32_t kSpanningSignature = kDataDescriptorSignature;
constexpr uint32_t kSinglePartSignature = 0x30304B50;
constexpr int64_t kSignatureSize = 4;

// What the first part keeps free for the directory beyond its records.
constexpr int64_t kDirectoryMargin = 2048;
// The cluster size taken when the drive cannot tell its own.
constexpr int64_t kFallbackClusterSize = 4096;

constexpr const char* kConfigFileSaveError = "Unable to save Zip Configuration File to disk";

[[noreturn]] void RaiseNoRoom() { throw ENotEnoughRoom(LoadZipStr(IDS_NOROOM)); }

std::string DiskLabelFor(int32_t disk) { return "PKBACK# " + Format("%3.3d", {disk}); }

void WriteSignature(TStream& Stream, uint32_t Signature) {
    TByteWriter bytes;
    bytes.U32(Signature);
    Stream.WriteBuffer(bytes.Data(), static_cast<int64_t>(bytes.Size()));
}

}  // namespace

// ---------------------------------------------------------------------------
// The primitives

int64_t TZipWriter::DiskFreeOfZipDrive() { return DiskFree(DriveRootOf(GetZipName())); }

int64_t TZipWriter::RoomLeftOnPart() { return PartLimit - GetStreamSize(*OutputStream); }

void TZipWriter::WriteDiskLabel() {
    LastDiskLabel_.clear();
    if (GetMultiMode() != mmSpan || !MultiZipInfo_->WriteDiskLabels) return;
    const std::string root = DriveRootOf(GetZipName());
    if (!IsRemovableDrive(root)) return;
    const std::string label = DiskLabelFor(CurrentDisk + 1);
    if (SetDiskLabel(root, label)) LastDiskLabel_ = label;
}

void TZipWriter::StartNextPart() {
    CloseDurably(*OutputFile_);
    OutputFile_.reset();
    OutputStream = nullptr;
    if (GetMultiMode() == mmSpan) {
        WriteDiskLabel();
        RequestNextDisk();
        ++CurrentDisk;
        PrepareDisk();
    } else {
        TempArchiveName = GetSplitBaseName();
        DoFileNameForSplitPart(TempArchiveName, CurrentDisk + 2, spMiddle);
        ++CurrentDisk;
        PartLimit = MultiZipInfo_->BlockSize;
    }
    // A part that takes nothing would end the set here.
    if (PartLimit <= 0) RaiseNoRoom();
    CreateOutputFile();
    NewEndCentral->SetEntriesThisDisk(0);
}

void TZipWriter::CopySpannedData() {
    const int64_t staged = GetStreamSize(*StagingStream);
    if (OnStartSpanCopy) OnStartSpanCopy(this, CurrentHeader->FileName(), staged);
    if (RoomLeftOnPart() <= 0) StartNextPart();
    // The file's percentage goes on from where staging left it; the run's
    // total counted the entry twice and now counts what is copied.
    const int64_t uncompressed = CurrentHeader->GetUncompressedSize();
    int64_t fileTotal = 0;
    int64_t fileDone = 0;
    if (OnFilePercentDone) {
        fileTotal = staged + uncompressed;
        fileDone = uncompressed;
    }
    if (OnTotalPercentDone) TotalBytes -= uncompressed - staged;

    StagingStream->Seek(0, soFromBeginning);
    int64_t left = staged;
    int64_t piece = std::min(left, RoomLeftOnPart());
    while (left > 0 && piece > 0) {
        left -= piece;
        CopyIntoPart(piece, fileTotal, fileDone);
        // A part filled exactly is done with too.
        if (left > 0 || RoomLeftOnPart() <= 0) StartNextPart();
        piece = std::min(left, RoomLeftOnPart());
    }
}

// Through the movers' input block: a chunk at a time when the percentages
// are reported, else a whole block at a time.
void TZipWriter::CopyIntoPart(int64_t Count, int64_t FileTotal, int64_t& FileDone) {
    const int64_t step = OnFilePercentDone || OnTotalPercentDone ? kCopyChunk : kDeflateBufferSize;
    uint8_t* const buffer = PipelineBuffers().Input.get();
    for (int64_t copied = 0; copied < Count;) {
        const int64_t chunk = std::min(step, Count - copied);
        StagingStream->ReadBuffer(buffer, chunk);
        OutputStream->WriteBuffer(buffer, chunk);
        copied += chunk;
        if (OnFilePercentDone) {
            FileDone += chunk;
            OnFilePercentDone(this, Percentage(FileTotal, FileDone));
        }
        if (OnTotalPercentDone) {
            BytesDone += chunk;
            OnTotalPercentDone(this, Percentage(TotalBytes, BytesDone));
        }
    }
}

// Written under a new name beside FileName and put in its place once
// complete: a configuration file that could not be written whole leaves
// nothing behind, and an older one is replaced only by a complete one.
void TZipWriter::SaveZipInfoFile(const std::string& FileName) {
    TEndCentral& end = NewEndCentral ? *NewEndCentral : *EndCentral;  // the one that holds the Zip64 records
    std::string temporary;
    std::unique_ptr<TFileStream> file;
    try {
        temporary = NewTempName(ExtractFilePath(FileName));
        file = std::make_unique<TFileStream>(temporary, fmCreateNew);
    } catch (const Exception&) {
        throw EConfigFileSaveError(kConfigFileSaveError);
    }
    try {
        for (int32_t i = 0; i < Entries->Count(); ++i) Entries->Header(i)->WriteCentral(*file, nullptr);
        end.WriteEndCentral(*file);
        file->Close();
        if (!ReplaceFile(temporary, FileName)) RaiseLastOSError();
    } catch (const Exception&) {
        file.reset();
        DeleteFile(temporary);
        throw EConfigFileSaveError(kConfigFileSaveError);
    }
}

// ---------------------------------------------------------------------------
// The build's steps

// The first part: under the first part's name, or on the disk the user puts
// in for disk 1. A set is written only as a new archive: an archive of that
// name is refused before anything is asked, created or deleted.
void TZipWriter::OpenMultiPartOutput() {
    if (FileExists(GetZipName()))
        throw EZipException(Format("Cannot write a spanned or split archive over the existing file \"%s\"",
                                   {GetZipName()}));
    TempArchiveName = GetZipName();
    if (GetMultiMode() == mmSpan) {
        DoGetNextDisk(CurrentDisk + 1, TempArchiveName);
        if (TempArchiveName.empty()) throw EUserCanceled(LoadZipStr(IDS_CANCELZIP));
        PrepareDisk();
    } else {
        TempArchiveName = GetSplitBaseName();
        DoFileNameForSplitPart(TempArchiveName, CurrentDisk + 1, spFirst);
        const TMultiZipInfo& info = *MultiZipInfo_;
        PartLimit = info.FirstBlockSize != 0 ? info.FirstBlockSize : info.BlockSize;
    }
    PartLimit -= FirstPartReservation();
    if (PartLimit < kSignatureSize) RaiseNoRoom();
    OpenOutputArchive();
    // Each byte is reported once when staged and once when copied.
    TotalBytes *= 2;
    WriteSignature(*OutputStream, kSpanningSignature);
}

// Computed afresh by every build from the settings, which it leaves as they are.
int64_t TZipWriter::FirstPartReservation() {
    const TMultiZipInfo& info = *MultiZipInfo_;
    if (!info.SaveZipInfoOnFirstDisk) return info.SaveOnFirstDisk;
    // An estimate of the directory: a central header with a name of the
    // average length per listed item, and the end record with the comment.
    int64_t reservation = int64_t{FilesList_->Count()} * (NameLengthTotal + kCentralHeaderSize) +
                          info.SaveOnFirstDisk + kEndCentralRecordSize + EndCentral->CommentLength() +
                          kDirectoryMargin;
    if (GetMultiMode() == mmSpan) {
        try {
            reservation += static_cast<uint32_t>(GetDriveClusterSize(DriveRootOf(GetZipName())));
        } catch (const Exception&) {
            reservation += kFallbackClusterSize;
        }
    }
    return reservation;
}

// Asks for the next disk until the one just finished has left the drive:
// an OK without a change of disk would have its part taken for a stale file.
void TZipWriter::RequestNextDisk() {
    for (;;) {
        std::string name = TempArchiveName;
        DoGetNextDisk(CurrentDisk + 2, name);
        if (name.empty()) throw EUserCanceled(LoadZipStr(IDS_CANCELZIP));
        if (!FinishedDiskStillIn(name)) {
            TempArchiveName = name;
            return;
        }
    }
}

bool TZipWriter::FinishedDiskStillIn(const std::string& FName) const {
    if (!LastDiskLabel_.empty() && GetDiskLabel(DriveRootOf(GetZipName())) == LastDiskLabel_) return true;
    TFileId id;
    return !CreatedParts_.empty() && GetFileId(FName, id) && id == CreatedParts_.back().Id;
}

// The disk for the next part is in: a file of the archive's name on it is
// stale, and the part may take what the disk has free.
void TZipWriter::PrepareDisk() {
    if (FileExists(TempArchiveName)) DeleteFile(TempArchiveName);
    if (OnPrepareNextDisk) OnPrepareNextDisk(this, CurrentDisk + 1);
    PartLimit = DiskFreeOfZipDrive();
}

void TZipWriter::RequireRoomFor(int64_t Size) {
    if (Size > RoomLeftOnPart()) RaiseNoRoom();
}

void TZipWriter::PlaceLocalHeader(TZipHeaderInfo& Header) {
    if (Header.LocalHeaderSize() < RoomLeftOnPart()) return;
    StartNextPart();
    RequireRoomFor(Header.LocalHeaderSize());
    Header.SetDiskNumberStart(static_cast<uint32_t>(CurrentDisk));
    Header.SetRelativeOffset(0);
}

void TZipWriter::NoteCreatedPart() {
    TFileId id;
    if (GetFileId(TempArchiveName, id)) CreatedParts_.push_back({TempArchiveName, id});
}

// The parts of a failed build that are still in reach and still its own:
// on a spanned set, the one on the disk in the drive.
void TZipWriter::RemoveCreatedParts() {
    for (const TCreatedPart& part : CreatedParts_) {
        TFileId id;
        if (GetFileId(part.Name, id) && id == part.Id) DeleteFile(part.Name);
    }
    CreatedParts_.clear();
}

void TZipWriter::MarkSinglePart() {
    if (CurrentDisk != 0) return;
    OutputStream->Seek(0, soFromBeginning);
    WriteSignature(*OutputStream, kSinglePartSignature);
}

// The last part takes its own name, which then names the archive. A file
// of that name that the build did not write stays: the build fails instead.
void TZipWriter::RenameLastPart() {
    std::string name = GetSplitBaseName();
    DoFileNameForSplitPart(name, CurrentDisk + 1, spLast);
    if (name != TempArchiveName && !RenameFile(TempArchiveName, name)) {
        const int error = GetLastError();
        throw EZipException(Format("Cannot rename the last part \"%s\" to \"%s\". %s",
                                   {TempArchiveName, name, SysErrorMessage(error)}));
    }
    if (!CreatedParts_.empty()) CreatedParts_.back().Name = name;
    TempArchiveName = name;
    StoreZipName(name);
}

// A set of more than one part gets its configuration file: beside the last
// part, or on disk 1 of a spanned set.
void TZipWriter::SaveZipInfoAfterBuild() {
    if (SingleFileOutput() || !MultiZipInfo_->SaveZipInfoOnFirstDisk || EndCentral->GetThisDisk() == 0) return;
    if (GetMultiMode() == mmSpan) SwitchDisk(1);
    SaveZipInfoFile(ChangeFileExt(GetZipName(), ".zfc"));
}

}  // namespace orvuzip
