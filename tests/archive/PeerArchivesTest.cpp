// The records of archives made by Info-ZIP zip and Python's zipfile, read
// here and compared with what those tools report; and archives written from
// these records, checked by the same tools.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <sstream>
#include <vector>

#include "archive/zsZipObj.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

using test::RunCommand;
using test::ShellQuote;
using test::TempDir;

// Two lowercase digits per byte, high nibble first, as Python's hex() prints them, so the two
// strings compare directly. Taking each byte as unsigned keeps 0xE9 from becoming a negative
// index: it gives 14 and 9, so "e9".
std::string ToHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// What Python's zipfile reports of an archive.
struct PeerEntry {
    std::string name;
    int64_t offset = 0;
    int64_t compressed = 0;
    int64_t uncompressed = 0;
    // Comments travel as hex because they may hold tabs or line breaks, as the two-line archive
    // comment below does, and raw text would break the one-line-per-entry report.
    std::string commentHex;
};

struct PeerView {
    int64_t count = 0;
    std::string commentHex;
    std::vector<PeerEntry> entries;
};

// The report is one head line with the entry count and archive comment, then five tab-separated
// fields per entry in directory order. Names are printed as they are, so a name with a tab or line
// break would upset the parsing.
const char* kPythonDump = R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(len(z.infolist()), z.comment.hex(), sep='\t')
for i in z.infolist():
    print(i.filename, i.header_offset, i.compress_size, i.file_size, i.comment.hex(), sep='\t')
)";

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    // getline yields nothing after a final tab, so an empty last field is added by hand: "3"
    // followed by a tab gives "3" and "". An empty line gives no fields.
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    return fields;
}

PeerView PythonView(const TempDir& dir, const std::string& archive) {
    test::WriteFileBytes(dir / "dump.py", kPythonDump);
    const auto r = RunCommand("python3 " + ShellQuote(dir / "dump.py") + " " + ShellQuote(archive));
    // A fatal assertion can't be used in a function that returns a value, so a failed run is only
    // recorded here. Without a usable head line, at() or stoll then throws, which GoogleTest
    // reports as a failure.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    PeerView view;
    std::istringstream lines(r.output);
    std::string line;
    std::getline(lines, line);
    auto head = SplitTabs(line);
    view.count = std::stoll(head.at(0));
    view.commentHex = head.size() > 1 ? head[1] : "";
    while (std::getline(lines, line)) {
        auto f = SplitTabs(line);
        view.entries.push_back({f.at(0), std::stoll(f.at(1)), std::stoll(f.at(2)), std::stoll(f.at(3)),
                                f.size() > 4 ? f[4] : ""});
    }
    return view;
}

std::vector<std::string> ZipinfoNames(const std::string& archive) {
    const auto r = RunCommand("zipinfo -1 " + ShellQuote(archive));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> names;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) names.push_back(line);
    return names;
}

// An archive's directory as the reader loads it: the end record, then every
// central header in archive order, each with its comment.
struct LoadedArchive {
    TEndCentral end;
    TSortedZip entries{dhError};
    std::string comment;
};

// The asserts return from this function only, leaving the list partly filled, so the caller has to
// check for a fatal failure before using it.
void LoadArchive(TStream& file, LoadedArchive& a) {
    ASSERT_TRUE(a.end.ReadEndCentral(file));
    file.Seek(a.end.CommentPosition, soFromBeginning);
    a.comment.assign(a.end.CommentLength(), '\0');
    file.ReadBuffer(a.comment.data(), a.end.CommentLength());
    // Reading the archive comment moved the stream away, so it is set to the first central header;
    // from there the headers are read back to back with no further absolute seek.
    file.Seek(a.end.GetCentralOffset(), soFromBeginning);
    TStream* stream = &file;
    for (int64_t i = 0; i < a.end.GetTotalEntries(); ++i) {
        auto h = std::make_unique<TZipHeaderInfo>();
        ASSERT_TRUE(h->ReadCentral(stream, nullptr)) << "entry " << i;
        // The stream stands ExtraFieldLength bytes before the comment at this point. Both the skip
        // and the read of the comment are needed even when the comment is of no interest, since
        // the next header begins right after it.
        stream->Seek(h->ExtraFieldLength, soFromCurrent);
        std::string comment(h->FileCommentLength(), '\0');
        stream->ReadBuffer(comment.data(), h->FileCommentLength());
        if (!comment.empty()) h->SetFileComment(comment);
        ASSERT_NE(a.entries.Adopt(std::move(h)), nullptr);
    }
}

