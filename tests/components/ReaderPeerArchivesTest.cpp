// The reader's directory of real archives made by Info-ZIP zip and Python's
// zipfile, compared with what Python and zipinfo report, in every sort mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "ReaderFixtures.h"
#include "archive/zsSmall.h"
#include "platform/StringUtils.h"

namespace orvuzip {
namespace {

using test::ListedEntry;
using test::RunCommand;
using test::ShellQuote;
using test::TempDir;
using test::TReaderProbe;

// Loads archives made by zip and Python's zipfile into the reader and holds its directory,
// comments and extraction against what those tools say. A row of kPeerCases builds its archive in
// the test's own temporary directory, with the expectations for it in the same row. The tests then
// take the path through SetZipName and ReadZip before they sort, read comments or look at entries,
// while extraction goes from SetZipName to UnZip. The comment test runs on a filtered copy of the
// same rows, so a new row joins the suites according to its flags.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }
// Without a slash, rfind gives npos and npos + 1 wraps to 0, so "a.txt" has an empty directory
// part and is its own base name. "docs/" is all directory part and has an empty base name.
std::string DirPart(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// Files of every kind an archive holds: text that compresses, random bytes
// that do not, an empty file, nested and empty directories.
std::string MakeSourceTree(const TempDir& dir) {
    const std::string src = dir / "src/";
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of the readme\n";
    test::WriteFileBytes(src + "readme.txt", text);
    test::WriteFileBytes(src + "data.bin", test::RandomBytes(20000, 7));
    test::WriteFileBytes(src + "empty.txt", "");
    // The readme text is 4490 bytes long, so this cut takes a full 3000 bytes and ends in the
    // middle of a line.
    test::WriteFileBytes(src + "docs/guide.txt", text.substr(0, 3000));
    test::WriteFileBytes(src + "docs/deep/notes.txt", "notes\n");
    test::MakeDirs(src + "emptydir");
    return src;
}

std::string Zip(const TempDir& dir, const std::string& flags, const std::string& name) {
    const std::string src = MakeSourceTree(dir);
    // Running zip inside the source directory keeps the stored names relative to it. The archive
    // goes beside src/, not into it, so zip does not meet its own output while it walks the tree.
    const auto r = RunCommand("cd " + ShellQuote(src) + " && zip -q -r " + flags + " " + ShellQuote(dir / name) + " .");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return dir / name;
}

// A stub of a self-extracting program: no byte of it starts a record.
std::string Stub() { return "MZ" + std::string(3000, '\x90'); }

// An argument of "-" sends the archive to standard output, which cannot seek once it is piped. An
// entry written from a ZipInfo takes its method from that object, so inner.txt must ask for
// deflate while stored.bin stays stored. The fixed times have even seconds, since a DOS time
// counts in steps of two.
const char* kPythonArchive = R"(import sys, zipfile
out = sys.stdout.buffer if sys.argv[1] == '-' else sys.argv[1]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    z.comment = b'python archive comment'
    z.writestr('top.txt', 'top level\n' * 50)
    d = zipfile.ZipInfo('dir/', (2020, 5, 17, 13, 45, 30))
    d.external_attr = 0x10
    z.writestr(d, b'')
    i = zipfile.ZipInfo('dir/inner.txt', (2021, 1, 2, 3, 4, 6))
    i.comment = b'inner comment'
    i.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(i, 'inner\n' * 100)
    s = zipfile.ZipInfo('dir/stored.bin', (2022, 12, 31, 23, 59, 58))
    s.comment = b'stored'
    z.writestr(s, bytes(range(256)) * 10)
    z.writestr('empty.txt', b'')
)";

// 70000 entries exceed the 65535 that the 16-bit count of the plain end record can hold, so
// zipfile adds Zip64 end records. One stored byte per entry keeps the archive cheap to make.
const char* kManyEntries = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for n in range(70000):
        z.writestr(zipfile.ZipInfo('f/%05d' % n, (2023, 3, 4, 5, 6, 8)), b'x')
)";

std::string Python(const TempDir& dir, const char* script, const std::string& name) {
    const auto r = test::RunPython(dir, script, ShellQuote(dir / name));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return dir / name;
}

struct PeerCase {
    const char* name;
    std::function<std::string(const TempDir&)> make;
    bool rebuilt;   // the central directory cannot be used as it stands
    bool comments;  // the archive holds comments worth comparing
};

// GoogleTest finds this by its name and uses it to show the parameter in messages; otherwise it
// would print the raw bytes of the struct.
void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.name; }

