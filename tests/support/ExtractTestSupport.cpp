/*
 * Builds archives through child processes, locates headers in their raw bytes and reports what
 * lies on disk. A local header's offset, found by its signature, is the input for working out
 * where that entry's data begins, so that a test can patch either in place.
 */
#include "support/ExtractTestSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "support/LittleEndian.h"
#include "support/TestSupport.h"

namespace orvuzip::test {

namespace fs = std::filesystem;

bool ZipWithInfoZip(const std::string& dir, const std::string& archive, const std::string& options,
                    const std::vector<std::string>& names) {
    // The options go in unquoted so that the shell splits them into separate arguments; paths and
    // names are quoted.
    std::string command = "cd " + ShellQuote(dir) + " && zip -q " + options + " " + ShellQuote(archive);
    for (const auto& name : names) command += " " + ShellQuote(name);
    return RunCommand(command).exitCode == 0;
}

namespace {

// Hex digits keep quotes, newlines and non-ASCII bytes out of the script text: "PK" becomes
// bytes.fromhex('504b').
std::string PythonBytes(const std::string& data) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "bytes.fromhex('";
    for (unsigned char c : data) {
        text += kHex[c >> 4];
        text += kHex[c & 15];
    }
    return text + "')";
}

}  // namespace

bool ZipWithPython(const std::string& archive, const std::vector<TPyEntry>& entries) {
    std::string script = "import zipfile\nz = zipfile.ZipFile(" + PythonBytes(archive) + ".decode(), 'w')\n";
    for (const auto& e : entries) {
        // latin-1 maps each byte to one character, so any name decodes, while the archive path
        // above has to be valid UTF-8.
        script += "i = zipfile.ZipInfo(" + PythonBytes(e.Name) + ".decode('latin-1'), (2021, 6, 15, 12, 30, 0))\n";
        script += "i.compress_type = " + std::string(e.Method == 0 ? "zipfile.ZIP_STORED" : "zipfile.ZIP_DEFLATED") + "\n";
        script += "i.create_system = " + std::to_string(e.System) + "\n";
        if (e.ExternalAttr >= 0) script += "i.external_attr = " + std::to_string(e.ExternalAttr) + "\n";
        script += "z.writestr(i, " + PythonBytes(e.Data) + ")\n";
    }
    script += "z.close()\n";
    const std::string scriptFile = archive + ".py";
    WriteFileBytes(scriptFile, script);
    const bool made = RunCommand("python3 " + ShellQuote(scriptFile)).exitCode == 0;
    std::error_code ec;
    fs::remove(scriptFile, ec);
    return made;
}

namespace {

size_t NthSignature(const std::string& bytes, const std::string& signature, int n) {
    size_t at = 0;
    // Stepping one past a match makes the next find look for a later one. The search covers all
    // bytes, so a signature inside entry data counts too.
    for (int i = 0;; ++i, ++at) {
        at = bytes.find(signature, at);
        if (at == std::string::npos) throw std::runtime_error("header not found");
        if (i == n) return at;
    }
}

}  // namespace

size_t LocalHeaderOffset(const std::string& archive, int n) {
    return NthSignature(archive, std::string("PK\x03\x04", 4), n);
}

size_t CentralHeaderOffset(const std::string& archive, int n) {
    return NthSignature(archive, std::string("PK\x01\x02", 4), n);
}

size_t EntryDataOffset(const std::string& archive, size_t localOffset) {
    // The name and extra field follow 30 fixed bytes: a header at 100 with a 5-byte name and no
    // extra field gives 135.
    return localOffset + 30 + Get16(archive, localOffset + 26) + Get16(archive, localOffset + 28);
}

std::vector<std::string> ListTree(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string name = fs::relative(it->path(), dir, ec).string();
        // is_directory follows links, so the second test keeps a link to a directory from getting
        // the slash.
        if (it->is_directory(ec) && !it->is_symlink(ec)) name += "/";
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int ModeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return -1;
    // The mask keeps the set-user-ID, set-group-ID and sticky bits as well as the nine access
    // bits.
    return static_cast<int>(st.st_mode & 07777);
}

}  // namespace orvuzip::test
