/*
 * Keeps the state that directory loading and extraction work on: the archive's name or a caller's
 * stream, the entries, the end record and the settings. A new name or stream drops the loaded
 * directory, and its absence is what makes the next OpenZip read one. Entries are reached by index
 * in the current sort order. Comments not yet in memory are read from the archive when asked for
 * and then kept, while edits stay in memory and raise CommentsModified. CheckCancel is where long
 * loops answer a cancel or pause request.
 */
#include "components/ZipReader.h"

#include <optional>
#include <utility>

#include "archive/zsBytes.h"
#include "archive/zsLib.h"
#include "archive/zsStrings.h"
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

// The archive name up to the first "." of its file-name part.
std::string SplitBaseNameOf(const std::string& zipName) {
    const size_t separator = zipName.rfind(PathDelim);
    // The search starts after the last delimiter, so a dot in a directory name does not count:
    // "/a.b/set.part1.zip" gives "/a.b/set".
    const size_t dot = zipName.find('.', separator == std::string::npos ? 0 : separator + 1);
    return dot == std::string::npos ? zipName : zipName.substr(0, dot);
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
    // Drops the sorted view before the entries it points to, since the view does not own them.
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
    // The busy check comes before anything is copied, so a refused Assign leaves this component as
    // it was. With equal names the loaded directory stays; with different ones it is dropped, and
    // the source's directory is never taken over.
    if (source->ZipName_ != ZipName_) {
        RefuseNameChangeWhileBusy();
        StoreZipName(source->ZipName_);
    }
    // The fields are copied as they stand, not through SetDestDir and SetRootDir: no dialog can
    // open, and the relative path list is copied on its own below.
    DestDir_ = source->DestDir_;
    RootDir_ = source->RootDir_;
    // Takes effect with the next directory load, which ends in Sort(SortMode); nothing is
    // reordered here.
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
    // WorkHeader was made in the constructor, before a loaded OEMConvert could reach it.
    WorkHeader->OEMConvert = OEMConvert;
}

// ---------------------------------------------------------------------------
// Names and directories

void TZipReader::SetZipName(const std::string& Value) {
    // While designing, the text is kept as given: a final "?" opens no dialog, and the directory
    // and SplitBaseName_ are left alone.
    if ((ComponentState & csDesigning) != 0) {
        ZipName_ = Value;
        return;
    }
    // File names are case-sensitive here: only the same bytes are the same name.
    if (Value == ZipName_) return;
    RefuseNameChangeWhileBusy();
    std::string name = Value;
    // A final "?" asks the user for the name. "/data/?" starts the dialog in "/data/" if that
    // directory exists, a bare "?" in the current one. A cancelled dialog throws before
    // StoreZipName, so the old archive stays loaded.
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

// Does no busy check itself: SetZipName and Assign refuse beforehand, while the writer's
// RenameLastPart calls it as a step of its build. It also ends the use of a caller's stream, which
// is destroyed here.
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

// Takes ownership of the stream. While ArchiveIsStream is set, CloseZip and ClearZip leave the
// stream in place and OpenZip skips its date check, so the directory is read again only after it
// has been freed. A null stream goes back to opening the archive by ZipName_.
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
    // Both flags are needed: LoadDirectory raises only Unzipping_, and an OnInCompleteZip handler
    // must not replace the stream under the load that called it.
    if (Busy_ || Unzipping_) throw EZipException("Cannot change the zip file name while the archive is in use");
}

std::string TZipReader::ArchiveDriveRoot() const { return DriveRootOf(ZipName_); }

void TZipReader::SetDestDir(const std::string& Value) {
    if (Value == "?") {
        TSelectDirectoryRequest dialog;
        dialog.Directory = !DestDir_.empty() && DirectoryExists(DestDir_ + PathDelim) ? DestDir_ : GetCurrentDir();
        dialog.Options = sdAllowCreate | sdPerformCreate | sdPrompt;
        dialog.HelpContext = 0;
        // Thrown before DestDir_ is assigned, so a cancelled dialog keeps the old directory.
        if (!SelectDirectory(dialog)) throw EUserCanceled(LoadZipStr(IDS_CANCELDESTDIR));
        DestDir_ = dialog.Directory;
    } else {
        DestDir_ = Value;
    }
    // The root stays itself: without its "/" it would name the current directory.
    if (DestDir_.size() > 1 && DestDir_.back() == PathDelim) DestDir_.pop_back();
}

// The final delimiter makes the root match whole directory names only: "/src/" is no prefix of
// "/srcs/a.c". The relative path list is replaced by this one root, so a list of one's own has to
// be set afterwards.
void TZipReader::SetRootDir(const std::string& Value) {
    RootDir_ = Value;
    if (!RootDir_.empty() && RootDir_.back() != PathDelim) RootDir_ += PathDelim;
    RelativePathList_->Clear();
    RelativePathList_->Add(RootDir_);
}

void TZipReader::SetRelativePathList(const TStrings& Value) { RelativePathList_->Assign(&Value); }

void TZipReader::SetFilesList(const TStrings& Value) { FilesList_->Assign(&Value); }

// Cuts the first matching prefix, not the longest, so the order of the list matters; case is
// ignored. With "/src/" in the list, "/SRC/lib/a.c" becomes "lib/a.c". An empty prefix matches any
// path, cuts nothing and ends the search. Path itself is changed as well as returned.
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

// SortedEntries is either Entries itself or a view holding the same entries, so one bound serves
// both. Without a directory the count is 0 and every index throws. The reference is good only
// until the directory is freed or reloaded.
TZipHeaderInfo& TZipReader::EntryAt(int Index) const {
    if (Index < 0 || Index >= GetCount()) throw EListError(Format(LoadZipStr(IDS_INDEXOUTOFRANGE), {Index}));
    return *SortedEntries->Header(Index);
}

std::string TZipReader::GetFilename(int Index) const { return EntryAt(Index).FileName(); }

TDateTime TZipReader::GetDateTime(int Index) const {
    TDateTime value = 0;
    // A DOS date that cannot be converted yields the current time, so repeated calls may then
    // differ.
    return TryDosDateTimeToDateTime(EntryAt(Index).DosDateTime, value) ? value : Now();
}

void TZipReader::ReadFileCommentFrom(TStream& Stream, TZipHeaderInfo& Entry) {
    const int64_t saved = Stream.GetPosition();
    // AddCentralHeaders goes on from its own position after this call, so the position is put back
    // even when a read throws.
    ScopeExit restore([&Stream, saved] { Stream.Seek(saved, soFromBeginning); });
    Stream.Seek(Entry.CentralRecordPosition, soFromBeginning);
    uint8_t fixed[kCentralHeaderSize];
    Stream.ReadBuffer(fixed, kCentralHeaderSize);
    // The comment follows the name and the extra field. With a name of 12 bytes and an extra field
    // of 36, 48 bytes are skipped after the fixed part.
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
    // Reading a comment is no edit: the flag keeps its earlier value whatever SetComment does to
    // it.
    const bool modified = EndCentral->CommentsModified;
    EndCentral->SetComment(comment);
    EndCentral->CommentsModified = modified;
}

std::string TZipReader::GetFileComment(int Index) {
    // Rejects a bad index before the archive is opened; it is checked again below, as a reload may
    // bring fewer entries.
    EntryAt(Index);
    ScopeExit close([this] {
        // A multi-part set stays open here. CloseZip in turn keeps a single file open under
        // KeepZipOpen.
        if (GetMultiMode() == mmNone) CloseZip();
    });
    // Opened first: a reload replaces the entries.
    OpenZip();
    TZipHeaderInfo& entry = EntryAt(Index);
    if (!entry.HasFileComment()) return std::string();
    // For a multi-part set the comment was already read during loading, while the disk with the
    // central header was at hand.
    if (!entry.FileComment()) ReadFileCommentFrom(*ZipStream, entry);
    return entry.FileComment().value_or(std::string());
}

void TZipReader::SetFileComment(int Index, const std::string& Value) {
    TZipHeaderInfo& entry = EntryAt(Index);
    if (Value == entry.FileComment().value_or(std::string())) return;
    entry.SetFileComment(Value.empty() ? std::nullopt : std::optional<std::string>(Value));
    // One flag on the end record covers entry comments and the archive comment alike.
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
    // LoadDirectory has already read the comment of a multi-part set or a configuration file, so
    // this late read serves single-file archives.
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

// Returns the previous value for the caller to put back, so that a nested operation leaves the
// flag raised for the outer one.
bool TZipReader::ExchangeBusy(bool Value) { return std::exchange(Busy_, Value); }

bool TZipReader::ExchangeUnzipping(bool Value) { return std::exchange(Unzipping_, Value); }

// Waits at least one second, then looks again each second. Messages are processed inside the loop
// because a handler run from them may be what clears PauseRequested.
void TZipReader::WaitWhilePaused() {
    do {
        Sleep(1000);
        ProcessPendingMessages();
    } while (PauseRequested);
}

void TZipReader::CheckCancel(bool testPause) {
    // Without DoProcessMessages, neither a cancel nor a pause request is looked at here.
    if (!DoProcessMessages) return;
    ProcessPendingMessages();
    if (CancelRequested) {
        // Cleared before the throw, so the request does not also stop the next operation. Thrown
        // during a load, the exception makes ReadZip clear the archive.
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
    // The message ID plays no part here: Msg1 is the text of the box and Msg2 its caption.
    return MessageBoxA(nullptr, Msg1, Msg2, Flags);
}

}  // namespace orvuzip
