#include "components/ZipReader.h"

#include <cstdint>

#include "archive/zsLib.h"
#include "archive/zsStrings.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/ScopeExit.h"

namespace orvuzip {
namespace {

// The largest disk number of an end record that the component counts with:
// the disk after it, from 1, still fits its counters.
constexpr uint32_t kMaxDiskNumber = INT32_MAX - 2;

// The end record's disk numbers, once FindEndCentral has accepted them.
int32_t ThisDiskOf(const TEndCentral& end) { return static_cast<int32_t>(end.GetThisDisk()); }
int32_t StartDiskOf(const TEndCentral& end) { return static_cast<int32_t>(end.GetStartDisk()); }

[[noreturn]] void RaiseBadZipFile() { throw EBadZipFile(LoadZipStr(IDS_NOTAZIPFILE)); }

}  // namespace

// ---------------------------------------------------------------------------
// Opening, closing, clearing

int TZipReader::UnZip() {
    FlagGuard busy(Busy_, true);
    CancelRequested = false;
    ScopeExit clearCancel([this] { CancelRequested = false; });
    if (DestDir_ == "?") return 0;
    ReadZip();
    OpenZip();
    const int count = UnZipSelected(ZipStream.get());
    CloseZip();
    return count;
}

void TZipReader::ReadZip() {
    CancelRequested = false;
    Recovered_ = false;
    FlagGuard busy(Busy_, true);
    FlagGuard unzipping(Unzipping_, true);
    ScopeExit close([this] { CloseZip(); });
    // What an answer of OnInCompleteZip may change that makes another attempt worth it.
    struct Attempt {
        TIncompleteZipMode mode;
        int64_t size;
        TDateTime date;
        bool operator==(const Attempt&) const = default;
    };
    auto current = [this] { return Attempt{IncompleteZipMode, FileSizeOf(ZipName_), GetFileDateTime(ZipName_)}; };
    for (;;) {
        const Attempt before = current();
        try {
            OpenZip();
            return;
        } catch (const EIncompleteZip&) {
            {
                FlagGuard keep(KeepZipOpen, false);
                CloseZip();
            }
            if (!OnInCompleteZip) return;
            if (current() == before) throw;
        } catch (...) {
            ClearZip();
            throw;
        }
        if (CancelRequested) {
            CancelRequested = false;
            ClearZip();
            throw EUserCanceled(LoadZipStr(IDS_USERABORT));
        }
    }
}

void TZipReader::OpenZip() {
    if (!ZipStream)
        ZipStream = std::make_unique<TLFNFileStream>(ZipName_, fmOpenRead | fmShareDenyWrite, FlushFilesOnClose,
                                                     FileBufferSize);
    // A loaded directory is read again when the file's date changed.
    if (!Entries || (!ArchiveIsStream && GetStreamFileDateTime(*ZipStream) != ArchiveDate))
        LoadDirectory(ZipStream.get());
}

void TZipReader::CloseZip() {
    if (!KeepZipOpen && !ArchiveIsStream) ZipStream.reset();
}

void TZipReader::ClearZip() {
    if (!ArchiveIsStream) ZipStream.reset();
    FreeDirectory();
    EndCentral->Clear();
    RecoveryMode = false;
    ArchiveDate = 0;
    NumDisks_ = 1;
    SetMultiMode(mmNone);
    if (!ArchiveIsStream) ZipName_.clear();
}

void TZipReader::FreeDirectory() {
    SortedView_.reset();
    SortedEntries = nullptr;
    Entries.reset();
    CentralDirectoryDamaged = false;
}

void TZipReader::Sort(TZipSortMode Mode) {
    SortedView_.reset();
    SortedEntries = Entries.get();
    if (Mode != ByNone && Entries) {
        SortedView_ = NewSortedView(Mode);
        SortedEntries = SortedView_.get();
    }
    SortMode = Mode;
}

// ---------------------------------------------------------------------------
// Loading the directory

std::unique_ptr<TSortedZip> TZipReader::NewDirectory() const {
    auto directory = std::make_unique<TSortedZip>(dhError);
    directory->SortMode = ByNone;
    return directory;
}

std::unique_ptr<TSortedZip> TZipReader::NewSortedView(TZipSortMode Mode) const {
    auto view = std::make_unique<TSortedZip>(dhAccept);
    view->OwnsObjects = false;
    view->SortMode = Mode;
    view->SetCapacity(Entries->Count());
    for (int32_t i = 0; i < Entries->Count(); ++i) view->Add(Entries->Get(i));
    return view;
}

bool TZipReader::FindEndCentral(TStream& Stream) {
    return EndCentral->ReadEndCentral(Stream) && EndCentral->GetStartDisk() <= EndCentral->GetThisDisk() &&
           EndCentral->GetThisDisk() <= kMaxDiskNumber;
}

std::unique_ptr<TStream> TZipReader::OpenConfigFile() {
    const std::string name = ChangeFileExt(ZipName_, ".zfc");
    if (!FileExists(name)) return nullptr;
    auto config = std::make_unique<TFileStream>(name, fmOpenRead);
    if (!FindEndCentral(*config)) return nullptr;
    return config;
}

void TZipReader::DetectMultiMode() {
    if (EndCentral->GetThisDisk() == 0) {
        SetMultiMode(mmNone);
    } else if (GetMultiMode() == mmNone) {
        SetMultiMode(IsRemovableDrive(ArchiveDriveRoot()) ? mmSpan : mmBlocks);
    }
}

// A central directory that cannot be used: in a single-file archive the
// directory is rebuilt from the local headers, in a multi-part set the load
// fails.
void TZipReader::RecoverOrRaise(TStream*& Stream, std::unique_ptr<TZipHeaderInfo>& Slot) {
    if (GetMultiMode() == mmNone && RecoverDirectory(Stream, Slot)) return;
    ClearZip();
    RaiseBadZipFile();
}

void TZipReader::LoadDirectory(TStream* Stream) {
    FlagGuard unzipping(Unzipping_, true);
    ArchiveDate = ArchiveIsStream ? Now() : GetStreamFileDateTime(*Stream);
    FreeDirectory();
    RecoveryMode = false;
    EndCentral->Clear();

    TStream* reading = Stream;
    std::unique_ptr<TStream> configFile;  // the ".zfc" file, when it stands in for the directory
    std::unique_ptr<TZipHeaderInfo> slot;  // the header being read
    bool found = FindEndCentral(*Stream);
    if (!found && !ArchiveIsStream) {
        configFile = OpenConfigFile();
        if (configFile) {
            reading = configFile.get();
            found = true;
        }
    }

    if (!found) {
        if (!AssumeDamaged) {
            if (OnInCompleteZip) OnInCompleteZip(this, IncompleteZipMode);
            if (IncompleteZipMode == izAssumeNotAZip) throw ENotAZipFile(LoadZipStr(IDS_NOTAZIPFILE));
            if (IncompleteZipMode == izAssumeMulti) throw EIncompleteZip(LoadZipStr(IDS_INCOMPLETEZIP));
        }
        if (!RecoverDirectory(reading, slot)) {
            ClearZip();
            RaiseBadZipFile();
        }
    } else {
        DetectMultiMode();
        // The file open is the disk with the end record, or, beside the
        // configuration file, disk 1 of a spanned set; a split set's
        // configuration file is named after its last part.
        CurrentDisk = configFile && GetMultiMode() != mmBlocks ? 0 : ThisDiskOf(*EndCentral);
        // Before another disk opens: the name of the last part depends on it.
        NumDisks_ = ThisDiskOf(*EndCentral) + 1;
        if (EndCentral->GetTotalEntries() > 0) {
            if (configFile) {
                reading->Seek(0, soFromBeginning);
            } else {
                if (GetMultiMode() != mmNone && StartDiskOf(*EndCentral) != CurrentDisk)
                    reading = OpenDisk(StartDiskOf(*EndCentral) + 1);
                const int64_t offset = EndCentral->GetCentralOffset();
                if (offset < 0 || offset > GetStreamSize(*reading)) RecoverOrRaise(reading, slot);
                else reading->Seek(offset, soFromBeginning);
            }
        }
    }

    ReadCentralDirectory(reading, configFile != nullptr, slot);

    // Read now what a later disk change, or the closed configuration file,
    // would put out of reach.
    if ((EndCentral->GetThisDisk() != 0 || configFile) && EndCentral->HasComment()) {
        if (configFile) {
            ReadZipCommentFrom(*configFile);
            EndCentral->CommentsModified = false;
        } else {
            if (ThisDiskOf(*EndCentral) != CurrentDisk)
                reading = OpenDisk(ThisDiskOf(*EndCentral) + 1);
            ReadZipCommentFrom(*reading);
        }
    }
    Sort(SortMode);
}

// The central headers go into the loaded directory. A directory that
// cannot be used that way is rebuilt from the local headers, and the central
// headers are then merged into the rebuilt one, from where the scan stopped.
void TZipReader::ReadCentralDirectory(TStream*& Stream, bool FromConfigFile, std::unique_ptr<TZipHeaderInfo>& Slot) {
    if (!Entries) {
        Entries = NewDirectory();
        SortedEntries = Entries.get();
    }
    NumDisks_ = ThisDiskOf(*EndCentral) + 1;
    if (!RecoveryMode) {
        if (!AddCentralHeaders(Stream, FromConfigFile, Slot)) {
            RecoverOrRaise(Stream, Slot);
        } else if (ChecksCentralSize(FromConfigFile) && CentralBytesRead(*Stream) != EndCentral->GetCentralSize()) {
            // The end record's count and size disagree: some of the headers
            // were left out, or others were taken for them.
            RecoverOrRaise(Stream, Slot);
            CentralDirectoryDamaged = true;
        }
    }
    if (RecoveryMode) MergeCentralHeaders(Stream, Slot);
    Slot.reset();
}

// The headers of a multi-part set lie on several disks, and a
// configuration file holds them at its own offset.
bool TZipReader::ChecksCentralSize(bool FromConfigFile) const { return !FromConfigFile && GetMultiMode() == mmNone; }

// Only a directory of some entries was sought to.
int64_t TZipReader::CentralBytesRead(TStream& Stream) const {
    return EndCentral->GetTotalEntries() > 0 ? Stream.GetPosition() - EndCentral->GetCentralOffset() : 0;
}

bool TZipReader::AddCentralHeaders(TStream*& Stream, bool FromConfigFile, std::unique_ptr<TZipHeaderInfo>& Slot) {
    const TOpenNextDiskProc nextDisk = [this](TZipHeaderInfo& Header, TStream*& S) { OpenNextDisk(Header, S); };
    const TOpenNextDiskProc noNextDisk;
    // The last entry added with an extra field, kept for one retry when the
    // next header cannot be read: that extra field may not be there at all.
    TZipHeaderInfo* lastWithExtra = nullptr;

    for (int64_t i = 0; i < EndCentral->GetTotalEntries(); ++i) {
        CheckCancel(true);
        Slot = NewHeaderInfo();
        const bool useNextDisk = GetMultiMode() != mmNone && !FromConfigFile;
        const TOpenNextDiskProc& callback = useNextDisk ? nextDisk : noNextDisk;
        bool read = Slot->ReadCentral(Stream, callback);
        if (!read && lastWithExtra != nullptr) {
            ForgetMissingExtraField(*lastWithExtra, *Stream);
            read = Slot->ReadCentral(Stream, callback);
        }
        lastWithExtra = nullptr;
        if (!read) return false;
        const int64_t trailing = static_cast<int64_t>(Slot->ExtraFieldLength) + Slot->FileCommentLength();
        TZipHeaderInfo* entry = nullptr;
        try {
            entry = Entries->Adopt(std::move(Slot));
        } catch (const EListError&) {
            return false;  // a second central header for the same local header
        }
        if ((EndCentral->GetThisDisk() != 0 || FromConfigFile) && entry->HasFileComment() && !entry->FileComment())
            ReadFileCommentFrom(*Stream, *entry);
        Stream->Seek(trailing, soFromCurrent);
        if (entry->ExtraFieldLength != 0) lastWithExtra = entry;
    }
    // The last header's extra field may be missing too: the headers then
    // run past the directory's size by just that field.
    if (lastWithExtra != nullptr && ChecksCentralSize(FromConfigFile) &&
        CentralBytesRead(*Stream) - EndCentral->GetCentralSize() == lastWithExtra->ExtraFieldLength)
        ForgetMissingExtraField(*lastWithExtra, *Stream);
    return true;
}

// An extra field that a header declares but that is not there: Stream
// steps back over the bytes taken for it.
void TZipReader::ForgetMissingExtraField(TZipHeaderInfo& Entry, TStream& Stream) {
    Stream.Seek(-static_cast<int64_t>(Entry.ExtraFieldLength), soFromCurrent);
    Entry.ExtraFieldLength = 0;
    Entry.CentralExtraLength = 0;
    Entry.Zip64ExtraSize = 0;
}

// Without the next-disk callback: the rebuilt directory is one file's.
void TZipReader::MergeCentralHeaders(TStream*& Stream, std::unique_ptr<TZipHeaderInfo>& Slot) {
    const TOpenNextDiskProc noNextDisk;
    for (int64_t i = 0; i < EndCentral->GetTotalEntries(); ++i) {
        CheckCancel(true);
        Slot = NewHeaderInfo();
        if (!Slot->ReadCentral(Stream, noNextDisk)) return;
        const int64_t trailing = static_cast<int64_t>(Slot->ExtraFieldLength) + Slot->FileCommentLength();
        MergeCentralHeader(*Slot);
        Slot.reset();
        Stream->Seek(trailing, soFromCurrent);
    }
}

// A central header completes the rebuilt entry of its local header, when
// both name the same file: a damaged directory may point two headers at one.
// The local header's name is compared as the central header read its own,
// which it alone could tell was in the OEM code page.
void TZipReader::MergeCentralHeader(const TZipHeaderInfo& Header) {
    int32_t index = 0;
    if (!Entries->Find(&Header, index)) return;
    TZipHeaderInfo& entry = *Entries->Header(index);
    std::string rebuilt = entry.Directory() + entry.FileName();
    if (Header.NameReadFromOEM()) OemToCharA(rebuilt);
    if (rebuilt != Header.Directory() + Header.FileName()) return;
    const int64_t localOffset = entry.GetRelativeOffset();
    entry.Assign(&Header);
    entry.SetRelativeOffset(localOffset);
}

}  // namespace orvuzip
