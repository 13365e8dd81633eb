// Writing archives of several parts: split sets in a directory (names,
// limits, exact fills, the one-part "PK00" form, Info-ZIP joining them) and
// spanned sets on simulated removable disks (labels, stale files, disk
// prompts, OK without a change of disk, cancel), the configuration file,
// and the builds that must stop: no room, an existing archive, a name that
// is taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ReaderFixtures.h"
#include "components/WriterTestSupport.h"
#include "components/ZipWriter.h"
#include "platform/Drives.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "support/DiskChanger.h"

namespace orvuzip {
namespace {

using test::ExpectRaises;
using test::GetField;
using test::PythonReadsBack;
using test::RandomBytes;
using test::ReadFileBytes;
using test::ReaderTest;
using test::TDiskChanger;
using test::TempDir;
using test::UnzipTest;
using test::WriteFileBytes;

// Fields are little-endian, so a file with this value begins with the bytes P, K, 7, 8. It marks
// the first part of a set that really has several parts.
constexpr uint32_t kSpanningSignature = 0x08074B50;
// In a file these are the characters PK00. The writer leaves this mark when a set planned as
// several parts ended up as one.
constexpr uint32_t kSinglePartSignature = 0x30304B50;

class TWriterProbe : public TZipWriter {
public:
    TWriterProbe() : TZipWriter(nullptr) {}
    using TZipWriter::SaveZipInfoFile;
    using TZipWriter::DefaultFileNameForSplitPart;
    // A directory of one entry and a new end record, as a build leaves them.
    TEndCentral& PrepareDirectory(int64_t totalEntries) {
        Entries = std::make_unique<TSortedZip>(dhError);
        Entries->SortMode = ByNone;
        auto header = NewHeaderInfo();
        header->SetFileName("a.txt");
        Entries->Adopt(std::move(header));
        NewEndCentral = std::make_unique<TEndCentral>();
        NewEndCentral->SetTotalEntries(totalEntries);
        NewEndCentral->SetEntriesThisDisk(1);
        NewEndCentral->SetThisDisk(2);
        return *NewEndCentral;
    }
};

uint32_t LeadingSignature(const std::string& file) { return GetField(ReadFileBytes(file), 0, 4); }

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    // The iterator gives names in no particular order, hence the sort before they are compared
    // with a list.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The end record of a part's bytes: this disk, start disk, central offset.
struct TEndFields {
    uint32_t thisDisk, startDisk, offset;
};
TEndFields EndFieldsOf(const std::string& bytes) {
    // Searches from the back, because the same four bytes could also occur earlier in the part,
    // for instance in stored data.
    const size_t at = bytes.rfind(std::string("PK\x05\x06", 4));
    EXPECT_NE(at, std::string::npos);
    // EXPECT_NE does not leave the function, so without this return the offsets below would be
    // computed from npos.
    if (at == std::string::npos) return {};
    // Behind the 4-byte signature come this disk at 4 and the start disk at 6, two bytes each. Two
    // entry counts and the directory size follow, which puts the central offset at 16. Both disk
    // numbers count from 0.
    return {GetField(bytes, at + 4, 2), GetField(bytes, at + 6, 2), GetField(bytes, at + 16, 4)};
}

// AddSource keeps every source in memory as well as on disk. ListSources hands the files to the
// writer, SplitInto sets the target, and ExpectReadBack compares what comes out of the archive
// with the same list.
class MultiPartWrite : public ReaderTest {
protected:
    // Source files name -> bytes, written to src/.
    void AddSource(const std::string& name, const std::string& bytes) {
        WriteFileBytes(dir / ("src/" + name), bytes);
        sources.emplace_back(name, bytes);
    }
    // The usual sources: incompressible data over several parts, and small files.
    void AddUsualSources() {
        // With a limit of 16384 these need at least four parts: 49000 random bytes, the 4-byte
        // signature and four local headers with their names come to 49155, just over 3 * 16384 =
        // 49152.
        AddSource("big.bin", RandomBytes(40000, 1));
        AddSource("mid.bin", RandomBytes(9000, 2));
        AddSource("text.txt", std::string(5000, 't'));
        AddSource("empty.txt", "");
    }
    // Takes over what has been added so far, so it must come after the last AddSource.
    void ListSources() {
        for (const auto& [name, bytes] : sources) writer.FilesList().Add(dir / ("src/" + name));
    }
    void SplitInto(const std::string& zipName, int64_t blockSize) {
        test::MakeDirs(ExtractFilePath(zipName));
        writer.SetZipName(zipName);
        writer.SetMultiMode(mmBlocks);
        // The limit counts for the first part too, unless a test also sets FirstBlockSize.
        writer.MultiZipInfo().BlockSize = blockSize;
    }
    // The files of dir/name... in order: name.zip.z01, name.zip.z02, ... and
    // then name.zip, those that exist.
    std::vector<std::string> StandardParts(const std::string& base) const {
        std::vector<std::string> parts;
        // Counts up to the first missing number, so a gap ends the list. base has no extension:
        // for dir/a the names tried are a.zip.z01, a.zip.z02 and so on.
        for (int n = 1; FileExists(base + Format(".zip.z%2.2d", {n})); ++n) parts.push_back(base + Format(".zip.z%2.2d", {n}));
        if (FileExists(base + ".zip")) parts.push_back(base + ".zip");
        return parts;
    }
    // Reads back what archive names with our reader into out/ and compares.
    void ExpectReadBack(TZipReader& reader, const std::string& archive) {
        const std::string out = dir / "out";
        // Files left from an earlier extraction could otherwise make the comparison succeed.
        test::RemoveTree(out);
        reader.SetZipName(archive);
        reader.DoAll = true;
        reader.OverwriteMode = Always;
        reader.SetDestDir(out);
        // UnZip loads the directory itself and returns the number of entries extracted, so an
        // entry too many or too few shows before the bytes are compared.
        EXPECT_EQ(reader.UnZip(), static_cast<int>(sources.size()));
        for (const auto& [name, bytes] : sources) EXPECT_EQ(ReadFileBytes(out + "/" + name), bytes) << name;
    }
    // Entry name and path of the source file, as PythonReadsBack needs them to compare an archive
    // without the reader under test.
    std::vector<std::pair<std::string, std::string>> PeerPairs() {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const auto& [name, bytes] : sources) pairs.emplace_back(name, dir / ("src/" + name));
        return pairs;
    }

