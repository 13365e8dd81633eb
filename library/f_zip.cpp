#include "library/f_zip.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "components/ZipReader.h"
#include "components/ZipWriter.h"
#include "library/f_pubfuncs.h"
#include "library/orvuzip.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Random.h"
#include "platform/ScopeExit.h"
#include "platform/Streams.h"
#include "platform/StringUtils.h"

static_assert(sizeof(bool) == 1, "the exports return a one-byte Boolean");

namespace orvuzip {
namespace {

constexpr const char* kSourceFilesKey = "SourceFiles";
constexpr const char* kTargetFileKey = "TargetFile";
constexpr const char* kSourceFileKey = "SourceFile";
constexpr const char* kTargetFilesKey = "TargetFiles";
constexpr const char* kResultMsgKey = "ResultMsgStr";
constexpr const char* kBufferSizeKey = "BufferSize";

// The result messages, in GBK (code page 936).
// "压缩文件失败。"
constexpr const char* kCompressFailedMsg = "\xD1\xB9\xCB\xF5\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC\xA1\xA3";
// "压缩文件失败：目标文件名有误。", then both names.
constexpr const char* kCompressRenameFailedMsg =
    "\xD1\xB9\xCB\xF5\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC\xA3\xBA"
    "\xC4\xBF\xB1\xEA\xCE\xC4\xBC\xFE\xC3\xFB\xD3\xD0\xCE\xF3\xA1\xA3";
constexpr const char* kRenameFailedFormat = "sName:%s  sDstName:%s";
// "压缩文件发生异常：", then the exception's message.
constexpr const char* kCompressExceptionMsg = "\xD1\xB9\xCB\xF5\xCE\xC4\xBC\xFE\xB7\xA2\xC9\xFA\xD2\xEC\xB3\xA3\xA3\xBA";
// "解压缩文件失败。"
constexpr const char* kUnCompressFailedMsg = "\xBD\xE2\xD1\xB9\xCB\xF5\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC\xA1\xA3";
// "解压缩文件发生异常：", then the exception's message.
constexpr const char* kUnCompressExceptionMsg =
    "\xBD\xE2\xD1\xB9\xCB\xF5\xCE\xC4\xBC\xFE\xB7\xA2\xC9\xFA\xD2\xEC\xB3\xA3\xA3\xBA";
// Behind an exception message: the result did not fit the host's buffer.
constexpr const char* kBufferTooSmallFormat = "BufferSize too small: the result needs %d bytes";

constexpr int kTempNameCount = 10000;  // 0.tmp to 9999.tmp

// The host's buffer and the string it passed in. When the host says how
// large the buffer is ("BufferSize": bytes, the terminating zero included),
// a result goes in only where it fits; in place of one that would not, a
// short message under "ResultMsgStr" says how much room it needs, and when
// even that would not fit, the buffer stays as it was.
class THostBuffer {
public:
    // exceptionMsg: the job's message for an exception, which the short
    // message follows.
    THostBuffer(char* buffer, const char* exceptionMsg)
        : buffer_(buffer), params_(buffer), exceptionMsg_(exceptionMsg) {
        if (HasParamItem(params_, kBufferSizeKey)) size_ = StrToInt64Def(GetParamValue(params_, kBufferSizeKey), -1);
    }

    const std::string& Params() const { return params_; }
    // False for a "BufferSize" that is no number of bytes, an empty or bare
    // one too: then nothing is known of the room, and nothing may be written.
    bool SizeUsable() const { return !size_ || *size_ >= 0; }
    bool Holds(const std::string& text) const { return !size_ || static_cast<int64_t>(text.size()) < *size_; }

    // Writes text when it fits, else the short message; true when text
    // itself went in.
    bool Write(const std::string& text) const {
        if (Holds(text)) {
            Copy(text);
            return true;
        }
        const std::string tooSmall = SetParamValue(params_, kResultMsgKey, TooSmallMessage(text));
        if (Holds(tooSmall)) Copy(tooSmall);
        return false;
    }

    // The host's string with "ResultMsgStr" set to message; gives false,
    // the job's result.
    bool Fail(const std::string& message) const {
        Write(SetParamValue(params_, kResultMsgKey, message));
        return false;
    }

