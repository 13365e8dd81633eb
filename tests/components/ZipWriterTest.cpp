/*
 * Drives TZipWriter through its settings, its events and whole builds, and checks the archives
 * with tools that share none of its code. The settings tests work on a bare writer in memory,
 * while the build tests put sources in a TempDir and either fill FilesList, set the name and call
 * Zip(), or leave that to ZipLines, whose callback configures the writer before the build runs.
 * Successful archives are read back through unzip, Python or TZipReader. Failed builds are judged
 * by what they leave behind: the exception type, the busy flag, the sources and the output name.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "components/ZipWriter.h"
#include "components/WriterTestSupport.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

namespace fs = std::filesystem;
using test::PythonReadsBack;
using test::RandomBytes;
using test::ReadFileBytes;
using test::TempDir;
using test::UnzipTest;
using test::WriteFileBytes;
using test::ZipLines;

// ---- settings ---------------------------------------------------------------

TEST(WriterSettings, DefaultsAndTheFileInclusionBits) {
    TZipWriter writer(nullptr);
    EXPECT_EQ(writer.SearchAttributes, 0x39);
    EXPECT_TRUE(writer.GetIncludeReadOnlyFiles());
    EXPECT_TRUE(writer.GetIncludeArchiveFiles());
    EXPECT_FALSE(writer.GetIncludeHiddenFiles());
    EXPECT_FALSE(writer.GetIncludeSysFiles());
    EXPECT_EQ(writer.PackLevel, 6);
    EXPECT_EQ(writer.SourceOpenMode, 0x40);
    EXPECT_EQ(writer.MultiZipInfo().BlockSize, 1457600);
    // The include switches are views on single bits of SearchAttributes. Hidden is 0x02, so 0x39
    // becomes 0x3B; read-only is 0x01, so clearing it gives 0x3A. The other bits must survive each
    // change.
    writer.SetIncludeHiddenFiles(true);
    EXPECT_EQ(writer.SearchAttributes, 0x3B);
    writer.SetIncludeReadOnlyFiles(false);
    EXPECT_EQ(writer.SearchAttributes, 0x3A);
}

TEST(WriterSettings, PathSettingsAreCoupled) {
    TZipWriter writer(nullptr);
    // Relative paths make sense only when paths are stored, so switching them on pulls in
    // StorePaths, and Recurse with it.
    writer.SetRelativePaths(true);
    EXPECT_TRUE(writer.GetStorePaths());
    EXPECT_TRUE(writer.Recurse);
    writer.SetStoreVolumes(true);
    // Switching StorePaths off clears both settings that depend on it, but Recurse stays on: the
    // coupling does not undo everything that SetRelativePaths switched on.
    writer.SetStorePaths(false);
    EXPECT_FALSE(writer.GetRelativePaths());
    EXPECT_FALSE(writer.GetStoreVolumes());
    EXPECT_TRUE(writer.Recurse);

    // The dependency runs one way: storing volumes forces paths on, while dropping volumes leaves
    // paths as they are.
    writer.SetStoreVolumes(true);
    EXPECT_TRUE(writer.GetStorePaths());
    writer.SetStoreVolumes(false);
    EXPECT_TRUE(writer.GetStorePaths());
}

TEST(WriterSettings, AssignCopiesSettingsButNotTheSearchMask) {
    TZipWriter source(nullptr);
    source.PackLevel = 9;
    source.SetRelativePaths(true);
    source.SetIncludeHiddenFiles(true);
    source.ExcludeList().Add("*.bak");
    source.MultiZipInfo().BlockSize = 1000;
    source.OnZipComplete = [](TObject*, int) {};
    source.OnRecursingFile = [](TObject*, const std::string&) {};

    TZipWriter target(nullptr);
    target.Assign(&source);
    EXPECT_EQ(target.PackLevel, 9);
    EXPECT_TRUE(target.GetRelativePaths());
    // The source's mask is 0x3B by now, yet the target keeps its own default, in which the hidden
    // bit is clear.
    EXPECT_FALSE(target.GetIncludeHiddenFiles());
    EXPECT_EQ(target.MultiZipInfo().BlockSize, 1000);
    EXPECT_TRUE(static_cast<bool>(target.OnZipComplete));
    // Event handlers are not all treated alike: OnZipComplete is carried over and OnRecursingFile
    // is not.
    EXPECT_FALSE(static_cast<bool>(target.OnRecursingFile));
    // Adding to the source after Assign shows that the lists are separate; a shared list would
    // count 2 here.
    source.ExcludeList().Add("*.tmp");
    EXPECT_EQ(target.ExcludeList().Count(), 1);
}

TEST(WriterSettings, MultiModeLivesInTheMultiZipInfo) {
    TZipWriter writer(nullptr);
    // The writer is used through its reader base, so these setters must reach the writer's
    // MultiZipInfo rather than a second copy of the state that could drift apart from it.
    TZipReader& asReader = writer;
    asReader.SetMultiMode(mmBlocks);
    EXPECT_EQ(writer.MultiZipInfo().MultiMode, mmBlocks);
    asReader.SetCheckDiskLabels(false);
    EXPECT_FALSE(writer.MultiZipInfo().CheckDiskLabels);

    TMultiZipInfo info;
    info.MultiMode = mmSpan;
    info.CheckDiskLabels = true;
    writer.SetMultiZipInfo(info);
    writer.Loaded();
    EXPECT_EQ(asReader.GetMultiMode(), mmSpan);
    EXPECT_TRUE(asReader.GetCheckDiskLabels());
}

TEST(WriterSettings, TempDirFallsBackToTheSystemsOne) {
    TempDir dir;
    TZipWriter writer(nullptr);
    // A TempPath that does not exist is replaced by the system's directory, whereas an existing
    // one comes back exactly as it was set.
    writer.TempPath = dir / "missing";
    EXPECT_EQ(writer.GetTempDir(), GetTempPath());
    const std::string existing = ExcludeTrailingPathDelimiter(dir.Path());
    writer.TempPath = existing;
    EXPECT_EQ(writer.GetTempDir(), existing);
}

// ---- builds ------------------------------------------------------------------

TEST(WriterBuild, ThreeFilesInListOrderReadByThePeers) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", "alpha alpha alpha alpha");
    WriteFileBytes(dir / "b.bin", RandomBytes(200000, 7));
    WriteFileBytes(dir / "c.txt", std::string(100000, 'c'));
    const std::string archive = dir / "out.zip";
    // Starting at -1 tells an event that never fired from one that reported zero files.
    int completed = -1;
    // The order c, a, b is deliberately not alphabetical, so a build that sorted its entries would
    // fail the listing checks below.
    const int count = ZipLines(archive, {dir / "c.txt", dir / "a.txt", dir / "b.bin"}, [&](TZipWriter& w) {
        w.OnZipComplete = [&](TObject*, int n) { completed = n; };
    });
    EXPECT_EQ(count, 3);
    EXPECT_EQ(completed, 3);

    const test::CommandResult check = UnzipTest(archive);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(PythonReadsBack(archive, {{"a.txt", dir / "a.txt"}, {"b.bin", dir / "b.bin"}, {"c.txt", dir / "c.txt"}}),
              "");
    const std::vector<test::PeerEntry> listing = test::PythonInfoList(archive);
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(listing[0].name, "c.txt");
    EXPECT_EQ(listing[1].name, "a.txt");
    EXPECT_EQ(listing[2].name, "b.bin");

    TZipReader reader(nullptr);
    reader.SetZipName(archive);
    reader.ReadZip();
    ASSERT_EQ(reader.GetCount(), 3);
    EXPECT_EQ(reader.GetFilename(0), "c.txt");
}

TEST(WriterBuild, TheComponentHoldsTheNewDirectoryInItsSortOrder) {
    TempDir dir;
    WriteFileBytes(dir / "b.txt", "b");
    WriteFileBytes(dir / "a.txt", "a");
    TZipWriter writer(nullptr);
    writer.SortMode = ByName;
    writer.FilesList().Add(dir / "b.txt");
    writer.FilesList().Add(dir / "a.txt");
    writer.SetZipName(dir / "out.zip");
    EXPECT_EQ(writer.Zip(), 2);
    EXPECT_EQ(writer.GetCount(), 2);
    // b.txt was added first, so index 0 holds a.txt only because the component sorts its directory
    // by name after the build.
    EXPECT_EQ(writer.GetFilename(0), "a.txt");
    EXPECT_EQ(writer.SortMode, ByName);
    // A successful build empties the list, so the writer can be filled again; a build refused for
    // its blank name keeps it.
    EXPECT_EQ(writer.FilesList().Count(), 0);
    EXPECT_FALSE(writer.IsBusy());
}

TEST(WriterBuild, NothingToAddWritesTheBareEndRecord) {
    TempDir dir;
    bool infoRaised = false;
    int completed = -1;
    const int count = ZipLines(dir / "empty.zip", {dir / "missing.txt"}, [&](TZipWriter& w) {
        w.OnStartZipInfo = [&](TObject*, int, int64_t, std::unique_ptr<TEndCentral>&, bool&) { infoRaised = true; };
        w.OnZipComplete = [&](TObject*, int n) { completed = n; };
    });
    EXPECT_EQ(count, 0);
    EXPECT_EQ(completed, 0);
    EXPECT_FALSE(infoRaised);
    // 22 bytes is the fixed size of an end of central directory record without a comment, so
    // nothing else was written. The missing source is dropped without an exception.
    EXPECT_EQ(FileSizeOf(dir / "empty.zip"), 22);
}

TEST(WriterBuild, BlankZipNameRaises) {
    TZipWriter writer(nullptr);
    writer.FilesList().Add("/etc/hostname");
    writer.SetZipName("   ");
    EXPECT_THROW(writer.Zip(), EZipException);
    EXPECT_FALSE(writer.IsBusy());
    EXPECT_EQ(writer.FilesList().Count(), 1);
}

TEST(WriterBuild, StopNowInStartZipInfoRaisesAndWritesNothing) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", "a");
    TZipWriter writer(nullptr);
    bool completed = false;
    // The totals are known before any output remains on disk: one file holding the single byte
    // "a". Setting stop turns the build into EUserCanceled, and OnZipComplete stays silent.
    writer.OnStartZipInfo = [](TObject*, int files, int64_t bytes, std::unique_ptr<TEndCentral>&, bool& stop) {
        EXPECT_EQ(files, 1);
        EXPECT_EQ(bytes, 1);
        stop = true;
    };
    writer.OnZipComplete = [&](TObject*, int) { completed = true; };
    writer.FilesList().Add(dir / "a.txt");
    writer.SetZipName(dir / "out.zip");
    EXPECT_THROW(writer.Zip(), EUserCanceled);
    EXPECT_FALSE(completed);
    EXPECT_FALSE(writer.IsBusy());
    EXPECT_FALSE(PathExists(dir / "out.zip"));
}

// The output is created exclusively: what stands at its name is never
// opened, followed or deleted.
TEST(WriterBuild, NeverWritesThroughWhatAlreadyStandsAtTheName) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", "a");
    WriteFileBytes(dir / "old.zip", "not to be touched");
    EXPECT_THROW(ZipLines(dir / "old.zip", {dir / "a.txt"}), EZipException);
    EXPECT_EQ(ReadFileBytes(dir / "old.zip"), "not to be touched");

    // The link dangles, since target.zip does not exist. An ordinary create would follow it and
    // make the target, so the checks cover both the link and the place it points to.
    fs::create_symlink(dir / "target.zip", dir / "link.zip");
    EXPECT_THROW(ZipLines(dir / "link.zip", {dir / "a.txt"}), EStreamError);
    EXPECT_TRUE(fs::is_symlink(dir / "link.zip"));
    EXPECT_FALSE(PathExists(dir / "target.zip"));
}

TEST(WriterBuild, DisposeDeletesTheSourcesAfterTheArchiveIsComplete) {
    TempDir dir;
    for (const char* name : {"a.txt", "b.txt", "keep.txt"}) WriteFileBytes(dir / name, name);
    const int count = ZipLines(dir / "out.zip", {dir / "a.txt", dir / "b.txt", dir / "keep.txt"}, [&](TZipWriter& w) {
        w.Dispose = true;
        w.OnDisposeFile = [&](TObject*, const std::string& name, bool& skip) {
            // Runs for each source about to be deleted, and by then the archive must already
            // exist. Skipping only spares the file from deletion: keep.txt is still archived, so
            // the count stays 3.
            EXPECT_TRUE(FileExists(dir / "out.zip"));
            skip = name == dir / "keep.txt";
        };
    });
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(PathExists(dir / "a.txt"));
    EXPECT_FALSE(PathExists(dir / "b.txt"));
    EXPECT_TRUE(PathExists(dir / "keep.txt"));
    EXPECT_EQ(UnzipTest(dir / "out.zip").exitCode, 0);
}

TEST(WriterBuild, AFailedBuildDeletesItsOutputAndNoSource) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", RandomBytes(300000, 3));
    EXPECT_THROW(ZipLines(dir / "out.zip", {dir / "a.txt"},
                          [](TZipWriter& w) {
                              w.Dispose = true;
                              // The handler captures the writer itself, not the callback's
                              // parameter, so it stays valid while the build runs. Cancelling from
                              // a progress event stops the build midway, with Dispose on to prove
                              // that sources are deleted only after success.
                              w.OnFilePercentDone = [&w](TObject*, int) { w.CancelRequested = true; };
                          }),
                 EUserCanceled);
    EXPECT_FALSE(PathExists(dir / "out.zip"));
    EXPECT_TRUE(PathExists(dir / "a.txt"));
}

// The build runs in a child process, so the limit does not bind the test process. Level 0 stores
// the data uncompressed, which makes the point where the limit strikes predictable.
int BuildUnderFileSizeLimit(const std::string& archive, const std::string& source, rlim_t limit) {
    return test::RunInChild([&] { ZipLines(archive, {source}, [](TZipWriter& w) { w.PackLevel = 0; }); }, limit);
}

TEST(WriterBuild, DiskFullFailsTheBuildAndLeavesNoOutput) {
    TempDir dir;
    WriteFileBytes(dir / "big.bin", RandomBytes(500000, 11));
    ASSERT_EQ(ZipLines(dir / "full.zip", {dir / "big.bin"}, [](TZipWriter& w) { w.PackLevel = 0; }), 1);
    // The unlimited build supplies the exact size; ten bytes less cuts into the 22-byte end
    // record, after all entry data has fitted.
    const auto fullSize = static_cast<rlim_t>(FileSizeOf(dir / "full.zip"));

    struct Case {
        const char* where;
        rlim_t limit;
    };
    // Within the data; and past the data, so that only the last flush of
    // the central directory and end record fails.
    for (const Case& c : {Case{"data", 100000}, Case{"final flush", fullSize - 10}}) {
        // Both rounds use the same name, so output left by the first would also disturb the
        // second.
        const std::string archive = dir / "limited.zip";
        EXPECT_EQ(BuildUnderFileSizeLimit(archive, dir / "big.bin", c.limit), 1) << c.where;
        EXPECT_FALSE(PathExists(archive)) << c.where;
    }
}

TEST(WriterBuild, EncryptedEntriesPassThePeersWithThePassword) {
    if (!test::HaveTool("unzip")) GTEST_SKIP() << "unzip missing";
    TempDir dir;
    WriteFileBytes(dir / "text.txt", std::string(50000, 'x') + RandomBytes(1000, 5));
    WriteFileBytes(dir / "random.bin", RandomBytes(70000, 9));
    // Level 0 encrypts stored data and level 6 compressed data, so both paths are covered.
    for (const int level : {0, 6}) {
        const std::string archive = dir / ("enc" + std::to_string(level) + ".zip");
        ASSERT_EQ(ZipLines(archive, {dir / "text.txt", dir / "random.bin"},
                           [&](TZipWriter& w) {
                               w.PackLevel = level;
                               w.Password = "s3cret pass";
                           }),
                  2);
        const test::CommandResult check = UnzipTest(archive, "s3cret pass");
        EXPECT_EQ(check.exitCode, 0) << check.output;
        EXPECT_NE(UnzipTest(archive, "wrong").exitCode, 0);
        EXPECT_EQ(PythonReadsBack(archive, {{"text.txt", dir / "text.txt"}, {"random.bin", dir / "random.bin"}},
                                  "s3cret pass"),
                  "");
        for (const test::PeerEntry& e : test::PythonInfoList(archive)) {
            // Bit 0 of an entry's general purpose flags marks it as encrypted.
            EXPECT_EQ(e.flags & 1, 1) << e.name;
            if (level == 0) {
                // Traditional ZIP encryption puts a 12-byte header before the data, so the stored
                // random.bin of 70000 bytes takes 70012. At level 6 the size depends on
                // compression and is not checked.
                EXPECT_EQ(e.compressedSize, e.size + 12) << e.name;
            }
        }
    }
}

}  // namespace
}  // namespace orvuzip
