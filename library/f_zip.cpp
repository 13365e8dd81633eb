#include "library/f_zip.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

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

// The archive of an uncompress call, and where it is while the call runs:
// an archive that one of its entries would overwrite is moved aside under a
// temporary name, and it gets its first name back, when that is free, however
// the call ends.
class TArchivePlace {
public:
    TArchivePlace() = default;
    TArchivePlace(const TArchivePlace&) = delete;
    TArchivePlace& operator=(const TArchivePlace&) = delete;
    ~TArchivePlace() {
        if (MovedAside()) RenameFile(current_, first_);  // never over a file that took the name
    }

    void SetFirstName(const std::string& name) {
        first_ = current_ = name;
        firstFileName_ = ExtractFileName(name);
    }
    const std::string& CurrentName() const { return current_; }
    bool MovedAside() const { return current_ != first_; }

    // An entry takes its path by a rename, which replaces only the name
    // itself, never a file that a link or another name leads to: entries
    // written into a directory other than the one holding the archive's name
    // cannot take its place. False only when both directories are there and
    // differ.
    bool MayShareDirectory(const std::string& dir) const {
        const std::string entries = ExcludeTrailingPathDelimiter(dir);
        const std::string own = first_.find(PathDelim) == std::string::npos ? "." : ExtractFileDir(first_);
        return SameFile(entries, own) || !DirectoryExists(entries) || !DirectoryExists(own);
    }

    // True when path is the archive itself, by name or as the same file. A
    // path whose file name is not the archive's, letter case aside, cannot
    // stand for it and is not looked up; names beyond ASCII are looked up
    // all the same, as a file system may fold or normalise them in ways of
    // its own.
    bool IsOverwrittenBy(const std::string& path) const {
        const std::string name = ExtractFileName(path);
        if (!SameText(name, firstFileName_) && IsAscii(name) && IsAscii(firstFileName_)) return false;
        return SameText(path, first_) || SameFile(path, first_);
    }

    // Moves the archive to a temporary name in dir (empty or ending in "/")
    // that is free and none of the paths the entries are written to; a
    // failed move shows when the archive is opened by that name.
    void MoveAside(const std::string& dir, const std::unordered_set<std::string>& entryPaths) {
        const std::string temp = FreeTempName(dir, entryPaths);
        RenameFile(current_, temp);
        current_ = temp;
    }

private:
    std::string first_;
    std::string firstFileName_;
    std::string current_;
};

// The destination directory: "TargetFiles" when it names a file, or a
// directory that exists or could be made; the archive's own directory, the
// current one for an archive named without a directory, only when it is
// empty.
std::string DestinationOf(const std::string& dest, const std::string& zipName) {
    if (dest.empty()) {
        const std::string dir = ExtractFilePath(zipName);
        return dir.empty() ? std::string(".") : dir;
    }
    if (FileExists(dest) || ForceDirectories(dest)) return dest;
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

// Moves the archive aside when an entry would land on it.
void MoveAsideWhenOverwritten(const TZipReader& reader, TArchivePlace& archive) {
    const std::string dir = EntryDirectory(reader);
    if (!archive.MayShareDirectory(dir)) return;
    std::unordered_set<std::string> paths;
    for (int index = 0; index < reader.GetCount(); ++index) paths.insert(dir + reader.GetFilename(index));
    if (std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return archive.IsOverwrittenBy(p); }))
        archive.MoveAside(dir, paths);
}

bool UnCompressWith(TZipReader& reader, TArchivePlace& archive, const THostBuffer& host) {
    reader.DoAll = true;
    reader.SetZipName(GetParamValue(host.Params(), kSourceFileKey));
    archive.SetFirstName(reader.GetZipName());
    reader.SetDestDir(DestinationOf(GetParamValue(host.Params(), kTargetFilesKey), reader.GetZipName()));
    reader.ReadZip();
    // The list of paths is known before anything is extracted: one that
    // would not fit the host's buffer stops the call here.
    const std::string result = SetParamValue(host.Params(), kTargetFilesKey, PathListText(reader));
    if (!host.Holds(result)) return host.FailTooLarge(result);
    MoveAsideWhenOverwritten(reader, archive);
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
