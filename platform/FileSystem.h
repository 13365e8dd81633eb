// The file system on Linux terms.
//
// Paths use "/" as their only delimiter; ":" is an ordinary character, a path
// has no drive part and "/" is the only root. Attributes follow the DOS
// attribute byte:
//   faDirectory  a directory (a symbolic link to a directory is not one)
//   faHidden     a name starting with "." (never "." or "..")
//   faSysFile    anything neither a regular file nor a directory (FIFO,
//                socket, device, dangling link) and a link to a directory,
//                so walks never follow directory links
//   faReadOnly   the owner write bit is clear
//   faArchive    every regular file
//   faVolumeID   never
// File times are local DOS date-times; a file dated before 1980 counts as
// 1 January 1980 00:00:00, one after 2107 as the last DOS time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvuzip {

inline constexpr char PathDelim = '/';

inline constexpr int faReadOnly = 0x01;
inline constexpr int faHidden = 0x02;
inline constexpr int faSysFile = 0x04;
inline constexpr int faVolumeID = 0x08;
inline constexpr int faDirectory = 0x10;
inline constexpr int faArchive = 0x20;
inline constexpr int faAnyFile = 0x3F;

struct TWin32FindData {
    uint32_t dwFileAttributes = 0;
    int64_t ftLastWriteTime = 0;  // seconds since the epoch
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;
    std::string cFileName;
    std::string cAlternateFileName;  // no short names on this system: always empty
};

struct FindState;

// One entry of a directory listing opened by FindFirst.
struct TSearchRec {
    int32_t Time = 0;  // local DOS date-time of the last write
    int64_t Size = 0;
    int Attr = 0;
    std::string Name;
    int ExcludeAttr = 0;
    TWin32FindData FindData;
    std::shared_ptr<FindState> Handle;
};

// Lists the entries of the directory part of path whose names match its last
// part ("*" or "*.*" for all; otherwise "*" and "?" wildcards or an exact name).
// A listing gives "." and ".." first, then the names in byte order. An entry
// is listed only when attr holds each of its hidden, system, volume and
// directory bits. Returns 0 with the first entry, or an error code (a path
// ending in "/" fails).
int FindFirst(const std::string& path, int attr, TSearchRec& rec);
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);

// Attributes of a file or directory, or -1 when it cannot be found.
int FileGetAttr(const std::string& path);
// Applies the read-only bit (the owner write bit) to a path or an open
// file; 0 or an error code.
int FileSetAttr(const std::string& path, int attr);
int FileSetAttr(int handle, int attr);
// The permission and set-ID bits (of 07777) that FileSetAttr gives a file
// or directory of mode: the read-only bit clears every write bit, its
// absence sets the owner's.
uint32_t ModeWithAttr(uint32_t mode, int attr);
// Sets the permission bits of a file or directory, or of an open file, to
// mode & 0777 (never set-user-ID, set-group-ID or sticky); 0 or an error code.
int FileSetMode(const std::string& path, uint32_t mode);
int FileSetMode(int handle, uint32_t mode);
// The permission bits (mode & 0777) of a file or directory, links followed;
// false when it cannot be found.
bool FileGetMode(const std::string& path, uint32_t& mode);
// The whole mode (st_mode: file type, permission and set-ID bits) of a file
// or directory, links followed, or of an open file; false when it cannot be read.
bool FileStatMode(const std::string& path, uint32_t& mode);
bool FileStatMode(int handle, uint32_t& mode);

