/*
 * Puts file listing, attributes, dates, renaming, path handling and temporary files on top of
 * Linux system calls. A listing runs from FindFirst through FindNext to FindClose, with the names
 * gathered at the start and each entry inspected when its turn comes. Functions that delete,
 * rename, link or create entries first ask the drive layer whether the path may be changed. Most
 * int results are 0 or an errno value, while bool results leave the reason in the last error where
 * there is one. The path functions work on text alone, apart from ExpandFileName, which asks for
 * the current directory when the name is relative.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Drives.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/StringUtils.h"

namespace orvuzip {

// The names are a snapshot taken by FindFirst; next is the index of the first one not yet
// examined.
struct FindState {
    std::string dir;  // "" for the current directory, else ending in "/"
    std::vector<std::string> names;
    size_t next = 0;
    int excludeAttr = 0;
};

namespace {

// size stays 0 for everything but a regular file, and mtime is in seconds since the epoch.
struct EntryInfo {
    int attr = 0;
    int64_t size = 0;
    int64_t mtime = 0;
};

bool IsDotName(std::string_view name) { return name == "." || name == ".."; }

// Attributes, size and time of the entry at path whose listed name is name.
bool InspectEntry(const std::string& path, std::string_view name, EntryInfo& info) {
    // lstat tells whether the entry is a link and stat describes its target. A link to a regular
    // file is therefore listed as a file, with the target's size and time.
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) return false;
    struct stat st = link;
    bool dangling = false;
    if (S_ISLNK(link.st_mode) && ::stat(path.c_str(), &st) != 0) {
        // The link's own data is put back, so a dangling link is still listed, with its own time.
        st = link;
        dangling = true;
    }
    info = EntryInfo{};
    info.mtime = st.st_mtime;
    if (dangling) {
        info.attr = faSysFile;
    } else if (S_ISDIR(st.st_mode)) {
        // A link to a directory is listed as a system entry, never walked into.
        info.attr = S_ISLNK(link.st_mode) ? faSysFile : faDirectory;
    } else if (S_ISREG(st.st_mode)) {
        info.attr = faArchive;
        info.size = st.st_size;
    } else {
        info.attr = faSysFile;
    }
    // Only the owner's write bit counts. A dangling link is left out because a link's own mode
    // says nothing about write access.
    if (!dangling && (st.st_mode & S_IWUSR) == 0) info.attr |= faReadOnly;
    // A leading dot marks a hidden entry, but "." and ".." are ordinary directories.
    if (!name.empty() && name[0] == '.' && !IsDotName(name)) info.attr |= faHidden;
    return true;
}

bool HasFindWildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// The find-first name match: "*" any run, "?" one character, all else exact.
bool GlobMatch(std::string_view pattern, std::string_view name) {
    // By DOS custom "*.*" means every name; the loop below would insist on a dot.
    if (pattern == "*" || pattern == "*.*") return true;
    // Matches greedily and remembers only the last "*". On a mismatch that star takes one more
    // byte and matching resumes after it. With "a*bc" and "abbc", the star first takes nothing,
    // "c" fails against the second "b", and the star then takes the first "b".
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Once the name is used up, the pattern may have nothing but stars left.
    return p == pattern.size();
}

// Sets error to 0 or the errno of opendir, which tells an unreadable directory from one without
// matches.
std::vector<std::string> ListDirectory(const std::string& dir, std::string_view pattern, int& error) {
    std::vector<std::string> names;
    // An empty dir means the current directory, which opendir knows only as ".".
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) {
        error = errno;
        return names;
    }
    while (struct dirent* e = ::readdir(d))
        if (GlobMatch(pattern, e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);
    // readdir gives no useful order, so sorting makes listings repeatable; "." and ".." come first
    // whatever else sorts before them.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int rankA = a == "." ? 0 : a == ".." ? 1 : 2;
        const int rankB = b == "." ? 0 : b == ".." ? 1 : 2;
        if (rankA != rankB) return rankA < rankB;
        return CompareStr(a, b) < 0;
    });
    error = 0;
    return names;
}

void FillSearchRec(TSearchRec& rec, const std::string& name, const EntryInfo& info) {
    rec.Name = name;
    rec.Attr = info.attr;
    rec.Size = info.size;
    // The packed DOS value uses all 32 bits, so as a signed number it is negative from the year
    // 2044 on.
    rec.Time = static_cast<int32_t>(UnixTimeToDosDateTime(static_cast<time_t>(info.mtime)));
    rec.FindData = TWin32FindData{};
    rec.FindData.dwFileAttributes = static_cast<uint32_t>(info.attr);
    rec.FindData.ftLastWriteTime = info.mtime;
    // The size is split into two 32-bit halves: 5 GiB gives 1 in the high half and 0x40000000 in
    // the low half.
    rec.FindData.nFileSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(info.size) >> 32);
    rec.FindData.nFileSizeLow = static_cast<uint32_t>(info.size);
    rec.FindData.cFileName = name;
}

// Moves to the next listed entry that the mask lets through; 0 or ENOENT.
int AdvanceListing(TSearchRec& rec) {
    FindState& state = *rec.Handle;
    while (state.next < state.names.size()) {
        // The index moves on before the entry is inspected, so a skipped entry is not tried again.
        const std::string& name = state.names[state.next++];
        EntryInfo info;
        // An entry deleted since the snapshot is passed over without ending the listing.
        if (!InspectEntry(state.dir + name, name, info)) continue;
        if ((info.attr & state.excludeAttr) != 0) continue;
        FillSearchRec(rec, name, info);
        return 0;
    }
    return ENOENT;
}

// Dropping the trailing delimiter first makes "/a/.b/" yield ".b", so that the hidden attribute is
// still found.
std::string BaseNameOf(const std::string& path) {
    return ExtractFileName(ExcludeTrailingPathDelimiter(path));
}

// Whether the drive of path lets it be changed; else the last error says why.
bool DriveAllowsChange(const std::string& path) {
    const int refusal = DriveRefusal(path, true);
    if (refusal != 0) SetLastError(refusal);
    return refusal == 0;
}

}  // namespace

int FindFirst(const std::string& path, int attr, TSearchRec& rec) {
    rec.Handle.reset();
    // attr names the special kinds to include, and the others become the exclusion mask. Passing
    // faDirectory alone shuts out hidden, system and volume entries. Read-only and archive never
    // exclude anything.
    rec.ExcludeAttr = ~attr & (faHidden | faSysFile | faVolumeID | faDirectory);
    const std::string pattern = ExtractFileName(path);
    // A path that ends in a delimiter names no entry to look for.
    if (pattern.empty()) return ENOENT;
    auto state = std::make_shared<FindState>();
    state->dir = ExtractFilePath(path);
    state->excludeAttr = rec.ExcludeAttr;
    if (HasFindWildcards(pattern)) {
        int error = 0;
        state->names = ListDirectory(state->dir, pattern, error);
        if (error != 0) return error;
    } else {
        struct stat st {};
        // A plain name needs no directory scan. lstat lets a dangling link be found too.
        if (::lstat(path.c_str(), &st) != 0) return errno;
        state->names.push_back(pattern);
    }
    rec.Handle = std::move(state);
    const int result = AdvanceListing(rec);
    // With no handle left, a later FindNext answers EBADF.
    if (result != 0) rec.Handle.reset();
    return result;
}

int FindNext(TSearchRec& rec) {
    // The handle is missing before a successful FindFirst and after FindClose.
    if (!rec.Handle) return EBADF;
    return AdvanceListing(rec);
}

void FindClose(TSearchRec& rec) { rec.Handle.reset(); }

// Gives -1 for an empty or missing path; links are treated as in a listing.
int FileGetAttr(const std::string& path) {
    EntryInfo info;
    if (path.empty() || !InspectEntry(path, BaseNameOf(path), info)) return -1;
    return info.attr;
}

uint32_t ModeWithAttr(uint32_t mode, int attr) {
    // Keeps the permission and special bits and drops the file type. Read-only takes write access
    // from everyone, but clearing it gives it back to the owner alone: 0664 becomes 0444, then
    // 0644.
    mode &= 07777;
    if (attr & faReadOnly) mode &= ~static_cast<uint32_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else mode |= S_IWUSR;
    return mode;
}

// Of all the attributes only faReadOnly has an effect. The path is followed through links, so the
// target's mode changes.
int FileSetAttr(const std::string& path, int attr) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    const auto mode = static_cast<mode_t>(ModeWithAttr(st.st_mode, attr));
    // Skipping a change that alters nothing lets the call succeed on a file whose mode the caller
    // may not set.
    if (mode == (st.st_mode & 07777)) return 0;
    return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
}

// Works on the open file itself, so it still reaches the right file after a rename.
int FileSetAttr(int handle, int attr) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return errno;
    const auto mode = static_cast<mode_t>(ModeWithAttr(st.st_mode, attr));
    if (mode == (st.st_mode & 07777)) return 0;
    return ::fchmod(handle, mode) == 0 ? 0 : errno;
}

// chmod replaces the whole mode, so masking with 0777 also clears the set-user-ID, set-group-ID
// and sticky bits.
int FileSetMode(const std::string& path, uint32_t mode) {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode & 0777)) == 0 ? 0 : errno;
}

int FileSetMode(int handle, uint32_t mode) {
    return ::fchmod(handle, static_cast<mode_t>(mode & 0777)) == 0 ? 0 : errno;
}

// Gives the nine permission bits only, where FileStatMode also gives the file type and special
// bits. On failure mode is left as it was.
bool FileGetMode(const std::string& path, uint32_t& mode) {
    if (!FileStatMode(path, mode)) return false;
    mode &= 0777;
    return true;
}

bool FileStatMode(const std::string& path, uint32_t& mode) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    mode = st.st_mode;
    return true;
}

bool FileStatMode(int handle, uint32_t& mode) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return false;
    mode = st.st_mode;
    return true;
}

// Follows links, so a link to a regular file counts, while directories, devices and dangling links
// do not.
bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Does not follow links: a dangling link exists here although FileExists denies it. That is what
// matters when a name must be free.
bool PathExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

// Looks at the entry itself without following a link. Directories count as Other, and readOnly can
// become true only for a regular file.
TPathKind InspectPath(const std::string& path, bool& readOnly) {
    struct stat st {};
    readOnly = false;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return TPathKind::None;
    if (S_ISLNK(st.st_mode)) return TPathKind::Link;
    if (!S_ISREG(st.st_mode)) return TPathKind::Other;
    readOnly = (st.st_mode & S_IWUSR) == 0;
    return TPathKind::File;
}

// An empty file gives 0; -1 is kept for anything missing or not a regular file.
int64_t FileSizeOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    // Inode numbers are unique only within one device, so both must agree. Hard links to one file
    // and links leading to it count as the same.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Identifies a link by its own inode, where SameFile compares the targets.
bool GetFileId(const std::string& path, TFileId& id) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
    id = TFileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

std::string ResolveLink(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::string();
    // realpath allocates the text with malloc, hence the release through free. It fails when the
    // target is missing, which gives an empty result.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// Checks each component under base, the last one included, but not base itself. With "/out" and
// "a/b", it tests "/out/a" and then "/out/a/b".
bool LinkOnPathBelow(const std::string& base, std::string_view below) {
    std::string path = base.empty() ? std::string() : IncludeTrailingPathDelimiter(base);
    size_t start = 0;
    while (start < below.size()) {
        size_t end = below.find(PathDelim, start);
        if (end == std::string_view::npos) end = below.size();
        // Doubled or leading delimiters give empty components, which are skipped.
        if (end > start) {
            path.append(below.substr(start, end - start));
            struct stat st {};
            // Nothing can exist beneath a missing component, so the search ends without a link.
            if (::lstat(path.c_str(), &st) != 0) return false;
            if (S_ISLNK(st.st_mode)) return true;
            if (!S_ISDIR(st.st_mode)) return false;
            path += PathDelim;
        }
        start = end + 1;
    }
    return false;
}

// Gives the local modification time in DOS form, which counts in steps of two seconds, or -1 on
// failure.
int32_t FileAge(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int32_t>(UnixTimeToDosDateTime(st.st_mtime));
}

int32_t FileGetDate(int handle) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return -1;
    return static_cast<int32_t>(UnixTimeToDosDateTime(st.st_mtime));
}

namespace {
// The first element is the access time, which UTIME_OMIT leaves alone; the second is the
// modification time.
void FillTimes(struct timespec times[2], int32_t dosDateTime) {
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = DosDateTimeToUnixTime(static_cast<uint32_t>(dosDateTime));
    times[1].tv_nsec = 0;
}
}  // namespace

int FileSetDate(const std::string& path, int32_t dosDateTime) {
    struct timespec times[2];
    FillTimes(times, dosDateTime);
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : errno;
}

int FileSetDate(int handle, int32_t dosDateTime) {
    struct timespec times[2];
    FillTimes(times, dosDateTime);
    return ::futimens(handle, times) == 0 ? 0 : errno;
}

// Removes a link rather than its target, dangling or not. Directories are refused and left to
// RemoveDir.
bool DeleteFile(const std::string& path) {
    struct stat st {};
    if (path.empty() || !DriveAllowsChange(path)) return false;
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& oldName, const std::string& newName) {
    if (oldName.empty() || newName.empty() || !DriveAllowsChange(oldName) || !DriveAllowsChange(newName))
        return false;
    // The kernel checks that the new name is free and renames in one step, so an existing file is
    // never replaced.
    if (::renameat2(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // These two codes can mean that the flag is not supported; any other error, such as EEXIST, is
    // the final answer.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without no-replace renames: link and unlink keep the contract.
    struct stat st {};
    // Directories cannot be hard-linked, so they take the path of a check and a plain rename. A
    // missing source goes the same way and fails in rename.
    if (::lstat(oldName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        if (::lstat(newName.c_str(), &st) == 0) return false;
        return ::rename(oldName.c_str(), newName.c_str()) == 0;
    }
    // link refuses a name that is taken, which keeps the no-replace rule for files. The old name
    // goes only after the new one exists.
    if (::link(oldName.c_str(), newName.c_str()) != 0) return false;
    return ::unlink(oldName.c_str()) == 0;
}

// Unlike RenameFile, this replaces an existing dest, in one step. rename cannot cross file
// systems, so source and dest must lie on the same one.
bool ReplaceFile(const std::string& source, const std::string& dest) {
    if (source.empty() || dest.empty() || !DriveAllowsChange(source) || !DriveAllowsChange(dest)) return false;
    return ::rename(source.c_str(), dest.c_str()) == 0;
}

// Gives an open file a name through its entry in /proc, which linkat follows to the file itself.
// An existing name is not replaced, and the name must lie on the file's own file system.
bool LinkOpenFile(int handle, const std::string& name) {
    if (name.empty() || !DriveAllowsChange(name)) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(handle);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Tested once per process, as LinkOpenFile depends on /proc being mounted.
bool CanLinkOpenFiles() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

bool CreateDir(const std::string& dir) {
    return !dir.empty() && DriveAllowsChange(dir) && ::mkdir(dir.c_str(), 0777) == 0;
}

bool ForceDirectories(const std::string& dir) {
    if (dir.empty()) throw EInOutError("Unable to create directory", 0);
    // Without this, ExtractFilePath would return "/a/b/" unchanged, and the test below would take
    // it for a root.
    const std::string path = ExcludeTrailingPathDelimiter(dir);
    if (path.size() < 3 || DirectoryExists(path) || ExtractFilePath(path) == path) return true;
    // mkdir makes a single level, so the parents are created first, from the top down.
    return ForceDirectories(ExtractFilePath(path)) && CreateDir(path);
}

// Succeeds only on an empty directory, as rmdir does.
bool RemoveDir(const std::string& dir) { return !dir.empty() && ::rmdir(dir.c_str()) == 0; }

bool FlushFileBuffers(int handle) { return ::fsync(handle) == 0; }

std::string GetCurrentDir() {
    std::vector<char> buffer(4096);
    // getcwd reports ERANGE when the buffer is too small, so the buffer is doubled until the path
    // fits. Any other failure gives an empty string.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

bool SetCurrentDir(const std::string& dir) { return !dir.empty() && ::chdir(dir.c_str()) == 0; }

// Resolves the path as text: "/a/./b/../c/" becomes "/a/c/". The path need not exist, and links
// are not resolved.
std::string ExpandFileName(const std::string& name) {
    if (name.empty()) return std::string();
    std::string full = name[0] == PathDelim ? name : IncludeTrailingPathDelimiter(GetCurrentDir()) + name;
    const bool trailing = full.back() == PathDelim;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < full.size()) {
        size_t end = full.find(PathDelim, i);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(i, end - i);
        if (part == "..") {
            // At the root there is nothing to drop, so "/../a" becomes "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = end + 1;
    }
    std::string out;
    for (const std::string& part : parts) out += PathDelim + part;
    // A path with no parts left is the root. Otherwise the delimiter returns only if the input
    // ended in one.
    if (out.empty() || trailing) out += PathDelim;
    return out;
}

// Keeps the delimiter, so joining this with ExtractFileName gives the whole path again.
std::string ExtractFilePath(std::string_view path) {
    const size_t at = path.rfind(PathDelim);
    return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at + 1));
}

std::string ExtractFileDir(std::string_view path) {
    const size_t at = path.rfind(PathDelim);
    if (at == std::string_view::npos) return std::string();
    // "/a/b" gives "/a", but "/a" gives "/", since cutting the delimiter there would leave
    // nothing.
    return std::string(path.substr(0, at == 0 ? 1 : at));
}

std::string ExtractFileName(std::string_view path) {
    const size_t at = path.rfind(PathDelim);
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string ExtractFileExt(std::string_view path) {
    const size_t dot = path.rfind('.');
    const size_t delim = path.rfind(PathDelim);
    // A dot in a directory name does not count: "a.d/b" has no extension.
    if (dot == std::string_view::npos || (delim != std::string_view::npos && dot < delim))
        return std::string();
    return std::string(path.substr(dot));
}

// Replaces only the last extension: "x.tar.gz" with ".zip" becomes "x.tar.zip". A name without one
// gets ext appended, and ext must bring its own dot.
std::string ChangeFileExt(std::string_view path, std::string_view ext) {
    const std::string current = ExtractFileExt(path);
    return std::string(path.substr(0, path.size() - current.size())) + std::string(ext);
}

// An empty path becomes "/", so callers that take empty for the current directory must test for it
// first.
std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string out(path);
    if (out.empty() || out.back() != PathDelim) out += PathDelim;
    return out;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
    std::string out(path);
    // Removes at most one delimiter and leaves "/" whole.
    if (out.size() > 1 && out.back() == PathDelim) out.pop_back();
    return out;
}

namespace {

// The process's umask, from the "Umask:" line of /proc/self/status: the
// umask call itself can only read it by changing it.
bool ReadProcessUmask(uint32_t& mask) {
    // The leading newline ties the match to the start of a line.
    constexpr char kKey[] = "\nUmask:";
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[4096];
    size_t size = 0;
    const char* line = nullptr;
    // The line comes early: reading stops once it is in whole.
    while (size < sizeof text - 1) {
        // One byte is held back for the terminator that strstr needs.
        const ssize_t n = ::read(fd, text + size, sizeof text - 1 - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<size_t>(n);
        text[size] = '\0';
        line = std::strstr(text, kKey);
        // The search starts past the key's own newline; finding another proves that all the digits
        // have arrived.
        if (line != nullptr && std::strchr(line + 1, '\n') != nullptr) break;
    }
    ::close(fd);
    if (line == nullptr) return false;
    // sizeof counts the terminating zero, so one less is the key's length.
    const char* digits = line + sizeof kKey - 1;
    char* end = nullptr;
    // Reads the digits as octal: "0022" gives 18, which is 022.
    const unsigned long value = std::strtoul(digits, &end, 8);
    if (end == digits || value > 0777) return false;
    mask = static_cast<uint32_t>(value);
    return true;
}

// Local file systems that give a new file the bits asked for less the umask
// where no default ACL says otherwise: ext2 to ext4, XFS, Btrfs, tmpfs, F2FS.
bool IsPlainModeFileSystem(const std::string& dir) {
    struct statfs fs {};
    if (::statfs(dir.c_str(), &fs) != 0) return false;
    switch (static_cast<uint64_t>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // F2FS
        break;
    default: return false;
    }
    // Size 0 asks only whether the attribute exists. A default ACL decides the rights of new files
    // in place of the umask.
    if (::getxattr(dir.c_str(), "system.posix_acl_default", nullptr, 0) >= 0) return false;
    // Only a missing attribute or missing ACL support proves that there is none; any other error
    // counts as a no.
    return errno == ENODATA || errno == EOPNOTSUPP;
}

}  // namespace

// Reads the umask once per object and remembers a failure too. bits is meaningful only when the
// result is true: 0666 under umask 022 gives 0644.
bool TNewFileModes::LessUmask(uint32_t rights, uint32_t& bits) {
    if (!umaskRead_) {
        umaskKnown_ = ReadProcessUmask(umask_);
        umaskRead_ = true;
    }
    bits = rights & 0777 & ~umask_;
    return umaskKnown_;
}

// Remembers the answer under the directory's text, so the file system is asked once for each
// spelling.
bool TNewFileModes::UmaskDecidesIn(const std::string& dir) {
    const std::string place = dir.empty() ? std::string(".") : dir;
    const auto known = directories_.find(place);
    if (known != directories_.end()) return known->second;
    const bool plain = IsPlainModeFileSystem(place);
    directories_.emplace(place, plain);
    return plain;
}

// TMPDIR is used only if it names an existing directory. The result ends in a delimiter.
std::string GetTempPath() {
    const char* env = std::getenv("TMPDIR");
    if (env != nullptr && DirectoryExists(env)) return IncludeTrailingPathDelimiter(env);
    return "/tmp/";
}

bool CreateTempFile(const std::string& dir, const std::string& prefix, std::string& name) {
    name.clear();
    const std::string base = dir.empty() ? std::string() : IncludeTrailingPathDelimiter(dir);
    // The drive lookup finds nothing for an empty path, so the current directory is passed in its
    // place.
    if (!DriveAllowsChange(base.empty() ? GetCurrentDir() : base)) return false;
    // Mixing the clock with the process number makes processes likely to start at different names.
    const auto seed = static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ (static_cast<int64_t>(::getpid()) << 16));
    for (uint32_t attempt = 0; attempt < 0x10000; ++attempt) {
        // Keeping 16 bits wraps 0xFFFF round to 0, so the loop tries each of the 65536 suffixes
        // once.
        const uint32_t unique = static_cast<uint32_t>((seed + attempt) & 0xFFFF);
        const std::string candidate = base + prefix + Format("%.4x", {unique}) + ".TMP";
        // O_EXCL makes creation itself the test for a free name, so two processes cannot both get
        // it. The empty file stays behind to hold the name.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            name = candidate;
            return true;
        }
        // Only a taken name is worth another try; other errors, such as a missing directory, end
        // the search.
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace orvuzip
