// Reading archives of several parts: the default part names, split sets made
// by Info-ZIP zip, the same sets spanned over simulated removable disks (disk
// swaps, wrong labels, missing files, cancel), the configuration file, and
// opening a disk without a multi-part mode.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ReaderFixtures.h"
#include "platform/Drives.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "support/DiskChanger.h"

namespace orvuzip {
namespace {

using test::ReaderTest;
using test::TDiskChanger;
using test::TempDir;

// The using declarations make three reader methods public, so that a test can call a single step,
// such as a label check or the opening of one disk, without running a whole extraction.
class TDiskProbe : public test::TReaderProbe {
public:
    using TZipReader::CheckDiskLabel;
    using TZipReader::DefaultFileNameForSplitPart;
    using TZipReader::OpenDisk;
    // OpenDisk depends on this flag when it asks for the last part's name: with true it asks with
    // spLast, with false with spMiddle. Setting it by hand lets a test see both answers without an
    // extraction.
    void SetUnzipping(bool value) { Unzipping_ = value; }
};

// Info-ZIP's part names: base.z01, base.z02, ... and base.zip for the last.
void InfoZipPartName(TObject*, std::string& FName, int PartNum, TSplitPartType SplitType) {
    // FName comes in without an extension and is extended in place. The precision in %2.2d is a
    // minimum: part 1 of arc becomes arc.z01, part 100 would become arc.z100.
    FName += SplitType == spLast ? std::string(".zip") : Format(".z%2.2d", {PartNum});
}

// A split set made by Info-ZIP zip -s 64k: big.bin (150000 random bytes,
// which deflated run over three parts) and 800 empty files, whose central
// headers take two parts, so that the end record's part is not the one
// where the directory starts. Made once for the suite.
struct TInfoZipSet {
    // Ends with a slash, because the part names are appended to it directly.
    std::string dir;                  // holds the parts
    // Index i holds part i + 1, and the last element is the file with the end record.
    std::vector<std::string> parts;   // arc.z01 ... arc.zip
    std::string big;                  // the bytes of big.bin
    static constexpr int kEntries = 801;
};

// The split set is built once and shared by the tests, so they must not change its files: those
// that need a changed set copy the parts first. The reader, the disk changer and the output
// directory are new for each test.
class MultiPartRead : public ReaderTest {
protected:
    static void SetUpTestSuite() {
        // Without the tool set_ stays null, which is what SetUp looks at to skip the tests.
        if (!test::HaveTool("zip")) return;
        shared_ = new TempDir;
        set_ = new TInfoZipSet;
        const std::string src = *shared_ / "src/";
        // Random bytes hardly shrink under deflate, so the entry needs more than two parts: 150000
        // - 2 * 65536 leaves 18928 bytes for the third.
        set_->big = test::RandomBytes(150000, 12);
        test::WriteFileBytes(src + "big.bin", set_->big);
        // An empty file still costs a local header of 30 bytes and a central header of 46, plus
        // its name in both. For 800 files that is more than 60800 bytes, so with the rest of
        // big.bin the set reaches at least a fourth part.
        for (int i = 1; i <= 800; ++i) test::WriteFileBytes(src + "e/f" + std::to_string(i) + ".txt", "");
        set_->dir = *shared_ / "set/";
        test::MakeDirs(set_->dir);
        // The command runs inside src/ so that the entries get relative names, and big.bin is
        // listed first so that its data starts on part 1. Several tests rely on that order.
        const test::CommandResult made =
            test::RunCommand("cd " + test::ShellQuote(src) + " && zip -q -s 64k " +
                             test::ShellQuote(set_->dir + "arc.zip") + " big.bin e/*");
        // After a failed run parts is still empty, so SetUp skips the tests of the suite while the
        // failure recorded here keeps zip's output.
        if (made.exitCode != 0) {
            ADD_FAILURE() << made.output;
            return;
        }
        // Probes arc.z01, arc.z02 and so on up to the first number that does not exist. The last
        // part has no number and is added after the loop.
        for (int n = 1;; ++n) {
            const std::string part = set_->dir + Format("arc.z%2.2d", {n});
            if (!FileExists(part)) break;
            set_->parts.push_back(part);
        }
        set_->parts.push_back(set_->dir + "arc.zip");
    }
    // Both pointers may still be null here, when zip was not found; deleting a null pointer does
    // nothing.
    static void TearDownTestSuite() {
        delete set_;
        delete shared_;
        set_ = nullptr;
        shared_ = nullptr;
    }