const PeerCase kPeerCases[] = {
    {"zip_stored", [](const TempDir& d) { return Zip(d, "-0", "stored.zip"); }, false, true},
    {"zip_deflated", [](const TempDir& d) { return Zip(d, "-9", "deflated.zip"); }, false, true},
    {"zip_comment",
     [](const TempDir& d) {
         const std::string src = MakeSourceTree(d);
         RunCommand("cd " + ShellQuote(src) + " && echo 'an archive comment' | zip -q -r -z " +
                    ShellQuote(d / "comment.zip") + " .");
         return d / "comment.zip";
     },
     false, true},
    {"zip_force_zip64", [](const TempDir& d) { return Zip(d, "-fz", "zip64.zip"); }, false, true},
    {"zip_streamed",
     [](const TempDir& d) {
         const std::string src = MakeSourceTree(d);
         RunCommand("cd " + ShellQuote(src) + " && zip -q -r - . | cat > " + ShellQuote(d / "streamed.zip"));
         return d / "streamed.zip";
     },
     false, true},
    // Info-ZIP 3.0 writes a central offset of all ones and no Zip64 end record here.
    {"zip_streamed_zip64",
     [](const TempDir& d) {
         const std::string src = MakeSourceTree(d);
         RunCommand("cd " + ShellQuote(src) + " && zip -q -r -fz - . | cat > " + ShellQuote(d / "streamed64.zip"));
         return d / "streamed64.zip";
     },
     true, false},
    {"zip_sfx_fixed",
     [](const TempDir& d) {
         const std::string plain = Zip(d, "-9", "plain.zip");
         test::WriteFileBytes(d / "sfx.exe", Stub() + test::ReadFileBytes(plain));
         const auto r = RunCommand("zip -q -A " + ShellQuote(d / "sfx.exe"));
         EXPECT_EQ(r.exitCode, 0) << r.output;
         return d / "sfx.exe";
     },
     false, true},
    {"zip_prepended_bytes",
     [](const TempDir& d) {
         const std::string plain = Zip(d, "-9", "plain.zip");
         test::WriteFileBytes(d / "prepended.zip", Stub() + test::ReadFileBytes(plain));
         return d / "prepended.zip";
     },
     true, false},
    {"python_deflated", [](const TempDir& d) { return Python(d, kPythonArchive, "python.zip"); }, false, true},
    {"python_unseekable",
     [](const TempDir& d) {
         const auto r = test::RunPython(d, kPythonArchive, "- | cat > " + ShellQuote(d / "unseekable.zip"));
         EXPECT_EQ(r.exitCode, 0) << r.output;
         return d / "unseekable.zip";
     },
     false, true},
    {"python_70000_entries", [](const TempDir& d) { return Python(d, kManyEntries, "many.zip"); }, false, false},
};

// Whether two neighbours of the view stand in the order of the mode.
bool InOrder(TZipSortMode mode, const ListedEntry& a, const ListedEntry& b) {
    // Names run upwards, while dates, sizes and rates run downwards. Equal neighbours pass in
    // either order, because a sort mode says nothing about ties. A mode without a case here has no
    // order to break.
    switch (mode) {
        case ByName: return CompareText(a.name, b.name) <= 0;
        case ByFileName: return CompareText(BaseName(a.name), BaseName(b.name)) <= 0;
        case ByDirectoryName: return CompareText(DirPart(a.name), DirPart(b.name)) <= 0;
        case ByDate: return a.dosTime >= b.dosTime;
        case ByCompressedSize: return a.compressed >= b.compressed;
        case ByUnCompressedSize: return a.uncompressed >= b.uncompressed;
        case ByRate: return Percentage(a.uncompressed, a.compressed) >= Percentage(b.uncompressed, b.compressed);
        default: return true;
    }
}

// Puts two lists into one common order so that they compare equal exactly when they hold the same
// entries. The list comes by value, so the caller's view keeps the order that is checked next.
std::vector<ListedEntry> Normalized(std::vector<ListedEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const ListedEntry& a, const ListedEntry& b) {
        // All four fields take part in the key; entries that share a name still land in the same
        // place in both lists.
        return std::tie(a.name, a.compressed, a.uncompressed, a.dosTime) <
               std::tie(b.name, b.compressed, b.uncompressed, b.dosTime);
    });
    return entries;
}

