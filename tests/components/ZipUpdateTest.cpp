// Updating archives that Info-ZIP, Python and this writer made: which
// entries are kept, replaced or added, what a kept entry carries over, and
// that a failed update leaves the old archive as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "components/ReaderFixtures.h"
#include "components/WriterTestSupport.h"
#include "components/ZipWriter.h"
#include "platform/FileSystem.h"
#include "platform/UserInterface.h"
#include "support/ExtractTestSupport.h"
#include "support/LittleEndian.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

namespace fs = std::filesystem;
using test::PythonNames;
using test::PythonReadsBack;
using test::MakeDirs;
using test::RandomBytes;
using test::ReadFileBytes;
using test::RunCommand;
using test::ShellQuote;
using test::TempDir;
using test::Unzipped;
using test::UnzipTest;
using test::WriteFileBytes;
using test::ZipLines;
using test::ZipWithInfoZip;

// A fixed local time on an even second, so that DOS dates hold it exactly.
constexpr std::time_t kBaseTime = 1700000000;

void SetFileTime(const std::string& path, std::time_t when) {
    const utimbuf times{when, when};
    ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

struct EntryExtras {
    std::string name;
    std::string centralTags;  // tags of the central extra field, in order
    std::string localTags;    // tags of the local extra field, in order
    int flags = 0;
};

// The extra-field tags of every entry, central and local, as Python finds them.
std::vector<EntryExtras> ExtraTags(const std::string& archive) {
    const auto rows = test::PythonRows(
        "import sys, struct, zipfile\n"
        "def tags(b):\n"
        "    out = []\n"
        "    i = 0\n"
        "    while i + 4 <= len(b):\n"
        "        t, n = struct.unpack_from(\"<HH\", b, i)\n"
        "        out.append(\"%04x\" % t)\n"
        "        i += 4 + n\n"
        "    return \",\".join(out)\n"
        "f = open(sys.argv[1], \"rb\")\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    f.seek(i.header_offset)\n"
        "    h = f.read(30)\n"
        "    nl, el = struct.unpack_from(\"<HH\", h, 26)\n"
        "    f.seek(nl, 1)\n"
        "    print(i.filename, tags(i.extra), tags(f.read(el)), i.flag_bits, sep=\"|\")",
        archive);
    std::vector<EntryExtras> entries;
    for (std::vector<std::string> f : rows) {
        if (f.size() == 3) f.insert(f.begin() + 2, "");
        if (f.size() != 4) continue;
        entries.push_back({f[0], f[1], f[2], std::stoi(f[3])});
    }
    return entries;
}

int CountTag(const std::string& tags, const std::string& tag) {
    int count = 0;
    std::istringstream s(tags);
    for (std::string t; std::getline(s, t, ',');) count += t == tag ? 1 : 0;
    return count;
}

// ---- which entries are kept, replaced or added --------------------------------

TEST(UpdateInfoZip, NewerFileReplacesEqualDatedKeepsNewFileIsAppended) {
    REQUIRE_TOOLS("zip", "unzip", "python3");
    TempDir dir;
    WriteFileBytes(dir / "a.txt", "old a " + std::string(5000, 'a'));
    WriteFileBytes(dir / "b.txt", "kept b " + std::string(5000, 'b'));
    SetFileTime(dir / "a.txt", kBaseTime);
    SetFileTime(dir / "b.txt", kBaseTime);
    ASSERT_TRUE(ZipWithInfoZip(dir.Path(), "t.zip", "", {"a.txt", "b.txt"}));
    const std::string archive = dir / "t.zip";
    ::chmod(archive.c_str(), 0640);

    WriteFileBytes(dir / "a.txt", "new a, replaced " + RandomBytes(3000, 1));
    SetFileTime(dir / "a.txt", kBaseTime + 10);
    WriteFileBytes(dir / "c.txt", "new c");
    std::vector<std::pair<TUpdateAction, int>> updates;
    const int count = ZipLines(archive, {dir / "c.txt", dir / "b.txt", dir / "a.txt"}, [&](TZipWriter& w) {
        w.OnUpdate = [&](TObject*, TUpdateAction action, int index) { updates.emplace_back(action, index); };
    });
    EXPECT_EQ(count, 2);  // a replaced, c added; b kept
    EXPECT_EQ(updates, (std::vector<std::pair<TUpdateAction, int>>{{uaReplacing, 0}, {uaKeeping, 1}}));

    const test::CommandResult check = UnzipTest(archive);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(PythonNames(archive), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(PythonReadsBack(archive, {{"a.txt", dir / "a.txt"}, {"b.txt", dir / "b.txt"}, {"c.txt", dir / "c.txt"}}),
              "");
    // The kept entry keeps Info-ZIP's timestamp and owner blocks in both
    // headers; the replaced one is ours.
    const std::vector<EntryExtras> extras = ExtraTags(archive);
    ASSERT_EQ(extras.size(), 3u);
    EXPECT_EQ(extras[1].centralTags, "5455,7875");
    EXPECT_EQ(extras[1].localTags, "5455,7875");
    EXPECT_EQ(extras[0].centralTags, "");
    const test::CommandResult info = RunCommand("zipinfo -v " + ShellQuote(archive) + " b.txt");
    EXPECT_NE(info.output.find("subfield with ID 0x5455"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("subfield with ID 0x7875"), std::string::npos) << info.output;
    // The archive keeps its permission bits.
    uint32_t mode = 0;
    ASSERT_TRUE(FileGetMode(archive, mode));
    EXPECT_EQ(mode, 0640u);
}

// The directory a component keeps after an update finds the kept entries'
// comments and extra blocks in the new archive, so that the next update on
// the same component carries them over again.
TEST(UpdateInfoZip, ASecondUpdateOnTheSameComponentKeepsTheExtras) {
    REQUIRE_TOOLS("zip", "unzip", "python3");
    TempDir dir;
    WriteFileBytes(dir / "b.txt", "kept b");
    ASSERT_TRUE(ZipWithInfoZip(dir.Path(), "t.zip", "", {"b.txt"}));
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && printf 'b comment\\n' | zip -q -c t.zip b.txt").exitCode,
              0);
    const std::string archive = dir / "t.zip";
    TZipWriter writer(nullptr);
    writer.SetZipName(archive);
    for (const char* name : {"c.txt", "d.txt"}) {
        WriteFileBytes(dir / name, name);
        writer.FilesList().Add(dir / name);
        ASSERT_EQ(writer.Zip(), 1) << name;
    }
    const std::vector<EntryExtras> extras = ExtraTags(archive);
    ASSERT_EQ(extras.size(), 3u);
    EXPECT_EQ(extras[0].centralTags, "5455,7875");
    EXPECT_EQ(writer.GetFileComment(0), "b comment");
    EXPECT_EQ(UnzipTest(archive).exitCode, 0);
}

// The keep rule of each action, against an entry dated kBaseTime.
TEST(UpdateRules, WhatEachActionDoesWithAFileOfEachAge) {
    struct Case {
        const char* what;
        TZipAction action;
        int fileAge;  // seconds after the entry's date
        bool replaced;
    };
    const Case cases[] = {
        {"update, same date", zaUpdate, 0, false},
        {"update, one DOS step newer", zaUpdate, 2, true},
        {"update, older", zaUpdate, -60, false},
        {"freshen, newer", zaFreshen, 10, true},
        {"freshen, same date", zaFreshen, 0, false},
        {"replace, older", zaReplace, -60, true},
        {"replace, same date", zaReplace, 0, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteFileBytes(dir / "f.txt", "old");
        SetFileTime(dir / "f.txt", kBaseTime);
        const std::string archive = dir / "t.zip";
        ASSERT_EQ(ZipLines(archive, {dir / "f.txt"}), 1) << c.what;
        WriteFileBytes(dir / "f.txt", "new content");
        SetFileTime(dir / "f.txt", kBaseTime + c.fileAge);
        WriteFileBytes(dir / "extra.txt", "extra");
        const int count =
            ZipLines(archive, {dir / "f.txt", dir / "extra.txt"}, [&](TZipWriter& w) { w.ZipAction = c.action; });

        TZipReader reader(nullptr);
        reader.SetZipName(archive);
        reader.ReadZip();
        // zaFreshen adds no file that has no entry.
        const bool added = c.action != zaFreshen;
        EXPECT_EQ(reader.GetCount(), added ? 2 : 1) << c.what;
        EXPECT_EQ(count, (c.replaced ? 1 : 0) + (added ? 1 : 0)) << c.what;
        EXPECT_EQ(test::UnzipTest(archive).exitCode, 0) << c.what;
        EXPECT_EQ(Unzipped(archive, "f.txt"), c.replaced ? "new content" : "old") << c.what;
    }
}

TEST(UpdateRules, AnEmptyFileListCopiesEveryEntryIntoANewFile) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", "a");
    WriteFileBytes(dir / "b.txt", RandomBytes(100000, 2));
    const std::string archive = dir / "t.zip";
    ASSERT_EQ(ZipLines(archive, {dir / "a.txt", dir / "b.txt"}), 2);
    const std::string before = ReadFileBytes(archive);
    struct stat oldStat {};
    ::stat(archive.c_str(), &oldStat);

    TZipWriter writer(nullptr);
    writer.SetZipName(archive);
    int keeping = 0;
    writer.OnUpdate = [&](TObject*, TUpdateAction action, int) { keeping += action == uaKeeping ? 1 : 0; };
    EXPECT_EQ(writer.Zip(), 0);
    EXPECT_EQ(keeping, 2);
    EXPECT_EQ(writer.GetCount(), 2);
    // A new file with the same bytes took the old one's place.
    struct stat newStat {};
    ::stat(archive.c_str(), &newStat);
    EXPECT_NE(oldStat.st_ino, newStat.st_ino);
    EXPECT_TRUE(ReadFileBytes(archive) == before);
}

// A listed file whose replacement yields no entry leaves the old entry in
// the archive rather than losing it.
TEST(UpdateRules, AReplacementThatYieldsNoEntryKeepsTheOldOne) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", "old a");
    WriteFileBytes(dir / "b.txt", "old b");
    const std::string archive = dir / "t.zip";
    ASSERT_EQ(ZipLines(archive, {dir / "a.txt", dir / "b.txt"}), 2);
    WriteFileBytes(dir / "a.txt", "new a");
    WriteFileBytes(dir / "b.txt", "new b");
    std::vector<std::pair<TUpdateAction, int>> updates;
    const int count = ZipLines(archive, {dir / "a.txt", dir / "b.txt"}, [&](TZipWriter& w) {
        w.ZipAction = zaReplace;
        w.Dispose = true;
        w.OnStartZip = [](TObject*, const std::string& name, std::unique_ptr<TZipHeaderInfo>&, bool& skip) {
            skip = ExtractFileName(name) == "a.txt";
        };
        w.OnUpdate = [&](TObject*, TUpdateAction action, int index) { updates.emplace_back(action, index); };
    });
    EXPECT_EQ(count, 1);
    EXPECT_EQ(updates, (std::vector<std::pair<TUpdateAction, int>>{
                           {uaReplacing, 0}, {uaKeeping, 0}, {uaReplacing, 1}}));
    EXPECT_EQ(Unzipped(archive, "a.txt"), "old a");
    EXPECT_EQ(Unzipped(archive, "b.txt"), "new b");
    // Only the file whose bytes went into the archive is disposed of.
    EXPECT_TRUE(PathExists(dir / "a.txt"));
    EXPECT_FALSE(PathExists(dir / "b.txt"));
}

TEST(UpdateRules, AKeptFileIsNotDisposedOf) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", "a");
    SetFileTime(dir / "a.txt", kBaseTime);
    const std::string archive = dir / "t.zip";
    ASSERT_EQ(ZipLines(archive, {dir / "a.txt"}), 1);
    WriteFileBytes(dir / "other content.txt", "the entry holds something else");
    SetFileTime(dir / "a.txt", kBaseTime - 100);
    const int count = ZipLines(archive, {dir / "a.txt"}, [](TZipWriter& w) { w.Dispose = true; });
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(PathExists(dir / "a.txt"));
}

