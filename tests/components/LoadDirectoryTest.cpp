// Opening an archive and loading its directory: archives without an end
// record in every incomplete mode, damaged central directories, the
// configuration file, reloads, and the multi-part kind of an archive.
#include <gtest/gtest.h>

#include <filesystem>

#include "ReaderFixtures.h"
#include "platform/Drives.h"

namespace orvuzip {
namespace {

using test::GetField;
using test::MakeCommentedArchive;
using test::PutField;
using test::ReaderTest;
using test::TReaderProbe;

// The names come in the order of the entries in the archive. Tests compare whole lists with it, so
// a rebuilt directory must also keep that order.
std::vector<std::string> EntryNames(int count) {
    std::vector<std::string> names;
    for (int n = 0; n < count; ++n) names.push_back("e" + std::to_string(n) + ".txt");
    return names;
}

// Tests work on a pair: the archive on disk and its content in memory. Make fills both, Load reads
// the one on disk, and the field positions to damage are worked out from the one in memory. Tests
// that need an untouched component per case create their own TReaderProbe instead of the shared
// reader.
class LoadDirectory : public ReaderTest {
protected:
    // A Python archive of count commented entries, its bytes, and a reader for it.
    std::string Make(int count, const std::string& name = "a.zip") {
        // Make returns a string, so it can't hold GTEST_SKIP itself, which expands to a return
        // without a value. The void helper marks the test as skipped, and the MAKE macro then
        // leaves the test body.
        if (!test::HaveTool("python3")) {
            SkipWithoutPython();
            return std::string();
        }
        // The last argument becomes the archive comment "c" and the start of the entry comments,
        // "c entry 0", "c entry 1" and so on, which later checks expect.
        archive = MakeCommentedArchive(dir, name, count, "c");
        bytes = test::ReadFileBytes(archive);
        return archive;
    }
    // Replaces the file alone; bytes keeps what it held, so a test can still take positions and
    // expected values from it after the file is damaged.
    void Rewrite(const std::string& newBytes) { test::WriteFileBytes(archive, newBytes); }
    // The archive without its end record (the central directory stays).
    std::string WithoutEndRecord() const { return bytes.substr(0, bytes.rfind(std::string("PK\x05\x06", 4))); }
    // Searches from the back, since the same four bytes could also occur earlier in the data.
    // Callers add field offsets to the result: 4 and 6 for the disk numbers, 12 for the
    // directory's size, 16 for its offset.
    size_t EndRecord() const { return bytes.rfind(std::string("PK\x05\x06", 4)); }
    void Load() {
        reader.SetZipName(archive);
        reader.ReadZip();
    }

    // The skip returns from this function alone, so a caller has to check IsSkipped() and return
    // by itself.
    static void SkipWithoutPython() { GTEST_SKIP() << "python3 is not installed"; }