bool FileExists(const std::string& path);       // a regular file (links followed)
bool DirectoryExists(const std::string& path);  // a directory (links followed)
bool PathExists(const std::string& path);       // anything at all, links not followed
// What a path names, links not followed, in one look-up: nothing, a regular
// file (readOnly then tells its owner write bit), a link, or anything else.
enum class TPathKind { None, File, Link, Other };
TPathKind InspectPath(const std::string& path, bool& readOnly);
int64_t FileSizeOf(const std::string& path);    // -1 when not a regular file
// True when both names lead to the same file (device and inode).
bool SameFile(const std::string& a, const std::string& b);
// Which file stands at path (links not followed), for telling later whether
// it is still the same one.
struct TFileId {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    friend bool operator==(const TFileId&, const TFileId&) = default;
};
// False when nothing stands at path.
bool GetFileId(const std::string& path, TFileId& id);
// The name of the file that a link at path leads to, every link on the way
// followed, as an absolute path; empty when path is no link or a link that
// leads nowhere.
std::string ResolveLink(const std::string& path);
// True when a component of the relative path below, looked up under the
// directory base ("" for the current directory), is a symbolic link (links
// not followed; base itself is not looked at). The look ends at the first
// component that is missing or no directory, as nothing is reached through it.
bool LinkOnPathBelow(const std::string& base, std::string_view below);

// Local DOS date-time of the last write, or -1.
int32_t FileAge(const std::string& path);
int32_t FileGetDate(int handle);
// Sets the last-write time from a local DOS date-time; 0 or an error code.
int FileSetDate(const std::string& path, int32_t dosDateTime);
int FileSetDate(int handle, int32_t dosDateTime);

bool DeleteFile(const std::string& path);
// Renames; fails when newName exists (the platform's contract).
bool RenameFile(const std::string& oldName, const std::string& newName);
// Renames atomically over an existing destination: the old file survives any failure.
bool ReplaceFile(const std::string& source, const std::string& dest);
// Gives the open file of handle, made with no name (fmCreateUnnamed), the
// name name in the directory it was made in; fails when name exists (the
// last error then says EEXIST) and never replaces a file.
bool LinkOpenFile(int handle, const std::string& name);
// Whether LinkOpenFile can work in this process: it names a file through
// the process's own file descriptors under /proc.
bool CanLinkOpenFiles();
bool CreateDir(const std::string& dir);
// Creates dir with its missing parents, the parent first; the parent of a
// name is the name up to and including its last "/". An empty dir raises
// EInOutError "Unable to create directory" (so does a relative name whose
// first missing component has no parent text). One trailing "/" is ignored;
// a name shorter than 3 characters, an existing directory and the root count
// as done. True when every missing directory was created.
bool ForceDirectories(const std::string& dir);
bool RemoveDir(const std::string& dir);
// Commits a file's data to the disk.
bool FlushFileBuffers(int handle);

std::string GetCurrentDir();
bool SetCurrentDir(const std::string& dir);

// An absolute path with "." and ".." resolved by name.
std::string ExpandFileName(const std::string& name);

// Path parts, the delimiter being "/".
std::string ExtractFilePath(std::string_view path);  // up to and including the last "/"
std::string ExtractFileDir(std::string_view path);   // the same without the last "/" (root kept)
std::string ExtractFileName(std::string_view path);  // after the last "/"
std::string ExtractFileExt(std::string_view path);   // from the last "." of the name on
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);

// Foretells the permission bits of files made new, so that a caller can
// leave out setting bits they already have. A new file gets the bits asked
// for less the process's umask, unless its directory carries a default ACL,
// which then decides instead; file systems other than the usual local ones
// (network and foreign ones) may apply rules of their own. The umask is
// read once, and each directory is looked at once.
class TNewFileModes {
public:
    // The bits (of 0777) rights less the process's umask; false when the
    // umask cannot be read.
    bool LessUmask(uint32_t rights, uint32_t& bits);
    // True when the umask alone decides the bits of files made new in dir
    // ("" for the current directory).
    bool UmaskDecidesIn(const std::string& dir);

private:
    bool umaskRead_ = false;
    bool umaskKnown_ = false;
    uint32_t umask_ = 0;
    std::unordered_map<std::string, bool> directories_;
};

// The system's temporary directory: TMPDIR when it names a directory, else
// /tmp/; always ending in "/".
std::string GetTempPath();
// Creates a new empty file in dir named prefix, four hexadecimal digits and
// ".TMP" (mode 0666 less the umask, never an existing name); false when none
// could be made.
bool CreateTempFile(const std::string& dir, const std::string& prefix, std::string& name);

}  // namespace orvuzip