// ---- what a kept entry carries over --------------------------------------------

TEST(UpdateCarryOver, CommentsOfEntriesAndArchiveAndLeadingDataAreKept) {
    REQUIRE_TOOLS("zip", "unzip", "python3");
    TempDir dir;
    const std::string archive = dir / "c.zip";
    const test::CommandResult made = RunCommand(
        "python3 -c 'import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
        "    z.comment = b\"the archive comment\"\n"
        "    i = zipfile.ZipInfo(\"first.txt\")\n"
        "    i.comment = b\"first comment\"\n"
        "    z.writestr(i, b\"first\")\n"
        "    z.writestr(\"second.txt\", b\"second\")' " +
        ShellQuote(archive));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // A stub in front of the first entry, as a self-extractor has.
    const std::string stub = RandomBytes(2000, 4);
    WriteFileBytes(archive, stub + ReadFileBytes(archive));
    ASSERT_EQ(RunCommand("zip -qA " + ShellQuote(archive)).exitCode, 0);

    WriteFileBytes(dir / "third.txt", "third");
    ASSERT_EQ(ZipLines(archive, {dir / "third.txt"}, [](TZipWriter& w) { w.CopyLeadingData = true; }), 1);
    EXPECT_TRUE(ReadFileBytes(archive).substr(0, stub.size()) == stub);
    EXPECT_EQ(UnzipTest(archive).exitCode, 0);
    const test::CommandResult comments = RunCommand(
        "python3 -c 'import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "print(z.comment.decode(), [i.comment.decode() for i in z.infolist()])' " +
        ShellQuote(archive));
    EXPECT_EQ(comments.output, "the archive comment ['first comment', '', '']\n");
}