    std::vector<std::pair<std::string, std::string>> sources;
    TWriterProbe writer;
};

// ---- Split sets ------------------------------------------------------------------

TEST_F(MultiPartWrite, SplitSetKeepsEveryPartWithinItsLimitAndReadsBack) {
    AddUsualSources();
    ListSources();
    SplitInto(dir / "set/a.zip", 16384);
    EXPECT_EQ(writer.Zip(), 4);
    const std::vector<std::string> parts = StandardParts(dir / "set/a");
    ASSERT_GE(parts.size(), 4u);
    EXPECT_EQ(parts.back(), dir / "set/a.zip");
    // While writing, the last part had a numbered name like the others. After the build it has the
    // name the caller chose, and the writer reports that one.
    EXPECT_EQ(writer.GetZipName(), dir / "set/a.zip");
    EXPECT_EQ(writer.GetNumDisks(), static_cast<int>(parts.size()));
    EXPECT_EQ(LeadingSignature(parts[0]), kSpanningSignature);
    for (const std::string& part : parts) EXPECT_LE(FileSizeOf(part), 16384) << part;
    const TEndFields end = EndFieldsOf(ReadFileBytes(parts.back()));
    // Disk numbers in the record start at 0, so four parts give 3.
    EXPECT_EQ(end.thisDisk, parts.size() - 1);
    TZipReader reader(nullptr);
    ExpectReadBack(reader, dir / "set/a.zip");
    EXPECT_EQ(reader.GetMultiMode(), mmBlocks);
}

// Info-ZIP zip 3.0 joins an entry wrongly when it runs over three parts or
// more (its own sets too): here no entry takes more than two.
TEST_F(MultiPartWrite, InfoZipJoinsOurSplitSetUnderItsOwnPartNames) {
    REQUIRE_TOOLS("zip", "unzip", "python3");
    // 100000 random bytes go over one part of 65536 but, with the small sources and the directory,
    // stay below two (131072). So big.bin takes two parts at most.
    AddSource("big.bin", RandomBytes(100000, 1));
    AddSource("mid.bin", RandomBytes(9000, 2));
    AddSource("text.txt", std::string(5000, 't'));
    AddSource("empty.txt", "");
    ListSources();
    SplitInto(dir / "set/a.zip", 65536);
    writer.Zip();
    // Info-ZIP names the parts a.z01, a.z02, ... and a.zip.
    const std::vector<std::string> parts = StandardParts(dir / "set/a");
    ASSERT_EQ(parts.size(), 2u);
    // Only the first part needs another name, since both conventions call the last one a.zip.
    ASSERT_TRUE(RenameFile(parts[0], dir / "set/a.z01"));
    // A split size of 0 makes zip write the set as a single archive, which unzip and Python can
    // then check independently of our reader.
    const test::CommandResult joined =
        test::RunCommand("cd " + test::ShellQuote(dir / "set") + " && zip -q -s 0 a.zip --out joined.zip");
    ASSERT_EQ(joined.exitCode, 0) << joined.output;
    const test::CommandResult tested = UnzipTest(dir / "set/joined.zip");
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_EQ(PythonReadsBack(dir / "set/joined.zip", PeerPairs()), "");
}

TEST_F(MultiPartWrite, ClassicNamesNumberEveryPartTheLastIncluded) {
    AddUsualSources();
    ListSources();
    SplitInto(dir / "set/a.zip", 16384);
    writer.BlockMode = bmClassic;
    writer.Zip();
    std::vector<std::string> parts;
    // The count includes the last part, which in this mode gets the next number instead of the
    // plain archive name.
    for (int n = 1; FileExists(dir / Format("set/a.%3.3d", {n})); ++n) parts.push_back(dir / Format("set/a.%3.3d", {n}));
    ASSERT_GE(parts.size(), 4u);
    EXPECT_FALSE(PathExists(dir / "set/a.zip"));
    EXPECT_EQ(writer.GetZipName(), parts.back());
    TZipReader reader(nullptr);
    // The classic names have to be announced to the reader, which works out the names of the other
    // parts from BlockMode. The archive is named by its last part, because that one holds the end
    // record.
    reader.BlockMode = bmClassic;
    ExpectReadBack(reader, parts.back());
}

TEST_F(MultiPartWrite, AStagedEntryRunsOverPartsInPiecesOfTheRoomLeft) {
    // Stored, 250 bytes, with 100 bytes left behind its header on the first
    // part: pieces of 100, 100 and 50; the central header then needs a part
    // of its own.
    AddSource("x.bin", RandomBytes(250, 3));
    ListSources();
    SplitInto(dir / "a.zip", 100);
    // Stored data keeps its length, so the part sizes can be worked out to the byte.
    writer.PackLevel = 0;
    // Spanning signature, local header, the five characters of x.bin and 100 bytes of data: 139 in
    // all.
    writer.MultiZipInfo().FirstBlockSize = 4 + 30 + 5 + 100;
    std::vector<int64_t> copies;
    writer.OnStartSpanCopy = [&copies](TObject*, const std::string& FName, int64_t FileSize) {
        EXPECT_EQ(FName, "x.bin");
        copies.push_back(FileSize);
    };
    writer.Zip();
    // The event comes once for the entry with its full size, not once for each piece.
    EXPECT_EQ(copies, std::vector<int64_t>{250});
    const std::vector<std::string> parts = StandardParts(dir / "a");
    std::vector<int64_t> sizes;
    for (const std::string& part : parts) sizes.push_back(FileSizeOf(part));
    // The third part has 50 of its 100 bytes free, one less than the 46 + 5 a central header with
    // its name takes. The header is not divided but moves on, and the fourth part holds it and the
    // end record: 73 bytes.
    EXPECT_EQ(sizes, (std::vector<int64_t>{139, 100, 50, 46 + 5 + 22}));
    const TEndFields end = EndFieldsOf(ReadFileBytes(parts.back()));
    // Counted from 0, so this is the fourth part, and the directory begins at its first byte.
    EXPECT_EQ(end.startDisk, 3u);
    EXPECT_EQ(end.offset, 0u);
    TZipReader reader(nullptr);
    ExpectReadBack(reader, dir / "a.zip");
}

TEST_F(MultiPartWrite, AnEncryptionHeaderRunningOverAPartEndIsReadAcrossIt) {
    // Five bytes of the entry's twelve-byte encryption header on the first part.
    AddSource("x.bin", RandomBytes(3000, 6));
    ListSources();
    SplitInto(dir / "a.zip", 1000);
    writer.Password = "secret";
    // Signature 4, local header 30, name 5 and then five bytes more, 44 in all. The remaining
    // seven bytes of the encryption header open the second part, so the reader has to collect it
    // from two files before it can decrypt.
    writer.MultiZipInfo().FirstBlockSize = 4 + 30 + 5 + 5;
    writer.Zip();
    EXPECT_EQ(FileSizeOf(dir / "a.zip.z01"), 44);
    TZipReader reader(nullptr);
    reader.Password = "secret";
    ExpectReadBack(reader, dir / "a.zip");
}

TEST_F(MultiPartWrite, DataFillingAPartExactlyStartsTheNextAtOnce) {
    const int64_t block = 4096;
    // The signature, the header and the name take 39 bytes, leaving 4057 for the data, so the
    // entry ends on the last byte of the first part.
    AddSource("x.bin", RandomBytes(block - 4 - 30 - 5, 4));
    ListSources();
    SplitInto(dir / "a.zip", block);
    writer.PackLevel = 0;
    writer.Zip();
    const std::vector<std::string> parts = StandardParts(dir / "a");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(FileSizeOf(parts[0]), block);
    const TEndFields end = EndFieldsOf(ReadFileBytes(parts[1]));
    // The second part holds nothing but the directory, so both disk numbers are 1, counted from 0,
    // and the directory starts at offset 0.
    EXPECT_EQ(end.thisDisk, 1u);
    EXPECT_EQ(end.startDisk, 1u);
    EXPECT_EQ(end.offset, 0u);
    TZipReader reader(nullptr);
    ExpectReadBack(reader, dir / "a.zip");
}

// The part is left as soon as it is full, not when something next needs
// room: the entry that filled it ends with the new part as the current one,
// and the next entry is announced where its header will be.
TEST_F(MultiPartWrite, APartFilledExactlyIsLeftBeforeTheEntryThatFilledItEnds) {
    const int64_t block = 4096;
    AddSource("x.bin", RandomBytes(block - 4 - 30 - 5, 4));
    AddSource("y.bin", "y");
    ListSources();
    SplitInto(dir / "a.zip", block);
    writer.PackLevel = 0;
    std::vector<std::string> events;
    writer.OnFileNameForSplitPart = [&](TObject* sender, std::string& FName, int PartNum, TSplitPartType type) {
        events.push_back(Format("part %d (%d)", {PartNum, int(type)}));
        // Setting the event takes the naming away from the writer, so the handler calls the
        // default itself. The parts then have the names the reader looks for.
        writer.DefaultFileNameForSplitPart(sender, FName, PartNum, type);
    };
    writer.OnStartZip = [&](TObject*, const std::string& FName, std::unique_ptr<TZipHeaderInfo>& header, bool&) {
        // The disk number in the header starts at 0 and is raised by one here to match the part
        // numbers.
        events.push_back(Format("start %s on part %d at %d", {ExtractFileName(FName),
                                                               int(header->GetDiskNumberStart()) + 1,
                                                               int(header->GetRelativeOffset())}));
    };
    writer.OnEndZip = [&](TObject*, const std::string& FName, int64_t, int64_t, int64_t CurrentZipSize) {
        events.push_back(Format("end %s, part size %d", {ExtractFileName(FName), int(CurrentZipSize)}));
    };
    writer.Zip();
    // Part 2 is asked for before x.bin ends, so the size reported at that end is 0. y.bin then
    // starts at offset 0 and takes 30 + 5 + 1 = 36 bytes. The final request names part 2 once
    // more, now as the last part, because only at the end is it known to be that.
    EXPECT_EQ(events, (std::vector<std::string>{
                          Format("part 1 (%d)", {int(spFirst)}), "start x.bin on part 1 at 4",
                          Format("part 2 (%d)", {int(spMiddle)}), "end x.bin, part size 0",
                          "start y.bin on part 2 at 0", "end y.bin, part size 36",
                          Format("part 2 (%d)", {int(spLast)})}));
    EXPECT_EQ(FileSizeOf(dir / "a.zip.z01"), block);
    TZipReader reader(nullptr);
    ExpectReadBack(reader, dir / "a.zip");
}

// A local header that would fill the rest of its part goes to the next one,
// so that some of its entry's data always follows it on its own part:
// Info-ZIP joins a set whose part ends right after a local header into an
// archive whose entry fails its CRC.
TEST_F(MultiPartWrite, ALocalHeaderThatWouldEndItsPartStartsTheNext) {
    REQUIRE_TOOLS("zip", "unzip");
    const int64_t header = 30 + 5;
    // With 35 bytes left the header of y.bin would end the part, so the part closes at 4 + 35 +
    // 100 = 139 bytes. With 36 left the header and one byte of data go in, and the part is 175
    // bytes long.
    const struct {
        const char* label;
        int64_t roomForY;
        int64_t firstPartSize;
    } cases[] = {
        {"room for the header alone", header, 4 + header + 100},
        {"room for the header and a byte", header + 1, 4 + header + 100 + header + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sources.clear();
        // Both cases use the same paths. Parts left from the first one would get in the way of the
        // second, because the writer refuses an archive that already exists.
        test::RemoveTree(dir / "src");
        test::RemoveTree(dir / "set");
        AddSource("x.bin", RandomBytes(100, 3));
        AddSource("y.bin", RandomBytes(300, 4));
        // A writer of its own for each case, so that nothing carries over from the first, such as
        // its file list.
        TWriterProbe w;
        for (const auto& [name, bytes] : sources) w.FilesList().Add(dir / ("src/" + name));
        test::MakeDirs(dir / "set/");
        w.SetZipName(dir / "set/a.zip");
        w.SetMultiMode(mmBlocks);
        w.MultiZipInfo().BlockSize = 1000;
        w.MultiZipInfo().FirstBlockSize = 4 + header + 100 + c.roomForY;
        w.PackLevel = 0;
        w.Zip();
        ASSERT_EQ(StandardParts(dir / "set/a").size(), 2u);
        EXPECT_EQ(FileSizeOf(dir / "set/a.zip.z01"), c.firstPartSize);
        TZipReader reader(nullptr);
        ExpectReadBack(reader, dir / "set/a.zip");

        // Renamed only after our reader is done, since that one looks for a.zip.z01.
        ASSERT_TRUE(RenameFile(dir / "set/a.zip.z01", dir / "set/a.z01"));
        const test::CommandResult joined =
            test::RunCommand("cd " + test::ShellQuote(dir / "set") + " && zip -q -s 0 a.zip --out joined.zip");
        ASSERT_EQ(joined.exitCode, 0) << joined.output;
        const test::CommandResult tested = UnzipTest(dir / "set/joined.zip");
        EXPECT_EQ(tested.exitCode, 0) << tested.output;
    }
}

TEST_F(MultiPartWrite, ASetThatFitsItsFirstPartIsOneFileMarkedPK00) {
    REQUIRE_TOOLS("unzip", "python3");
    AddSource("a.txt", "one part only");
    AddSource("empty.txt", "");
    ListSources();
    SplitInto(dir / "a.zip", 1 << 20);
    writer.PackLevel = 0;
    std::vector<std::pair<std::string, int64_t>> copies;
    writer.OnStartSpanCopy = [&copies](TObject*, const std::string& FName, int64_t FileSize) {
        copies.emplace_back(FName, FileSize);
    };
    EXPECT_EQ(writer.Zip(), 2);
    // Both entries announce a copy, the empty one with size 0. Stored, the text keeps its 13
    // bytes.
    EXPECT_EQ(copies, (std::vector<std::pair<std::string, int64_t>>{{"a.txt", 13}, {"empty.txt", 0}}));
    // The only part is also the last one, so it gets the plain name and no numbered file remains.
    EXPECT_EQ(StandardParts(dir / "a"), std::vector<std::string>{dir / "a.zip"});
    EXPECT_EQ(LeadingSignature(dir / "a.zip"), kSinglePartSignature);
    EXPECT_EQ(writer.GetNumDisks(), 1);
    const test::CommandResult tested = UnzipTest(dir / "a.zip");
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_EQ(PythonReadsBack(dir / "a.zip", PeerPairs()), "");
    TZipReader reader(nullptr);
    ExpectReadBack(reader, dir / "a.zip");
}

TEST_F(MultiPartWrite, APartWithoutRoomStopsTheBuildAndItsPartsGo) {
    AddSource("x.bin", RandomBytes(3000, 5));
    // A first size of 0 means that the block size counts for part 1 too. In the third case the
    // reservation therefore uses up all 4096 bytes. In the last one 20 bytes cannot take even the
    // 30 fixed bytes of a local header.
    const struct {
        const char* label;
        int64_t first, block, reserved;
    } cases[] = {
        {"no room on the second part", 1000, 0, 0},
        {"a negative block size", 1000, -5, 0},
        {"the first part used up by the reservation", 0, 4096, 4096},
        {"parts too small for a local header", 0, 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share the name a.zip. This works only because a failed build takes its parts
        // away, as an archive left behind would be refused in the next case.
        TWriterProbe w;
        w.FilesList().Add(dir / "src/x.bin");
        w.SetZipName(dir / "a.zip");
        w.SetMultiMode(mmBlocks);
        w.PackLevel = 0;
        w.MultiZipInfo().FirstBlockSize = c.first;
        w.MultiZipInfo().BlockSize = c.block;
        w.MultiZipInfo().SaveOnFirstDisk = c.reserved;
        ExpectRaises<ENotEnoughRoom>([&] { w.Zip(); }, "Not enough room to write archive");
        EXPECT_TRUE(StandardParts(dir / "a").empty());
        // The setting still has the caller's value after the failure, so the same configuration
        // can be used again.
        EXPECT_EQ(w.MultiZipInfo().SaveOnFirstDisk, c.reserved);
    }
}

TEST_F(MultiPartWrite, AnExistingArchiveIsRefusedBeforeAnythingIsTouched) {
    AddSource("a.txt", "new");
    WriteFileBytes(dir / "a.zip", "old archive");
    ListSources();
    SplitInto(dir / "a.zip", 1 << 20);
    EXPECT_THROW(writer.Zip(), EZipException);
    EXPECT_EQ(ReadFileBytes(dir / "a.zip"), "old archive");
    // The refusal comes before the first part is created, so the directory holds nothing of the
    // attempt.
    EXPECT_FALSE(PathExists(dir / "a.zip.z01"));

    const std::string floppy = dir / "floppy";
    RegisterDrive(floppy, DRIVE_REMOVABLE);
    auto disk = std::make_shared<TSimulatedMedium>(dir / "disk", "", 1 << 20);
    WriteFileBytes(disk->Directory() + "/backup.zip", "old archive");
    InsertMedium(floppy, disk);
    TDiskChanger changer(floppy);
    TWriterProbe spanned;
    spanned.OnHandleMessage = changer.Handler();
    spanned.FilesList().Add(dir / "src/a.txt");
    spanned.SetZipName(floppy + "/backup.zip");
    spanned.SetMultiMode(mmSpan);
    EXPECT_THROW(spanned.Zip(), EZipException);
    // The same on a removable drive: the disk already inserted is looked at before any prompt, and
    // its archive stays as it was.
    EXPECT_TRUE(changer.Prompts().empty());
    EXPECT_EQ(ReadFileBytes(floppy + "/backup.zip"), "old archive");
}

TEST_F(MultiPartWrite, AFailedBuildRemovesItsOwnPartsOnly) {
    AddUsualSources();
    ListSources();
    SplitInto(dir / "a.zip", 16384);
    // A part of another set stands where this build's third part would go.
    WriteFileBytes(dir / "a.zip.z03", "someone else's");
    try {
        writer.Zip();
        ADD_FAILURE() << "the build went over a file it did not create";
    } catch (const EFCreateError& e) {
        EXPECT_NE(e.Message.find(dir / "a.zip.z03"), std::string::npos) << e.Message;
    }
    EXPECT_FALSE(PathExists(dir / "a.zip.z01"));
    EXPECT_FALSE(PathExists(dir / "a.zip.z02"));
    // Cleaning up covers only files this build created. The file that stopped it was there before
    // and keeps its content.
    EXPECT_EQ(ReadFileBytes(dir / "a.zip.z03"), "someone else's");
}

TEST_F(MultiPartWrite, ALastPartNameThatIsTakenFailsTheBuild) {
    AddUsualSources();
    ListSources();
    SplitInto(dir / "a.zip", 16384);
    WriteFileBytes(dir / "taken.zip", "not ours");
    // FName comes in as the path without an extension, so the numbered parts become a.part1,
    // a.part2 and so on. Those names are free, and the clash appears only when the last part gets
    // its final name.
    writer.OnFileNameForSplitPart = [this](TObject*, std::string& FName, int PartNum, TSplitPartType SplitType) {
        FName = SplitType == spLast ? dir / "taken.zip" : FName + Format(".part%d", {PartNum});
    };
    try {
        writer.Zip();
        ADD_FAILURE() << "the last part's name was taken";
    } catch (const EZipException& e) {
        EXPECT_NE(e.Message.find(dir / "taken.zip"), std::string::npos) << e.Message;
    }
    EXPECT_EQ(ReadFileBytes(dir / "taken.zip"), "not ours");
    // By then every part has been written, and the failure still removes them.
    EXPECT_FALSE(PathExists(dir / "a.part1"));
    EXPECT_FALSE(PathExists(dir / "a.part2"));
}

// The staging file holds an entry's compressed data, in the temporary
// directory: only its owner may open it, whatever the umask.
TEST_F(MultiPartWrite, TheStagingFileIsTheOwnersAlone) {
    // With a umask of 0 the file gets exactly the mode it is created with. A usual umask would
    // clear bits for group and others and could hide too wide a mode.
    const test::ScopedUmask noMask(0);
    AddSource("secret.txt", std::string(3000, 's'));
    ListSources();
    SplitInto(dir / "set/a.zip", 16384);
    test::MakeDirs(dir / "staging");
    writer.TempPath = dir / "staging";
    std::vector<uint32_t> modes;
    // At this event the compressed data is complete in the staging file and its copy to the parts
    // is about to start, so the file is sure to exist.
    writer.OnStartSpanCopy = [&](TObject*, const std::string&, int64_t) {
        for (const uint32_t mode : test::FileModesIn(dir / "staging")) modes.push_back(mode);
    };
    EXPECT_EQ(writer.Zip(), 1);
    // One element: the directory holds a single file at that moment, and only its owner can read
    // and write it.
    EXPECT_EQ(modes, std::vector<uint32_t>{0600});
    EXPECT_TRUE(FilesIn(dir / "staging").empty());
}

TEST_F(MultiPartWrite, ProgressCountsEachEntryWhenStagedAndWhenCopied) {
    AddUsualSources();
    ListSources();
    SplitInto(dir / "a.zip", 16384);
    int64_t announced = 0;
    // The total is announced before the entries are packed, and it is in uncompressed bytes: 54000
    // for these sources.
    writer.OnStartZipInfo = [&announced](TObject*, int, int64_t TotalBytes, std::unique_ptr<TEndCentral>&, bool&) {
        announced = TotalBytes;
    };
    std::vector<int> file, total;
    std::vector<int> lastOfEntry;
    writer.OnFilePercentDone = [&file](TObject*, int Percent) { file.push_back(Percent); };
    writer.OnTotalPercentDone = [&total](TObject*, int Percent) { total.push_back(Percent); };
    writer.OnEndZip = [&](TObject*, const std::string&, int64_t, int64_t, int64_t) {
        // Takes the latest file percentage seen when the entry ends; -1 would mean that no
        // percentage had arrived yet. An entry without reports of its own shows the value of the
        // one before.
        lastOfEntry.push_back(file.empty() ? -1 : file.back());
    };
    writer.Zip();
    EXPECT_EQ(announced, 40000 + 9000 + 5000);
    // Every entry with data ends its copy at 100; the empty one reports nothing.
    EXPECT_EQ(lastOfEntry, (std::vector<int>{100, 100, 100, 100}));
    ASSERT_FALSE(total.empty());
    EXPECT_EQ(total.back(), 100);
    // An entry counts once while it is staged and again while it is copied, yet the total must not
    // fall back between the two.
    EXPECT_TRUE(std::is_sorted(total.begin(), total.end()));
}

TEST_F(MultiPartWrite, ASpannedSetOnTheFixedDiskIsOneUnlabelledDisk) {
    AddUsualSources();
    ListSources();
    // The changer is given the plain test directory, which is not registered as a removable drive.
    TDiskChanger changer(dir.Path());
    changer.KeepDisk();
    writer.OnHandleMessage = changer.Handler();
    writer.SetZipName(dir / "backup.zip");
    writer.SetMultiMode(mmSpan);
    writer.MultiZipInfo().SaveZipInfoOnFirstDisk = true;
    EXPECT_EQ(writer.Zip(), 4);
    // Even here the writer asks for disk 1, once. KeepDisk answers OK without changing anything.
    EXPECT_EQ(changer.Prompts(), std::vector<std::string>{"Please insert disk 1 of the multi-disk set."});
    EXPECT_EQ(LeadingSignature(dir / "backup.zip"), kSinglePartSignature);
    EXPECT_EQ(writer.GetNumDisks(), 1);
    // The request for a configuration file has no effect, because the set came out as one part.
    EXPECT_FALSE(PathExists(dir / "backup.zfc"));
    TZipReader reader(nullptr);
    ExpectReadBack(reader, dir / "backup.zip");
}

// ---- The configuration file --------------------------------------------------

TEST_F(MultiPartWrite, ASplitSetsConfigurationFileStandsInForAMissingEndRecord) {
    AddUsualSources();
    ListSources();
    SplitInto(dir / "a.zip", 16384);
    writer.MultiZipInfo().SaveZipInfoOnFirstDisk = true;
    writer.Zip();
    const std::vector<std::string> parts = StandardParts(dir / "a");
    ASSERT_GE(parts.size(), 3u);
    // The first part kept room for the directory.
    EXPECT_LT(FileSizeOf(parts[0]), 16384 - 2048);
    const std::string last = ReadFileBytes(dir / "a.zip");
    const std::string config = ReadFileBytes(dir / "a.zfc");
    // The file starts directly with a central header, without a spanning signature in front.
    EXPECT_EQ(GetField(config, 0, 4), 0x02014B50u);
    const size_t end = last.rfind(std::string("PK\x05\x06", 4));
    // The end record has no comment and is therefore 22 bytes long. The copy must equal the one in
    // the last part byte for byte.
    EXPECT_EQ(config.substr(config.size() - 22), last.substr(end));
    // Without its end record the last part is read through the configuration file.
    WriteFileBytes(dir / "a.zip", last.substr(0, end));
    TZipReader reader(nullptr);
    ExpectReadBack(reader, dir / "a.zip");
}

TEST_F(MultiPartWrite, AOnePartSetHasNoConfigurationFile) {
    AddSource("a.txt", "small");
    ListSources();
    SplitInto(dir / "a.zip", 1 << 20);
    writer.MultiZipInfo().SaveZipInfoOnFirstDisk = true;
    writer.Zip();
    EXPECT_FALSE(PathExists(dir / "a.zfc"));
}

TEST_F(MultiPartWrite, TheConfigurationFileCarriesTheZip64Records) {
    // 70000 does not fit the 16-bit entry count of the plain end record, whose largest value is
    // 65535, so the true number needs the Zip64 record.
    TEndCentral& written = writer.PrepareDirectory(70000);
    ASSERT_NE(written.Zip64End(), nullptr);
    writer.SaveZipInfoFile(dir / "a.zfc");
    TFileStream file(dir / "a.zfc", fmOpenRead);
    TEndCentral read;
    ASSERT_TRUE(read.ReadEndCentral(file));
    // Getting the full count back shows that the Zip64 records were saved along with the plain one
    // and are used on reading.
    EXPECT_EQ(read.GetTotalEntries(), 70000);
    EXPECT_EQ(read.GetThisDisk(), 2u);
}

TEST_F(MultiPartWrite, AConfigurationFileThatCannotBeWrittenLeavesNothing) {
    const std::string floppy = dir / "floppy";
    RegisterDrive(floppy, DRIVE_REMOVABLE);
    auto locked = std::make_shared<TSimulatedMedium>(dir / "locked", "", 1 << 20);
    locked->WriteProtected = true;
    // Four clusters of 512 bytes, of which the other file takes 2036 bytes. At most 12 are left,
    // too few even for an end record of 22.
    auto full = std::make_shared<TSimulatedMedium>(dir / "full", "", 4 * 512);
    WriteFileBytes(full->Directory() + "/other", std::string(3 * 512 + 500, 'o'));
    const struct {
        const char* label;
        std::shared_ptr<TSimulatedMedium> disk;
    } cases[] = {{"write-protected disk", locked}, {"full disk", full}, {"empty drive", nullptr}};
    writer.PrepareDirectory(400);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        InsertMedium(floppy, c.disk);
        ExpectRaises<EConfigFileSaveError>([&] { writer.SaveZipInfoFile(floppy + "/a.zfc"); },
                                           "Unable to save Zip Configuration File to disk");
        if (c.disk) {
            // The full disk still has its own file and nothing else, and the protected one stays
            // empty, so no partly written configuration file remains.
            EXPECT_EQ(FilesIn(c.disk->Directory()).size(), c.disk == full ? 1u : 0u);
        }
    }
    // A missing directory ends in the same exception as the disk errors, so a caller has a single
    // type to handle.
    ExpectRaises<EConfigFileSaveError>([&] { writer.SaveZipInfoFile(dir / "missing/a.zfc"); },
                                       "Unable to save Zip Configuration File to disk");
}

// ---- Spanned sets ---------------------------------------------------------------

class SpannedWrite : public MultiPartWrite {
protected:
    void SetUp() override {
        RegisterDrive(floppy, DRIVE_REMOVABLE);
        // Eight disks of 12288 bytes hold 98304 in all, well above what the usual sources need, so
        // a build does not run out of disks.
        for (int n = 1; n <= 8; ++n)
            disks.push_back(std::make_shared<TSimulatedMedium>(dir / ("disk" + std::to_string(n)), "", kCapacity));
        changer.UseSet(disks);
        // Disk 1 is in the drive from the start, but the writer prompts for it all the same, so
        // the prompt numbers begin with 1.
        InsertMedium(floppy, disks[0]);
        writer.OnHandleMessage = changer.Handler();
        writer.SetZipName(floppy + "/backup.zip");
        writer.SetMultiMode(mmSpan);
    }
    // The disks that hold a part of the set.
    std::vector<std::shared_ptr<TSimulatedMedium>> UsedDisks() const {
        std::vector<std::shared_ptr<TSimulatedMedium>> used;
        for (const auto& disk : disks)
            if (FileExists(disk->Directory() + "/backup.zip")) used.push_back(disk);
        return used;
    }
    // Reads the set back with the last disk in the drive.
    void ExpectSpannedReadBack(bool checkLabels = true) {
        TZipReader reader(nullptr);
        TDiskChanger readingChanger(floppy);
        readingChanger.UseSet(UsedDisks());
        reader.OnHandleMessage = readingChanger.Handler();
        reader.SetCheckDiskLabels(checkLabels);
        // Reading starts from the end record, which is on the last disk written.
        InsertMedium(floppy, UsedDisks().back());
        ExpectReadBack(reader, floppy + "/backup.zip");
        EXPECT_EQ(reader.GetMultiMode(), mmSpan);
    }

    // A whole number of 512-byte clusters, small enough for the usual sources to need at least
    // four disks.
    static constexpr int64_t kCapacity = 24 * 512;
    const std::string floppy = dir / "floppy";
    std::vector<std::shared_ptr<TSimulatedMedium>> disks;
    TDiskChanger changer{floppy};
};

TEST_F(SpannedWrite, EveryDiskIsFilledAtMostToItsCapacityAndLabelled) {
    AddUsualSources();
    ListSources();
    std::vector<int> prepared;
    writer.OnPrepareNextDisk = [&prepared](TObject*, int DiskNum) { prepared.push_back(DiskNum); };
    EXPECT_EQ(writer.Zip(), 4);
    const auto used = UsedDisks();
    ASSERT_GE(used.size(), 4u);
    std::vector<int> expected;
    for (size_t n = 1; n <= used.size(); ++n) {
        expected.push_back(static_cast<int>(n));
        // The parts lie on the first disks in order, with none left out.
        EXPECT_EQ(used[n - 1], disks[n - 1]);
        EXPECT_EQ(used[n - 1]->Label, Format("PKBACK# %3.3d", {int(n)}));
        EXPECT_LE(used[n - 1]->UsedBytes(), kCapacity);
    }
    // One prompt for each disk, the first included, and below one OnPrepareNextDisk event for
    // each.
    EXPECT_EQ(changer.DisksAsked(), expected);
    EXPECT_EQ(prepared, expected);
    EXPECT_EQ(changer.Prompts()[1], "Please insert disk 2 of the multi-disk set.");
    EXPECT_EQ(LeadingSignature(disks[0]->Directory() + "/backup.zip"), kSpanningSignature);
    EXPECT_EQ(writer.GetNumDisks(), static_cast<int>(used.size()));
    EXPECT_EQ(writer.GetZipName(), floppy + "/backup.zip");
    ExpectSpannedReadBack();
}

// The free space the writer plans each disk by is what it can write there,
// also when the capacity ends in part of a cluster.
TEST_F(SpannedWrite, DisksWhoseCapacityEndsInPartOfAClusterAreFilledAndReadBack) {
    // The extra 300 bytes are less than a cluster and cannot hold a file's data. If the writer
    // counted them as free, it would plan more than it can write, so the space used must stay
    // within the whole clusters.
    for (const auto& disk : disks) disk->Capacity = kCapacity + 300;
    AddUsualSources();
    ListSources();
    EXPECT_EQ(writer.Zip(), 4);
    const auto used = UsedDisks();
    ASSERT_GE(used.size(), 4u);
    for (const auto& disk : used) EXPECT_LE(disk->UsedBytes(), kCapacity);
    ExpectSpannedReadBack();
}

TEST_F(SpannedWrite, WithoutDiskLabelsNoLabelIsWritten) {
    AddUsualSources();
    ListSources();
    writer.MultiZipInfo().WriteDiskLabels = false;
    writer.Zip();
    for (const auto& disk : UsedDisks()) EXPECT_EQ(disk->Label, "");
    // Without labels the reader cannot tell the disks apart, so its check is switched off, and the
    // right order rests on the changer.
    ExpectSpannedReadBack(false);
}

TEST_F(SpannedWrite, AStaleFileOnANewDiskGoesBeforeTheDiskIsPrepared) {
    AddUsualSources();
    ListSources();
    WriteFileBytes(disks[1]->Directory() + "/backup.zip", "stale");
    // When the event for disk 2 arrives, the old file is already gone. An archive on a later disk
    // is replaced, unlike one on the first disk, which stops the build.
    writer.OnPrepareNextDisk = [this](TObject*, int DiskNum) {
        if (DiskNum == 2) {
            EXPECT_FALSE(FileExists(floppy + "/backup.zip"));
        }
    };
    writer.Zip();
    ExpectSpannedReadBack();
}

TEST_F(SpannedWrite, OkWithoutChangingTheDiskAsksAgain) {
    AddUsualSources();
    ListSources();
    changer.Insert(disks[0]).KeepDisk();  // disk 1, then OK at the prompt for disk 2
    writer.Zip();
    const std::vector<int> asked = changer.DisksAsked();
    ASSERT_GE(asked.size(), 3u);
    // The unchanged drive still holds disk 1 with its finished part, so the writer asks for disk 2
    // a second time instead of going over it. With the queued answers used up, the set supplies
    // the right disk.
    EXPECT_EQ(std::vector<int>(asked.begin(), asked.begin() + 3), (std::vector<int>{1, 2, 2}));
    ExpectSpannedReadBack();
}

TEST_F(SpannedWrite, OkWithoutChangingAnUnlabelledDiskAsksAgainToo) {
    AddUsualSources();
    ListSources();
    writer.MultiZipInfo().WriteDiskLabels = false;
    changer.Insert(disks[0]).KeepDisk();
    writer.Zip();
    // The label cannot give the disk away here, yet the third prompt is again for disk 2.
    EXPECT_EQ(changer.DisksAsked()[2], 2);
    ExpectSpannedReadBack(false);
}

TEST_F(SpannedWrite, CancelAtTheSecondDiskEndsTheBuildAndTakesBackThePartInReach) {
    AddUsualSources();
    ListSources();
    changer.CancelWhenAskedFor(2);
    ExpectRaises<EUserCanceled>([&] { writer.Zip(); }, "User canceled Zip operation");
    // At the prompt for disk 2 the first disk is still in the drive, so its part can be removed
    // and no disk holds one afterwards.
    EXPECT_TRUE(UsedDisks().empty());
    // The entry already packed for the abandoned set is no longer counted.
    EXPECT_EQ(writer.GetCount(), 0);
}

TEST_F(SpannedWrite, CancelAtTheFirstDiskWritesNothing) {
    AddUsualSources();
    ListSources();
    changer.Cancel();
    ExpectRaises<EUserCanceled>([&] { writer.Zip(); }, "User canceled Zip operation");
    EXPECT_TRUE(UsedDisks().empty());
}

TEST_F(SpannedWrite, AFullDiskOrAnEmptyDriveStopsTheBuild) {
    AddUsualSources();
    ListSources();
    // Fills the whole second disk with a file of another name. The build does not make room by
    // deleting it and stops, and the file keeps its content.
    WriteFileBytes(disks[1]->Directory() + "/other", std::string(kCapacity, 'o'));
    ExpectRaises<ENotEnoughRoom>([&] { writer.Zip(); }, "Not enough room to write archive");
    EXPECT_EQ(ReadFileBytes(disks[1]->Directory() + "/other"), std::string(kCapacity, 'o'));

}

TEST_F(SpannedWrite, OkWithTheDriveEmptyStopsTheBuild) {
    AddUsualSources();
    ListSources();
    changer.Insert(disks[0]).Insert(nullptr);  // OK at the prompt for disk 2 with the drive empty
    // An empty drive ends the build with the same exception as a full disk, not with another
    // prompt.
    ExpectRaises<ENotEnoughRoom>([&] { writer.Zip(); }, "Not enough room to write archive");
}

TEST_F(SpannedWrite, TheConfigurationFileGoesOnTheFirstDiskAndStandsInForTheDirectory) {
    AddUsualSources();
    ListSources();
    writer.MultiZipInfo().SaveZipInfoOnFirstDisk = true;
    writer.Zip();
    const auto used = UsedDisks();
    ASSERT_GE(used.size(), 3u);
    // The directory is complete only after the last disk, so the writer asks for disk 1 again at
    // the end to put the file there.
    EXPECT_EQ(changer.DisksAsked().back(), 1);
    EXPECT_TRUE(FileExists(disks[0]->Directory() + "/backup.zfc"));
    // Part and configuration file together must fit, which works because room was held back when
    // the first disk was written.
    EXPECT_LE(disks[0]->UsedBytes(), kCapacity);
    // Disk 1 has no end record: the configuration file gives the directory.
    TZipReader reader(nullptr);
    TDiskChanger readingChanger(floppy);
    readingChanger.UseSet(used);
    reader.OnHandleMessage = readingChanger.Handler();
    InsertMedium(floppy, used[0]);
    reader.SetZipName(floppy + "/backup.zip");
    reader.ReadZip();
    EXPECT_EQ(reader.GetCount(), 4);
    // With the configuration file the whole directory comes from the first disk, so nothing has to
    // be changed before extraction.
    EXPECT_TRUE(readingChanger.Prompts().empty());
    ExpectReadBack(reader, floppy + "/backup.zip");
}

TEST_F(SpannedWrite, AConfigurationFileThatDoesNotFitLeavesTheSetComplete) {
    AddUsualSources();
    ListSources();
    writer.MultiZipInfo().SaveZipInfoOnFirstDisk = true;
    // Disk 1 fills up behind the writer's back before the file is written.
    bool filled = false;
    writer.OnTotalPercentDone = [&](TObject*, int Percent) {
        // Acts on the first report of 100 percent only, which comes before the configuration file
        // is saved. Writing the filler earlier could disturb the build, and a second time would be
        // pointless.
        if (Percent < 100 || filled) return;
        WriteFileBytes(disks[0]->Directory() + "/late", std::string(disks[0]->FreeBytes(), 'l'));
        filled = true;
    };
    ExpectRaises<EConfigFileSaveError>([&] { writer.Zip(); }, "Unable to save Zip Configuration File to disk");
    // The failed file leaves no remains, and the first part is still there: this error does not
    // take the set back, as a failure during the build would.
    EXPECT_EQ(FilesIn(disks[0]->Directory()), (std::vector<std::string>{"backup.zip", "late"}));
    DeleteFile(disks[0]->Directory() + "/late");
    // Starts from the last disk and its end record, so the set can be read without the
    // configuration file.
    ExpectSpannedReadBack();
}

}  // namespace
}  // namespace orvuzip
