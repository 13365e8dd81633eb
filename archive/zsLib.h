// The archive file stream, the recursive directory search, and the file,
// path, date and drive routines that the records and both components share.
// File-system queries report absence or failure in their result and raise
// nothing, unless a routine says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zsSStrm.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"

namespace orvuzip {

inline constexpr int32_t kDefaultFileBufferSize = 8192;

// A file stream that opens its own file and reads and writes it through one
// buffer. Close writes what is buffered and closes the file, raising
// EWriteError when either fails.
class TLFNFileStream : public TS_BufferStream {
public:
    // mode is fmCreate (create or truncate), fmCreateNew, or an open mode
    // (access in the low two bits). FlushOnClose is kept only when write
    // access was asked for. A file made new gets the permission bits rights
    // less the umask. A file that cannot be opened or created raises
    // EFOpenError or EFCreateError.
    TLFNFileStream(const std::string& fileName, uint16_t mode, bool flushOnClose = false,
                   int32_t bufferSize = kDefaultFileBufferSize, uint32_t rights = 0666);
    ~TLFNFileStream() override;
    const char* ClassName() const override;

    // Sets the file's size directly, without touching the buffer; the file's
    // position ends at newSize.
    void SetSize(int64_t newSize) override;
    void Close() override;

    const std::string& FileName() const { return file_->FileName(); }
    int Handle() const { return file_->Handle(); }
    const TFileStream& File() const { return *file_; }

protected:
    std::string WriteFailureText(int error) const override;

private:
    TLFNFileStream(std::unique_ptr<TFileStream> file, uint16_t mode, bool flushOnClose, int32_t bufferSize);

    std::unique_ptr<TFileStream> file_;
};

// The size of a stream, its position kept: on a buffered stream, its logical size.
int64_t GetStreamSize(TStream& stream);

// The operating-system handle of an archive file stream's file (or of any
// handle stream); -1 for other streams.
int LFNStreamHandle(const TStream& stream);

// Copies count bytes from source's position to dest's position inside the
// kernel (CopyFileRange), when both are file streams (archive file streams
// or the platform's) and dest writes to no simulated medium; dest's pending
// writes go out first, and both positions advance by the bytes copied, as
// a Read and a Write would move them. Returns how many were copied: fewer
// than count (none for other streams) when the kernel stopped, and the rest
// is the caller's to copy through a buffer, which meets the end of the data
// or a failure of either file as any copy would.
int64_t CopyInKernel(TStream& source, TStream& dest, int64_t count);
// The same with ShareFileRange: where the file system shares extents
// between files, the whole pages of the bytes are shared; elsewhere nothing
// is done and the result is 0.
int64_t ShareInKernel(TStream& source, TStream& dest, int64_t count);
// Copies count bytes from source's position to dest's position: inside the
// kernel where it can, the rest through a buffer (TStream::CopyFrom).
void CopyStreamBytes(TStream& source, TStream& dest, int64_t count);

// ---- Dates ----

// Local DOS date-time of the last write of the file or directory that a
// find-first on path finds; -1 when nothing is found.
int32_t GetFileDosDateTime(const std::string& path);
// A DOS date-time, repaired with FixDosDateTime, as a date-time value; an
// impossible date gives the current time, and all ones (a file that was not
// found) 31 December 2099 23:59:58. File dates and entry dates that are
// compared with each other both come through here.
TDateTime FileDateFromDos(uint32_t dosDateTime);
// The last-write date of path (one trailing "/" ignored), repaired with
// FixDosDateTime; a missing path gives 31 December 2099 23:59:58, an
// impossible date the current time. Never raises.
TDateTime GetFileDateTime(const std::string& path);
// The same for the file behind an archive file stream or a handle stream,
// taken from its handle; any other stream counts as a missing path. Both
// give one value for one file, so a date stored from either compares equal
// with the other.
TDateTime GetStreamFileDateTime(const TStream& stream);

// ---- Files and directories ----

// True when path names a directory (links followed). The current directory
// is not changed.
bool DirExists(const std::string& path);
// Creates dir and its missing parents; a path of at most 2 characters is
// taken as existing, and failures are ignored (callers test afterwards).
void ForceDirs(const std::string& dir);
void MakeDirectories(const std::string& dir);
// True when fileName names an existing regular file, whatever its date.
bool DoFileExists(const std::string& fileName);
// True when dir names a directory.
bool DoDirectoryExists(const std::string& dir);
// The current directory of a drive (0 the current drive, 1 A, 2 B, ...):
// every drive number gives the process's current directory on this system.
std::string GetDriveDir(uint8_t drive);
// Moves source to dest in one atomic rename that replaces an existing dest;
// false, with nothing changed, when it cannot.
bool RenameOnSameDrive(const std::string& source, const std::string& dest);
// Moves source to dest, or copies it when a rename cannot: source then
// stays. Raises Exception "Error: Could not copy from <source> -> <dest>"
// when nothing could be copied (an empty source, or both names leading to
// the same file), and the file-open, file-create, read or write error when a
// file fails.
void MoveOrCopyFile(const std::string& source, const std::string& dest);

// ---- Drives and names ----

// Removes the volume label of root, then sets label; true when that worked.
bool SetDiskLabel(const std::string& root, const std::string& label);
// The volume label of root (at most 13 characters); empty when there is none.
std::string GetDiskLabel(const std::string& root);
bool IsRemovableDrive(const std::string& root);
// Creates a new empty file "ZTP" + hexadecimal number + ".TMP" in dir and
// returns its name; empty when none could be made.
std::string MakeTempFileName(const std::string& dir);
// s as it comes back from being stored and read again, in place. Names are
// stored as they are (UTF-8, flagged, or raw bytes from a Unix host) and read
// back unchanged, so s keeps its bytes.
void OemRoundTrip(std::string& s);

inline constexpr uint8_t kLongPathNames = 1;
// Rebuilds path component by component from what the file system reports:
// the long names (longNames 1) or the short 8.3 names (any other value).
// This system has no short names, so a component keeps its letters unless a
// find-first on it (wildcards included) reports another name.
std::string ConvertPathNames(const std::string& path, uint8_t longNames);

// Runs the window-message pump once; true when it saw a quit request.
bool ProcessPendingMessages();

// ---- Directory search ----

// One open directory listing: one level of a walk.
class TSearchData {
public:
    TSearchData(const std::string& dir, int attr);
    ~TSearchData();
    TSearchData(const TSearchData&) = delete;
    TSearchData& operator=(const TSearchData&) = delete;

