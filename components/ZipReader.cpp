#include "components/ZipReader.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "archive/zsBytes.h"
#include "archive/zsLib.h"
#include "archive/zsSmall.h"
#include "archive/zsStrings.h"
#include "platform/CodePage.h"
#include "platform/Drives.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/ScopeExit.h"
#include "platform/StringUtils.h"
#include "platform/UserInterface.h"

namespace orvuzip {
namespace {

constexpr int32_t kComponentVersion = 310;
constexpr int32_t kComponentBuild = 1;

// Self-extracting archives carry their stub in front: the scan for local
// headers starts behind it.
constexpr int64_t kSfxScanStart = 14000;
constexpr uint32_t kScanPumpInterval = 10240;
// A candidate header whose version-needed word has a high byte of this or
// more is not taken.
constexpr uint8_t kMaxVersionHighByte = 10;

constexpr uint32_t kDataDescriptorSignature = 0x08074B50;
constexpr int64_t kDefaultDescriptorLength = 16;

// The largest disk number of an end record that the component counts with:
// the disk after it, from 1, still fits its counters.
constexpr uint32_t kMaxDiskNumber = INT32_MAX - 2;

// The end record's disk numbers, once FindEndCentral has accepted them.
int32_t ThisDiskOf(const TEndCentral& end) { return static_cast<int32_t>(end.GetThisDisk()); }
int32_t StartDiskOf(const TEndCentral& end) { return static_cast<int32_t>(end.GetStartDisk()); }

[[noreturn]] void RaiseBadZipFile() { throw EBadZipFile(LoadZipStr(IDS_NOTAZIPFILE)); }

// The archive name up to the first "." of its file-name part.
std::string SplitBaseNameOf(const std::string& zipName) {
    const size_t separator = zipName.rfind(PathDelim);
    const size_t dot = zipName.find('.', separator == std::string::npos ? 0 : separator + 1);
    return dot == std::string::npos ? zipName : zipName.substr(0, dot);
}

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
// Construction

TZipReader::TZipReader(TComponent* AOwner)
    : TComponent(AOwner),
      FilesList_(std::make_unique<TStringList>()),
      RelativePathList_(std::make_unique<TStringList>()),
      WorkHeader(NewHeaderInfo()),
      EndCentral(std::make_unique<TEndCentral>()) {}

// The directory, its view and the archive stream go with their owners; the
// archive is closed even under KeepZipOpen.
TZipReader::~TZipReader() {
    ZipStream.reset();
    FreeDirectory();
}

const char* TZipReader::ClassName() const { return "TZipReader"; }

void TZipReader::Assign(const TPersistent* Source) {
    const auto* source = dynamic_cast<const TZipReader*>(Source);
    if (source == nullptr) {
        TComponent::Assign(Source);
        return;
    }
    if (source == this) return;
    if (source->ZipName_ != ZipName_) {
        RefuseNameChangeWhileBusy();
        StoreZipName(source->ZipName_);
    }
    DestDir_ = source->DestDir_;
    RootDir_ = source->RootDir_;
    SortMode = source->SortMode;
    RecreateDirs = source->RecreateDirs;
    OverwriteMode = source->OverwriteMode;
    FilesList_->Assign(source->FilesList_.get());
    RelativePathList_->Assign(source->RelativePathList_.get());
    DoAll = source->DoAll;
    IncompleteZipMode = source->IncompleteZipMode;
    KeepZipOpen = source->KeepZipOpen;
    DoProcessMessages = source->DoProcessMessages;
    RetainAttributes = source->RetainAttributes;
    ReplaceReadOnly = source->ReplaceReadOnly;
    OnStartUnZipInfo = source->OnStartUnZipInfo;
    OnStartUnZip = source->OnStartUnZip;
    OnEndUnZip = source->OnEndUnZip;
    OnPromptForOverwrite = source->OnPromptForOverwrite;
    OnBadPassword = source->OnBadPassword;
    OnBadCRC = source->OnBadCRC;
    OnInCompleteZip = source->OnInCompleteZip;
    OnUnZipComplete = source->OnUnZipComplete;
    OnGetNextBuffer = source->OnGetNextBuffer;
    OnFilePercentDone = source->OnFilePercentDone;
    OnTotalPercentDone = source->OnTotalPercentDone;
    OnSkippingFile = source->OnSkippingFile;
    OnGetNextDisk = source->OnGetNextDisk;
    OnFileNameForSplitPart = source->OnFileNameForSplitPart;
}

void TZipReader::Loaded() {
    TComponent::Loaded();
    ThisVersion_ = kComponentVersion;
    ThisBuild_ = kComponentBuild;
    WorkHeader->OEMConvert = OEMConvert;
}

// ---------------------------------------------------------------------------
// Names and directories

void TZipReader::SetZipName(const std::string& Value) {
    if ((ComponentState & csDesigning) != 0) {
        ZipName_ = Value;
        return;
    }
    // File names are case-sensitive here: only the same bytes are the same name.
    if (Value == ZipName_) return;
    RefuseNameChangeWhileBusy();
    std::string name = Value;
    if (!Value.empty() && Value.back() == '?') {
        TOpenDialogRequest dialog;
        dialog.Title = LoadZipStr(IDS_OPENZIPFILE);
        dialog.Filter = LoadZipStr(IDS_ZIPFILEFILTER);
        const std::string dir = ExtractFilePath(Value);
        dialog.InitialDir = !dir.empty() && DirectoryExists(dir) ? dir : GetCurrentDir();
        if (!ExecuteOpenDialog(dialog)) throw EUserCanceled(LoadZipStr(IDS_CANCELZIPNAME));
        name = dialog.FileName;
    }
    StoreZipName(name);
}

void TZipReader::StoreZipName(const std::string& NewName) {
    ZipName_ = NewName;
    SplitBaseName_ = SplitBaseNameOf(ZipName_);
    FreeDirectory();
    ArchiveDate = 0;
    EndCentral->Clear();
    ZipStream.reset();
    RecoveryMode = false;
    ArchiveIsStream = false;
}

void TZipReader::SetArchiveStream(std::unique_ptr<TStream> Stream) {
    RefuseNameChangeWhileBusy();
    FreeDirectory();
    ArchiveDate = 0;
    EndCentral->Clear();
    RecoveryMode = false;
    ZipStream = std::move(Stream);
    ArchiveIsStream = ZipStream != nullptr;
}

void TZipReader::RefuseNameChangeWhileBusy() const {
    if (Busy_ || Unzipping_) throw EZipException("Cannot change the zip file name while the archive is in use");
}

std::string TZipReader::ArchiveDriveRoot() const { return DriveRootOf(ZipName_); }

void TZipReader::SetDestDir(const std::string& Value) {
    if (Value == "?") {
        TSelectDirectoryRequest dialog;
        dialog.Directory = !DestDir_.empty() && DirectoryExists(DestDir_ + PathDelim) ? DestDir_ : GetCurrentDir();
        dialog.Options = sdAllowCreate | sdPerformCreate | sdPrompt;
        dialog.HelpContext = 0;
        if (!SelectDirectory(dialog)) throw EUserCanceled(LoadZipStr(IDS_CANCELDESTDIR));
        DestDir_ = dialog.Directory;
    } else {
        DestDir_ = Value;
    }
    // The root stays itself: without its "/" it would name the current directory.
    if (DestDir_.size() > 1 && DestDir_.back() == PathDelim) DestDir_.pop_back();
}

void TZipReader::SetRootDir(const std::string& Value) {
    RootDir_ = Value;
    if (!RootDir_.empty() && RootDir_.back() != PathDelim) RootDir_ += PathDelim;
    RelativePathList_->Clear();
    RelativePathList_->Add(RootDir_);
}

void TZipReader::SetRelativePathList(const TStrings& Value) { RelativePathList_->Assign(&Value); }

void TZipReader::SetFilesList(const TStrings& Value) { FilesList_->Assign(&Value); }

std::string TZipReader::StripRelativePath(std::string& Path) const {
    for (int i = 0; i < RelativePathList_->Count(); ++i) {
        const std::string prefix = RelativePathList_->Get(i);
        if (Path.size() >= prefix.size() && SameText(std::string_view(Path).substr(0, prefix.size()), prefix)) {
            Path.erase(0, prefix.size());
            break;
        }
    }
    return Path;
}

// ---------------------------------------------------------------------------
// Multi-part settings: plain fields here; the writer keeps its own.

bool TZipReader::GetCheckDiskLabels() const { return CheckDiskLabels_; }
void TZipReader::SetCheckDiskLabels(bool Value) { CheckDiskLabels_ = Value; }
TMultiMode TZipReader::GetMultiMode() const { return MultiMode_; }
void TZipReader::SetMultiMode(TMultiMode Value) { MultiMode_ = Value; }

// ---------------------------------------------------------------------------
// Entries and comments

int TZipReader::GetCount() const { return Entries ? Entries->Count() : 0; }

TZipHeaderInfo& TZipReader::EntryAt(int Index) const {
    if (Index < 0 || Index >= GetCount()) throw EListError(Format(LoadZipStr(IDS_INDEXOUTOFRANGE), {Index}));
    return *SortedEntries->Header(Index);
}

std::string TZipReader::GetFilename(int Index) const { return EntryAt(Index).FileName(); }

TDateTime TZipReader::GetDateTime(int Index) const {
    TDateTime value = 0;
    return TryDosDateTimeToDateTime(EntryAt(Index).DosDateTime, value) ? value : Now();
}

void TZipReader::ReadFileCommentFrom(TStream& Stream, TZipHeaderInfo& Entry) {
    const int64_t saved = Stream.GetPosition();
    ScopeExit restore([&Stream, saved] { Stream.Seek(saved, soFromBeginning); });
    Stream.Seek(Entry.CentralRecordPosition, soFromBeginning);
    uint8_t fixed[kCentralHeaderSize];
    Stream.ReadBuffer(fixed, kCentralHeaderSize);
    const int64_t skip = GetLE16(fixed + kCentralNameLengthOffset) + GetLE16(fixed + kCentralExtraLengthOffset);
    Stream.Seek(skip, soFromCurrent);
    std::string comment(GetLE16(fixed + kCentralCommentLengthOffset), '\0');
    Stream.ReadBuffer(comment.data(), static_cast<int64_t>(comment.size()));
    Entry.SetFileComment(std::move(comment));
}

void TZipReader::ReadZipCommentFrom(TStream& Stream) {
    const int64_t saved = Stream.GetPosition();
    ScopeExit restore([&Stream, saved] { Stream.Seek(saved, soFromBeginning); });
    Stream.Seek(EndCentral->CommentPosition, soFromBeginning);
    std::string comment(EndCentral->CommentLength(), '\0');
    Stream.ReadBuffer(comment.data(), static_cast<int64_t>(comment.size()));
    const bool modified = EndCentral->CommentsModified;
    EndCentral->SetComment(comment);
    EndCentral->CommentsModified = modified;
}

std::string TZipReader::GetFileComment(int Index) {
    EntryAt(Index);
    ScopeExit close([this] {
        if (GetMultiMode() == mmNone) CloseZip();
    });
    // Opened first: a reload replaces the entries.
    OpenZip();
    TZipHeaderInfo& entry = EntryAt(Index);
    if (!entry.HasFileComment()) return std::string();
    if (!entry.FileComment()) ReadFileCommentFrom(*ZipStream, entry);
    return entry.FileComment().value_or(std::string());
}

void TZipReader::SetFileComment(int Index, const std::string& Value) {
    TZipHeaderInfo& entry = EntryAt(Index);
    if (Value == entry.FileComment().value_or(std::string())) return;
    entry.SetFileComment(Value.empty() ? std::nullopt : std::optional<std::string>(Value));
    EndCentral->CommentsModified = true;
}

std::string TZipReader::GetZipComment() {
    // Without a name there is no archive to read the comment from.
    if (ZipName_.empty() && !ArchiveIsStream) return EndCentral->Comment().value_or(std::string());
    ScopeExit close([this] {
        if (GetMultiMode() == mmNone) CloseZip();
    });
    // Opened first: a reload replaces the end record.
    OpenZip();
    if (!EndCentral->HasComment()) return std::string();
    if (!EndCentral->Comment()) ReadZipCommentFrom(*ZipStream);
    return EndCentral->Comment().value_or(std::string());
}

void TZipReader::SetZipComment(const std::string& Value) {
    if (Value == EndCentral->Comment().value_or(std::string())) return;
    EndCentral->SetComment(Value);
    EndCentral->CommentsModified = true;
}

// ---------------------------------------------------------------------------
// Small operations

std::unique_ptr<TZipHeaderInfo> TZipReader::NewHeaderInfo() const {
    auto header = std::make_unique<TZipHeaderInfo>();
    header->OEMConvert = OEMConvert;
    return header;
}

bool TZipReader::ExchangeBusy(bool Value) { return std::exchange(Busy_, Value); }

bool TZipReader::ExchangeUnzipping(bool Value) { return std::exchange(Unzipping_, Value); }

void TZipReader::WaitWhilePaused() {
    do {
        Sleep(1000);
        ProcessPendingMessages();
    } while (PauseRequested);
}

void TZipReader::CheckCancel(bool testPause) {
    if (!DoProcessMessages) return;
    ProcessPendingMessages();
    if (CancelRequested) {
        CancelRequested = false;
        throw EUserCanceled(LoadZipStr(IDS_USERABORT));
    }
    if (testPause && PauseRequested) WaitWhilePaused();
}

int TZipReader::DoHandleMessage(int MessageID, const std::string& Msg1, const std::string& Msg2, uint32_t Flags) {
    if (!OnHandleMessage) return DefaultHandleMessage(MessageID, Msg1, Msg2, Flags);
    // A handler that sets no answer gives the one nobody's answer gives.
    int answer = SafeMessageBoxAnswer(Flags);
    OnHandleMessage(this, MessageID, Msg1, Msg2, Flags, answer);
    return answer;
}

int TZipReader::DefaultHandleMessage(int, const std::string& Msg1, const std::string& Msg2, uint32_t Flags) {
    return MessageBoxA(nullptr, Msg1, Msg2, Flags);
}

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

void TZipReader::ReadCentralDirectory(TStream*& Stream, bool FromConfigFile, std::unique_ptr<TZipHeaderInfo>& Slot) {
    if (!Entries) {
        Entries = NewDirectory();
        SortedEntries = Entries.get();
    }
    NumDisks_ = ThisDiskOf(*EndCentral) + 1;
    const TOpenNextDiskProc nextDisk = [this](TZipHeaderInfo& Header, TStream*& S) { OpenNextDisk(Header, S); };
    const TOpenNextDiskProc noNextDisk;
    // The last entry added with an extra field, kept for one retry when the
    // next header cannot be read: that extra field may not be there at all.
    TZipHeaderInfo* lastWithExtra = nullptr;
    uint16_t lastExtraLength = 0;

    for (int64_t i = 0; i < EndCentral->GetTotalEntries(); ++i) {
        CheckCancel(true);
        Slot = NewHeaderInfo();
        const bool useNextDisk = GetMultiMode() != mmNone && !RecoveryMode && !FromConfigFile;
        const TOpenNextDiskProc& callback = useNextDisk ? nextDisk : noNextDisk;
        bool read = Slot->ReadCentral(Stream, callback);
        if (!read && lastWithExtra != nullptr && !RecoveryMode) {
            lastWithExtra->ExtraFieldLength = 0;
            lastWithExtra->CentralExtraLength = 0;
            lastWithExtra->Zip64ExtraSize = 0;
            Stream->Seek(-static_cast<int64_t>(lastExtraLength), soFromCurrent);
            read = Slot->ReadCentral(Stream, callback);
        }
        lastWithExtra = nullptr;
        if (!read) {
            if (RecoveryMode) break;
            RecoverOrRaise(Stream, Slot);
            i = -1;  // the rebuilt directory's central headers are merged from the start
            continue;
        }
        const int64_t trailing = static_cast<int64_t>(Slot->ExtraFieldLength) + Slot->FileCommentLength();
        if (RecoveryMode) {
            MergeCentralHeader(*Slot);
            Slot.reset();
            Stream->Seek(trailing, soFromCurrent);
            continue;
        }
        TZipHeaderInfo* entry = nullptr;
        try {
            entry = Entries->Adopt(std::move(Slot));
        } catch (const EListError&) {
            // A second central header for the same local header.
            RecoverOrRaise(Stream, Slot);
            i = -1;
            continue;
        }
        if ((EndCentral->GetThisDisk() != 0 || FromConfigFile) && entry->HasFileComment() && !entry->FileComment())
            ReadFileCommentFrom(*Stream, *entry);
        Stream->Seek(trailing, soFromCurrent);
        if (entry->ExtraFieldLength != 0) {
            lastWithExtra = entry;
            lastExtraLength = entry->ExtraFieldLength;
        }
    }
    Slot.reset();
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
    NumDisks_ = ThisDiskOf(*EndCentral) + 1;
    return true;
}

// ---------------------------------------------------------------------------
// Other disks and parts

TStream* TZipReader::OpenDisk(int Disk) {
    ZipStream.reset();
    std::string name = ZipName_;
    if (GetMultiMode() == mmBlocks) {
        const TSplitPartType type = Unzipping_ && Disk == NumDisks_ ? spLast : Disk == 1 ? spFirst : spMiddle;
        name = SplitBaseName_;
        DoFileNameForSplitPart(name, Disk, type);
    } else {
        AskForDisk(Disk, name);
    }
    ZipStream = std::make_unique<TLFNFileStream>(name, fmOpenRead | fmShareDenyNone, false, FileBufferSize);
    CurrentDisk = Disk - 1;
    ArchiveDate = GetStreamFileDateTime(*ZipStream);
    ZipName_ = name;
    return ZipStream.get();
}

// A spanned set asks until the disk in the drive may be disk Disk and holds
// the file, or the user cancels. Without a multi-part mode it asks once: a
// file that is not there then fails to open instead of asking for ever.
void TZipReader::AskForDisk(int Disk, std::string& FName) {
    for (;;) {
        DoGetNextDisk(Disk, FName);
        if (GetCheckDiskLabels() && !FName.empty() && !CheckDiskLabel(Disk)) continue;
        if (FName.empty()) throw EUserCanceled("User canceled loading new disk.");
        if (GetMultiMode() != mmSpan || FileExists(FName)) return;
    }
}

void TZipReader::SwitchDisk(int Disk) { OpenDisk(Disk); }

void TZipReader::OpenNextDisk(TZipHeaderInfo&, TStream*& Stream) { Stream = OpenDisk(CurrentDisk + 2); }

bool TZipReader::CheckDiskLabel(int Disk) {
    if (GetMultiMode() != mmSpan) return true;
    const std::string label = LeftStr(GetDiskLabel(ArchiveDriveRoot()), 11);
    return RightStr(label, 3) == Format("%3.3d", {Disk});
}

void TZipReader::DoGetNextDisk(int NextDisk, std::string& FName) {
    if (OnGetNextDisk) OnGetNextDisk(this, NextDisk, FName);
    else DefaultGetNextDisk(this, NextDisk, FName);
}

void TZipReader::DefaultGetNextDisk(TObject*, int NextDisk, std::string& FName) {
    if (GetMultiMode() != mmSpan) return;
    const int cursor = GetScreenCursor();
    ScopeExit restoreCursor([cursor] { SetScreenCursor(cursor); });
    SetScreenCursor(crDefault);
    const std::string text = LoadZipStr(IDS_INSERTDISK) + IntToStr(NextDisk) + LoadZipStr(IDS_OFMULTIDISKSET);
    if (DoHandleMessage(IDS_INSERTDISK, text, "", MB_OKCANCEL) == IDCANCEL) FName.clear();
}

void TZipReader::DoFileNameForSplitPart(std::string& FName, int PartNum, TSplitPartType SplitType) {
    if (OnFileNameForSplitPart) OnFileNameForSplitPart(this, FName, PartNum, SplitType);
    else DefaultFileNameForSplitPart(this, FName, PartNum, SplitType);
}

void TZipReader::DefaultFileNameForSplitPart(TObject*, std::string& FName, int PartNum, TSplitPartType SplitType) {
    if (BlockMode == bmClassic) FName += "." + Format("%3.3d", {PartNum});
    else if (SplitType == spLast) FName += ".zip";
    else FName += ".zip." + Format("z%2.2d", {PartNum});
}

}  // namespace orvuzip