    std::string archive;
    // The intact archive as Make read it, until a test patches it in place and passes it to
    // Rewrite.
    std::string bytes;
    TReaderProbe reader;
};

// A macro, because the return must leave the test body and not a helper. It ends without a
// semicolon, which the call supplies, and it expands to two statements, so it can't be the body of
// an if without braces.
#define MAKE(...)                 \
    Make(__VA_ARGS__);            \
    if (IsSkipped()) return

// ---- No end record ---------------------------------------------------------

TEST_F(LoadDirectory, TextFileWithoutHandlerLoadsNothingAndUnZipRaises) {
    archive = dir / "notes.zip";
    test::WriteFileBytes(archive, "just some text, no archive\n");
    Load();
    EXPECT_EQ(reader.GetCount(), 0);
    EXPECT_EQ(reader.GetZipName(), archive);
    // Without a handler and in the default mode, a missing end record is no error for ReadZip: the
    // name stays set and the list stays empty. UnZip needs entries and so raises.
    EXPECT_FALSE(reader.IsOpen());
    test::ExpectRaises<EIncompleteZip>([&] { reader.UnZip(); }, "Incomplete Zip File");
    EXPECT_FALSE(reader.IsBusy());
}

TEST_F(LoadDirectory, EveryIncompleteModeOnAnArchiveCutBeforeItsEndRecord) {
    MAKE(3);
    Rewrite(WithoutEndRecord());
    {
        TReaderProbe multi;
        multi.SetZipName(archive);
        multi.ReadZip();
        EXPECT_EQ(multi.GetCount(), 0);
        EXPECT_EQ(multi.GetZipName(), archive);
    }
    {
        // Unlike the default mode, this one raises and also drops the name, so the component no
        // longer refers to the file.
        TReaderProbe notAZip;
        notAZip.IncompleteZipMode = izAssumeNotAZip;
        notAZip.SetZipName(archive);
        test::ExpectRaises<ENotAZipFile>([&] { notAZip.ReadZip(); }, "Not a valid zip file!");
        EXPECT_EQ(notAZip.GetZipName(), "");
    }
    {
        TReaderProbe bad;
        bad.IncompleteZipMode = izAssumeBad;
        bad.SetZipName(archive);
        bad.ReadZip();
        EXPECT_TRUE(bad.WasRecovered());
        EXPECT_EQ(bad.Names(), EntryNames(3));
        // The central headers behind the local ones completed the rebuilt entries.
        EXPECT_EQ(bad.GetFileComment(2), "c entry 2");
        // Offset 38 of a central header holds the external attributes. A local header has no such
        // field, so equal values show that the rebuilt entry was completed from the central
        // header.
        EXPECT_EQ(bad.Entry(1).ExternalAttributes, GetField(bytes, test::CentralHeaderPositions(bytes)[1] + 38, 4));
    }
}

TEST_F(LoadDirectory, BadModeOnAFileWithoutLocalHeadersRaisesBadZipFile) {
    archive = dir / "text.zip";
    // The run of P ends in "PK", but a blank follows instead of a header signature. The search has
    // to get through 5000 possible starts and still reject the single near match.
    test::WriteFileBytes(archive, std::string(5000, 'P') + "K no header here");
    reader.IncompleteZipMode = izAssumeBad;
    reader.SetZipName(archive);
    test::ExpectRaises<EBadZipFile>([&] { reader.ReadZip(); }, "Not a valid zip file!");
    EXPECT_EQ(reader.GetZipName(), "");
    EXPECT_FALSE(reader.HasDirectory());
}

// The handler leaves both the mode and the file as they were, so another attempt could not end
// differently. The load raises after one question instead of asking forever, whereas without a
// handler the same archive loads silently as empty.
TEST_F(LoadDirectory, HandlerThatChangesNothingEndsWithIncompleteZip) {
    MAKE(2);
    Rewrite(WithoutEndRecord());
    int asked = 0;
    reader.OnInCompleteZip = [&](TObject* sender, TIncompleteZipMode& mode) {
        EXPECT_EQ(sender, &reader);
        EXPECT_EQ(mode, izAssumeMulti);
        ++asked;
    };
    reader.SetZipName(archive);
    EXPECT_THROW(reader.ReadZip(), EIncompleteZip);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(reader.IsBusy());
    EXPECT_FALSE(reader.IsUnzipping());
}

TEST_F(LoadDirectory, HandlerAnswersDecideTheLoad) {
    MAKE(2);
    const std::string complete = bytes;
    Rewrite(WithoutEndRecord());
    {
        TReaderProbe r;
        // The mode is passed by reference, and the answer stays in the component's
        // IncompleteZipMode after the load, even though the load raises.
        r.OnInCompleteZip = [](TObject*, TIncompleteZipMode& mode) { mode = izAssumeNotAZip; };
        r.SetZipName(archive);
        EXPECT_THROW(r.ReadZip(), ENotAZipFile);
        EXPECT_EQ(r.IncompleteZipMode, izAssumeNotAZip);
        EXPECT_EQ(r.GetZipName(), "");
    }
    {
        TReaderProbe r;
        r.OnInCompleteZip = [](TObject*, TIncompleteZipMode& mode) { mode = izAssumeBad; };
        r.SetZipName(archive);
        r.ReadZip();
        EXPECT_EQ(r.GetCount(), 2);
        EXPECT_TRUE(r.WasRecovered());
    }
    {
        // The handler brings the missing end: the next attempt loads the archive.
        int asked = 0;
        TReaderProbe r;
        // The mode stays at izAssumeMulti here. What leads to another attempt is the changed file,
        // and as that one has its end record, nothing is rebuilt.
        r.OnInCompleteZip = [&](TObject*, TIncompleteZipMode&) {
            ++asked;
            test::WriteFileBytes(archive, complete);
        };
        r.SetZipName(archive);
        r.ReadZip();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(r.GetCount(), 2);
        EXPECT_FALSE(r.WasRecovered());
    }
}

TEST_F(LoadDirectory, CancelRequestBetweenAttemptsEndsTheLoop) {
    MAKE(2);
    const std::string cut = WithoutEndRecord();
    Rewrite(cut);
    int asked = 0;
    // Each call leaves a file of another length, the cut archive plus 1, 2, then 3 blanks, still
    // without an end record. Every change earns a new attempt, so this loop would go on without
    // the cancel request.
    reader.OnInCompleteZip = [&](TObject*, TIncompleteZipMode&) {
        ++asked;
        test::WriteFileBytes(archive, cut + std::string(static_cast<size_t>(asked), ' '));  // a change every time
        if (asked == 3) reader.CancelRequested = true;
    };
    reader.SetZipName(archive);
    test::ExpectRaises<EUserCanceled>([&] { reader.ReadZip(); }, "User Aborted Operation");
    EXPECT_EQ(asked, 3);
    // The request is used up by the exception, so it does not cancel the next operation of the
    // same component.
    EXPECT_FALSE(reader.CancelRequested);
    EXPECT_EQ(reader.GetZipName(), "");
}

TEST_F(LoadDirectory, EndRecordStartingOnALaterDiskCountsAsMissing) {
    MAKE(2);
    // A central directory can't start on a disk after the one that holds the end record. Such a
    // record is ignored, and the load ends as in the default mode without one: no entries, name
    // kept.
    PutField(bytes, EndRecord() + 6, 2, 1);  // start disk 1, this disk 0
    Rewrite(bytes);
    Load();
    EXPECT_EQ(reader.GetCount(), 0);
    EXPECT_EQ(reader.GetZipName(), archive);
}

TEST_F(LoadDirectory, ConfigurationFileStandsInForTheMissingDirectory) {
    MAKE(3);
    const size_t central = static_cast<size_t>(test::CentralOffsetOf(bytes));
    // The configuration file has the archive's base name and holds everything from the first
    // central header on, end record included. The archive keeps just the local headers and data.
    test::WriteFileBytes(dir / "a.zfc", bytes.substr(central));
    Rewrite(bytes.substr(0, central));
    Load();
    // The directory was read and not rebuilt, so the comments, which local headers do not hold,
    // are all there.
    EXPECT_FALSE(reader.WasRecovered());
    EXPECT_EQ(reader.Names(), EntryNames(3));
    EXPECT_EQ(reader.Disk(), 0);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(reader.Comments(), (std::vector<std::string>{"c entry 0", "c entry 1", "c entry 2"}));
    EXPECT_EQ(reader.GetZipComment(), "c");
    EXPECT_FALSE(reader.End().CommentsModified);

    // A configuration file without an end record is no help.
    test::WriteFileBytes(dir / "a.zfc", bytes.substr(central, 46));
    // The 46 bytes now in the configuration file are the fixed part of one central header. With no
    // end record in either file, the load finds no entries.
    TReaderProbe other;
    other.SetZipName(archive);
    other.ReadZip();
    EXPECT_EQ(other.GetCount(), 0);
}

TEST_F(LoadDirectory, EmptyFileIsAnEmptyArchive) {
    archive = dir / "empty.zip";
    test::WriteFileBytes(archive, "");
    Load();
    EXPECT_EQ(reader.GetCount(), 0);
    // Tells an empty archive from a failed load: both have a count of 0, but a failed one leaves
    // no directory.
    EXPECT_TRUE(reader.HasDirectory());
}

TEST_F(LoadDirectory, MissingFileClearsTheComponent) {
    reader.SetZipName(dir / "missing.zip");
    // The failed open clears the name and ends the busy state, so the component can be used again
    // at once.
    EXPECT_THROW(reader.ReadZip(), EFOpenError);
    EXPECT_EQ(reader.GetZipName(), "");
    EXPECT_FALSE(reader.IsBusy());
}

// ---- Damage ----------------------------------------------------------------

TEST_F(LoadDirectory, CorruptedSecondCentralHeaderRebuildsFromTheLocalHeaders) {
    MAKE(4);
    const auto central = test::CentralHeaderPositions(bytes);
    ASSERT_EQ(central.size(), 4u);
    // Breaks the signature of the second header. The end record still promises four, so reading
    // stops at a header that is not there and the directory is rebuilt.
    bytes[central[1]] = 'X';
    Rewrite(bytes);
    Load();
    EXPECT_TRUE(reader.WasRecovered());
    EXPECT_EQ(reader.Names(), EntryNames(4));
    // Merged from the first central header, which still reads; not from the others.
    EXPECT_EQ(reader.GetFileComment(0), "c entry 0");
    EXPECT_EQ(reader.GetFileComment(1), "");
}

TEST_F(LoadDirectory, CentralOffsetOutsideOrInsideTheDataRebuilds) {
    MAKE(3);
    // Two offsets lie far beyond the file, the second of them negative if taken as a signed 32-bit
    // number. The third is exactly the end of the file, and 40 falls inside the first entry, where
    // no central header starts.
    for (uint32_t offset : {0x7FFFFFF0u, 0xFFFFFFF0u, static_cast<uint32_t>(bytes.size()), 40u}) {
        SCOPED_TRACE(offset);
        std::string damaged = bytes;
        PutField(damaged, EndRecord() + 16, 4, offset);
        Rewrite(damaged);
        TReaderProbe r;
        r.SetZipName(archive);
        r.ReadZip();
        EXPECT_TRUE(r.WasRecovered());
        EXPECT_EQ(r.Names(), EntryNames(3));
        // Entry n holds n + 1 bytes, so entry 2 has 3.
        EXPECT_EQ(r.Entry(2).GetUncompressedSize(), 3);
    }
}

TEST_F(LoadDirectory, TwoCentralHeadersNamingOneLocalHeaderRebuildAndMerge) {
    MAKE(3);
    const auto central = test::CentralHeaderPositions(bytes);
    // Offset 42 of a central header holds the position of its local header. The third header now
    // points to the second entry's, so two entries would share one local header.
    PutField(bytes, central[2] + 42, 4, GetField(bytes, central[1] + 42, 4));
    Rewrite(bytes);
    Load();
    EXPECT_TRUE(reader.WasRecovered());
    EXPECT_EQ(reader.Names(), EntryNames(3));
    EXPECT_EQ(reader.GetFileComment(0), "c entry 0");
    // The header that named another file's local header completed nothing.
    EXPECT_EQ(reader.GetFileComment(1), "c entry 1");
    // Had the third header been merged into the entry it points to, the size here would be 3 and
    // the comment "c entry 2".
    EXPECT_EQ(reader.Entry(1).GetUncompressedSize(), 2);
    EXPECT_EQ(reader.GetFileComment(2), "");
}

TEST_F(LoadDirectory, DeclaredButMissingExtraFieldStepsBackOnce) {
    MAKE(3);
    std::string damaged = bytes;
    // The first header declares 8 extra bytes that are not there; so does the last.
    const auto central = test::CentralHeaderPositions(bytes);
    // Offset 30 holds the length of the extra field. Taken at its word, it would shift the reading
    // 8 bytes too far, away from the next header, or from the end record in the case of the last
    // one.
    PutField(damaged, central[0] + 30, 2, 8);
    PutField(damaged, central[2] + 30, 2, 8);
    Rewrite(damaged);
    Load();
    EXPECT_FALSE(reader.WasRecovered());
    EXPECT_EQ(reader.Names(), EntryNames(3));
    EXPECT_EQ(reader.Entry(0).ExtraFieldLength, 0);
    EXPECT_EQ(reader.Entry(0).CentralExtraLength, 0);
    // The second header was found in its right place, so the step back after the first one
    // restored the position, and the false length was reset to 0.
    EXPECT_EQ(reader.Entry(1).GetRelativeOffset(), GetField(bytes, central[1] + 42, 4));
}

// The end record's count says other than its central directory's size:
// headers were left out (Python and 7-Zip list them, reading by the size),
// or others were taken for them. The directory is rebuilt from the local
// headers and completed from the central ones, and every entry extracts.
TEST_F(LoadDirectory, HeadersThatDisagreeWithTheEndRecordsSizeRebuild) {
    MAKE(3);
    const auto central = test::CentralHeaderPositions(bytes);
    const uint32_t size = GetField(bytes, EndRecord() + 12, 4);
    // The last header reaches up to the end record, so this is its full length with name and
    // comment. Taking it off the size leaves the size of the first two headers.
    const uint32_t lastHeader = static_cast<uint32_t>(EndRecord() - central[2]);
    const test::EndRecordMismatch cases[] = {
        {"none counted", 0, size},
        {"one of three counted", 1, size},
        {"three counted in the size of two", 3, size - lastHeader},
    };
    for (const test::EndRecordMismatch& c : cases) {
        SCOPED_TRACE(c.what);
        Rewrite(test::WithEndRecordMismatch(bytes, c));
        TReaderProbe r;
        r.SetZipName(archive);
        r.ReadZip();
        EXPECT_TRUE(r.WasRecovered());
        EXPECT_EQ(r.Names(), EntryNames(3));
        EXPECT_EQ(r.Comments(), (std::vector<std::string>{"c entry 0", "c entry 1", "c entry 2"}));
        r.SetDestDir(dir / "out");
        r.OverwriteMode = Always;
        r.DoAll = true;
        // Extraction goes through the rebuilt local header positions, which a check of names and
        // comments would not cover.
        EXPECT_EQ(r.UnZip(), 3);
        EXPECT_EQ(test::ReadFileBytes(dir / "out/e2.txt"), "xxx");
    }
}

TEST_F(LoadDirectory, DiskNumbersBeyondWhatTheCountersHoldCountAsNoEndRecord) {
    REQUIRE_TOOLS("zip");
    test::WriteFileBytes(dir / "f.txt", "some text");
    const auto r = test::RunCommand("cd " + test::ShellQuote(dir.Path()) + " && zip -q -fz z64.zip f.txt");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    archive = dir / "z64.zip";
    bytes = test::ReadFileBytes(archive);
    const size_t zip64End = bytes.rfind(std::string("PK\x06\x06", 4));
    ASSERT_NE(zip64End, std::string::npos);
    // The number of disks is one more than the last disk's number. For the first value that sum
    // does not fit a signed 32-bit number, and the second is -1 when read as one.
    for (uint32_t disk : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
        std::string damaged = bytes;
        // 0xFFFF in the two short fields sends the reader to the Zip64 end record, whose 32-bit
        // disk numbers are at offsets 16 and 20. Without it the values patched in there would not
        // be used.
        PutField(damaged, EndRecord() + 4, 2, 0xFFFF);
        PutField(damaged, EndRecord() + 6, 2, 0xFFFF);
        PutField(damaged, zip64End + 16, 4, disk);
        PutField(damaged, zip64End + 20, 4, disk);
        Rewrite(damaged);
        TReaderProbe r64;
        r64.SetZipName(archive);
        r64.ReadZip();
        EXPECT_EQ(r64.GetCount(), 0) << disk;
        EXPECT_EQ(r64.GetNumDisks(), 1);
    }
}

// Every single damaged byte of the directory and the end record, and a few
// cut lengths: the load succeeds or raises an exception of the engine.
TEST_F(LoadDirectory, DamagedDirectoriesNeverHurtTheLoad) {
    MAKE(5);
    const size_t central = static_cast<size_t>(test::CentralOffsetOf(bytes));
    std::vector<std::string> variants;
    // Zero, the largest byte and the largest positive signed byte push lengths, counts and offsets
    // to their extremes. Each variant changes one byte of the intact archive.
    for (size_t at = central; at < bytes.size(); ++at)
        for (char value : {'\x00', '\xFF', '\x7F'}) {
            std::string damaged = bytes;
            damaged[at] = value;
            variants.push_back(damaged);
        }
    for (size_t cut = central; cut < bytes.size(); cut += 7) variants.push_back(bytes.substr(0, cut));
    // The first mode gives up when no end record is found, while the second goes on to rebuild, so
    // the same damage takes different paths.
    for (const TIncompleteZipMode mode : {izAssumeMulti, izAssumeBad}) {
        for (const std::string& damaged : variants) {
            Rewrite(damaged);
            TReaderProbe r;
            r.IncompleteZipMode = mode;
            r.SetZipName(archive);
            try {
                r.ReadZip();
                for (int i = 0; i < r.GetCount(); ++i) {
                    // A load that succeeds may still have kept bad lengths or positions. Reading
                    // every name and comment and sorting the list makes use of what was stored.
                    r.GetFilename(i);
                    r.GetFileComment(i);
                }
                r.GetZipComment();
                for (TZipSortMode m : {ByName, ByRate, ByNone}) r.Sort(m);
            } catch (const Exception&) {
            }
            // Holds on both paths, after a normal load and after an exception.
            EXPECT_FALSE(r.IsBusy());
        }
    }
}

// ---- Reloads and the open archive -----------------------------------------

TEST_F(LoadDirectory, OpenZipReloadsOnlyWhenTheFileDateChanged) {
    MAKE(2);
    Load();
    ASSERT_EQ(reader.GetCount(), 2);
    const auto date = std::filesystem::last_write_time(archive);

    // Another archive with more entries under the same path, given the old date. The count stays
    // 2, which shows that the date decides and not the size or content.
    MakeCommentedArchive(dir, "a.zip", 5, "c");
    std::filesystem::last_write_time(archive, date);
    reader.OpenZip();
    EXPECT_EQ(reader.GetCount(), 2);
    reader.CloseZip();

    std::filesystem::last_write_time(archive, date + std::chrono::seconds(10));
    reader.OpenZip();
    EXPECT_EQ(reader.GetCount(), 5);
    reader.CloseZip();
    EXPECT_FALSE(reader.IsOpen());
}

TEST_F(LoadDirectory, ReloadAfterARebuildStartsAfresh) {
    MAKE(3);
    const auto central = test::CentralHeaderPositions(bytes);
    std::string damaged = bytes;
    damaged[central[1]] = 'X';
    Rewrite(damaged);
    Load();
    ASSERT_TRUE(reader.InRecoveryMode());

    Rewrite(bytes);
    // Both writes can fall within one step of the file system's clock, and OpenZip reloads only
    // for a changed date, so the date is moved on by 10 seconds.
    std::filesystem::last_write_time(archive, std::filesystem::last_write_time(archive) + std::chrono::seconds(10));
    reader.OpenZip();
    EXPECT_FALSE(reader.InRecoveryMode());
    EXPECT_EQ(reader.Names(), EntryNames(3));
    // This comment was lost in the rebuilt directory, so finding it shows that the entries were
    // read anew.
    EXPECT_EQ(reader.GetFileComment(1), "c entry 1");
}

TEST_F(LoadDirectory, KeepZipOpenLeavesTheArchiveOpenUntilClearZip) {
    MAKE(2);
    reader.KeepZipOpen = true;
    Load();
    EXPECT_TRUE(reader.IsOpen());
    // With KeepZipOpen set, CloseZip leaves the file open; ClearZip closes it regardless and
    // resets the name, directory and disk count.
    reader.CloseZip();
    EXPECT_TRUE(reader.IsOpen());
    reader.ClearZip();
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(reader.HasDirectory());
    EXPECT_EQ(reader.GetZipName(), "");
    EXPECT_EQ(reader.GetNumDisks(), 1);
}

// The archive does not exist, so an attempt to open it would raise EFOpenError. A result of 0
// shows that the destination is checked first.
TEST_F(LoadDirectory, UnZipToTheQuestionMarkDirectoryDoesNothing) {
    reader.SetZipName(dir / "missing.zip");
    reader.SetDestDir("?/");
    EXPECT_EQ(reader.UnZip(), 0);
    EXPECT_FALSE(reader.IsBusy());
}

// ---- The kind of set -------------------------------------------------------

TEST_F(LoadDirectory, SingleDiskArchiveResetsTheMultiMode) {
    MAKE(2);
    // The preset gives way to the end record, which states a single disk.
    reader.SetMultiMode(mmBlocks);
    Load();
    EXPECT_EQ(reader.GetMultiMode(), mmNone);
    EXPECT_EQ(reader.GetNumDisks(), 1);
}

TEST_F(LoadDirectory, LastDiskOfASetIsSpannedOnRemovableDrivesElseSplit) {
    MAKE(2);
    // This is disk 2 of 2, with the central directory on it.
    PutField(bytes, EndRecord() + 4, 2, 1);
    // Disk numbers count from 0, so 1 in both fields means the second disk, which gives Disk() 1
    // and GetNumDisks() 2.
    PutField(bytes, EndRecord() + 6, 2, 1);
    Rewrite(bytes);
    // The drive type decides while no mode is preset. The last case shows that a preset mmBlocks
    // stays, even on a removable drive that would otherwise give mmSpan.
    const struct {
        unsigned driveType;
        TMultiMode preset;
        TMultiMode detected;
    } cases[] = {{DRIVE_FIXED, mmNone, mmBlocks},
                 {DRIVE_REMOVABLE, mmNone, mmSpan},
                 {DRIVE_CDROM, mmNone, mmSpan},
                 {DRIVE_REMOTE, mmNone, mmBlocks},
                 {DRIVE_REMOVABLE, mmBlocks, mmBlocks}};
    auto medium = std::make_shared<TSimulatedMedium>(dir / "medium", "PKBACK# 002", 1 << 20);
    test::WriteFileBytes(medium->Directory() + "/a.zip", bytes);
    const std::string root = dir / "drive";
    for (const auto& c : cases) {
        // For these drive types the archive is on the inserted medium; for the others it is
        // written straight into the drive's directory.
        const bool media = c.driveType == DRIVE_REMOVABLE || c.driveType == DRIVE_CDROM;
        if (!media) test::WriteFileBytes(root + "/a.zip", bytes);
        RegisterDrive(root, c.driveType);
        if (media) InsertMedium(root, medium);
        TReaderProbe r;
        r.SetMultiMode(c.preset);
        r.SetZipName(root + "/a.zip");
        r.ReadZip();
        EXPECT_EQ(r.GetMultiMode(), c.detected) << c.driveType;
        EXPECT_EQ(r.GetNumDisks(), 2);
        EXPECT_EQ(r.Disk(), 1);
        EXPECT_EQ(r.GetCount(), 2);
        // Registered drives outlast the reader, and the next case registers the same root with
        // another type, so they are removed after each case.
        UnregisterAllDrives();
        if (!media) test::RemoveTree(root);
    }
}

}  // namespace
}  // namespace orvuzip
