/*
 * Moves file data between streams, reads dates, names and labels from the system, and walks
 * directory trees. The buffered file stream owns its file; the copy routines look behind such a
 * stream for that file, let the kernel move what it can, and leave the remainder to a buffered
 * copy. Dates from a path and from an open handle pass through one repair step, so they stay
 * comparable. A walk keeps a stack of open listings: NextFile works on the top one, pushes a
 * listing to descend, and pops it once exhausted, which also moves the parent on.
 */
#include "archive/zsLib.h"

#include "archive/zsMatch.h"
#include "archive/zsSmall.h"
#include "archive/zsStrings.h"
#include "platform/Drives.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/StringUtils.h"
#include "platform/UserInterface.h"

namespace orvuzip {

// ---- TLFNFileStream ----

TLFNFileStream::TLFNFileStream(const std::string& fileName, uint16_t mode, bool flushOnClose,
                               int32_t bufferSize, uint32_t rights)
    : TLFNFileStream(std::make_unique<TFileStream>(fileName, mode, rights), mode, flushOnClose, bufferSize) {}

// The base is built before file_, so it takes the raw pointer while the parameter still owns the
// file. Moving the owner into file_ afterwards does not relocate the file object, so the base's
// pointer stays valid.
TLFNFileStream::TLFNFileStream(std::unique_ptr<TFileStream> file, uint16_t mode, bool flushOnClose,
                               int32_t bufferSize)
    : TS_BufferStream(file.get(), bufferSize), file_(std::move(file)) {
    // The low two bits hold the access; when they are zero the flag ends up false whatever the
    // caller passed.
    FlushOnClose = flushOnClose && (mode & 3) != 0;
}

TLFNFileStream::~TLFNFileStream() {
    // What is still buffered goes out while the file is open; the base
    // destructor then finds nothing left to do.
    CloseQuietly();
    // Members are destroyed before the base destructor runs, so file_ is already gone by then and
    // the base must be parted from it here.
    DetachBase();
}

const char* TLFNFileStream::ClassName() const { return "TLFNFileStream"; }

void TLFNFileStream::SetSize(int64_t newSize) {
    file_->SetSize(newSize);
    ForgetBasePosition();  // the file now stands at its new end
}

void TLFNFileStream::Close() {
    // The base goes first because it still needs an open file to write out its buffer.
    TS_BufferStream::Close();
    file_->Close();
}

std::string TLFNFileStream::WriteFailureText(int error) const {
    std::string text = Format("Cannot write file \"%s\".", {FileName()});
    // An error of 0 means no system code is known, so the text ends after the file name.
    if (error != 0) text += " " + SysErrorMessage(error);
    return text;
}

// GetSize keeps the position; on a buffered stream it seeks to the logical
// end and back.
int64_t GetStreamSize(TStream& stream) { return stream.GetSize(); }

int LFNStreamHandle(const TStream& stream) {
    // An archive stream holds its file as a member, so its handle comes from that file; other
    // streams qualify only by being handle streams themselves.
    if (const auto* archive = dynamic_cast<const TLFNFileStream*>(&stream)) return archive->Handle();
    if (const auto* handleStream = dynamic_cast<const THandleStream*>(&stream)) return handleStream->Handle();
    return -1;
}

namespace {

// The file behind a stream that the kernel can copy to or from.
const TFileStream* FileBehind(const TStream& stream) {
    if (const auto* archive = dynamic_cast<const TLFNFileStream*>(&stream)) return &archive->File();
    return dynamic_cast<const TFileStream*>(&stream);
}

using TKernelCopy = int64_t (*)(int inHandle, int64_t inOffset, int outHandle, int64_t outOffset, int64_t count);

// The stream side of a copy inside the kernel: which streams can take
// part, dest's pending writes, and both positions afterwards.
int64_t CopyBetweenFiles(TStream& source, TStream& dest, int64_t count, TKernelCopy copy) {
    const TFileStream* in = FileBehind(source);
    const TFileStream* out = FileBehind(dest);
    // A result of 0 is no error: it leaves the whole count to the caller's buffered copy.
    if (in == nullptr || out == nullptr || out->WritesToMedium() || count <= 0) return 0;
    // Bytes still waiting in the source's buffer are not in its file yet.
    const auto* bufferedSource = dynamic_cast<const TS_BufferStream*>(&source);
    if (bufferedSource != nullptr && bufferedSource->State() == bufWriting) return 0;
    // The kernel writes straight to the handle, past dest's buffer, so earlier buffered bytes must
    // be in the file before dest's position is used as an offset.
    if (auto* buffered = dynamic_cast<TS_BufferStream*>(&dest)) buffered->FlushForDirectWrite();
    const int64_t from = source.GetPosition();
    const int64_t to = dest.GetPosition();
    const int64_t copied = copy(in->Handle(), from, out->Handle(), to, count);
    // The copy works from explicit offsets and reports only a count, so both streams are moved
    // here. With source at 100, dest at 500 and 40 bytes copied, they end at 140 and 540, even if
    // more was asked for.
    source.Seek(from + copied, soFromBeginning);
    dest.Seek(to + copied, soFromBeginning);
    return copied;
}

}  // namespace

int64_t CopyInKernel(TStream& source, TStream& dest, int64_t count) {
    return CopyBetweenFiles(source, dest, count, CopyFileRange);
}

int64_t ShareInKernel(TStream& source, TStream& dest, int64_t count) {
    return CopyBetweenFiles(source, dest, count, ShareFileRange);
}

void CopyStreamBytes(TStream& source, TStream& dest, int64_t count) {
    const int64_t copied = CopyInKernel(source, dest, count);
    // Both streams already stand after the copied part, so only the difference is left: of 100
    // bytes with 60 copied, CopyFrom gets 40. It is not called when nothing remains, which
    // includes a count of 0.
    if (copied < count) dest.CopyFrom(source, count - copied);
}

// ---- Dates ----

int32_t GetFileDosDateTime(const std::string& path) {
    TSearchRec rec;
    if (FindFirst(path, faAnyFile, rec) != 0) return -1;
    FindClose(rec);
    return rec.Time;
}

TDateTime FileDateFromDos(uint32_t dosDateTime) {
    // The current time is used only when the repaired value still does not convert to a date.
    TDateTime result = 0;
    return TryDosDateTimeToDateTime(FixDosDateTime(dosDateTime), result) ? result : Now();
}

TDateTime GetFileDateTime(const std::string& path) {
    // A missing path's -1 becomes 0xFFFFFFFF in the cast, so it takes the all-ones route through
    // the repair and not a separate error path.
    return FileDateFromDos(static_cast<uint32_t>(GetFileDosDateTime(RemoveTrailingBackslash(path))));
}

TDateTime GetStreamFileDateTime(const TStream& stream) {
    const int handle = LFNStreamHandle(stream);
    return FileDateFromDos(static_cast<uint32_t>(handle < 0 ? -1 : FileGetDate(handle)));
}

// ---- Files and directories ----

bool DirExists(const std::string& path) { return DirectoryExists(path); }

void ForceDirs(const std::string& dir) {
    const std::string path = RemoveTrailingBackslash(dir);
    // This test ends the recursion, at a directory that exists or at a path too short to go on.
    // For "/x1/b/c" with nothing there, the calls go down to "/x1" and then create "/x1", "/x1/b"
    // and "/x1/b/c" on the way back.
    if (path.size() <= 2 || DirExists(path)) return;
    ForceDirs(ExtractFilePath(path));
    CreateDir(path);  // failures show when the caller tests the directory
}

void MakeDirectories(const std::string& dir) { ForceDirs(dir); }

bool DoFileExists(const std::string& fileName) { return FileExists(fileName); }

// A link to a directory counts, as the directory it leads to.
bool DoDirectoryExists(const std::string& dir) { return DirectoryExists(dir); }

std::string GetDriveDir(uint8_t) { return GetCurrentDir(); }

bool RenameOnSameDrive(const std::string& source, const std::string& dest) {
    if (!SameText(ExtractFileDrive(source), ExtractFileDrive(dest))) return false;
    // Critical-error dialogs are turned off for the rename alone; the previous mode is put back
    // whether or not it succeeds.
    const unsigned previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    const bool moved = ReplaceFile(source, dest);
    SetErrorMode(previousMode);
    return moved;
}

namespace {

[[noreturn]] void RaiseCopyError(const std::string& source, const std::string& dest) {
    throw Exception(LoadZipStr(IDS_ERROR) + ": " + LoadZipStr(IDS_COULDNOTCOPY) + source + " -> " + dest);
}

}  // namespace

void MoveOrCopyFile(const std::string& source, const std::string& dest) {
    if (RenameOnSameDrive(source, dest)) return;
    // Creating dest would empty source itself.
    if (SameFile(source, dest)) RaiseCopyError(source, dest);
    TFileStream input(source, fmOpenRead);
    TFileStream output(dest, fmCreate);
    const int64_t size = input.GetSize();
    CopyStreamBytes(input, output, size);
    // Closing dest here, and not in its destructor, lets a failure reach the caller before the
    // copy counts as done.
    output.Close();
    if (size == 0) RaiseCopyError(source, dest);
}

// ---- Drives and names ----

bool SetDiskLabel(const std::string& root, const std::string& label) {
    SetVolumeLabelA(root, nullptr);
    return SetVolumeLabelA(root, &label);
}

std::string GetDiskLabel(const std::string& root) {
    constexpr size_t kLabelRoom = 13;  // what the query's name buffer holds
    std::string label;
    // A label that is too long is not cut: one of 14 characters gives an empty result, the same as
    // a failed query.
    if (!GetVolumeInformationA(root, label) || label.size() > kLabelRoom) return std::string();
    return label;
}

bool IsRemovableDrive(const std::string& root) {
    const unsigned type = GetDriveTypeA(root);
    return type == DRIVE_REMOVABLE || type == DRIVE_CDROM;
}

std::string MakeTempFileName(const std::string& dir) {
    std::string name;
    if (!CreateTempFile(dir, "ZTP", name)) name.clear();
    return name;
}

void OemRoundTrip(std::string&) {}

std::string ConvertPathNames(const std::string& path, uint8_t longNames) {
    if (path.empty()) return std::string();
    std::string_view rest = path;
    // A lone "/" is not counted as having a trailing delimiter, so rest is never empty when its
    // first character is read below.
    const bool trailing = rest.size() > 1 && rest.back() == PathDelim;
    if (trailing) rest.remove_suffix(1);
    std::string result;
    std::string lookup;
    if (rest.front() == PathDelim) {
        result = lookup = std::string(1, PathDelim);
        rest.remove_prefix(1);
        if (rest.empty()) return result;
    }
    for (;;) {
        const size_t end = rest.find(PathDelim);
        const std::string component(rest.substr(0, end));
        lookup += component;
        std::string contribution = component;
        TSearchRec rec;
        // A component that is not found keeps its own spelling, so a path that exists only in part
        // still comes back whole.
        if (FindFirst(lookup, faAnyFile, rec) == 0) {
            if (longNames == kLongPathNames) contribution = rec.FindData.cFileName;
            else if (!rec.FindData.cAlternateFileName.empty()) contribution = rec.FindData.cAlternateFileName;
            FindClose(rec);
        }
        result += contribution;
        result += PathDelim;
        lookup += PathDelim;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // The loop ends every component with a delimiter, so the last one is dropped unless the
    // caller's path had it.
    if (!trailing) result.pop_back();
    return result;
}

bool ProcessPendingMessages() { return PumpWindowMessages(); }

// ---- Directory search ----

TSearchData::TSearchData(const std::string& dir, int attr) : DirPath(dir) {
    if (!DirPath.empty() && DirPath.back() != PathDelim) DirPath += PathDelim;
    FindResult = FindFirst(DirPath + "*.*", attr, SearchRec);
    // FindResult changes as the listing is read, so the outcome of the opening search is kept
    // apart; the destructor uses it to close only a listing that was opened.
    FindFailed = FindResult != 0;
}

TSearchData::~TSearchData() {
    if (!FindFailed) FindClose(SearchRec);
}

void TSearchData::Next() {
    // Once the listing has ended this does nothing, so callers may step without testing first.
    if (FindResult == 0) FindResult = FindNext(SearchRec);
}

TDirSearch::TDirSearch(const std::string& startDir, const std::string& pattern, bool recurse, int attr)
    : fileMask_(pattern), recursive_(recurse), attrMask_(attr) {
    // SplitWildDirs relies on this closing delimiter: it finds the end of every component by
    // searching for one.
    std::string start = IncludeTrailingPathDelimiter(startDir);
    if (HasWildcards(start)) {
        SplitWildDirs(start);
        dirPatternIndex_ = 0;
    }
    OpenLevel(start);
}

TDirSearch::~TDirSearch() = default;

void TDirSearch::SplitWildDirs(std::string& startDir) {
    const size_t wild = startDir.find_first_of(kWildcardChars);
    // Without a delimiter before the first wildcard, the components start in
    // the current directory.
    const size_t cut = wild == 0 ? std::string::npos : startDir.rfind(PathDelim, wild - 1);
    const size_t restStart = cut == std::string::npos ? 0 : cut + 1;
    std::string_view rest = std::string_view(startDir).substr(restStart);
    while (!rest.empty()) {
        const size_t end = rest.find(PathDelim);
        dirPatterns_.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    dirPatternCount_ = static_cast<int>(dirPatterns_.size());
    startDir.resize(restStart);
}

void TDirSearch::OpenLevel(const std::string& dir) {
    levels_.push_back(std::make_unique<TSearchData>(dir, attrMask_));
    depth_ = static_cast<int>(levels_.size()) - 1;
}

void TDirSearch::CloseLevel() {
    levels_.pop_back();
    // With the last level gone there is no parent to advance, and the empty stack is what makes
    // NextFile end.
    if (levels_.empty()) return;
    depth_ = static_cast<int>(levels_.size()) - 1;
    // Undoes the step of DescendThroughComponent, so the index again names the pattern of the
    // level now on top. With two patterns, closing depth 2 returns to depth 1 and the index goes
    // from 2 to 1; closing depth 3 returns to depth 2, below the patterns, and the index stays.
    if (depth_ < dirPatternCount_) --dirPatternIndex_;
    levels_.back()->Next();  // past the directory just finished
}

bool TDirSearch::IsSubDir(const TSearchRec& rec) {
    return IsDir(rec) && rec.Name != "." && rec.Name != "..";
}

bool TDirSearch::IsDir(const TSearchRec& rec) { return (rec.Attr & faDirectory) != 0; }

// Advances the top listing to the next sub-directory that matches its component pattern and opens
// it. The parent stays on that entry, so after CloseLevel steps it on, a later call looks for
// further matches such as a second "2*" directory.
bool TDirSearch::DescendThroughComponent() {
    TSearchData& level = *levels_.back();
    const std::string& component = dirPatterns_[static_cast<size_t>(dirPatternIndex_)];
    while (!level.Exhausted() && !(IsSubDir(level.SearchRec) && IsMatch(component, level.SearchRec.Name)))
        level.Next();
    if (level.Exhausted()) return false;
    ++dirPatternIndex_;
    OpenLevel(level.DirPath + level.SearchRec.Name);
    TSearchData& inner = *levels_.back();
    if (!inner.Exhausted() && inner.SearchRec.Name == ".") inner.Next();
    return true;
}

// Examines at most one candidate entry and returns true when it yields a result. False means only
// that this step gave nothing; NextFile decides whether to try again or close the level.
bool TDirSearch::NextMatch(TSearchRec& rec, std::string& fullName) {
    TSearchData& level = *levels_.back();
    if (!recursive_)
        while (!level.Exhausted() && IsDir(level.SearchRec)) level.Next();
    if (level.Exhausted()) return false;
    const TSearchRec& entry = level.SearchRec;
    if (recursive_ && IsSubDir(entry)) {
        const std::string dir = level.DirPath + entry.Name;
        // The directory is handed out before its contents, which later calls read from the level
        // opened here.
        fullName = dir + PathDelim;
        OpenLevel(dir);  // the parent stays on this entry until the new level is done
        return true;
    }
    if (!IsDir(entry)) {
        // A name without an extension is matched with a "." appended, so
        // that "*.*" takes it; the name handed out is the listed one.
        const bool noExtension = entry.Name.find('.') == std::string::npos;
        if (IsMatch(fileMask_, noExtension ? entry.Name + '.' : entry.Name)) {
            rec = entry;
            rec.Handle.reset();  // a copy of the entry, not of the listing
            fullName = level.DirPath + entry.Name;
            level.Next();
            return true;
        }
    }
    // Reached by files that do not match and, when recursing, by "." and "..", which must be
    // stepped over or the walk would stay on them.
    level.Next();
    return false;
}

void TDirSearch::NextFile(TSearchRec& rec, std::string& fullName) {
    // Clearing the name first makes an empty result the end signal once the stack runs out.
    fullName.clear();
    while (!levels_.empty()) {
        if (levels_.back()->Exhausted()) {
            CloseLevel();
            continue;
        }
        if (AtComponentLevel()) {
            // The result can be ignored: if no directory matched, the level is exhausted and the
            // next round closes it.
            DescendThroughComponent();
            continue;
        }
        if (NextMatch(rec, fullName)) return;
    }
}

int64_t SearchRecSize64(const TSearchRec& rec) {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // A high half of 1 and a low half of 5 give 4294967301.
    return static_cast<int64_t>((static_cast<uint64_t>(rec.FindData.nFileSizeHigh) << 32) +
                                rec.FindData.nFileSizeLow);
}

}  // namespace orvuzip