    void SetUp() override {
        // The null test must come first, since parts can only be read when the set exists. Fewer
        // than two parts also skips, as the tests index the last part but one.
        if (set_ == nullptr || set_->parts.size() < 2) GTEST_SKIP() << "zip is not installed";
    }

    // The set's parts spanned over disks of a removable drive: disk n holds
    // part n as backup.zip and the label PKBACK# 00n.
    std::vector<std::shared_ptr<TSimulatedMedium>> SpanOverDisks() {
        // The drive is only a path. Each disk keeps its files in a directory of its own, and they
        // appear under floppy while that disk is inserted.
        RegisterDrive(floppy, DRIVE_REMOVABLE);
        std::vector<std::shared_ptr<TSimulatedMedium>> disks;
        for (size_t i = 0; i < set_->parts.size(); ++i) {
            // Disks are numbered from 1 but stored from 0, so disk n is disks[n - 1].
            const int n = static_cast<int>(i) + 1;
            auto disk = std::make_shared<TSimulatedMedium>(dir / ("disk" + std::to_string(n)),
                                                           Format("PKBACK# %3.3d", {n}), 1457664);
            test::WriteFileBytes(disk->Directory() + "/backup.zip", test::ReadFileBytes(set_->parts[i]));
            disks.push_back(disk);
        }
        return disks;
    }
    // The count of parts, which is also the number of the last disk in prompts and in OpenDisk.
    // Disk() counts from 0 and reports one less.
    int LastDisk() const { return static_cast<int>(set_->parts.size()); }
    // The reader on the spanned set, with inDrive in the drive and the
    // changer answering the prompts with the disks of the set.
    void NameSpannedSet(const std::vector<std::shared_ptr<TSimulatedMedium>>& disks,
                        const std::shared_ptr<TSimulatedMedium>& inDrive) {
        InsertMedium(floppy, inDrive);
        // The set answers a prompt with the disk asked for. Answers that a test queues on the
        // changer with Insert or KeepDisk are used up before the set is.
        changer.UseSet(disks);
        reader.OnHandleMessage = changer.Handler();
        reader.SetZipName(floppy + "/backup.zip");
    }

    // Extracts everything into out; checks what arrived.
    void ExtractAndCompare() {
        // Works with or without an earlier ReadZip, since UnZip loads the directory itself when a
        // test has only named the archive.
        reader.DoAll = true;
        reader.OverwriteMode = Always;
        reader.SetDestDir(out);
        EXPECT_EQ(reader.UnZip(), TInfoZipSet::kEntries);
        EXPECT_EQ(test::ReadFileBytes(out + "/big.bin"), set_->big);
        // The entries are stored as e/f1.txt and so on but arrive directly in out: extraction with
        // these settings drops the folder part.
        EXPECT_TRUE(FileExists(out + "/f1.txt"));
        EXPECT_TRUE(FileExists(out + "/f800.txt"));
    }

