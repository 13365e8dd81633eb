#include "library/f_zip.h"

#include <cstring>
#include <memory>
#include <string>

#include "components/ZipReader.h"
#include "components/ZipWriter.h"
#include "library/f_pubfuncs.h"
#include "library/orvuzip.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Random.h"
#include "platform/StringList.h"
#include "platform/StringUtils.h"

static_assert(sizeof(bool) == 1, "the exports return a one-byte Boolean");

namespace orvuzip {
namespace {

constexpr const char* kSourceFilesKey = "SourceFiles";
constexpr const char* kTargetFileKey = "TargetFile";
constexpr const char* kSourceFileKey = "SourceFile";
constexpr const char* kTargetFilesKey = "TargetFiles";
constexpr const char* kResultMsgKey = "ResultMsgStr";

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

constexpr int kTempNameCount = 10000;  // 0.tmp to 9999.tmp

// Copies text and its terminating zero over the host's buffer.
void WriteParamString(char* buffer, const std::string& text) { std::memcpy(buffer, text.c_str(), text.size() + 1); }

void WriteResultMessage(char* buffer, const std::string& params, const std::string& message) {
    WriteParamString(buffer, SetParamValue(params, kResultMsgKey, message));
}

// A name dir + N + ".tmp" under which nothing exists, not even a dangling
// link. The search starts at a random N, from a generator seeded anew from
// the clock, and tries each of the names once.
std::string FreeTempName(const std::string& dir) {
    Randomize();
    const int first = Random(kTempNameCount);
    for (int i = 0; i < kTempNameCount; ++i) {
        std::string name = dir + IntToStr((first + i) % kTempNameCount) + ".tmp";
        if (!PathExists(name)) return name;
    }
    throw Exception("No free temporary name in \"" + dir + "\": 0.tmp to 9999.tmp all exist");
}

bool CompressWith(TZipWriter& writer, const std::string& params, char* buffer) {
    writer.FilesList().SetText(GetParamValue(params, kSourceFilesKey));
    const std::string target = GetParamValue(params, kTargetFileKey);
    const std::string dir = ExtractFilePath(target);
    ForceDirectories(dir);  // a directory that could not be made fails the build below
    const std::string temp = FreeTempName(dir);
    writer.SetZipName(temp);
    if (writer.Zip() == 0) {
        WriteResultMessage(buffer, params, kCompressFailedMsg);
        return false;
    }
    // The old target stays in place until the new archive replaces it in one step.
    if (ReplaceFile(temp, target) || ReplaceFile(temp, target)) return true;
    WriteResultMessage(buffer, params, kCompressRenameFailedMsg + Format(kRenameFailedFormat, {temp, target}));
    return false;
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

    void SetFirstName(const std::string& name) { first_ = current_ = name; }
    const std::string& CurrentName() const { return current_; }
    bool MovedAside() const { return current_ != first_; }

    // True when path is the archive itself, by name or as the same file.
    bool IsOverwrittenBy(const std::string& path) const {
        return SameText(path, first_) || SameFile(path, first_);
    }

    // Moves the archive to a free temporary name in dir (empty or ending in
    // "/"); a failed move shows when the archive is opened by that name.
    void MoveAside(const std::string& dir) {
        const std::string temp = FreeTempName(dir);
        RenameFile(current_, temp);
        current_ = temp;
    }

private:
    std::string first_;
    std::string current_;
};

// The destination directory: "TargetFiles" when it names a file, or a
// directory that exists or could be made; else the archive's own directory,
// which is the current one for an archive named without a directory.
std::string DestinationOf(const std::string& dest, const std::string& zipName) {
    if (!dest.empty() && (FileExists(dest) || ForceDirectories(dest))) return dest;
    const std::string dir = ExtractFilePath(zipName);
    return dir.empty() ? std::string(".") : dir;
}

// The path of every entry in the destination, one line each ending in CR LF,
// moving the archive aside when an entry would land on it.
std::string PredictOutputPaths(const TZipReader& reader, TArchivePlace& archive) {
    const int count = reader.GetCount();
    if (count == 0) return std::string();
    const std::string dir = reader.GetDestDir() + PathDelim;
    TStringList paths;
    for (int index = 0; index < count; ++index) {
        const std::string path = dir + reader.GetFilename(index);
        paths.Add(path);
        if (!archive.MovedAside() && archive.IsOverwrittenBy(path)) archive.MoveAside(dir);
    }
    return paths.GetText();
}

bool UnCompressWith(TZipReader& reader, TArchivePlace& archive, const std::string& params, char* buffer) {
    reader.DoAll = true;
    reader.SetZipName(GetParamValue(params, kSourceFileKey));
    archive.SetFirstName(reader.GetZipName());
    reader.SetDestDir(DestinationOf(GetParamValue(params, kTargetFilesKey), reader.GetZipName()));
    reader.ReadZip();
    const std::string paths = PredictOutputPaths(reader, archive);
    reader.SetZipName(archive.CurrentName());
    reader.OverwriteMode = Always;
    if (reader.UnZip() == 0) {
        WriteResultMessage(buffer, params, kUnCompressFailedMsg);
        return false;
    }
    WriteParamString(buffer, SetParamValue(params, kTargetFilesKey, paths));
    return true;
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
    const std::string params(Param);
    const auto writer = std::make_unique<TZipWriter>(nullptr);
    try {
        return CompressWith(*writer, params, Param);
    } catch (const Exception& e) {
        WriteResultMessage(Param, params, kCompressExceptionMsg + e.Message);
        return false;
    }
}

bool TImplCompress::UnCompress(char*& Param) {
    const std::string params(Param);
    TArchivePlace archive;  // outlives the component, so the archive is closed before it moves back
    const auto reader = std::make_unique<TZipReader>(nullptr);
    try {
        return UnCompressWith(*reader, archive, params, Param);
    } catch (const Exception& e) {
        WriteResultMessage(Param, params, kUnCompressExceptionMsg + e.Message);
        return false;
    }
}

}  // namespace orvuzip

extern "C" bool Compress(char** Param) { return orvuzip::RunExport(Param, &orvuzip::TBaseCompress::Compress); }

extern "C" bool UnCompress(char** Param) { return orvuzip::RunExport(Param, &orvuzip::TBaseCompress::UnCompress); }