    // Gives false with the short message, for a result that would not fit.
    bool FailTooLarge(const std::string& text) const { return Fail(TooSmallMessage(text)); }

private:
    std::string TooSmallMessage(const std::string& text) const {
        return exceptionMsg_ + Format(kBufferTooSmallFormat, {static_cast<int64_t>(text.size()) + 1});
    }
    void Copy(const std::string& text) const { std::memcpy(buffer_, text.c_str(), text.size() + 1); }

    char* buffer_;
    std::string params_;
    std::string exceptionMsg_;
    std::optional<int64_t> size_;
};

// A name dir + N + ".tmp" under which nothing exists, not even a dangling
// link, and that is none of reserved (the paths a call will write). The
// search starts at a random N, from a generator seeded anew from the clock,
// and tries each of the names once.
std::string FreeTempName(const std::string& dir, const std::unordered_set<std::string>& reserved = {}) {
    Randomize();
    const int first = Random(kTempNameCount);
    for (int i = 0; i < kTempNameCount; ++i) {
        std::string name = dir + IntToStr((first + i) % kTempNameCount) + ".tmp";
        if (!PathExists(name) && !reserved.contains(name)) return name;
    }
    throw Exception("No free temporary name in \"" + dir + "\": 0.tmp to 9999.tmp all exist" +
                    (reserved.empty() ? "" : " or are written by the archive's entries"));
}

bool CompressWith(TZipWriter& writer, const THostBuffer& host) {
    writer.FilesList().SetText(GetParamValue(host.Params(), kSourceFilesKey));
    const std::string target = GetParamValue(host.Params(), kTargetFileKey);
    const std::string dir = ExtractFilePath(target);
    ForceDirectories(dir);  // a directory that could not be made fails the build below
    const std::string temp = FreeTempName(dir);
    writer.SetZipName(temp);
    const int count = writer.Zip();
    // The build made the temporary archive; a failed call does not leave it.
    bool replaced = false;
    const ScopeExit removeTemp([&] {
        if (!replaced) DeleteFile(temp);
    });
    if (count == 0) return host.Fail(kCompressFailedMsg);
    // The old target stays in place until the new archive replaces it in one step.
    // The second try is the job's old rule, for a target another program held
    // for a moment; on this system it seldom helps, and it does no harm.
    replaced = ReplaceFile(temp, target) || ReplaceFile(temp, target);
    if (replaced) return true;
    return host.Fail(kCompressRenameFailedMsg + Format(kRenameFailedFormat, {temp, target}));
}

// Whether a path whose file name is name may stand for a file named known:
// the same name, letter case aside. Names beyond ASCII always may, as a file
// system may fold or normalise them in ways of its own.
bool MayName(std::string_view name, std::string_view known) {
    return SameText(name, known) || !IsAscii(name) || !IsAscii(known);
}

// A file that the entries of an uncompress call must not replace: known by
// the name the call has for it, which may be a link, and by the file that
// this name leads to. An entry takes its path by a rename, which replaces the
// directory entry at that path, never a file that a link there leads to.
class TKeptFile {
public:
    explicit TKeptFile(const std::string& name) : name_(name), file_(FileBehind(name)) {}

    // The file's own name: the name the call has, or what that link leads to.
    const std::string& FileName() const { return file_.path; }

    // True when an entry written to path would replace the file itself: path
    // is its own name (letter case aside), or names the file and no link to it.
    bool IsReplacedBy(const std::string& path) const { return file_.IsNamedBy(path); }
    // True also when it would replace only the name, a link to the file.
    bool NameIsReplacedBy(const std::string& path) const { return IsReplacedBy(path) || name_.IsNamedBy(path); }

private:
    static std::string FileBehind(const std::string& name) {
        std::string linked = ResolveLink(name);
        return linked.empty() ? name : linked;
    }

    // A name and what stands there, links not followed.
    struct TName {
        explicit TName(const std::string& name) : path(name), fileName(ExtractFileName(name)) {
            idKnown = GetFileId(path, id);
        }
        // Names are compared before anything is looked up: a path whose file
        // name cannot be this one's is not looked up at all.
        bool IsNamedBy(const std::string& other) const {
            if (!MayName(ExtractFileName(other), fileName)) return false;
            TFileId there;
            return SameText(other, path) || (idKnown && GetFileId(other, there) && there == id);
        }
        std::string path;
        std::string fileName;
        TFileId id;
        bool idKnown = false;
    };

