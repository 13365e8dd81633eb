#include "components/ZipWriter.h"

#include "archive/zsSmall.h"
#include "archive/zsStrings.h"
#include "components/EntryLayout.h"
#include "components/ZipEntryWriter.h"
#include "platform/FileSystem.h"
#include "platform/ScopeExit.h"
#include "platform/StringUtils.h"

namespace orvuzip {
namespace {

constexpr const char* kBlankZipName = "Zip file name is blank";
constexpr const char* kNoArchiveStream = "The archive is a stream, but no stream is set";
constexpr const char* kNoMultiPartUpdate = "A spanned or split archive cannot be updated";
constexpr const char* kNoMultiPartStream = "A spanned or split archive cannot be written to a stream";

}  // namespace

// ---------------------------------------------------------------------------
// TMultiZipInfo

const char* TMultiZipInfo::ClassName() const { return "TMultiZipInfo"; }

void TMultiZipInfo::Assign(const TPersistent* Source) {
    const auto* other = dynamic_cast<const TMultiZipInfo*>(Source);
    if (other == nullptr) {
        TPersistent::Assign(Source);
        return;
    }
    BlockSize = other->BlockSize;
    FirstBlockSize = other->FirstBlockSize;
    SaveOnFirstDisk = other->SaveOnFirstDisk;
    SaveZipInfoOnFirstDisk = other->SaveZipInfoOnFirstDisk;
    MultiMode = other->MultiMode;
    CheckDiskLabels = other->CheckDiskLabels;
    WriteDiskLabels = other->WriteDiskLabels;
}

// ---------------------------------------------------------------------------
// TZipWriter: settings

TZipWriter::TZipWriter(TComponent* AOwner)
    : TZipReader(AOwner),
      MultiZipInfo_(std::make_unique<TMultiZipInfo>()),
      ExcludeList_(std::make_unique<TStringList>()),
      NoCompressList_(std::make_unique<TStringList>()) {
    SearchAttributes = faAnyFile;
    SetIncludeHiddenFiles(false);
    SetIncludeSysFiles(false);
    SetIncludeReadOnlyFiles(true);
    SetIncludeArchiveFiles(true);
}

TZipWriter::~TZipWriter() = default;

const char* TZipWriter::ClassName() const { return "TZipWriter"; }

void TZipWriter::Assign(const TPersistent* Source) {
    TZipReader::Assign(Source);
    const auto* other = dynamic_cast<const TZipWriter*>(Source);
    if (other == nullptr) return;
    PackLevel = other->PackLevel;
    Recurse = other->Recurse;
    Dispose = other->Dispose;
    StorePaths_ = other->StorePaths_;
    RelativePaths_ = other->RelativePaths_;
    StoreVolumes_ = other->StoreVolumes_;
    ZipAction = other->ZipAction;
    MultiZipInfo_->Assign(other->MultiZipInfo_.get());
    Store83Names = other->Store83Names;
    TempPath = other->TempPath;
    SkipIfArchiveBitNotSet = other->SkipIfArchiveBitNotSet;
    ResetArchiveBitOnZip = other->ResetArchiveBitOnZip;
    ExcludeList_->Assign(other->ExcludeList_.get());
    NoCompressList_->Assign(other->NoCompressList_.get());
    CopyLeadingData = other->CopyLeadingData;
    AddDirEntriesOnRecurse = other->AddDirEntriesOnRecurse;
    OnStartZip = other->OnStartZip;
    OnStartZipInfo = other->OnStartZipInfo;
    OnEndZip = other->OnEndZip;
    OnDisposeFile = other->OnDisposeFile;
    OnDeleteEntry = other->OnDeleteEntry;
    OnNoSuchFile = other->OnNoSuchFile;
    OnZipComplete = other->OnZipComplete;
    OnUpdate = other->OnUpdate;
}

void TZipWriter::Loaded() {
    TZipReader::Loaded();
    SetCheckDiskLabels(MultiZipInfo_->CheckDiskLabels);
    SetMultiMode(MultiZipInfo_->MultiMode);
}

// File names differ by case on this system, so a name that differs only in
// case names another archive.
void TZipWriter::SetZipName(const std::string& Value) {
    if ((ComponentState & csDesigning) != 0 || Value != GetZipName()) TZipReader::SetZipName(Value);
}

bool TZipWriter::GetCheckDiskLabels() const { return MultiZipInfo_->CheckDiskLabels; }

void TZipWriter::SetCheckDiskLabels(bool Value) {
    MultiZipInfo_->CheckDiskLabels = Value;
    CheckDiskLabels_ = Value;
}

TMultiMode TZipWriter::GetMultiMode() const { return MultiZipInfo_->MultiMode; }

void TZipWriter::SetMultiMode(TMultiMode Value) {
    if (!MultiZipInfo_) return;
    MultiZipInfo_->MultiMode = Value;
    MultiMode_ = Value;
}

void TZipWriter::SetStorePaths(bool Value) {
    if (Value == StorePaths_) return;
    if (!Value) {
        StoreVolumes_ = false;
        RelativePaths_ = false;
    }
    StorePaths_ = Value;
}

void TZipWriter::SetRelativePaths(bool Value) {
    if (Value == RelativePaths_) return;
    if (Value) {
        StorePaths_ = true;
        Recurse = true;
    }
    RelativePaths_ = Value;
}

void TZipWriter::SetStoreVolumes(bool Value) {
    if (Value == StoreVolumes_) return;
    if (Value) StorePaths_ = true;
    StoreVolumes_ = Value;
}

void TZipWriter::SetSearchBit(int Bit, bool Value) {
    SearchAttributes = Value ? (SearchAttributes | Bit) : (SearchAttributes & ~Bit);
}

std::string TZipWriter::GetTempDir() const {
    if (!TempPath.empty() && DirectoryExists(TempPath)) return TempPath;
    return GetTempPath();
}

// ---------------------------------------------------------------------------
// TZipWriter: the build

// Busy for the whole build and its OnZipComplete.
int TZipWriter::Zip() {
    const FlagGuard busy(Busy_, true);
    const int result = ProcessFiles();
    if (OnZipComplete) OnZipComplete(this, result);
    return result;
}

int TZipWriter::ProcessFiles() {
    CancelRequested = false;
    if (Trim(GetZipName()).empty() && !ZipStream) throw EZipException(kBlankZipName);

    TBuild build;
    Build_ = &build;
    Updating = false;
    CurrentDisk = 0;
    // With PrefixCopy a failed build leaves the directory its view.
    if (PrefixCopy) {
        build.SavedView = std::move(SortedView_);
        build.ViewOf = Entries.get();
    }
    SortedView_.reset();
    SortedEntries = Entries.get();
    build.SavedSortMode = SortMode;
    build.SavedKeepZipOpen = KeepZipOpen;
    KeepZipOpen = true;
    SortMode = ByNone;
    build.SavedUnzipping = ExchangeUnzipping(false);

    bool complete = false;
    try {
        RunBuild(build);
        FinishOutput();
        if (Updating) ReplaceOriginalArchive();
        complete = true;
        AdoptNewArchive(build);
        SaveZipInfoAfterBuild();
    } catch (...) {
        if (!complete) AbandonOutput();
        RestoreAfterBuild(build);
        throw;
    }
    RestoreAfterBuild(build);
    return build.Count;
}

void TZipWriter::RunBuild(TBuild& Build) {
    if (Dispose) Build.DisposeList = std::make_unique<TStringList>();
    if (!DeleteMode && !StreamMode && !BufferMode && FilesList_->Count() > 0) ExpandFilesList();
    if (!DeleteMode && FilesList_->Count() > 0 && OnStartZipInfo) {
        bool stopNow = false;
        OnStartZipInfo(this, FilesList_->Count(), TotalBytes, NewEndCentral, stopNow);
        if (stopNow) throw EUserCanceled(LoadZipStr(IDS_CANCELZIP));
    }
    ChooseRoadAndOpen();
    ZipListedFiles();
    WriteCentralDirectory();
    WriteEndRecord();
}

// A new archive is written under its own name; an existing one is rebuilt
// into a temporary archive that takes its place once it is complete. An
// archive that is a caller's stream is rebuilt in memory when it holds
// anything, and written into directly when it is empty. A spanned or split
// archive is always a new one, of files.
void TZipWriter::ChooseRoadAndOpen() {
    if (!SingleFileOutput()) {
        if (ArchiveIsStream) throw EZipException(kNoMultiPartStream);
        OpenMultiPartOutput();
        return;
    }
    if (ArchiveIsStream && !ZipStream) throw EZipException(kNoArchiveStream);
    if (ArchiveIsStream ? GetStreamSize(*ZipStream) > 0 : FileExists(GetZipName())) {
        OpenUpdate();
        return;
    }
    if (!ArchiveIsStream) TempArchiveName = GetZipName();
    OpenOutputArchive();
}

// The old directory is loaded before the output is opened, so that the new
// end record starts from the old one, comment included. A stream that holds
// no archive fails here, before anything is written into it.
void TZipWriter::OpenUpdate() {
    Updating = true;
    OpenZip();
    // The loaded directory set the mode: a set of disks or parts is never
    // rebuilt, and the build must not turn into one halfway.
    if (!SingleFileOutput()) throw EZipException(kNoMultiPartUpdate);
    if (!ArchiveIsStream) TempArchiveName = NewTempName(GetTempDir());
    OpenOutputArchive();
    UpdateExistingEntries();
}

// The name is made by creating a file, which is removed again: the caller
// opens it only as a new file, so whatever stands there by then is never
// followed or truncated.
std::string TZipWriter::NewTempName(const std::string& Dir) {
    const std::string name = MakeTempFileName(Dir);
    if (name.empty()) throw EFCreateError("Cannot create a temporary file in " + Dir);
    DeleteFile(name);
    return name;
}

// Created exclusively: whatever appeared under the name in the meantime
// (a file, a link) is never truncated or followed. A temporary archive is
// made with the mode of the archive it replaces.
void TZipWriter::CreateOutputFile() {
    OutputFile_ = Updating ? CreateArchiveFile(TempArchiveName, FlushFilesOnClose)
                           : std::make_unique<TLFNFileStream>(TempArchiveName, fmCreateNew, FlushFilesOnClose,
                                                              StreamBufferSize());
    OutputCreated_ = true;
    OutputStream = OutputFile_.get();
    if (!SingleFileOutput()) NoteCreatedPart();
}

void TZipWriter::OpenOutputArchive() {
    if (!ArchiveIsStream) {
        CreateOutputFile();
    } else if (Updating) {
        OutputMemory_ = std::make_unique<TMemoryStream>();
        OutputStream = OutputMemory_.get();
    } else {
        OutputStream = ZipStream.get();
        OutputStream->SetPosition(0);
    }
    if (PrefixCopy && PrefixStream) OutputStream->CopyFrom(*PrefixStream, 0);

    const int64_t capacity = int64_t{FilesList_->Count()} + (Entries ? Entries->Count() : 0);
    NewEntriesByName = std::make_unique<TSortedZip>(dhError);
    NewEntriesByName->SortMode = ByName;
    NewEntriesByName->OwnsObjects = false;
    NewEntriesByName->SetCapacity(capacity);
    NewEntries = std::make_unique<TSortedZip>(dhError);
    NewEntries->SortMode = ByNone;
    NewEntries->SetCapacity(capacity);

    NewEndCentral = std::make_unique<TEndCentral>();
    NewEndCentral->Clear();
    if (Updating || EndCentral->CommentsModified) {
        NewEndCentral->Assign(EndCentral.get());
        if (NewEndCentral->CommentLength() > 0 && !NewEndCentral->Comment()) NewEndCentral->SetComment(GetZipComment());
        NewEndCentral->SetTotalEntries(0);
        NewEndCentral->SetEntriesThisDisk(0);
        NewEndCentral->CommentsModified = false;
    }
}

void TZipWriter::ZipListedFiles() {
    if (DeleteMode) return;
    if (StreamMode) {
        ZipStreams();
        return;
    }
    const int count = FilesList_->Count();
    for (int index = 0; index < count; ++index) ZipListedFile(index);
}

// Stream mode: DataStream is the entry named by the one line of FilesList;
// OnGetNextStream hands over the next stream and its name until it gives
// none. A stream the update pass has already taken is not added again.
void TZipWriter::ZipStreams() {
    while (DataStream != nullptr) {
        if (FilesList_->Count() > 0) ZipListedFile(0);
        ReleaseDataStream();
        if (!OnGetNextStream) break;
        FilesList_->Clear();
        std::string nextFileName;
        OnGetNextStream(this, DataStream, nextFileName);
        if (DataStream == nullptr) break;
        DataStream->SetPosition(0);
        FilesList_->Add(nextFileName);
    }
}

// With OwnsDataStream the build frees each stream it has zipped: the caller
// hands it over as an object made with new.
void TZipWriter::ReleaseDataStream() {
    if (OwnsDataStream) std::unique_ptr<TStream>(DataStream).reset();
    DataStream = nullptr;
}

bool TZipWriter::ZipListedFile(int Index) {
    CurrentHeader = NewHeaderInfo();
    bool added = false;
    try {
        added = ZipOneFile(FilesList_->Get(Index));
    } catch (...) {
        CurrentHeader.reset();
        throw;
    }
    if (added) AddEntryToNewDirectory(Index);
    else CurrentHeader.reset();
    return added;
}

void TZipWriter::AddEntryToNewDirectory(int Index) {
    if (Build_->DisposeList) Build_->DisposeList->Add(FilesList_->Get(Index));
    EnterInNewDirectory();
    ++Build_->Count;
}

void TZipWriter::EnterInNewDirectory() {
    NewEntriesByName->Add(CurrentHeader.get());
    NewEntries->Adopt(std::move(CurrentHeader));
    NewEndCentral->SetTotalEntries(NewEndCentral->GetTotalEntries() + 1);
}

// OutputStream changes with every part the directory starts.
void TZipWriter::WriteCentralDirectory() {
    NewEndCentral->SetCentralOffset(OutputStream->GetPosition());
    NewEndCentral->SetStartDisk(static_cast<uint32_t>(CurrentDisk));
    int64_t centralSize = 0;
    int64_t partStart = NewEndCentral->GetCentralOffset();
    for (int32_t i = 0; i < NewEntries->Count(); ++i) {
        TZipHeaderInfo& header = *NewEntries->Header(i);
        if (!SingleFileOutput() && header.CentralHeaderSize() > RoomLeftOnPart()) {
            centralSize += OutputStream->GetPosition() - partStart;
            partStart = 0;
            StartNextPart();
            RequireRoomFor(header.CentralHeaderSize());
            if (i == 0) {
                NewEndCentral->SetCentralOffset(0);
                NewEndCentral->SetStartDisk(static_cast<uint32_t>(CurrentDisk));
            }
        }
        const int64_t recordStart = OutputStream->GetPosition();
        header.WriteCentral(*OutputStream, ZipStream.get());
        NoteCentralRecord(header, recordStart);
        NewEndCentral->SetEntriesThisDisk(NewEndCentral->GetEntriesThisDisk() + 1);
    }
    centralSize += OutputStream->GetPosition() - partStart;
    NewEndCentral->SetCentralSize(centralSize);
}

// The record now stands in the new archive: its comment and its extra
// blocks of other tags are found there by the directory the component keeps.
void TZipWriter::NoteCentralRecord(TZipHeaderInfo& Header, int64_t RecordStart) {
    Header.CentralRecordPosition = RecordStart;
    Header.CentralExtraPosition = RecordStart + kCentralHeaderSize + Header.FileNameLength();
    Header.CentralExtraLength = Header.ExtraFieldLength;
}

// In a multi-part archive the end record lies whole on one part, with the
// Zip64 records that go before it; the last disk of a spanned set is
// labelled as the others were.
void TZipWriter::WriteEndRecord() {
    if (!SingleFileOutput()) {
        const int64_t size = NewEndCentral->EndCentralSize() +
                             (NewEndCentral->Zip64End() ? kZip64EndRecordSize + kZip64LocatorSize : 0);
        if (size > RoomLeftOnPart()) {
            StartNextPart();
            RequireRoomFor(size);
        }
    }
    NewEndCentral->SetThisDisk(static_cast<uint32_t>(CurrentDisk));
    NewEndCentral->WriteEndCentral(*OutputStream);
    WriteDiskLabel();
}

// A file counts as written only once every byte reached it, it is on the
// disk and it closed without error.
void CloseDurably(TLFNFileStream& File) {
    SetLastError(0);
    if (!File.FlushBuffer()) {
        std::string text = LoadZipStr(IDS_NOROOM);
        if (const int error = GetLastError(); error != 0) text += ". " + SysErrorMessage(error);
        throw ENotEnoughRoom(text);
    }
    if (!FlushFileBuffers(File.Handle())) RaiseLastOSError();
    File.Close();
}

void TZipWriter::FinishOutput() {
    if (!SingleFileOutput()) MarkSinglePart();
    if (OutputFile_) {
        CloseDurably(*OutputFile_);
        OutputFile_.reset();
    }
    OutputStream = nullptr;
    if (GetMultiMode() == mmBlocks) RenameLastPart();
}

// The component goes on with the archive the build wrote: the new
// directory, whose offsets count from the start of the file (a prefix
// included), becomes its own. An update whose result went to
// AlternateZipName leaves the old archive under ZipName; the component then
// holds no directory, and its next use reads that archive's.
void TZipWriter::AdoptNewArchive(TBuild& Build) {
    const bool resultElsewhere = Updating && !ArchiveIsStream && !AlternateZipName.empty();
    if (Updating) {
        // The old archive is closed and forgotten.
        const std::string name = GetZipName();
        ClearZip();
        if (!ArchiveIsStream) StoreZipName(name);
    }
    if (Build.DisposeList) DisposeSourceFiles(*Build.DisposeList);
    Build.SavedView.reset();
    if (resultElsewhere) {
        NewEntries.reset();
    } else {
        EndCentral->Assign(NewEndCentral.get());
        FreeDirectory();
        Entries = std::move(NewEntries);
        SortedEntries = Entries.get();
        SortMode = ByNone;
        if (!ArchiveIsStream) ArchiveDate = GetFileDateTime(GetZipName());
        if (Build.SavedSortMode == ByName) {
            SortedView_ = std::move(NewEntriesByName);
            SortedEntries = SortedView_.get();
            SortMode = ByName;
        } else if (Build.SavedSortMode != ByNone) {
            Sort(Build.SavedSortMode);
        }
    }
    SetNumDisks(CurrentDisk + 1);
    if (OnTotalPercentDone) OnTotalPercentDone(this, 100);
}

// After a failed build, the view that PrefixCopy kept, while it still shows
// the loaded directory; a directory loaded afresh during the build gets a
// new one. Either way the kept view is let go, so that the view is restored
// once.
void TZipWriter::RestoreView(TBuild& Build) {
    std::unique_ptr<TSortedZip> saved = std::move(Build.SavedView);
    if (saved && Build.ViewOf == Entries.get()) {
        SortedView_ = std::move(saved);
        SortedEntries = SortedView_.get();
    } else if (Build.SavedSortMode != ByNone) {
        Sort(Build.SavedSortMode);
    }
}

// Only an output that this build created is deleted; a caller's empty
// stream that the build wrote into is emptied again.
void TZipWriter::AbandonOutput() {
    NewEntries.reset();
    OutputFile_.reset();
    OutputMemory_.reset();
    if (ArchiveIsStream && OutputStream == ZipStream.get() && OutputStream != nullptr) OutputStream->SetSize(0);
    OutputStream = nullptr;
    if (!SingleFileOutput()) RemoveCreatedParts();
    else if (OutputCreated_) DeleteFile(TempArchiveName);
}

void TZipWriter::RestoreAfterBuild(TBuild& Build) {
    SortMode = Build.SavedSortMode;
    KeepZipOpen = Build.SavedKeepZipOpen;
    NewEntriesByName.reset();
    NewEndCentral.reset();
    CurrentHeader.reset();
    OutputCreated_ = false;
    CreatedParts_.clear();
    LastDiskLabel_.clear();
    Build_ = nullptr;
    PipelineBuffers_.reset();
    if (Build.SavedView) RestoreView(Build);
    CloseZip();
    const ScopeExit restore([this, &Build] {
        FilesList_->Clear();
        ExchangeUnzipping(Build.SavedUnzipping);
    });
    // The directory of a caller's stream is read from what it now holds
    // (a load that failed on another disk may have let it go).
    if (ArchiveIsStream && ZipStream) LoadDirectory(ZipStream.get());
}

void TZipWriter::DisposeSourceFiles(const TStrings& Sources) {
    for (int i = 0; i < Sources.Count(); ++i) {
        const std::string name = Sources.Get(i);
        bool skip = false;
        if (OnDisposeFile) OnDisposeFile(this, name, skip);
        if (!skip) DeleteFile(name);
    }
}

}  // namespace orvuzip