    // Moves to the next entry while the listing holds one.
    void Next();
    bool Exhausted() const { return FindResult != 0; }

    std::string DirPath;  // ends in "/", or is empty for the current directory
    int FindResult;       // 0 while SearchRec holds an entry
    TSearchRec SearchRec;
    bool FindFailed;
};

// A lazy walk over a directory tree that hands out, one call at a time, each
// file whose name matches a wildcard pattern, optionally descending into
// sub-directories, and optionally reaching its start directories through
// wildcard directory components ("/data/2*/logs/").
class TDirSearch {
public:
    TDirSearch(const std::string& startDir, const std::string& pattern, bool recurse, int attr);
    ~TDirSearch();
    TDirSearch(const TDirSearch&) = delete;
    TDirSearch& operator=(const TDirSearch&) = delete;

    // The next result: a matching file's full name with its search record,
    // or, when recursing, a sub-directory's full name ending in "/" (rec is
    // then left as it was). An empty fullName ends the walk, and further
    // calls keep giving one.
    void NextFile(TSearchRec& rec, std::string& fullName);

    static bool IsSubDir(const TSearchRec& rec);
    static bool IsDir(const TSearchRec& rec);

    int Depth() const { return depth_; }

private:
    void SplitWildDirs(std::string& startDir);
    void OpenLevel(const std::string& dir);
    void CloseLevel();
    bool AtComponentLevel() const { return depth_ < dirPatternCount_; }
    bool DescendThroughComponent();
    bool NextMatch(TSearchRec& rec, std::string& fullName);

    std::vector<std::unique_ptr<TSearchData>> levels_;  // grows as the walk descends
    int depth_ = 0;
    std::string fileMask_;
    bool recursive_;
    std::vector<std::string> dirPatterns_;
    int dirPatternCount_ = 0;
    int dirPatternIndex_ = -1;
    int attrMask_;
};

// The size of a listed entry from the high and low halves of its find data.
int64_t SearchRecSize64(const TSearchRec& rec);

}  // namespace orvuzip