    TName name_;
    TName file_;
};

// The archive of an uncompress call, and where it is while the call runs:
// an archive that one of its entries would overwrite is moved aside under a
// temporary name, and it gets its own name back, when that is free, however
// the call ends. Named through a link, it is the file that moves, not the
// link, which still leads to it once it is back.
class TArchivePlace {
public:
    TArchivePlace() = default;
    TArchivePlace(const TArchivePlace&) = delete;
    TArchivePlace& operator=(const TArchivePlace&) = delete;
    ~TArchivePlace() {
        if (MovedAside()) RenameFile(current_, file_);  // never over a file that took the name
    }

    // Known once the archive has been read, so that its name leads to it.
    void SetFirstName(const std::string& name) {
        first_ = name;
        kept_.emplace(name);
        file_ = current_ = kept_->FileName();
    }
    // The name to read the archive by.
    const std::string& CurrentName() const { return MovedAside() ? current_ : first_; }
    bool MovedAside() const { return current_ != file_; }
    // True when an entry written to path would take the archive file's place.
    bool IsOverwrittenBy(const std::string& path) const { return kept_ && kept_->IsReplacedBy(path); }

    // False only when the directory the entries are written into and the
    // one that holds the archive file are both there and differ: then no
    // entry can take the archive's place.
    bool MayShareDirectory(const std::string& dir) const {
        const std::string entries = ExcludeTrailingPathDelimiter(dir);
        const std::string own = file_.find(PathDelim) == std::string::npos ? "." : ExtractFileDir(file_);
        return SameFile(entries, own) || !DirectoryExists(entries) || !DirectoryExists(own);
    }

    // Moves the archive file to a temporary name in dir (empty or ending in
    // "/") that is free and none of the paths the entries are written to; a
    // failed move shows when the archive is opened by that name.
    void MoveAside(const std::string& dir, const std::unordered_set<std::string>& entryPaths) {
        const std::string temp = FreeTempName(dir, entryPaths);
        RenameFile(current_, temp);
        current_ = temp;
    }

private:
    std::string first_;  // the name the call was given
    std::optional<TKeptFile> kept_;
    std::string file_;     // the archive file's own name
    std::string current_;  // where the archive file is now
};

// The destination directory: "TargetFiles", or the archive's own directory
// (the current one for an archive named without a directory) when it is
// empty. Nothing is made here.
std::string DestinationOf(const std::string& dest, const std::string& zipName) {
    if (!dest.empty()) return dest;
    const std::string dir = ExtractFilePath(zipName);
    return dir.empty() ? std::string(".") : dir;
}

// A "TargetFiles" must name a file, or a directory that exists or can be
// made.
void MakeDestination(const std::string& dest) {
    if (dest.empty() || FileExists(dest) || ForceDirectories(dest)) return;
    throw EInOutError("Unable to create directory", 0);
}

// The directory in which the entries land, ending in "/".
std::string EntryDirectory(const TZipReader& reader) { return reader.GetDestDir() + PathDelim; }

// A name as the path list shows it: each control byte (which no name of an
// extracted file holds) as "_", so that each line is one path.
std::string ShownName(std::string name) {
    std::replace_if(name.begin(), name.end(), IsControlByte, '_');
    return name;
}

// The path of every entry in the destination, one line each ending in CR LF.
std::string PathListText(const TZipReader& reader) {
    const std::string dir = EntryDirectory(reader);
    std::string text;
    for (int index = 0; index < reader.GetCount(); ++index) text += dir + ShownName(reader.GetFilename(index)) + "\r\n";
    return text;
}

// The paths the entries are written to.
std::unordered_set<std::string> EntryPaths(const TZipReader& reader) {
    const std::string dir = EntryDirectory(reader);
    std::unordered_set<std::string> paths;
    for (int index = 0; index < reader.GetCount(); ++index) paths.insert(dir + reader.GetFilename(index));
    return paths;
}

// The parts of a multi-part archive are read by their names while the
// entries are extracted, so none of them can be moved aside: an entry that
// would replace one, or the name it is known by, refuses the call before
// anything is moved or written.
void RefuseEntriesOnParts(TZipReader& reader, const std::string& firstName,
                          const std::unordered_set<std::string>& paths) {
    if (reader.GetMultiMode() == mmNone) return;
    std::vector<std::string> names = reader.GetPartNames();
    names.push_back(firstName);
    for (const std::string& name : names) {
        const TKeptFile part(name);
        for (const std::string& path : paths)
            if (part.NameIsReplacedBy(path))
                throw Exception("An entry would overwrite \"" + path + "\", a part of the archive");
    }
}

// The directory a call extracts from, read before anything is made: a file
// that is no complete archive, which the reader leaves unloaded without a
// word, fails here, and so does a split set of which a part cannot be
// opened, as the parts before the last are read only while extracting.
void ReadArchiveToExtract(TZipReader& reader) {
    reader.ReadZip();
    if (reader.GetCount() == 0) {
        reader.OpenZip();
        reader.CloseZip();
    }
    if (reader.GetMultiMode() != mmBlocks) return;
    for (const std::string& name : reader.GetPartNames()) TFileStream part(name, fmOpenRead | fmShareDenyNone);
}

// Moves a single-file archive aside when an entry would land on it.
void MoveAsideWhenOverwritten(const TZipReader& reader, TArchivePlace& archive,
                              const std::unordered_set<std::string>& paths) {
    const std::string dir = EntryDirectory(reader);
    if (!archive.MayShareDirectory(dir)) return;
    if (std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return archive.IsOverwrittenBy(p); }))
        archive.MoveAside(dir, paths);
}

