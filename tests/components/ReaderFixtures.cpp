/*
 * Collects what independent zip tools and the reader under test say about an archive, in one
 * common form that tests can compare. Python scripts and zipinfo run as child processes, and their
 * text output is parsed back into entries, names and comments; TReaderProbe builds matching lists
 * from the reader itself. Further helpers create commented archives and locate or alter zip
 * records directly in the bytes.
 */
#include "ReaderFixtures.h"

#include <sstream>

#include "platform/Drives.h"
#include "platform/UserInterface.h"

namespace orvuzip::test {

std::ostream& operator<<(std::ostream& out, const ListedEntry& e) {
    // std::hex stays set on a stream, so decimal must be restored for later output.
    return out << e.name << " (" << e.compressed << "/" << e.uncompressed << ", " << std::hex << e.dosTime
               << std::dec << ")";
}

namespace {

// Names and comments travel as hex, so tabs or line breaks in them cannot split a row. Rows follow
// local header offset, not central directory order. The time is packed as DOS date and time:
// 2024-05-17 13:45:30 gives 0x58B16DAF, with seconds halved to 15.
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

// Decodes two digits at a time, so "6869" gives "hi". A lone last digit is ignored; a pair that
// does not start with a hex digit makes std::stoi throw.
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
    // getline yields no field after a final tab. Without this, an entry with an empty comment
    // would have four fields and PythonRows would drop it.
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    return fields;
}

}  // namespace

// args reaches the shell as it stands, so callers quote their own values. The static counter gives
// each call its own script name, even within one directory.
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
        // Skips stray output and guarantees that callers can index f[0] to f[4].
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

// Keeps empty comments, so index i matches entry i of PythonListing.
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

// The exit code is not checked: a failed run shows up as an empty or short list.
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

namespace {

// Entry n holds n + 1 bytes: with comment "c", e1.txt contains "xx" and has the comment "c entry
// 1".
const char* kCommented = R"(import sys, zipfile
entries = int(sys.argv[2])
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.comment = sys.argv[3].encode()
    for n in range(entries):
        i = zipfile.ZipInfo('e%d.txt' % n, (2024, 5, 17, 13, 45, 30))
        i.comment = (sys.argv[3] + ' entry %d' % n).encode()
        z.writestr(i, 'x' * (n + 1))
)";

}  // namespace

std::string MakeCommentedArchive(const TempDir& dir, const std::string& name, int entries,
                                 const std::string& comment) {
    const auto r = RunPython(dir, kCommented,
                             ShellQuote(dir / name) + " " + std::to_string(entries) + " " + ShellQuote(comment));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return dir / name;
}

std::vector<ListedEntry> ZipinfoListing(const std::string& archive) {
    const CommandResult r = RunCommand("(zipinfo -l " + ShellQuote(archive) + " 2>/dev/null)");
    std::vector<ListedEntry> entries;
    std::istringstream lines(r.output);
    std::string line;
    // permissions, version, system, size, flags, compressed size, method, date, time, name
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string f[9], name;
        for (std::string& field : f) in >> field;
        // Takes the rest of the line, so names containing spaces stay whole.
        std::getline(in >> std::ws, name);
        // Heading and summary lines either run out of fields, leaving the name empty, or have
        // words where the sizes belong; this also keeps them away from std::stoll.
        if (name.empty() || f[3].find_first_not_of("0123456789") != std::string::npos ||
            f[5].find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The time is left at 0, so it cannot be compared with PythonListing.
        entries.push_back({name, std::stoll(f[5]), std::stoll(f[3]), 0});
    }
    return entries;
}

// Returns -1 if no complete end record is found. The Zip64 path reads only the low four bytes of
// each eight-byte offset, which suits archives below 4 GB.
int64_t CentralOffsetOf(const std::string& bytes) {
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 20 > bytes.size()) return -1;
    const uint32_t offset = GetField(bytes, end + 16, 4);
    if (offset != 0xFFFFFFFF) return offset;
    // The Zip64 end record, through the locator in front of the end record.
    if (end >= 20 && GetField(bytes, end - 20, 4) == 0x07064B50)
        return GetField(bytes, GetField(bytes, end - 20 + 8, 4) + 48, 4);
    // Info-ZIP writing Zip64 to a pipe leaves the offset at all ones with no
    // Zip64 end record: the first central signature then.
    const size_t first = bytes.find(std::string("PK\x01\x02", 4));
    return first == std::string::npos ? -1 : static_cast<int64_t>(first);
}

// Each step adds the fixed 46 bytes and the name, extra field and comment lengths: a 6-byte name
// with a 9-byte comment moves 61 bytes on. The walk ends at the first other signature, without
// consulting the recorded entry count.
std::vector<size_t> CentralHeaderPositions(const std::string& bytes) {
    std::vector<size_t> positions;
    const int64_t offset = CentralOffsetOf(bytes);
    if (offset < 0) return positions;
    for (size_t at = static_cast<size_t>(offset); at + 46 <= bytes.size() && GetField(bytes, at, 4) == 0x02014B50;
         at += 46 + GetField(bytes, at + 28, 2) + GetField(bytes, at + 30, 2) + GetField(bytes, at + 32, 2))
        positions.push_back(at);
    return positions;
}

// Changes a copy, which must contain an end record. Both entry counts get the same value; the
// directory offset stays intact.
std::string WithEndRecordMismatch(std::string bytes, const EndRecordMismatch& m) {
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    PutField(bytes, end + 8, 2, m.count);
    PutField(bytes, end + 10, 2, m.count);
    PutField(bytes, end + 12, 4, m.size);
    return bytes;
}

// Joins directory and file name to match the full names the external tools list.
std::vector<ListedEntry> TReaderProbe::Listing() const {
    std::vector<ListedEntry> entries;
    for (int i = 0; i < GetCount(); ++i) {
        const TZipHeaderInfo& h = EntryAt(i);
        entries.push_back(
            {h.Directory() + h.FileName(), h.GetCompressedSize(), h.GetUncompressedSize(), h.DosDateTime});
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

// Empty handlers replace those a test installed, so none that refers to its local variables
// remains set for the next test.
void ReaderTest::TearDown() {
    SetMessageBoxHandler({});
    SetOpenDialogHandler({});
    SetSelectDirectoryHandler({});
    SetMessagePumpHook({});
    SetSleepHook({});
    UnregisterAllDrives();
}

}  // namespace orvuzip::test