    static TempDir* shared_;
    static TInfoZipSet* set_;
    // Declared before changer on purpose: members are initialised in the order of their
    // declaration, and changer takes this path in its initialiser.
    const std::string floppy = dir / "floppy";
    const std::string out = dir / "out";
    TDiskChanger changer{floppy};
    TDiskProbe reader;
};

TempDir* MultiPartRead::shared_ = nullptr;
TInfoZipSet* MultiPartRead::set_ = nullptr;

// ---- Part names --------------------------------------------------------------

TEST(SplitPartNames, DefaultNamesForEveryModeTypeAndNumber) {
    // In bmStandard the number goes behind .zip.z with at least two digits, and spLast gives plain
    // .zip whatever the number. In bmClassic the type plays no part and the number has at least
    // three digits, so 1 gives arc.001 and 1000 gives arc.1000.
    const struct {
        TBlockMode mode;
        TSplitPartType type;
        int number;
        const char* name;
    } cases[] = {
        {bmStandard, spFirst, 1, "/d/arc.zip.z01"},      {bmStandard, spMiddle, 1, "/d/arc.zip.z01"},
        {bmStandard, spMiddle, 99, "/d/arc.zip.z99"},    {bmStandard, spMiddle, 100, "/d/arc.zip.z100"},
        {bmStandard, spMiddle, 999, "/d/arc.zip.z999"},  {bmStandard, spMiddle, 1000, "/d/arc.zip.z1000"},
        {bmStandard, spFirst, 1000, "/d/arc.zip.z1000"}, {bmStandard, spLast, 1, "/d/arc.zip"},
        {bmStandard, spLast, 99, "/d/arc.zip"},          {bmStandard, spLast, 1000, "/d/arc.zip"},
        {bmClassic, spFirst, 1, "/d/arc.001"},           {bmClassic, spMiddle, 99, "/d/arc.099"},
        {bmClassic, spMiddle, 100, "/d/arc.100"},        {bmClassic, spLast, 999, "/d/arc.999"},
        {bmClassic, spLast, 1000, "/d/arc.1000"},        {bmClassic, spLast, 1, "/d/arc.001"},
    };
    TDiskProbe reader;
    for (const auto& c : cases) {
        reader.BlockMode = c.mode;
        // The method extends the name it is given, so each case has to start from a fresh base
        // name.
        std::string name = "/d/arc";
        reader.DefaultFileNameForSplitPart(&reader, name, c.number, c.type);
        EXPECT_EQ(name, c.name) << int(c.mode) << " " << int(c.type) << " " << c.number;
    }
}

// ---- Split sets --------------------------------------------------------------

TEST_F(MultiPartRead, InfoZipSplitSetIsReadAndExtractedByteForByte) {
    std::vector<std::pair<int, TSplitPartType>> asked;
    reader.OnFileNameForSplitPart = [&asked](TObject* Sender, std::string& FName, int PartNum,
                                             TSplitPartType SplitType) {
        asked.emplace_back(PartNum, SplitType);
        InfoZipPartName(Sender, FName, PartNum, SplitType);
    };
    reader.SetZipName(set_->dir + "arc.zip");
    reader.ReadZip();
    EXPECT_EQ(reader.GetMultiMode(), mmBlocks);
    EXPECT_EQ(reader.GetNumDisks(), LastDisk());
    EXPECT_EQ(reader.GetCount(), TInfoZipSet::kEntries);
    // Checks the fixture itself: if the directory began on the end record's own part, the jump
    // back to an earlier part would not be exercised.
    EXPECT_NE(reader.End().GetStartDisk(), reader.End().GetThisDisk());
    // The directory starts on the part before the last and runs onto the last.
    const std::vector<std::pair<int, TSplitPartType>> directory = {{LastDisk() - 1, spMiddle},
                                                                    {LastDisk(), spLast}};
    // The last part was opened by the name the caller gave, so it is not asked for at first. The
    // reader then goes back one part for the first central headers and asks for the last part
    // again when the directory runs onto it.
    EXPECT_EQ(asked, directory);
    asked.clear();
    ExtractAndCompare();
    // big.bin alone runs over three parts, so extraction has to ask for at least three names.
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(asked.front(), std::make_pair(1, spFirst));
}

// Every part by the name extraction opens it by; a spanned set's disks
// all hold the one archive name.
TEST_F(MultiPartRead, ThePartNamesOfALoadedSetAreEveryPartInOrder) {
    reader.OnFileNameForSplitPart = InfoZipPartName;
    reader.SetZipName(set_->dir + "arc.zip");
    reader.ReadZip();
    // The handler's names are the ones returned, in part order with arc.zip at the end, so the
    // result can be compared with the files found on disk.
    EXPECT_EQ(reader.GetPartNames(), set_->parts);

    // The same reader goes on to a spanned set, so the loaded split set is dropped first.
    reader.ClearZip();
    auto disks = SpanOverDisks();
    NameSpannedSet(disks, disks.back());
    reader.ReadZip();
    ASSERT_EQ(reader.GetMultiMode(), mmSpan);
    EXPECT_EQ(reader.GetPartNames(), std::vector<std::string>{floppy + "/backup.zip"});
}

TEST_F(MultiPartRead, AMissingPartFailsToOpenAndLeavesNoStream) {
    TempDir copy;
    // Only part 2 is left out. The directory lies on the last two parts of at least four, so
    // ReadZip still succeeds and the gap is first met inside big.bin.
    for (const std::string& part : set_->parts)
        if (part != set_->parts[1]) test::WriteFileBytes(copy / ExtractFileName(part), test::ReadFileBytes(part));
    reader.OnFileNameForSplitPart = InfoZipPartName;
    reader.SetZipName(copy / "arc.zip");
    reader.ReadZip();
    reader.DoAll = true;
    reader.SetDestDir(out);
    try {
        reader.UnZip();
        ADD_FAILURE() << "a missing part went unnoticed";
    } catch (const EFOpenError& e) {
        EXPECT_NE(e.Message.find(copy / "arc.z02"), std::string::npos) << e.Message;
    }
    // Part 1 had been opened before the failure, so this shows that the reader does not hold on to
    // a stream after the exception.
    EXPECT_FALSE(reader.IsOpen());
}

TEST_F(MultiPartRead, TheLastPartIsAskedForAsMiddleWhileNotUnzipping) {
    std::vector<TSplitPartType> types;
    reader.OnFileNameForSplitPart = [&types](TObject* Sender, std::string& FName, int PartNum,
                                             TSplitPartType SplitType) {
        types.push_back(SplitType);
        InfoZipPartName(Sender, FName, PartNum, SplitType);
    };
    reader.SetZipName(set_->dir + "arc.zip");
    reader.ReadZip();
    // Drops the requests made while the directory was read, leaving only those of the three
    // OpenDisk calls below.
    types.clear();
    reader.SetUnzipping(true);
    reader.OpenDisk(LastDisk());
    reader.SetUnzipping(false);
    EXPECT_THROW(reader.OpenDisk(LastDisk()), EFOpenError);  // arc.z05 does not exist
    reader.OpenDisk(1);
    // The failed call is in the list too, since the name is asked for before the file is opened.
    // The later entry for part 1 shows that the reader can go on to another part after the
    // failure.
    EXPECT_EQ(types, (std::vector<TSplitPartType>{spLast, spMiddle, spFirst}));
    EXPECT_EQ(reader.Disk(), 0);
    // GetZipName follows the part that is open, so it no longer gives the name passed to
    // SetZipName.
    EXPECT_EQ(reader.GetZipName(), set_->parts[0]);
}

// ---- Spanned sets --------------------------------------------------------------

TEST_F(MultiPartRead, SpannedSetIsReadWithADiskSwapAtEveryPrompt) {
    auto disks = SpanOverDisks();
    NameSpannedSet(disks, disks.back());
    reader.ReadZip();
    EXPECT_EQ(reader.GetMultiMode(), mmSpan);
    EXPECT_EQ(reader.GetCount(), TInfoZipSet::kEntries);
    // The last disk is already in the drive, so its end record is read without a prompt. The
    // directory then needs the disk before it, and after that the last disk once more.
    EXPECT_EQ(changer.DisksAsked(), (std::vector<int>{LastDisk() - 1, LastDisk()}));
    EXPECT_EQ(changer.Prompts()[0], Format("Please insert disk %d of the multi-disk set.", {LastDisk() - 1}));
    ExtractAndCompare();
    const std::vector<int> asked = changer.DisksAsked();
    ASSERT_GT(asked.size(), 4u);
    EXPECT_EQ(asked[2], 1);
    // The first two prompts belong to ReadZip. From disk 1 on the numbers rise by one, so
    // extraction goes through the set once without returning to a disk.
    for (size_t i = 3; i < asked.size(); ++i) EXPECT_EQ(asked[i], asked[i - 1] + 1) << i;
}

TEST_F(MultiPartRead, AWrongLabelOrAMissingFileAsksForTheSameDiskAgain) {
    auto disks = SpanOverDisks();
    // The disk where the directory starts is the first one the reader prompts for, so the wrong
    // answers below all meet this request.
    const int wanted = LastDisk() - 1;
    auto empty = std::make_shared<TSimulatedMedium>(dir / "blank", Format("PKBACK# %3.3d", {wanted}), 1457664);
    auto unlabelled = std::make_shared<TSimulatedMedium>(dir / "unlabelled", "", 1457664);
    test::WriteFileBytes(unlabelled->Directory() + "/backup.zip", test::ReadFileBytes(disks[wanted - 1]->Directory() + "/backup.zip"));
    NameSpannedSet(disks, disks.back());
    // Four answers are refused in turn: disk 1 has the file but another label, the unchanged drive
    // still holds disk 1, one disk has the right label but no file, and one has the file but no
    // label. The fifth prompt for the same number gets the right disk from the set.
    changer.Insert(disks[0]).KeepDisk().Insert(empty).Insert(unlabelled);
    reader.ReadZip();
    EXPECT_EQ(reader.GetCount(), TInfoZipSet::kEntries);
    EXPECT_EQ(changer.DisksAsked(), (std::vector<int>{wanted, wanted, wanted, wanted, wanted, LastDisk()}));
}

TEST_F(MultiPartRead, WithoutLabelChecksAnyDiskHoldingTheFileIsTaken) {
    auto disks = SpanOverDisks();
    // The drive and the changer share these objects, so clearing the labels here changes the disks
    // they hand out.
    for (auto& disk : disks) disk->Label.clear();
    NameSpannedSet(disks, disks.back());
    reader.SetCheckDiskLabels(false);
    ExtractAndCompare();
}

TEST_F(MultiPartRead, CancelAtAPromptRaisesUserCanceled) {
    auto disks = SpanOverDisks();
    NameSpannedSet(disks, disks.back());
    // ReadZip asks only for the last two disks, so the cancel strikes during extraction, when
    // big.bin runs from disk 1 onto disk 2.
    changer.CancelWhenAskedFor(2);
    reader.ReadZip();
    reader.DoAll = true;
    reader.SetDestDir(out);
    test::ExpectRaises<EUserCanceled>([&] { reader.UnZip(); }, "User canceled loading new disk.");
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(changer.DisksAsked().back(), 2);
    // Disk 1 had already supplied the beginning of big.bin, yet no incomplete file stays in the
    // output directory.
    EXPECT_FALSE(FileExists(out + "/big.bin"));
}

TEST_F(MultiPartRead, AHandlerOfOnGetNextDiskAnswersInsteadOfThePrompt) {
    auto disks = SpanOverDisks();
    // The changer gets no disks, as the handler below inserts them itself. The changer only
    // records whether a prompt was shown.
    NameSpannedSet({}, disks.back());
    std::vector<int> asked;
    // The first answer names a file that is not there: asked again.
    reader.OnGetNextDisk = [&](TObject*, int NextDisk, std::string& FName) {
        asked.push_back(NextDisk);
        InsertMedium(floppy, disks[static_cast<size_t>(NextDisk - 1)]);
        // The number has just been added, so a size of 1 marks the first call. Its false name
        // makes the reader repeat the request, which is why the first two recorded numbers are
        // equal.
        FName = asked.size() == 1 ? floppy + "/other.zip" : floppy + "/backup.zip";
    };
    ExtractAndCompare();
    EXPECT_TRUE(changer.Prompts().empty());
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(asked[0], LastDisk() - 1);
    EXPECT_EQ(asked[1], LastDisk() - 1);
}

TEST_F(MultiPartRead, TheFirstDiskWithItsConfigurationFileGivesTheDirectory) {
    auto disks = SpanOverDisks();
    // Central headers and end record, as the writer saves them on disk 1.
    const std::string last = test::ReadFileBytes(set_->parts.back());
    const std::string before = test::ReadFileBytes(set_->parts[set_->parts.size() - 2]);
    // The end record counts this offset from the start of the part on which the directory begins.
    // It is therefore applied to the part before the last, and the whole last part follows; this
    // holds because the directory lies on exactly these two parts.
    const int64_t offset = test::CentralOffsetOf(last);
    test::WriteFileBytes(disks[0]->Directory() + "/backup.zfc", before.substr(static_cast<size_t>(offset)) + last);
    NameSpannedSet(disks, disks[0]);
    reader.ReadZip();
    EXPECT_EQ(reader.GetCount(), TInfoZipSet::kEntries);
    EXPECT_EQ(reader.Disk(), 0);
    EXPECT_EQ(reader.GetMultiMode(), mmSpan);
    EXPECT_TRUE(changer.Prompts().empty());
    ExtractAndCompare();
    // Disk 1 has stayed in the drive since the directory was read, so the first disk extraction
    // has to ask for is the second.
    EXPECT_EQ(changer.DisksAsked().front(), 2);
}

// ---- Labels and plain archives -------------------------------------------------

TEST_F(ReaderTest, DiskLabelsMatchByTheirNinthToEleventhCharacters) {
    const std::string floppy = dir / "floppy";
    RegisterDrive(floppy, DRIVE_REMOVABLE);
    auto disk = std::make_shared<TSimulatedMedium>(dir / "disk", "", 1457664);
    InsertMedium(floppy, disk);
    // Only characters nine to eleven count. PKBACK# 003X passes for disk 3 because its twelfth
    // character is not looked at, while PKBACK# 1000 offers 100 there and so does not match disk
    // 1000.
    const struct {
        const char* label;
        int disk;
        bool accepted;
    } cases[] = {
        {"PKBACK# 003", 3, true}, {"PKBACK# 002", 3, false}, {"", 1, false},
        {"PKBACK# 003X", 3, true}, {"ANYTHING003", 3, true}, {"PKBACK# 1000", 1000, false},
        {"PKBACK# 999", 999, true},
    };
    TDiskProbe reader;
    reader.SetZipName(floppy + "/backup.zip");
    reader.SetMultiMode(mmSpan);
    for (const auto& c : cases) {
        disk->Label = c.label;
        EXPECT_EQ(reader.CheckDiskLabel(c.disk), c.accepted) << c.label;
    }
    reader.SetMultiMode(mmBlocks);
    // The label in the drive is still PKBACK# 999, yet disk 5 is accepted: outside mmSpan the
    // label does not matter.
    EXPECT_TRUE(reader.CheckDiskLabel(5));
}

TEST_F(ReaderTest, WithoutAMultiPartModeOpenDiskReopensTheArchiveOrFails) {
    const std::string archive = dir / "one.zip";
    // The smallest valid archive: a 22-byte end record, made of the signature and 18 zero bytes.
    // The length is passed for the signature so that exactly four bytes are taken.
    test::WriteFileBytes(archive, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    TDiskProbe reader;
    reader.SetZipName(archive);
    ASSERT_NE(reader.OpenDisk(1), nullptr);
    EXPECT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.Disk(), 0);
    EXPECT_EQ(reader.GetZipName(), archive);
    EXPECT_EQ(reader.GetPartNames(), std::vector<std::string>{archive});
    DeleteFile(archive);
    // The second call opens the file again by its name instead of handing back the stream it has.
    // With the file deleted it must fail, and the earlier stream is gone as well.
    EXPECT_THROW(reader.OpenDisk(1), EFOpenError);
    EXPECT_FALSE(reader.IsOpen());
}

}  // namespace
}  // namespace orvuzip
