#include "components/ZipSelection.h"

#include "archive/zsLib.h"
#include "archive/zsMatch.h"
#include "archive/zsSmall.h"
#include "components/ZipWriter.h"
#include "platform/FileSystem.h"

namespace orvuzip {

// The matcher itself compares ASCII letters without regard to case.
bool MatchesNameList(const TStrings& Patterns, const std::string& FileName) {
    const std::string shortName = ExtractFileName(FileName);
    for (int i = 0; i < Patterns.Count(); ++i) {
        const std::string pattern = Patterns.Get(i);
        const bool wholePath = pattern.find(PathDelim) != std::string::npos;
        if (IsMatch(pattern, wholePath ? FileName : shortName)) return true;
    }
    return false;
}

std::string OwnDirectoryName(std::string_view DirLine) {
    const std::string name = ExtractFileName(RemoveTrailingBackslash(DirLine));
    return name.empty() ? std::string() : name + PathDelim;
}

std::string WithoutRoot(std::string_view Path) {
    const size_t start = Path.find_first_not_of(PathDelim);
    return start == std::string_view::npos ? std::string() : std::string(Path.substr(start));
}

// ---------------------------------------------------------------------------
// The name tests

bool TZipWriter::IsInExcludeList(const std::string& FileName) const {
    return MatchesNameList(*ExcludeList_, FileName);
}

bool TZipWriter::IsInNoCompressList(const std::string& FileName) const {
    return MatchesNameList(*NoCompressList_, FileName);
}

// The one rule for the stored directory: selection looks entries up with it
// and adding an entry stores it. There are no drive parts to keep or drop
// here, so StoreVolumes changes nothing; a leading "/" is never stored.
std::string TZipWriter::GetStoredPath(const std::string& FileName) const {
    const bool directoryLine = !FileName.empty() && FileName.back() == PathDelim;
    std::string path;
    if (StorePaths_) {
        path = ExtractFilePath(FileName);
        if (RelativePaths_) path = RelativeToBase(path);
        path = WithoutRoot(path);
    }
    // A directory entry always has a name of its own.
    if (directoryLine && path.empty()) path = OwnDirectoryName(FileName);
    return path;
}

// The path less the first RelativePathList line that begins it, or, with an
// empty list, less RootDir; a path under neither stays whole.
std::string TZipWriter::RelativeToBase(std::string Path) const {
    if (RelativePathList_->Count() > 0) return StripRelativePath(Path);
    if (GetRootDir().empty()) return Path;
    const std::string base = IncludeTrailingPathDelimiter(GetRootDir());
    if (Path.compare(0, base.size(), base) == 0) Path.erase(0, base.size());
    return Path;
}

// Every regular file carries the archive attribute on this system, so the
// write-back leaves it set; failures are not reported.
void TZipWriter::ResetArchiveBit(const std::string& FileName) {
    const int attr = FileGetAttr(FileName);
    if (attr >= 0) FileSetAttr(FileName, attr & ~faArchive);
}

bool TZipWriter::ReportSkip(TSkipReason Reason, const std::string& FName) {
    bool retry = false;
    if (OnSkippingFile) OnSkippingFile(this, Reason, FName, -1, retry);
    return retry;
}

// ---------------------------------------------------------------------------
// ExpandFilesList

namespace {

bool IsDirectoryLine(const std::string& line) { return !line.empty() && line.back() == PathDelim; }

}  // namespace

void TZipWriter::ExpandFilesList() {
    TotalBytes = 0;
    BytesDone = 0;
    NameLengthTotal = 0;
    const std::unique_ptr<TSortedZip> byName = ZipAction == zaFreshen ? FreshenView() : nullptr;

    TStringList pending;
    int index = 0;
    while (index < FilesList_->Count()) {
        std::string line = FilesList_->Get(index);
        if (IsDirectoryLine(line)) {
            CountNameLength(line);
            ++index;
        } else if (HasWildcards(line)) {
            pending.Add(line);
            FilesList_->Delete(index);
        } else {
            if (ExtractFilePath(line).empty()) {
                line = GetRootDir() + line;
                FilesList_->Put(index, line);
            }
            if (KeepPlainFile(line, byName.get())) ++index;
            else FilesList_->Delete(index);
        }
    }
    for (int i = 0; i < pending.Count(); ++i) SearchWildcardLine(pending.Get(i), byName.get());

    if (FilesList_->Count() > 0 && NameLengthTotal > 0 && NameLengthCounted())
        NameLengthTotal /= FilesList_->Count();
}

bool TZipWriter::KeepPlainFile(const std::string& FileName, const TSortedZip* ByName) {
    if (IsInExcludeList(FileName)) {
        ReportSkip(srExcludeList, FileName);
        return false;
    }
    const TFoundFile file(FileName, SearchAttributes);
    if (!file.found) {
        if (OnNoSuchFile) OnNoSuchFile(this, FileName);
        return false;
    }
    if (!PassesFilters(FileName, file.rec, ByName)) return false;
    TotalBytes += SearchRecSize64(file.rec);
    CountNameLength(FileName);
    return true;
}

// The archive-bit and freshen filters that plain lines and searched files share.
bool TZipWriter::PassesFilters(const std::string& FileName, const TSearchRec& Rec, const TSortedZip* ByName) {
    if (SkipIfArchiveBitNotSet && (Rec.Attr & faArchive) == 0) {
        ReportSkip(srArchiveBitNotSet, FileName);
        return false;
    }
    if (ZipAction == zaFreshen && !FreshenFinds(FileName, ByName)) {
        ReportSkip(srNoFileToFreshen, FileName);
        return false;
    }
    return true;
}

void TZipWriter::SearchWildcardLine(std::string Line, const TSortedZip* ByName) {
    bool recurse = Recurse;
    if (Line.front() == '|' || Line.front() == '>') {
        recurse = Line.front() == '>';
        Line.erase(0, 1);
    }
    std::string dir = ExtractFilePath(Line);
    if (dir.empty()) dir = GetRootDir();
    if (!HasWildcards(dir) && !DoDirectoryExists(dir)) {
        if (OnNoSuchFile) OnNoSuchFile(this, Line);
        return;
    }
    std::string mask = ExtractFileName(Line);
    if (mask == "*.*") mask = "*";

    TDirSearch search(dir, mask, recurse, SearchAttributes);
    for (;;) {
        TSearchRec rec;
        std::string fullName;
        search.NextFile(rec, fullName);
        if (fullName.empty()) break;
        if (OnRecursingFile) OnRecursingFile(this, fullName);
        if (IsDirectoryLine(fullName)) {
            if (AddDirEntriesOnRecurse) {
                CountNameLength(fullName);
                FilesList_->Add(fullName);
            }
            continue;
        }
        if (IsInExcludeList(fullName)) {
            ReportSkip(srExcludeList, fullName);
            continue;
        }
        CheckCancel(true);
        if (!ArchiveIsStream && IsArchiveBeingWritten(fullName)) continue;
        if (!PassesFilters(fullName, rec, ByName)) continue;
        CountNameLength(fullName);
        FilesList_->Add(fullName);
        TotalBytes += SearchRecSize64(rec);
    }
}

// Names are compared exactly, as this file system does, and by device and
// inode, so that another spelling of the archive's path is caught too.
bool TZipWriter::IsArchiveBeingWritten(const std::string& FullName) const {
    return FullName == GetZipName() || SameFile(FullName, GetZipName());
}

bool TZipWriter::NameLengthCounted() const {
    return GetMultiMode() != mmNone && MultiZipInfo_->SaveZipInfoOnFirstDisk && StorePaths_;
}

void TZipWriter::CountNameLength(const std::string& Item) {
    if (NameLengthCounted()) NameLengthTotal += static_cast<int64_t>(Item.size()) - 2;
}

// The loaded directory by name, for the freshen lookups. A component that
// has not loaded the archive yet loads it first.
std::unique_ptr<TSortedZip> TZipWriter::FreshenView() {
    if (!Entries && !ArchiveIsStream && FileExists(GetZipName())) OpenZip();
    if (!Entries) return nullptr;
    return NewSortedView(ByName);
}

bool TZipWriter::FreshenFinds(const std::string& FileName, const TSortedZip* ByName) const {
    if (ByName == nullptr) return false;
    const std::string stored = StoredNameOf(FileName);
    const std::unique_ptr<TZipHeaderInfo> key = NewHeaderInfo();
    key->SetFileName(ExtractFileName(stored));
    key->SetDirectory(ExtractFilePath(stored));
    int32_t found = 0;
    return ByName->Find(key.get(), found);
}

// As adding the file names its entry: the name after its trip through the
// OEM code page, under the stored path of selection.
std::string TZipWriter::StoredNameOf(const std::string& FileName) const {
    std::string name = FileName;
    if (OEMConvert == oemAlways) OemRoundTrip(name);
    return GetStoredPath(name) + ExtractFileName(name);
}

}  // namespace orvuzip