// Loads the directory and compares it with Python's view and zipinfo's
// names, and checks that every local header agrees with its central one.
void ExpectSameAsPeers(const TempDir& dir, const std::string& archive, LoadedArchive& a) {
    TMemoryStream file;  // the records are the subject here, not file access
    file.LoadFromFile(archive);
    LoadArchive(file, a);
    if (::testing::Test::HasFatalFailure()) return;
    const PeerView view = PythonView(dir, archive);
    const std::vector<std::string> names = ZipinfoNames(archive);
    // The counts are fatal because the loop below uses one index for the loaded list, Python's
    // entries and zipinfo's names.
    ASSERT_EQ(a.end.GetTotalEntries(), view.count);
    ASSERT_EQ(a.entries.Count(), view.count);
    ASSERT_EQ(static_cast<int64_t>(names.size()), view.count);
    EXPECT_EQ(ToHex(a.comment), view.commentHex);

    for (int32_t i = 0; i < a.entries.Count(); ++i) {
        const TZipHeaderInfo& h = *a.entries.Header(i);
        const PeerEntry& p = view.entries[static_cast<size_t>(i)];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(h.Directory() + h.FileName(), p.name);
        EXPECT_EQ(names[static_cast<size_t>(i)], p.name);
        EXPECT_EQ(h.GetRelativeOffset(), p.offset);
        EXPECT_EQ(h.GetCompressedSize(), p.compressed);
        EXPECT_EQ(h.GetUncompressedSize(), p.uncompressed);
        EXPECT_EQ(ToHex(h.FileComment().value_or("")), p.commentHex);

        file.Seek(p.offset, soFromBeginning);
        TZipHeaderInfo local;
        ASSERT_TRUE(local.ReadLocal(file));
        EXPECT_EQ(local.Directory() + local.FileName(), p.name);
        // A local header has no field for its own offset, so the value has to come from where
        // ReadLocal started reading.
        EXPECT_EQ(local.GetRelativeOffset(), p.offset);
        EXPECT_EQ(local.CRC32, h.CRC32);
        // With a data descriptor the sizes follow the file data, and the local header may hold
        // zeros in their place.
        if (!local.HasDataDescriptor()) {
            EXPECT_EQ(local.GetCompressedSize(), p.compressed);
            EXPECT_EQ(local.GetUncompressedSize(), p.uncompressed);
        }
    }
}

class PeerArchives : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOLS("zip", "zipinfo", "python3");
        test::WriteFileBytes(dir / "src/a.txt", "hello\n");
        test::WriteFileBytes(dir / "src/d/e/b.txt", test::RandomBytes(5000, 7));
        test::WriteFileBytes(dir / "src/d/empty.txt", "");
    }

    void Zip(const std::string& options, const std::string& stdinText = "") {
        // printf gets the text as an argument of '%s', so percent signs and backslashes in it
        // reach zip unchanged. The cd makes entry names relative to src, so the options must give
        // the archive by a path that doesn't depend on it.
        const std::string feed = stdinText.empty() ? "" : "printf '%s' " + ShellQuote(stdinText) + " | ";
        const auto r = RunCommand("cd " + ShellQuote(dir / "src") + " && " + feed + "zip -q " + options);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    void Python(const std::string& script, const std::string& args) {
        test::WriteFileBytes(dir / "make.py", script);
        const auto r = RunCommand("python3 " + ShellQuote(dir / "make.py") + " " + args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    TempDir dir;
};

TEST_F(PeerArchives, InfoZipPlainArchive) {
    // Recursion also stores "d/" and "d/e/" as entries of their own, so names with no file part
    // are compared too.
    Zip("-r " + ShellQuote(dir / "plain.zip") + " a.txt d");
    LoadedArchive a;
    ExpectSameAsPeers(dir, dir / "plain.zip", a);
}

TEST_F(PeerArchives, InfoZipForcedZip64) {
    Zip("-fz -r " + ShellQuote(dir / "z64.zip") + " a.txt d");
    LoadedArchive a;
    ExpectSameAsPeers(dir, dir / "z64.zip", a);
    // Info-ZIP marks the offset of the directory for the Zip64 end record.
    EXPECT_EQ(a.end.CentralOffset, 0xFFFFFFFFu);
    ASSERT_NE(a.end.Zip64End(), nullptr);
    EXPECT_EQ(a.end.GetTotalDisks(), 1u);
}

TEST_F(PeerArchives, InfoZipWithEntryAndArchiveComments) {
    // -c takes one line of input per entry, in the order the entries are added; -z in the second
    // run reads the whole input as the archive comment and leaves the entries in place.
    Zip("-c " + ShellQuote(dir / "c.zip") + " a.txt d/e/b.txt", "first entry\nsecond entry\n");
    Zip("-z " + ShellQuote(dir / "c.zip"), "the archive\ncomment\n");
    LoadedArchive a;
    ExpectSameAsPeers(dir, dir / "c.zip", a);
}

TEST_F(PeerArchives, PythonForcedZip64) {
    // force_zip64 puts the sizes of these small entries into a Zip64 block of the local header,
    // with sentinels in the 32-bit fields, while the central header keeps plain sizes. The two
    // must still agree in ExpectSameAsPeers.
    Python(R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, data in [('a.txt', b'hello'), ('dir/b.bin', bytes(range(256)) * 40), ('dir/', b'')]:
        with z.open(name, 'w', force_zip64=True) as f:
            f.write(data)
    z.comment = b'made by python'
)",
           ShellQuote(dir / "py64.zip"));
    LoadedArchive a;
    ExpectSameAsPeers(dir, dir / "py64.zip", a);
}

// Python writes a Zip64 end record from 65535 entries on.
class PythonEntryCount : public PeerArchives, public ::testing::WithParamInterface<int> {};

TEST_P(PythonEntryCount, CountsComeFromTheZip64EndRecord) {
    const int count = GetParam();
    const std::string archive = dir / "many.zip";
    Python(R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(int(sys.argv[2])):
        z.writestr(zipfile.ZipInfo('d%d/e%05d' % (i % 7, i), (2020, 1, 1, 0, 0, 0)), b'')
)",
           ShellQuote(archive) + " " + std::to_string(count));
    LoadedArchive a;
    ExpectSameAsPeers(dir, archive, a);
    // Both parameters leave 0xFFFF in the 16-bit field: 65535 is that number itself, while 65536
    // doesn't fit and stands only in the Zip64 end record. GetTotalEntries has to tell them apart.
    EXPECT_EQ(a.end.TotalEntries, 0xFFFF);
    EXPECT_EQ(a.end.GetTotalEntries(), count);
}

