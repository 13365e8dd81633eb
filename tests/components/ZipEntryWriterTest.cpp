/*
 * Builds archives with TZipWriter through the ZipLines helper and checks them mostly from outside,
 * with Python's zipfile, the unzip tool or the raw header bytes. A test prepares sources in a
 * temporary directory, sets options and event handlers on the writer in a callback, and compares
 * the returned entry count with the listing read back. The handlers do more than record: some
 * change or shorten a source while it is being read, which drives the writer into its failure
 * paths. Some tests also extract with TZipReader. A few depend on the machine: one mounts a disk
 * image, another needs a file system that holds sparse files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/zsStrings.h"
#include "components/ZipEntryWriter.h"
#include "components/ZipReader.h"
#include "components/ZipWriter.h"
#include "components/WriterTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "support/ExtractTestSupport.h"
#include "support/LittleEndian.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

using test::PeerEntry;
using test::PythonInfoList;
using test::PythonReadsBack;
using test::RandomBytes;
using test::TempDir;
using test::UnzipTest;
using test::WriteFileBytes;
using test::ZipLines;

// The size check is an EXPECT because an ASSERT can't be used in a function that returns a value.
// An empty listing therefore has to give a default PeerEntry, as indexing it would be out of
// range.
PeerEntry OnlyEntry(const std::string& archive) {
    const std::vector<PeerEntry> listing = PythonInfoList(archive);
    EXPECT_EQ(listing.size(), 1u);
    return listing.empty() ? PeerEntry{} : listing[0];
}

TEST(WriterEntry, LevelsGiveTheirMethodAndFlagBits) {
    TempDir dir;
    // The long run of one letter compresses at any level above 0, and the tail makes the end of
    // the data differ from the rest.
    WriteFileBytes(dir / "t.txt", std::string(20000, 'z') + "tail");
    struct Case {
        int level;
        int method;
        int flags;
    };
    // Each row is level, method and flag bits. Method 0 is stored and 8 is deflated; flag value 2
    // marks the strongest compression and 4 a fast one. Level 0 carries the 4 as well, although
    // nothing is deflated.
    const Case cases[] = {{0, 0, 4}, {1, 8, 4}, {2, 8, 4}, {3, 8, 0}, {4, 8, 0},
                          {5, 8, 0}, {6, 8, 0}, {7, 8, 0}, {8, 8, 2}, {9, 8, 2}};
    // One Python run lists and reads back every level's archive.
    std::string archives;
    // One line for each case, such as "1 8 4 True" for level 1. The script numbers archives by
    // their place on the command line, so the cases must run from level 0 upward without gaps or
    // the numbers no longer match.
    std::string expected;
    for (const Case& c : cases) {
        const std::string archive = dir / ("l" + std::to_string(c.level) + ".zip");
        ASSERT_EQ(ZipLines(archive, {dir / "t.txt"}, [&](TZipWriter& w) { w.PackLevel = c.level; }), 1);
        archives += " " + test::ShellQuote(archive);
        expected += std::to_string(c.level) + " " + std::to_string(c.method) + " " + std::to_string(c.flags) + " True\n";
    }
    // Unpacking infolist() into one name raises unless the archive has exactly one entry, and
    // read() raises on a bad CRC, so both faults show as a non-zero exit code rather than as a
    // wrong line.
    const test::CommandResult python = test::RunCommand(
        "python3 -c 'import sys, zipfile\n"
        "want = open(sys.argv[1], \"rb\").read()\n"
        "for level, name in enumerate(sys.argv[2:]):\n"
        "    z = zipfile.ZipFile(name)\n"
        "    (i,) = z.infolist()\n"
        "    print(level, i.compress_type, i.flag_bits, z.read(i) == want)' " +
        test::ShellQuote(dir / "t.txt") + archives);
    EXPECT_EQ(python.exitCode, 0) << python.output;
    EXPECT_EQ(python.output, expected);
}

TEST(WriterEntry, ANoCompressMatchIsStoredWhateverTheLevel) {
    TempDir dir;
    // The upper-case extension is deliberate input: it has to match the lower-case mask "*.jpg"
    // added below, so the mask comparison ignores case.
    WriteFileBytes(dir / "photo.JPG", std::string(5000, 'j'));
    const std::string archive = dir / "out.zip";
    ZipLines(archive, {dir / "photo.JPG"}, [](TZipWriter& w) {
        w.PackLevel = 9;
        w.NoCompressList().Add("*.jpg");
    });
    const PeerEntry e = OnlyEntry(archive);
    EXPECT_EQ(e.method, 0);
    // Five thousand equal letters would deflate to a few dozen bytes at level 9, so an unchanged
    // size shows that the data was really stored and not just labelled so.
    EXPECT_EQ(e.compressedSize, 5000);
}

TEST(WriterEntry, AnEmptyFile) {
    TempDir dir;
    WriteFileBytes(dir / "empty", "");
    for (const int level : {0, 6}) {
        const std::string archive = dir / ("e" + std::to_string(level) + ".zip");
        ZipLines(archive, {dir / "empty"}, [&](TZipWriter& w) { w.PackLevel = level; });
        const PeerEntry e = OnlyEntry(archive);
        // A deflate stream can't be empty. Its shortest form is one final block of 3 header bits
        // and a 7-bit end code, 10 bits in all, which fill 2 bytes. Stored data needs none.
        EXPECT_EQ(e.compressedSize, level == 0 ? 0 : 2);
        EXPECT_EQ(e.crc, 0u);
        EXPECT_EQ(e.size, 0);
        EXPECT_EQ(UnzipTest(archive).exitCode, 0);
    }
}

TEST(WriterEntry, TwoFilesWithOneNamePartGiveOneEntry) {
    TempDir dir;
    WriteFileBytes(dir / "one/same.txt", "first");
    WriteFileBytes(dir / "two/same.txt", "second");
    std::vector<std::string> skipped;
    const std::string archive = dir / "out.zip";
    // Without stored paths both sources become "same.txt". The first one wins, and the second is
    // reported to OnSkippingFile under its full source path instead of replacing the earlier
    // entry.
    const int count = ZipLines(archive, {dir / "one/same.txt", dir / "two/same.txt"}, [&](TZipWriter& w) {
        w.OnSkippingFile = [&](TObject*, TSkipReason reason, const std::string& name, int index, bool&) {
            EXPECT_EQ(reason, srNoOverwrite);
            // The skipped source never became an entry, so there is no index to report and the
            // handler gets -1.
            EXPECT_EQ(index, -1);
            skipped.push_back(name);
        };
    });
    EXPECT_EQ(count, 1);
    EXPECT_EQ(skipped, std::vector<std::string>{dir / "two/same.txt"});
    // Each pair is an entry name and the file whose bytes it must hold. An empty result means that
    // they agree.
    EXPECT_EQ(PythonReadsBack(archive, {{"same.txt", dir / "one/same.txt"}}), "");
}

TEST(WriterEntry, NamesDifferingOnlyInCaseAreTwoFiles) {
    TempDir dir;
    // The two names need a case-sensitive file system; elsewhere the second write would overwrite
    // the first file and the test would have only one source.
    WriteFileBytes(dir / "Read.me", "upper");
    WriteFileBytes(dir / "read.me", "lower");
    const std::string archive = dir / "out.zip";
    EXPECT_EQ(ZipLines(archive, {dir / "Read.me", dir / "read.me"}), 2);
    EXPECT_EQ(PythonReadsBack(archive, {{"Read.me", dir / "Read.me"}, {"read.me", dir / "read.me"}}), "");
}

TEST(WriterEntry, StoredNamesWithAndWithoutPaths) {
    TempDir dir;
    WriteFileBytes(dir / "data/a.txt", "a");
    test::MakeDirs(dir / "data/sub");
    // Stored names carry no leading slash, so "/tmp/x/" becomes "tmp/x/". The path already ends in
    // a delimiter, which is why names are appended below without one.
    const std::string stem = dir.Path().substr(1);  // the temporary directory without its root

    const std::string flat = dir / "flat.zip";
    // The trailing slash is what makes the second line a directory line. The listing keeps the
    // order of the lines, so index 1 is the directory below.
    ZipLines(flat, {dir / "data/a.txt", dir / "data/sub/"});
    std::vector<PeerEntry> listing = PythonInfoList(flat);
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0].name, "a.txt");
    EXPECT_EQ(listing[1].name, "sub/");  // a directory keeps its own name

    const std::string withPaths = dir / "paths.zip";
    ZipLines(withPaths, {dir / "data/a.txt", dir / "data/sub/"}, [](TZipWriter& w) { w.SetStorePaths(true); });
    listing = PythonInfoList(withPaths);
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0].name, stem + "data/a.txt");
    EXPECT_EQ(listing[1].name, stem + "data/sub/");
    // A directory entry has no data, so it is stored with zero sizes and a zero CRC whatever the
    // pack level.
    EXPECT_EQ(listing[1].method, 0);
    EXPECT_EQ(listing[1].size, 0);
    EXPECT_EQ(listing[1].compressedSize, 0);
    EXPECT_EQ(listing[1].crc, 0u);
    EXPECT_EQ(UnzipTest(withPaths).exitCode, 0);
}

// Directory modes come back where directories are made: through our own
// reader with RecreateDirs, and through unzip. A directory line naming no
// directory still gives its entry a mode that a peer can use.
TEST(WriterEntry, DirectoryModesComeBackAndAMissingDirectoryGetsAUsableOne) {
    TempDir dir;
    test::MakeDirs(dir / "data");
    // The mode is set with chmod because the mode given when a directory is created is cut down by
    // the umask. 0750 differs from the usual 0755, so a default can't pass for the saved mode.
    ASSERT_EQ(::chmod((dir / "data").c_str(), 0750), 0);
    WriteFileBytes(dir / "run.sh", "#!/bin/sh\n");
    ASSERT_EQ(::chmod((dir / "run.sh").c_str(), 0755), 0);
    const std::string archive = dir / "out.zip";
    // "gone/" was never created, yet its line counts as an entry, which makes the total 3.
    ASSERT_EQ(ZipLines(archive, {dir / "data/", dir / "run.sh", dir / "gone/"}), 3);

    TZipReader reader(nullptr);
    reader.SetZipName(archive);
    reader.SetDestDir(dir / "ours");
    reader.DoAll = true;
    reader.RecreateDirs = true;
    EXPECT_EQ(reader.UnZip(), 3);
    ASSERT_EQ(test::RunCommand("unzip -q " + test::ShellQuote(archive) + " -d " + test::ShellQuote(dir / "unzip"))
                  .exitCode,
              0);
    // Both extractions must give the same modes, so a mode that only our own reader understands
    // would fail on the unzip side.
    for (const std::string out : {"ours/", "unzip/"}) {
        SCOPED_TRACE(out);
        EXPECT_EQ(test::ModeOf(dir / (out + "data")), 0750);
        EXPECT_EQ(test::ModeOf(dir / (out + "run.sh")), 0755);
        EXPECT_EQ(test::ModeOf(dir / (out + "gone")), 0755);
    }
}

TEST(WriterEntry, StartZipMayRenameAndSkip) {
    TempDir dir;
    for (const char* name : {"a.txt", "b.txt", "c.dat"}) WriteFileBytes(dir / name, std::string(3000, name[0]));
    std::vector<std::pair<TSkipReason, std::string>> skipped;
    const std::string archive = dir / "out.zip";
    // The three sources take three ways: a.txt goes in as it is, b.txt is renamed to a.txt and
    // dropped as a duplicate, and c.dat is renamed to c.raw and kept. That gives a count of 2.
    const int count = ZipLines(archive, {dir / "a.txt", dir / "b.txt", dir / "c.dat"}, [&](TZipWriter& w) {
        w.PackLevel = 9;
        // No source on disk matches this mask. It can only take effect if the writer tests the
        // name that OnStartZip left in the header, not the source name.
        w.NoCompressList().Add("*.raw");
        w.OnStartZip = [](TObject*, const std::string& name, std::unique_ptr<TZipHeaderInfo>& header, bool& skip) {
            if (name.ends_with("b.txt")) header->SetFileName("a.txt");  // now a duplicate
            if (name.ends_with("c.dat")) header->SetFileName("c.raw");  // now stored
            skip = false;
        };
        w.OnSkippingFile = [&](TObject*, TSkipReason reason, const std::string& name, int, bool&) {
            skipped.emplace_back(reason, name);
        };
    });
    EXPECT_EQ(count, 2);
    ASSERT_EQ(skipped.size(), 1u);
    // The duplicate check also runs on the name after the handler, since the source names
    // themselves differ.
    EXPECT_EQ(skipped[0].first, srNoOverwrite);
    const std::vector<PeerEntry> listing = PythonInfoList(archive);
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[1].name, "c.raw");
    // Level 9 would have deflated the 3000 equal bytes, so method 0 comes from the mask matching
    // the new name.
    EXPECT_EQ(listing[1].method, 0);
    EXPECT_EQ(UnzipTest(archive).exitCode, 0);
}

TEST(WriterEntry, TheEncryptionHeaderChecksAgainstTheCRC) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", std::string(10000, 'q'));
    const std::string archive = dir / "out.zip";
    ZipLines(archive, {dir / "a.txt"}, [](TZipWriter& w) { w.Password = "pw"; });
    const PeerEntry e = OnlyEntry(archive);

    // The header follows the 30-byte local header and the name.
    const std::string bytes = test::ReadFileBytes(archive);
    TEncryptionHeader header{};
    // The 5 is the length of "a.txt". The offset holds only while the local header has no extra
    // field, which would push the encryption header further back.
    std::copy_n(bytes.begin() + 30 + 5, EncryptionHeaderSize, header.begin());
    TZipCipher cipher;
    // The decrypted header ends in a check byte equal to the top byte of the CRC: a CRC of
    // 0x12345678 would give 0x12. The writer must therefore know the CRC before it writes any
    // encrypted data.
    EXPECT_EQ(cipher.DecryptHeader("pw", header), static_cast<uint8_t>(e.crc >> 24));
    // Flag bit 0 marks an encrypted entry; without it a reader would take the data as plain.
    EXPECT_EQ(e.flags & 1, 1);
}

TEST(WriterEntry, AFileThatChangesBetweenTheTwoCRCPassesIsLeftOut) {
    TempDir dir;
    const std::string path = dir / "moving.bin";
    WriteFileBytes(path, RandomBytes(300000, 4));
    WriteFileBytes(dir / "still.txt", "still");
    std::vector<TSkipReason> reasons;
    const std::string archive = dir / "out.zip";
    bool changed = false;
    const int count = ZipLines(archive, {path, dir / "still.txt"}, [&](TZipWriter& w) {
        // The password is what makes the writer read the source twice, once for the CRC in the
        // encryption header and once for the data.
        w.Password = "pw";
        w.OnFilePercentDone = [&](TObject*, int) {
            // The handler runs many times, but the file may change just once: a second XOR with
            // the same value would put the old byte back.
            if (changed) return;
            changed = true;  // the second pass has read its first block only
            std::string bytes = test::ReadFileBytes(path);
            // XOR with a non-zero value is sure to change the byte, and the length stays 300000.
            // Only the CRC can reveal the change, and offset 250000 lies well behind the part
            // already read.
            bytes[250000] ^= 0x55;
            WriteFileBytes(path, bytes);
        };
        w.OnSkippingFile = [&](TObject*, TSkipReason reason, const std::string&, int, bool&) {
            reasons.push_back(reason);
        };
    });
    EXPECT_EQ(count, 1);
    EXPECT_EQ(reasons, std::vector<TSkipReason>{srFileOpenError});
    // Dropping the changed file must not harm the rest: the archive still opens with the password
    // and holds still.txt alone.
    EXPECT_EQ(PythonReadsBack(archive, {{"still.txt", dir / "still.txt"}}, "pw"), "");
    EXPECT_EQ(UnzipTest(archive, "pw").exitCode, 0);
}

TEST(WriterEntry, AFileThatShrinksWhileReadKeepsTheBytesRead) {
    TempDir dir;
    const std::string path = dir / "shrinking.bin";
    WriteFileBytes(path, RandomBytes(300000, 8));
    std::vector<std::string> notices;
    const std::string archive = dir / "out.zip";
    bool cut = false;
    ZipLines(archive, {path}, [&](TZipWriter& w) {
        // Storing makes the compressed size equal to the number of bytes read, which the size
        // comparison below relies on.
        w.PackLevel = 0;
        w.OnFilePercentDone = [&](TObject*, int) {
            if (cut) return;
            cut = true;
            EXPECT_EQ(::truncate(path.c_str(), 100000), 0);
        };
        w.OnHandleMessage = [&](TObject*, int id, const std::string& text, const std::string& caption, uint32_t,
                                int&) {
            // A short read is announced as a message and not as a skipped file. The source path
            // comes in the caption and the text stays empty.
            EXPECT_EQ(id, IDS_SHORTREAD);
            EXPECT_EQ(text, "");
            notices.push_back(caption);
        };
    });
    EXPECT_EQ(notices, std::vector<std::string>{path});
    const PeerEntry e = OnlyEntry(archive);
    EXPECT_EQ(e.size, e.compressedSize);
    // How much was read before the cut depends on buffering, so only bounds are checked. The entry
    // must hold something, but less than the 300000 bytes the file had at the start.
    EXPECT_GE(e.size, 32768);
    EXPECT_LT(e.size, 300000);
    EXPECT_EQ(UnzipTest(archive).exitCode, 0);
}

// Files of /proc cannot tell their size (lseek to the end fails) or say 0:
// each is read to its end and stored whole. One that cannot tell may be of
// any size, so its local header carries its sizes in a Zip64 block, from
// the placeholder to the final form.
TEST(WriterEntry, SourcesThatDoNotTellTheirSizeAreStoredWhole) {
    TempDir dir;
    const std::vector<std::string> sources = {"/proc/version", "/proc/self/cmdline", "/proc/self/status"};
    for (const int level : {0, 6}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const std::string archive = dir / ("proc" + std::to_string(level) + ".zip");
        ASSERT_EQ(ZipLines(archive, sources, [&](TZipWriter& w) { w.PackLevel = level; }), 3);
        const test::CommandResult check = UnzipTest(archive);
        EXPECT_EQ(check.exitCode, 0) << check.output;
        // The status of this process changes from one read to the next.
        for (const std::string& source : {sources[0], sources[1]}) {
            const std::string name = ExtractFileName(source);
            EXPECT_EQ(test::Unzipped(archive, name), test::ReadFileBytes(source)) << name;
        }
        const std::vector<PeerEntry> listing = PythonInfoList(archive);
        ASSERT_EQ(listing.size(), 3u);
        EXPECT_GT(listing[2].size, 0);  // status

        const std::string bytes = test::ReadFileBytes(archive);
        // The extra field follows the 30 fixed bytes and the name, whose length is at offset 26.
        // For "version", 7 letters, it starts at 37.
        const size_t extra = 30 + test::Get16(bytes, 26);
        EXPECT_EQ(test::Get32(bytes, 22), 0xFFFFFFFFu);  // version: both sizes in the block
        // The block is 20 bytes long: 2 for its id, 2 for its length and 8 for each of the two
        // sizes. The uncompressed size comes first, so it is at 4 and the compressed one at 12.
        EXPECT_EQ(test::Get16(bytes, 28), 20u);
        EXPECT_EQ(test::Get16(bytes, extra), 1u);
        // Matching the central directory's sizes shows that the placeholder was filled in once the
        // real sizes were known.
        EXPECT_EQ(static_cast<int64_t>(test::GetLE(bytes, extra + 4, 8)), listing[0].size);
        EXPECT_EQ(static_cast<int64_t>(test::GetLE(bytes, extra + 12, 8)), listing[0].compressedSize);
    }
}

// A build whose source fails to read, between two sources that read well:
// the build fails with the source's read error, and its output is gone.
// Returns the highest percentage of the failing source seen.
int ExpectBuildFailsReading(const TempDir& dir, const std::string& source) {
    WriteFileBytes(dir / "before.txt", RandomBytes(70000, 21));
    WriteFileBytes(dir / "after.txt", "after");
    // Stays at -1 if no percentage is ever reported for the failing source. The maximum is taken
    // over both levels.
    int highest = -1;
    for (const int level : {0, 6}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const std::string archive = dir / "out.zip";
        try {
            std::string current;
            ZipLines(archive, {dir / "before.txt", source, dir / "after.txt"}, [&](TZipWriter& w) {
                w.PackLevel = level;
                w.OnStartZip = [&](TObject*, const std::string& name, std::unique_ptr<TZipHeaderInfo>&, bool&) {
                    // The percentage event carries no file name, so the start event has to note
                    // which source is running. Otherwise the 100 percent of before.txt would count
                    // for the failing one.
                    current = name;
                };
                w.OnFilePercentDone = [&](TObject*, int percent) {
                    if (current == source) highest = std::max(highest, percent);
                };
            });
            // This doesn't throw, so the handler below can't swallow it, and the loop goes on to
            // the next level.
            ADD_FAILURE() << "the build succeeded";
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Message, "Cannot read file \"" + source + "\". " + SysErrorMessage(EIO));
        }
        // Both levels use the same path, so a file left by the first build would also spoil the
        // check for the second.
        EXPECT_FALSE(PathExists(archive));
    }
    return highest;
}

// Reading this process's memory from address 0 fails at the first byte.
TEST(WriterEntry, ASourceThatFailsAtItsStartFailsTheBuild) {
    TempDir dir;
    // The returned percentage is left unchecked because no byte of this source can be read.
    ExpectBuildFailsReading(dir, "/proc/self/mem");
}

// A file system image mounted through a loop device, unmounted when the
// object goes. Mounting needs root and loop devices.
class TMountedImage {
public:
    // A failed mount doesn't throw: it leaves mounted_ false and the command's output in error_.
    // The caller must ask Mounted() before using the directory.
    TMountedImage(const std::string& image, const std::string& dir) : dir_(dir) {
        test::MakeDirs(dir);
        const test::CommandResult r =
            test::RunCommand("mount -o loop,ro " + test::ShellQuote(image) + " " + test::ShellQuote(dir));
        mounted_ = r.exitCode == 0;
        if (!mounted_) error_ = r.output;
    }
    ~TMountedImage() {
        // An ordinary umount fails while something still uses the mount. The lazy form then
        // detaches it at once and finishes when the last user is gone.
        if (mounted_ && test::RunCommand("umount " + test::ShellQuote(dir_)).exitCode != 0)
            test::RunCommand("umount -l " + test::ShellQuote(dir_));
    }
    // A copy would unmount the same directory a second time.
    TMountedImage(const TMountedImage&) = delete;
    TMountedImage& operator=(const TMountedImage&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string error_;
};

// The fixture is a squashfs image whose one file reads well for some 90 KiB
// and then fails with an input-output error, as a failing disk does.
TEST(WriterEntry, ASourceThatFailsInItsMiddleFailsTheBuild) {
    TempDir dir;
    const std::string fixture = test::FixturesDir() + "failing-source/mid-file-eio.sqfs";
    ASSERT_TRUE(FileExists(fixture)) << fixture;
    // Declared after dir so that it is destroyed first: the image has to be unmounted before the
    // temporary directory around it is removed.
    const TMountedImage image(fixture, dir / "mnt");
    if (!image.Mounted()) GTEST_SKIP() << "cannot mount the squashfs image: " << image.Error();
    const int highest = ExpectBuildFailsReading(dir, dir / "mnt/data.txt");
    EXPECT_GT(highest, 0);  // the file was read in part
    EXPECT_LT(highest, 100);
}

TEST(WriterEntry, Zip64IsReservedForSourcesThatMayReachFourGiB) {
    const int64_t limit = 0xFFFFFFFFLL;
    EXPECT_FALSE(ReservesZip64(0));
    // The reserve starts somewhere between 4.0 and 4.1 thousand million bytes, below the true
    // limit of 4294967295, because the compressed size is still unknown then and data that doesn't
    // compress can grow.
    EXPECT_FALSE(ReservesZip64(4000000000LL));
    EXPECT_TRUE(ReservesZip64(4100000000LL));
    EXPECT_TRUE(ReservesZip64(limit));
    // Either size alone is enough. The limit itself already needs Zip64, since 0xFFFFFFFF in a
    // 32-bit size field means that the real value is in the extra block.
    EXPECT_TRUE(NeedsZip64(limit, 0));
    EXPECT_TRUE(NeedsZip64(0, limit));
    EXPECT_FALSE(NeedsZip64(limit - 1, limit - 1));

    // The placeholder and the final header have one length, whatever the sizes.
    for (const bool reserved : {false, true}) {
        TZipHeaderInfo header;
        header.SetFileName("f");
        TMemoryStream first;
        // The compressed size isn't known at this point and is written as 0; the second call below
        // gives the real one. Entry data follows the header, so a longer final form would
        // overwrite its start.
        header.SetLocalSizes(100, 0, reserved);
        header.WriteLocal(first);
        TMemoryStream second;
        header.SetLocalSizes(100, 90, reserved);
        header.WriteLocal(second);
        EXPECT_EQ(first.GetSize(), second.GetSize());
        // 30 fixed bytes and the one-letter name make 31; a reserved Zip64 block of 20 brings it
        // to 51.
        EXPECT_EQ(first.GetSize(), reserved ? 30 + 1 + 20 : 30 + 1);
    }
}

// A sparse file past 4 GiB takes tens of seconds to deflate and check.
TEST(WriterLongTest, ASparseFilePastFourGiBBecomesAZip64Entry) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "too slow under the sanitizers";
#endif
    TempDir dir;
    const std::string path = dir / "sparse.bin";
    // 4294979641 bytes, which no 32-bit size field can hold.
    const int64_t size = 0x100000000LL + 12345;
    {
        WriteFileBytes(path, "head");
        // Extending by truncate leaves a hole that reads as zeros, so only the four bytes of
        // "head" take up disk space.
        ASSERT_EQ(::truncate(path.c_str(), size), 0);
    }
    // A second entry after the large one: its local header lies past 4 GiB.
    WriteFileBytes(dir / "after.txt", "after the large one\n");
    const std::string archive = dir / "big.zip";
    ASSERT_EQ(ZipLines(archive, {path, dir / "after.txt"}, [](TZipWriter& w) { w.PackLevel = 1; }), 2);
    const test::CommandResult check = UnzipTest(archive);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    const std::vector<PeerEntry> listing = PythonInfoList(archive);
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0].size, size);
    EXPECT_EQ(listing[0].method, 8);

    // Python checks the large entry's CRC when it reaches its end.
    const test::CommandResult python = test::RunCommand(
        "python3 -c 'import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "n = 0\n"
        "with z.open(\"sparse.bin\") as f:\n"
        "    while True:\n"
        "        b = f.read(1 << 22)\n"
        "        if not b: break\n"
        "        if n == 0 and b[:4] != b\"head\": print(\"head differs\")\n"
        "        n += len(b)\n"
        "print(n)' " +
        test::ShellQuote(archive));
    EXPECT_EQ(python.exitCode, 0) << python.output;
    // The comparison also catches a wrong start of the data: "head differs" would stand before the
    // number and make the output longer than this one line.
    EXPECT_EQ(python.output, std::to_string(size) + "\n");

    // Our own reader finds both entries through their Zip64 fields and
    // extracts the one behind the large one.
    TZipReader reader(nullptr);
    reader.SetZipName(archive);
    reader.ReadZip();
    ASSERT_EQ(reader.GetCount(), 2);
    EXPECT_EQ(reader.GetFilename(0), "sparse.bin");
    EXPECT_EQ(reader.GetFilename(1), "after.txt");
    reader.SetDestDir(dir / "out");
    reader.DoAll = true;
    reader.OverwriteMode = Always;
    // The handler sets skip both ways, so the big entry is passed over and only after.txt is
    // extracted and counted.
    reader.OnStartUnZip = [](TObject*, int, std::string& name, bool& skip) { skip = name.find("sparse") != std::string::npos; };
    ASSERT_TRUE(ForceDirectories(dir / "out"));
    EXPECT_EQ(reader.UnZip(), 1);
    EXPECT_EQ(test::ReadFileBytes(dir / "out/after.txt"), "after the large one\n");
}

}  // namespace
}  // namespace orvuzip