// Info-ZIP reading from standard input writes a Zip64 local block and, for
// an encrypted entry or a pipe, a data descriptor.
TEST(UpdateCarryOver, StdinArchivesPlainEncryptedAndPipedStayReadable) {
    REQUIRE_TOOLS("zip", "unzip", "python3");
    struct Case {
        const char* what;
        const char* command;
        const char* password;
    };
    const Case cases[] = {
        {"plain", "printf x | zip -q s.zip -", ""},
        {"encrypted", "printf x | zip -q -P pw s.zip -", "pw"},
        {"piped", "printf x | zip -q - - | cat > s.zip", ""},
        {"encrypted and piped", "printf x | zip -q -P pw - - | cat > s.zip", "pw"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && " + c.command).exitCode, 0) << c.what;
        const std::string archive = dir / "s.zip";
        WriteFileBytes(dir / "added.txt", "added");
        ASSERT_EQ(ZipLines(archive, {dir / "added.txt"}), 1) << c.what;

        EXPECT_EQ(UnzipTest(archive, c.password).exitCode, 0) << c.what << ": " << UnzipTest(archive, c.password).output;
        EXPECT_EQ(Unzipped(archive, "-", c.password), "x") << c.what;
        const std::vector<EntryExtras> extras = ExtraTags(archive);
        ASSERT_EQ(extras.size(), 2u) << c.what;
        EXPECT_LE(CountTag(extras[0].localTags, "0001"), 1) << c.what;
        // Only an encrypted entry keeps its descriptor.
        EXPECT_EQ(extras[0].flags & 8, *c.password ? 8 : 0) << c.what;
        const test::CommandResult py = RunCommand(
            "python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read(\"-\", pwd=b\"pw\").decode())' " +
            ShellQuote(archive));
        EXPECT_EQ(py.output, "x\n") << c.what;
    }
}

// Info-ZIP checks the password of an encrypted entry with a data descriptor
// against the local header's time, Python against the central one. Here the
// central time is an hour off, as a tool that rewrote only the directory
// leaves it: the kept entry takes the local time into both headers, so that
// both peers accept the password after the update.
TEST(UpdateCarryOver, AKeptEncryptedEntryWithADescriptorKeepsItsLocalTime) {
    REQUIRE_TOOLS("zip", "unzip", "python3");
    TempDir dir;
    WriteFileBytes(dir / "a.txt", "secret text");
    SetFileTime(dir / "a.txt", kBaseTime);
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && zip -q -P pw e.zip a.txt").exitCode, 0);
    const std::string archive = dir / "e.zip";
    std::string bytes = ReadFileBytes(archive);
    ASSERT_EQ(test::Get16(bytes, 6) & 9, 9u) << "no encrypted entry with a descriptor";
    const uint32_t localTime = test::Get16(bytes, 10);
    const size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    test::SetLE(bytes, central + 12, 2, localTime ^ 0x0800);
    WriteFileBytes(archive, bytes);
    ASSERT_EQ(UnzipTest(archive, "pw").exitCode, 0);

    WriteFileBytes(dir / "b.txt", "added");
    ASSERT_EQ(ZipLines(archive, {dir / "b.txt"}), 1);
    const test::CommandResult tested = UnzipTest(archive, "pw");
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_EQ(PythonReadsBack(archive, {{"a.txt", dir / "a.txt"}, {"b.txt", dir / "b.txt"}}, "pw"), "");
    const std::string updated = ReadFileBytes(archive);
    EXPECT_EQ(test::Get16(updated, 10), localTime);
    EXPECT_EQ(test::Get16(updated, updated.find("PK\x01\x02") + 12), localTime);
}

// Python forces a Zip64 block into the local header alone; Info-ZIP's -fz
// also marks the central sizes as Zip64 ones, so the copied header needs a
// block of its own.
TEST(UpdateCarryOver, AForcedZip64EntryGetsNoSecondZip64Block) {
    REQUIRE_TOOLS("zip", "unzip", "python3");
    struct Case {
        const char* what;
        const char* command;
    };
    const Case cases[] = {
        {"python",
         "python3 -c 'import zipfile\n"
         "with zipfile.ZipFile(\"z64.zip\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
         "    with z.open(\"big.txt\", \"w\", force_zip64=True) as f: f.write(b\"zip64 \" * 1000)\n"
         "    with z.open(\"small.txt\", \"w\", force_zip64=True) as f: f.write(b\"s\")'"},
        {"info-zip -fz", "printf s > small.txt && printf 'zip64 %.0s' $(seq 1000) > big.txt && zip -q -fz z64.zip big.txt small.txt"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const test::CommandResult made = RunCommand("cd " + ShellQuote(dir.Path()) + " && " + c.command);
        ASSERT_EQ(made.exitCode, 0) << c.what << ": " << made.output;
        const std::string archive = dir / "z64.zip";
        WriteFileBytes(dir / "added.txt", "added");
        ASSERT_EQ(ZipLines(archive, {dir / "added.txt"}), 1) << c.what;

        const test::CommandResult check = UnzipTest(archive);
        EXPECT_EQ(check.exitCode, 0) << c.what << ": " << check.output;
        const std::vector<EntryExtras> extras = ExtraTags(archive);
        ASSERT_EQ(extras.size(), 3u) << c.what;
        for (const EntryExtras& e : extras) {
            EXPECT_LE(CountTag(e.localTags, "0001"), 1) << c.what << " " << e.name;
            EXPECT_LE(CountTag(e.centralTags, "0001"), 1) << c.what << " " << e.name;
        }
        EXPECT_EQ(Unzipped(archive, "small.txt"), "s") << c.what;
    }
}

// How each entry stores its name, in the central and the local header: the
// host byte, the UTF-8 flag of each header and the name's bytes in hex.
std::vector<std::string> StoredNames(const std::string& archive) {
    const auto rows = test::PythonRows(R"(import sys, struct, zipfile
f = open(sys.argv[1], "rb")
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    utf8 = i.flag_bits & 0x800
    central = i.orig_filename.encode("utf-8" if utf8 else "cp437")
    f.seek(i.header_offset)
    h = f.read(30)
    local = f.read(struct.unpack_from("<H", h, 26)[0])
    flags = struct.unpack_from("<H", h, 6)[0] & 0x800
    print(i.create_system, utf8, flags, central.hex(), local.hex()))",
                                       archive);
    // A row holds one field: the line, as it has no "|".
    std::vector<std::string> names;
    for (const std::vector<std::string>& row : rows) names.push_back(row.empty() ? std::string() : row[0]);
    return names;
}

// A kept entry keeps its name as its archive stores it: the same bytes, the
// same UTF-8 flag and the same host, whatever the names rule makes of the
// names this writer stores itself.
TEST(UpdateCarryOver, AKeptEntryKeepsItsNameAsStored) {
    REQUIRE_TOOLS("python3", "unzip");
    struct Case {
        const char* what;
        int host;          // create_system
        const char* name;  // the stored bytes, as a Python expression
        bool utf8;         // stored with the UTF-8 flag
        bool unzipTests;   // within the names that unzip takes whole
    };
    const Case cases[] = {
        {"code page 437 from a FAT host", 0, R"(b"caf\x82.txt")", false, true},
        {"code page 437 from an NTFS host", 10, R"(b"caf\x82.txt")", false, true},
        {"a DOS path", 0, R"(b"dir\\caf\x82.txt")", false, true},
        {"65535 bytes of 0xE1 from a FAT host", 0, R"(b"\xe1" * 65535)", false, false},
        {"UTF-8 from a Unix host", 3, R"(b"caf\xc3\xa9.txt")", true, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string archive = dir / "dos.zip";
        // Written under a name of placeholders, which then become the stored bytes.
        const test::CommandResult made = RunCommand(std::string(R"(python3 -c 'import sys, zipfile
name = )") + c.name + R"(
with zipfile.ZipFile(sys.argv[1], "w") as z:
    i = zipfile.ZipInfo("n" * len(name), (2024, 1, 1, 0, 0, 0))
    i.create_system = int(sys.argv[2])
    i.flag_bits |= int(sys.argv[3])
    z.writestr(i, b"kept data")
b = open(sys.argv[1], "rb").read().replace(b"n" * len(name), name)
open(sys.argv[1], "wb").write(b)' )" + ShellQuote(archive) + " " + std::to_string(c.host) + " " +
                                                    (c.utf8 ? "2048" : "0"));
        ASSERT_EQ(made.exitCode, 0) << c.what << ": " << made.output;
        const std::vector<std::string> before = StoredNames(archive);
        ASSERT_EQ(before.size(), 1u) << c.what;

        WriteFileBytes(dir / "added.txt", "added");
        ASSERT_EQ(ZipLines(archive, {dir / "added.txt"}), 1) << c.what;
        const std::vector<std::string> after = StoredNames(archive);
        ASSERT_EQ(after.size(), 2u) << c.what;
        EXPECT_EQ(after[0], before[0]) << c.what;
        // "added.txt", as this writer stores it.
        EXPECT_EQ(after[1], "3 0 0 61646465642e747874 61646465642e747874") << c.what;
        const test::CommandResult read = RunCommand(R"(python3 -c 'import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(z.read(z.infolist()[0]).decode(), z.read("added.txt").decode())' )" + ShellQuote(archive));
        EXPECT_EQ(read.output, "kept data added\n") << c.what;
        if (c.unzipTests) {
            const test::CommandResult check = UnzipTest(archive);
            EXPECT_EQ(check.exitCode, 0) << c.what << ": " << check.output;
        }
    }
}

// ---- progress -------------------------------------------------------------------

TEST(UpdateProgress, PercentagesRiseToAHundredAndNeverPassIt) {
    TempDir dir;
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) WriteFileBytes(dir / name, RandomBytes(70000, name[0]));
    const std::string archive = dir / "t.zip";
    ASSERT_EQ(ZipLines(archive, {dir / "a.bin", dir / "b.bin", dir / "c.bin"}, [](TZipWriter& w) { w.PackLevel = 0; }),
              3);
    WriteFileBytes(dir / "b.bin", RandomBytes(90000, 9));
    SetFileTime(dir / "b.bin", std::time(nullptr) + 100);
    WriteFileBytes(dir / "d.bin", RandomBytes(50000, 8));

    std::vector<int> totals;
    std::vector<int> files;
    ZipLines(archive, {dir / "b.bin", dir / "d.bin", dir / "a.bin"}, [&](TZipWriter& w) {
        w.OnTotalPercentDone = [&](TObject*, int p) { totals.push_back(p); };
        w.OnFilePercentDone = [&](TObject*, int p) { files.push_back(p); };
    });
    ASSERT_FALSE(totals.empty());
    for (size_t i = 0; i < totals.size(); ++i) {
        EXPECT_GE(totals[i], 0);
        EXPECT_LE(totals[i], 100);
        if (i > 0) {
            EXPECT_GE(totals[i], totals[i - 1]) << "at event " << i;
        }
    }
    EXPECT_EQ(totals.back(), 100);
    // A kept entry's copy reports its own share: five 16384-byte chunks and a
    // last short one reach 100.
    EXPECT_NE(std::find(files.begin(), files.end(), 100), files.end());
    for (const int p : files) EXPECT_LE(p, 100);
}

// ---- what the component holds after an update ----------------------------------

// The files an extraction by writer leaves in out, name -> bytes, and what
// it raised, if anything.
std::vector<std::pair<std::string, std::string>> ExtractAll(TZipWriter& writer, const std::string& out) {
    writer.DoAll = true;
    writer.OverwriteMode = Always;
    writer.SetDestDir(out);
    std::vector<std::pair<std::string, std::string>> files;
    try {
        writer.UnZip();
    } catch (const Exception& e) {
        files.emplace_back("raised", e.what());
    }
    for (const auto& entry : fs::directory_iterator(out))
        files.emplace_back(entry.path().filename().string(), ReadFileBytes(entry.path().string()));
    std::sort(files.begin(), files.end());
    return files;
}

// An update that leaves its result under another name (AlternateZipName),
// or puts a prefix in front of it (PrefixCopy): the same component then
// extracts what the file named ZipName holds, also while that file's date
// is still the old archive's to the DOS time step.
TEST(UpdateDirectory, TheNextExtractionReadsTheArchiveThatZipNameNames) {
    struct Case {
        const char* what;
        size_t oldPrefix;  // bytes in front of the old archive's first entry
        size_t newPrefix;  // bytes the update's PrefixCopy puts there instead
        bool alternate;    // the result goes to AlternateZipName
    };
    const Case cases[] = {
        {"alternate name", 0, 0, true},
        {"prefix of the same length", 100, 100, false},
        {"prefix of another length", 100, 300, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteFileBytes(dir / "a.txt", "the old entry");
        WriteFileBytes(dir / "new.txt", "the new entry, longer than the old one");
        const std::string archive = dir / "t.zip";
        TMemoryStream oldPrefix;
        oldPrefix.WriteBuffer(RandomBytes(c.oldPrefix, 3).data(), static_cast<int64_t>(c.oldPrefix));
        ASSERT_EQ(ZipLines(archive, {dir / "a.txt"},
                           [&](TZipWriter& w) {
                               w.PrefixCopy = c.oldPrefix > 0;
                               w.PrefixStream = &oldPrefix;
                           }),
                  1)
            << c.what;
        struct stat old {};
        ASSERT_EQ(::stat(archive.c_str(), &old), 0);

        TZipWriter writer(nullptr);
        writer.SetZipName(archive);
        writer.ReadZip();
        TMemoryStream newPrefix;
        newPrefix.WriteBuffer(RandomBytes(c.newPrefix, 4).data(), static_cast<int64_t>(c.newPrefix));
        writer.PrefixCopy = c.newPrefix > 0;
        writer.PrefixStream = &newPrefix;
        if (c.alternate) writer.AlternateZipName = dir / "alt.zip";
        writer.FilesList().Add(dir / "new.txt");
        ASSERT_EQ(writer.Zip(), 1) << c.what;
        SetFileTime(archive, old.st_mtime);

        std::vector<std::pair<std::string, std::string>> expected = {{"a.txt", ReadFileBytes(dir / "a.txt")}};
        if (!c.alternate) expected.emplace_back("new.txt", ReadFileBytes(dir / "new.txt"));
        EXPECT_EQ(ExtractAll(writer, dir / "out"), expected) << c.what;
        EXPECT_EQ(writer.GetZipName(), archive) << c.what;
        EXPECT_EQ(writer.GetCount(), static_cast<int>(expected.size())) << c.what;
        if (c.alternate) {
            EXPECT_TRUE(ReadFileBytes(archive).size() == static_cast<size_t>(old.st_size)) << c.what;
            EXPECT_EQ(PythonReadsBack(dir / "alt.zip", {{"a.txt", dir / "a.txt"}, {"new.txt", dir / "new.txt"}}), "");
        } else {
            EXPECT_EQ(PythonReadsBack(archive, {{"a.txt", dir / "a.txt"}, {"new.txt", dir / "new.txt"}}), "") << c.what;
        }
    }
}

// ---- failures leave the old archive as it was -----------------------------------

class UpdateFailure : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(dir / "a.bin", RandomBytes(300000, 1));
        WriteFileBytes(dir / "b.bin", RandomBytes(300000, 2));
        ASSERT_EQ(ZipLines(archive, {dir / "a.bin", dir / "b.bin"}, [](TZipWriter& w) { w.PackLevel = 0; }), 2);
        before = ReadFileBytes(archive);
        MakeDirs(temp);
        WriteFileBytes(dir / "new.bin", RandomBytes(300000, 3));
    }
    void TearDown() override { SetMessagePumpHook({}); }

    void ExpectOldArchiveAndNoTemporaryFile(const char* what) {
        EXPECT_TRUE(ReadFileBytes(archive) == before) << what << ": the old archive changed";
        EXPECT_TRUE(fs::is_empty(temp)) << what;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            EXPECT_EQ(entry.path().filename().string().rfind("ZTP", 0), std::string::npos) << what;
    }

    // With bytes for the old archive, an update fails as on a damaged archive and leaves it as it was.
    void ExpectRefusedAsDamaged(const std::string& bytes, const char* what) {
        WriteFileBytes(archive, bytes);
        before = bytes;
        EXPECT_THROW(ZipLines(archive, {dir / "new.bin"}, [&](TZipWriter& w) { w.TempPath = temp; }), EBadZipFile);
        ExpectOldArchiveAndNoTemporaryFile(what);
    }

    TempDir dir;
    const std::string archive = dir / "t.zip";
    const std::string temp = dir / "temp";
    std::string before;
};

// Updates the archive in a child process (see RunInChild); 0: success, 1: an exception.
int UpdateInChild(const std::string& archive, const std::string& source, const std::string& temp, rlim_t limit,
                  bool asNobody) {
    return test::RunInChild(
        [&] {
            ZipLines(archive, {source}, [&](TZipWriter& w) {
                w.PackLevel = 0;
                w.TempPath = temp;
            });
        },
        limit, asNobody);
}

TEST_F(UpdateFailure, AWriteFailureInTheNewArchive) {
    EXPECT_EQ(UpdateInChild(archive, dir / "new.bin", temp, 400000, false), 1);
    ExpectOldArchiveAndNoTemporaryFile("disk full");
}

// The archive's directory takes no new file: the new archive, complete in
// the temporary directory, cannot be put in place.
TEST_F(UpdateFailure, TheNewArchiveCannotBePutInPlace) {
    const bool root = ::geteuid() == 0;
    if (root) {
        // The unprivileged child must reach the tree, and write only the temporary directory.
        fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(temp, fs::perms::all);
        for (const char* name : {"t.zip", "new.bin"})
            fs::permissions(dir / name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    fs::permissions(dir.Path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const int result = UpdateInChild(archive, dir / "new.bin", temp, RLIM_INFINITY, root);
    fs::permissions(dir.Path(), fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(result, 1);
    ExpectOldArchiveAndNoTemporaryFile("read-only directory");
}

TEST_F(UpdateFailure, ACancelThroughTheMessagePump) {
    WriteFileBytes(dir / "b.bin", "newer b");
    SetFileTime(dir / "b.bin", std::time(nullptr) + 100);
    int pumps = 0;
    SetMessagePumpHook([&] { return false; });
    EXPECT_THROW(ZipLines(archive, {dir / "b.bin", dir / "new.bin"},
                          [&](TZipWriter& w) {
                              w.TempPath = temp;
                              SetMessagePumpHook([&] {
                                  if (++pumps == 3) w.CancelRequested = true;
                                  return false;
                              });
                          }),
                 EUserCanceled);
    EXPECT_GE(pumps, 3);
    ExpectOldArchiveAndNoTemporaryFile("cancel");
}

TEST_F(UpdateFailure, ADamagedOldArchiveIsLeftAlone) {
    // The first entry's local header is gone.
    std::string damaged = before;
    damaged[0] = 'X';
    ExpectRefusedAsDamaged(damaged, "damaged");
}

// The data of the first entry holds a whole second entry, local header and
// all, and the central directory points into it: as in the overlapped
// archives, whose entries each hold the rest, a copy would multiply it.
TEST_F(UpdateFailure, AnArchiveWhoseEntriesOverlapIsLeftAlone) {
    WriteFileBytes(dir / "inner.bin", RandomBytes(50000, 4));
    ASSERT_EQ(ZipLines(dir / "inner.zip", {dir / "inner.bin"}, [](TZipWriter& w) { w.PackLevel = 0; }), 1);
    const std::string inner = ReadFileBytes(dir / "inner.zip");
    WriteFileBytes(dir / "outer.bin", inner.substr(0, inner.find("PK\x01\x02")));
    fs::remove(archive);
    ASSERT_EQ(ZipLines(archive, {dir / "outer.bin", dir / "inner.bin"}, [](TZipWriter& w) { w.PackLevel = 0; }), 2);
    std::string overlapped = ReadFileBytes(archive);
    const size_t second = overlapped.find("PK\x01\x02", overlapped.find("PK\x01\x02") + 4);
    test::SetLE(overlapped, second + 42, 4, 30 + std::string("outer.bin").size());  // outer.bin's data
    WriteFileBytes(archive, overlapped);
    before = overlapped;
    TZipReader reader(nullptr);
    reader.SetZipName(archive);
    reader.ReadZip();
    ASSERT_EQ(reader.GetCount(), 2) << "the directory loads";
    EXPECT_THROW(ZipLines(archive, {dir / "new.bin"}, [&](TZipWriter& w) { w.TempPath = temp; }), EBadZipFile);
    ExpectOldArchiveAndNoTemporaryFile("overlapped");
}

// The end record counts other than the headers its directory's size holds:
// the update would write the archive without the entries left out, so it
// leaves it as it is.
TEST_F(UpdateFailure, ADirectoryThatDisagreesWithItsEndRecordIsLeftAlone) {
    const size_t end = before.rfind(std::string("PK\x05\x06", 4));
    const uint32_t size = test::Get32(before, end + 12);
    const test::EndRecordMismatch cases[] = {
        {"none counted", 0, size},
        {"one of two counted", 1, size},
        {"two counted in the size of one", 2, size / 2},
    };
    const std::string original = before;
    for (const test::EndRecordMismatch& c : cases)
        ExpectRefusedAsDamaged(test::WithEndRecordMismatch(original, c), c.what);
}

// The central values of the two entries leave them apart, but the first
// one's local header declares a longer extra field, which pushes its data
// into the second entry's local header: it is found when the first entry is
// about to be copied.
TEST_F(UpdateFailure, AnEntryWhoseLocalHeaderPushesItsDataIntoTheNextIsLeftAlone) {
    std::string pushed = before;
    ASSERT_EQ(test::Get16(pushed, 28), 0);
    test::SetLE(pushed, 28, 2, 100);  // the first local header's extra field length
    ExpectRefusedAsDamaged(pushed, "pushed into the next entry");
}

// The last part of a split set names an existing file, but its directory
// says it is one of several parts: the set is left alone.
TEST_F(UpdateFailure, ASplitArchiveIsNotUpdated) {
    REQUIRE_TOOLS("zip");
    fs::remove(archive);
    ASSERT_TRUE(ZipWithInfoZip(dir.Path(), "t.zip", "-s 100k", {"a.bin", "b.bin"}));
    ASSERT_TRUE(FileExists(dir / "t.z01"));
    before = ReadFileBytes(archive);
    const std::string firstPart = ReadFileBytes(dir / "t.z01");
    try {
        ZipLines(archive, {dir / "new.bin"}, [&](TZipWriter& w) { w.TempPath = temp; });
        ADD_FAILURE() << "the split archive was updated";
    } catch (const EZipException& e) {
        EXPECT_STREQ(e.what(), "A spanned or split archive cannot be updated");
    }
    EXPECT_TRUE(ReadFileBytes(dir / "t.z01") == firstPart);
    ExpectOldArchiveAndNoTemporaryFile("split");
}

// The temporary archive in a shared directory is as private as the archive
// it will replace, from its creation on, and the new archive ends with the
// old one's mode: with no umask to narrow it, only the mode it is created
// with keeps it from others; bits a umask took off are given back.
TEST(UpdatePlacement, TheTemporaryArchiveHasTheOldModeFromItsCreation) {
    struct Case {
        uint32_t umask;
        uint32_t mode;  // the old archive's
    };
    for (const Case c : {Case{0, 0640}, Case{077, 0644}}) {
        SCOPED_TRACE(c.umask);
        const test::ScopedUmask mask(c.umask);
        TempDir dir;
        WriteFileBytes(dir / "a.txt", "secret");
        const std::string archive = dir / "t.zip";
        ASSERT_EQ(ZipLines(archive, {dir / "a.txt"}), 1);
        ::chmod(archive.c_str(), c.mode);
        MakeDirs(dir / "shared");
        WriteFileBytes(dir / "b.txt", "b");
        std::vector<uint32_t> modes;
        ZipLines(archive, {dir / "b.txt"}, [&](TZipWriter& w) {
            w.TempPath = dir / "shared";
            w.OnUpdate = [&](TObject*, TUpdateAction, int) {
                for (const uint32_t mode : test::FileModesIn(dir / "shared")) modes.push_back(mode);
            };
        });
        EXPECT_EQ(modes, std::vector<uint32_t>{c.mode});
        uint32_t mode = 0;
        ASSERT_TRUE(FileGetMode(archive, mode));
        EXPECT_EQ(mode, c.mode);
    }
}

// A temporary directory on another file system: the new archive is copied
// beside the old one, then renamed over it.
TEST(UpdatePlacement, FromAnotherFileSystem) {
    TempDir dir;
    struct stat here {};
    struct stat shm {};
    if (::stat(dir.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    const std::string temp = "/dev/shm/orvuzip-update-" + std::to_string(::getpid());
    MakeDirs(temp);
    WriteFileBytes(dir / "a.txt", "a");
    const std::string archive = dir / "t.zip";
    ASSERT_EQ(ZipLines(archive, {dir / "a.txt"}), 1);
    ::chmod(archive.c_str(), 0600);
    WriteFileBytes(dir / "b.txt", "b");
    EXPECT_EQ(ZipLines(archive, {dir / "b.txt"}, [&](TZipWriter& w) { w.TempPath = temp; }), 1);
    EXPECT_TRUE(fs::is_empty(temp));
    test::RemoveTree(temp);
    EXPECT_EQ(PythonReadsBack(archive, {{"a.txt", dir / "a.txt"}, {"b.txt", dir / "b.txt"}}), "");
    uint32_t mode = 0;
    ASSERT_TRUE(FileGetMode(archive, mode));
    EXPECT_EQ(mode, 0600u);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path())) ++files;
    EXPECT_EQ(files, 3u);  // a.txt, b.txt, t.zip
}

}  // namespace
}  // namespace orvuzip