bool UnCompressWith(TZipReader& reader, TArchivePlace& archive, const THostBuffer& host) {
    reader.DoAll = true;
    reader.SetZipName(GetParamValue(host.Params(), kSourceFileKey));
    const std::string firstName = reader.GetZipName();
    const std::string dest = GetParamValue(host.Params(), kTargetFilesKey);
    reader.SetDestDir(DestinationOf(dest, firstName));
    ReadArchiveToExtract(reader);
    // The list of paths is known before anything is made or extracted: one
    // that would not fit the host's buffer stops the call here.
    const std::string result = SetParamValue(host.Params(), kTargetFilesKey, PathListText(reader));
    if (!host.Holds(result)) return host.FailTooLarge(result);
    const std::unordered_set<std::string> paths = EntryPaths(reader);
    RefuseEntriesOnParts(reader, firstName, paths);
    MakeDestination(dest);
    archive.SetFirstName(firstName);
    MoveAsideWhenOverwritten(reader, archive, paths);
    reader.SetZipName(archive.CurrentName());
    reader.OverwriteMode = Always;
    if (reader.UnZip() == 0) return host.Fail(kUnCompressFailedMsg);
    return host.Write(result);
}

// Runs one job of a fresh TImplCompress on the host's buffer. Anything that
// escapes the job gives False; the job writes the buffer only when it has
// its whole result.
bool RunExport(char** Param, bool (TBaseCompress::*job)(char*&)) noexcept {
    if (Param == nullptr || *Param == nullptr) return false;
    try {
        TImplCompress compress;
        return (compress.*job)(*Param);
    } catch (...) {
        return false;
    }
}

}  // namespace

const char* TBaseCompress::ClassName() const { return "TBaseCompress"; }
bool TBaseCompress::Compress(char*&) { throw EAbstractError("Abstract Error"); }
bool TBaseCompress::UnCompress(char*&) { throw EAbstractError("Abstract Error"); }

const char* TImplCompress::ClassName() const { return "TImplCompress"; }

bool TImplCompress::Compress(char*& Param) {
    const THostBuffer host(Param, kCompressExceptionMsg);
    if (!host.SizeUsable()) return false;
    const auto writer = std::make_unique<TZipWriter>(nullptr);
    try {
        return CompressWith(*writer, host);
    } catch (const Exception& e) {
        return host.Fail(kCompressExceptionMsg + e.Message);
    }
}

bool TImplCompress::UnCompress(char*& Param) {
    const THostBuffer host(Param, kUnCompressExceptionMsg);
    if (!host.SizeUsable()) return false;
    TArchivePlace archive;  // outlives the component, so the archive is closed before it moves back
    const auto reader = std::make_unique<TZipReader>(nullptr);
    try {
        return UnCompressWith(*reader, archive, host);
    } catch (const Exception& e) {
        return host.Fail(kUnCompressExceptionMsg + e.Message);
    }
}

}  // namespace orvuzip

extern "C" bool Compress(char** Param) { return orvuzip::RunExport(Param, &orvuzip::TBaseCompress::Compress); }

extern "C" bool UnCompress(char** Param) { return orvuzip::RunExport(Param, &orvuzip::TBaseCompress::UnCompress); }