INSTANTIATE_TEST_SUITE_P(AtTheThreshold, PythonEntryCount, ::testing::Values(65535, 65536));

// Archives written from these records, for the peers to read.
struct Item {
    std::string directory;
    std::string name;
    std::string data;
    std::string comment;
};

void WriteStoredArchive(const std::string& path, const std::vector<Item>& items, const std::string& comment) {
    TMemoryStream out;
    TSortedZip entries(dhError);
    for (const Item& item : items) {
        auto h = std::make_unique<TZipHeaderInfo>();
        h->SetDirectory(item.directory);
        h->SetFileName(item.name);
        h->CompressionMethod = 0;
        h->DosDateTime = 0x58B16DAF;
        h->CRC32 = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(item.data.data()), static_cast<uInt>(item.data.size())));
        h->SetCompressedSize(static_cast<int64_t>(item.data.size()));
        h->SetUncompressedSize(static_cast<int64_t>(item.data.size()));
        if (!item.comment.empty()) h->SetFileComment(item.comment);
        // Sizes and CRC are set before this call, so the header goes out complete and needs no
        // data descriptor. Nothing here sets the offset: WriteLocal has to note it from the
        // stream, and it must do so before Adopt, which places entries by offset and would refuse
        // a second one at 0.
        h->WriteLocal(out);
        out.WriteBuffer(item.data.data(), static_cast<int64_t>(item.data.size()));
        entries.Adopt(std::move(h));
    }
    TEndCentral end;
    end.SetCentralOffset(out.GetPosition());
    for (int32_t i = 0; i < entries.Count(); ++i) entries.Header(i)->WriteCentral(out, nullptr);
    end.SetCentralSize(out.GetPosition() - end.GetCentralOffset());
    end.SetEntriesThisDisk(static_cast<uint32_t>(entries.Count()));
    end.SetTotalEntries(entries.Count());
    end.SetComment(comment);
    end.WriteEndCentral(out);
    out.SaveToFile(path);
}

TEST_F(PeerArchives, WrittenArchiveIsReadByThePeers) {
    if (!test::HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
    const std::string archive = dir / "ours.zip";
    WriteStoredArchive(archive,
                       {{"", "a.txt", "hello\n", "a comment"},
                        {"sub/deeper", "b.bin", test::RandomBytes(3000, 3), ""},
                        {"sub", "", "", "a directory"}},
                       "archive comment");
    // unzip -t decompresses each entry and checks its CRC against the data, which the comparison
    // of records below doesn't do.
    const auto r = RunCommand("unzip -tq " + ShellQuote(archive));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    LoadedArchive a;
    ExpectSameAsPeers(dir, archive, a);
}

TEST_F(PeerArchives, WrittenArchiveWithAZip64EndRecordIsReadByThePeers) {
    std::vector<Item> items;
    // 65536 is one more than the 16-bit count can hold, so the end record needs its Zip64 form.
    // The entries must stay in the order written: by name, e10 would come before e2.
    for (int i = 0; i < 65536; ++i) items.push_back({"", "e" + std::to_string(i), "", ""});
    const std::string archive = dir / "ours64.zip";
    WriteStoredArchive(archive, items, "");
    LoadedArchive a;
    ExpectSameAsPeers(dir, archive, a);
}

}  // namespace
}  // namespace orvuzip
