#include "ReaderFixtures.h"

#include <sstream>

#include "platform/Drives.h"
#include "platform/UserInterface.h"

namespace orvuzip::test {

std::ostream& operator<<(std::ostream& out, const ListedEntry& e) {
    return out << e.name << " (" << e.compressed << "/" << e.uncompressed << ", " << std::hex << e.dosTime
               << std::dec << ")";
}

namespace {

const char* kListing = R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
if sys.argv[2] == 'comment':
    print(z.comment.hex())
    sys.exit(0)
for i in sorted(z.infolist(), key=lambda i: i.header_offset):
    y, m, d, H, M, S = i.date_time
    dos = ((y - 1980) << 25) | (m << 21) | (d << 16) | (H << 11) | (M << 5) | (S // 2)
    print(i.filename.encode('latin-1').hex(), i.compress_size, i.file_size, dos, i.comment.hex(), sep='\t')
)";

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) fields.push_back(field);
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    return fields;
}

}  // namespace

CommandResult RunPython(const TempDir& dir, const std::string& script, const std::string& args) {
    static int counter = 0;
    const std::string path = dir / ("script" + std::to_string(++counter) + ".py");
    WriteFileBytes(path, script);
    return RunCommand("python3 " + ShellQuote(path) + " " + args);
}

namespace {

std::vector<std::vector<std::string>> PythonRows(const std::string& archive) {
    TempDir scratch;
    const CommandResult r = RunPython(scratch, kListing, ShellQuote(archive) + " entries");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        auto f = Fields(line);
        if (f.size() >= 5) rows.push_back(std::move(f));
    }
    return rows;
}

}  // namespace

std::vector<ListedEntry> PythonListing(const std::string& archive) {
    std::vector<ListedEntry> entries;
    for (const auto& f : PythonRows(archive))
        entries.push_back({FromHex(f[0]), std::stoll(f[1]), std::stoll(f[2]), static_cast<uint32_t>(std::stoul(f[3]))});
    return entries;
}

std::vector<std::string> PythonComments(const std::string& archive) {
    std::vector<std::string> comments;
    for (const auto& f : PythonRows(archive)) comments.push_back(FromHex(f[4]));
    return comments;
}

std::string PythonArchiveComment(const std::string& archive) {
    TempDir scratch;
    const CommandResult r = RunPython(scratch, kListing, ShellQuote(archive) + " comment");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string hex = r.output;
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    return FromHex(hex);
}

std::vector<std::string> ZipinfoNames(const std::string& archive) {
    // Warnings about extra bytes go to standard error, kept apart here.
    const CommandResult r = RunCommand("(zipinfo -1 " + ShellQuote(archive) + " 2>/dev/null)");
    std::vector<std::string> names;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) names.push_back(line);
    return names;
}

int64_t CentralOffsetOf(const std::string& bytes) {
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 20 > bytes.size()) return -1;
    int64_t offset = 0;
    for (int i = 3; i >= 0; --i) offset = (offset << 8) | static_cast<uint8_t>(bytes[end + 16 + static_cast<size_t>(i)]);
    return offset;
}

std::vector<ListedEntry> TReaderProbe::Listing() const {
    std::vector<ListedEntry> entries;
    for (int i = 0; i < GetCount(); ++i) {
        const TZipHeaderInfo& h = EntryAt(i);
        entries.push_back({h.Directory() + h.FileName(), h.GetCompressedSize(), h.GetUncompressedSize(), h.DosDateTime});
    }
    return entries;
}

std::vector<std::string> TReaderProbe::Names() const {
    std::vector<std::string> names;
    for (const ListedEntry& e : Listing()) names.push_back(e.name);
    return names;
}

std::vector<std::string> TReaderProbe::Comments() {
    std::vector<std::string> comments;
    for (int i = 0; i < GetCount(); ++i) comments.push_back(GetFileComment(i));
    return comments;
}

void ReaderTest::TearDown() {
    SetMessageBoxHandler({});
    SetOpenDialogHandler({});
    SetSelectDirectoryHandler({});
    SetMessagePumpHook({});
    SetSleepHook({});
    SetDriveHooks({});
}

}  // namespace orvuzip::test