class PeerArchives : public test::ReaderTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PeerArchives, DirectoryAgreesWithPythonAndZipinfoInEverySortMode) {
    REQUIRE_TOOLS("zip", "zipinfo", "python3");
    const std::string archive = GetParam().make(dir);
    const std::vector<ListedEntry> python = test::PythonListing(archive);
    // An empty listing would let the comparisons below succeed without having checked a single
    // entry.
    ASSERT_FALSE(python.empty());

    TReaderProbe reader;
    reader.SetZipName(archive);
    reader.ReadZip();
    EXPECT_EQ(reader.WasRecovered(), GetParam().rebuilt);
    ASSERT_EQ(reader.GetCount(), static_cast<int>(python.size()));
    // Python lists by local header and zipinfo by central header. Both checks must run before the
    // first Sort, while the view still has the order in which the directory was loaded.
    EXPECT_EQ(reader.Listing(), python);
    EXPECT_EQ(reader.Names(), test::ZipinfoNames(archive));

    for (TZipSortMode mode :
         {ByName, ByFileName, ByDirectoryName, ByDate, ByCompressedSize, ByUnCompressedSize, ByRate}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // The modes are applied one after another without a reset, so each sort starts from the
        // order the previous one left.
        reader.Sort(mode);
        EXPECT_EQ(reader.SortMode, mode);
        const std::vector<ListedEntry> view = reader.Listing();
        // Shows that sorting neither lost nor doubled an entry, which the check of neighbours
        // alone would not notice.
        ASSERT_EQ(Normalized(view), Normalized(python));
        for (size_t i = 1; i < view.size(); ++i)
            ASSERT_TRUE(InOrder(mode, view[i - 1], view[i])) << view[i - 1] << " before " << view[i];
        // Samples the view through GetFilename: 70000 entries give a step of 1400 and so 50
        // checks. Below 50 entries the division gives 0, and the lower bound of 1 keeps the loop
        // moving.
        for (int i = 0; i < reader.GetCount(); i += std::max(1, reader.GetCount() / 50))
            ASSERT_EQ(reader.GetFilename(i), BaseName(view[static_cast<size_t>(i)].name));
    }
    // ByNone must bring back the loaded order even after seven other sorts.
    reader.Sort(ByNone);
    EXPECT_EQ(reader.Listing(), python);
}

// The cases whose archives hold comments worth comparing.
std::vector<PeerCase> CommentedPeerCases() {
    std::vector<PeerCase> commented;
    for (const PeerCase& c : kPeerCases)
        if (c.comments) commented.push_back(c);
    return commented;
}

// A suite name of its own lets the comment test be instantiated with fewer rows. The tests
// registered for PeerArchives are not run again through this class.
class CommentedPeerArchives : public PeerArchives {};

TEST_P(CommentedPeerArchives, CommentsAgreeWithPython) {
    REQUIRE_TOOLS("zip", "python3");
    const std::string archive = GetParam().make(dir);
    TReaderProbe reader;
    reader.SetZipName(archive);
    reader.ReadZip();
    EXPECT_EQ(reader.GetZipComment(), test::PythonArchiveComment(archive));
    EXPECT_EQ(reader.Comments(), test::PythonComments(archive));
    // Checked after the comments have been read, because reading them must not mark them as
    // changed.
    EXPECT_FALSE(reader.End().CommentsModified);
}

// No entry a real tool writes counts as overlapping another.
TEST_P(PeerArchives, EveryEntryExtracts) {
    REQUIRE_TOOLS("zip", "python3");
    const std::string archive = GetParam().make(dir);
    TReaderProbe reader;
    reader.SetZipName(archive);
    reader.SetDestDir(dir / "out");
    reader.DoAll = true;
    reader.RecreateDirs = true;
    reader.OverwriteMode = Always;
    std::vector<std::string> problems;
    reader.OnHandleMessage = [&](TObject*, int, const std::string& text, const std::string&, uint32_t, int&) {
        problems.push_back(text);
    };
    reader.OnBadCRC = [&](TObject*, uint32_t, uint32_t, int index) { problems.push_back("CRC " + reader.GetFilename(index)); };
    reader.OnSkippingFile = [&](TObject*, TSkipReason, const std::string& name, int, bool&) {
        problems.push_back("skipped " + name);
    };
    const int done = reader.UnZip();
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(done, reader.GetCount());
}

// The row names become parts of test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Peers, PeerArchives, ::testing::ValuesIn(kPeerCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Peers, CommentedPeerArchives, ::testing::ValuesIn(CommentedPeerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvuzip
