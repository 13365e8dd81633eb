// Registered drives and the simulated media of removable and CD-ROM drives:
// which drive holds a path, media coming and going, free space counted in
// clusters, full disks, empty drives and media that may not be changed.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/Drives.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Registered drives are shared by the whole process, so TearDown clears them even when a test has
// failed half way; otherwise a root left behind would still claim paths in the next test. The
// roots lie below the fixture's own temporary directory.
class Drives : public ::testing::Test {
protected:
    void TearDown() override { UnregisterAllDrives(); }

    // The medium's directory lies under "media/", apart from any drive root, so a test can reach
    // the files directly while the medium is out of the drive. Clusters are 512 bytes unless a
    // test says otherwise.
    std::shared_ptr<TSimulatedMedium> NewMedium(const std::string& name, int64_t capacity, uint32_t cluster = 512) {
        return std::make_shared<TSimulatedMedium>(dir / ("media/" + name), name, capacity, cluster);
    }

    TempDir dir;
    // Built from dir, so it must stay declared after it. It is just a name here: nothing makes the
    // directory, and a removable drive cannot be registered on a directory that exists.
    const std::string floppy = dir / "floppy";
};

TEST_F(Drives, EveryOtherPathIsOnTheFixedDiskWithoutLabel) {
    EXPECT_EQ(GetDriveTypeA(dir.Path()), DRIVE_FIXED);
    // The label starts non-empty to show that a failed call clears it rather than leaving the old
    // text.
    std::string label = "x";
    EXPECT_FALSE(GetVolumeInformationA(dir.Path(), label));
    EXPECT_TRUE(label.empty());
    uint32_t spc = 0, bps = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA(dir.Path(), spc, bps, freeClusters, total));
    EXPECT_GT(uint64_t(spc) * bps, 0u);
    EXPECT_GT(DiskFree(dir.Path()), 0);
    // A path that does not exist gives -1, which keeps it apart from 0, the answer for a full
    // disk.
    EXPECT_EQ(DiskFree(dir / "missing"), -1);
}

TEST_F(Drives, ThePathsDriveIsTheLongestRegisteredRootAtAComponentBoundary) {
    test::MakeDirs(dir / "net/share/deep/");
    RegisterDrive(dir / "net", DRIVE_REMOTE);
    // Registered with a trailing "/" while "net" has none; the expected drives below come back
    // without one in both cases.
    RegisterDrive(dir / "net/share/", DRIVE_REMOTE);
    const struct {
        std::string path;
        std::string drive;
    } cases[] = {
        {dir / "net/a.zip", dir / "net"},
        {dir / "net", dir / "net"},
        {dir / "net/share/deep/a.zip", dir / "net/share"},
        {dir / "net/share", dir / "net/share"},
        {dir / "net/shared/a.zip", dir / "net"},  // not at a boundary: the shorter root holds it
        {dir / "network/a.zip", ""},
        {dir / "net/../a.zip", ""},
        {dir / "elsewhere/net/a.zip", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFileDrive(c.path), c.drive) << c.path;
        // The type comes from the same match: a path with no registered root falls back to
        // DRIVE_FIXED.
        EXPECT_EQ(GetDriveTypeA(c.path), c.drive.empty() ? DRIVE_FIXED : DRIVE_REMOTE) << c.path;
    }
    {
        // A relative path is matched after it is resolved against the current directory, so
        // "deep/a.zip" belongs to the share.
        test::ScopedCurrentDir inside(dir / "net/share");
        EXPECT_EQ(ExtractFileDrive("deep/a.zip"), dir / "net/share");
    }
    // Unlike ExtractFileDrive, this keeps the trailing "/" and still has an answer when no
    // registered root holds the path: the directory of the file, which need not exist.
    EXPECT_EQ(DriveRootOf(dir / "net/share/deep/a.zip"), dir / "net/share/");
    EXPECT_EQ(DriveRootOf(dir / "other/a.zip"), dir / "other/");
    // The root is found without the "/" it was registered with. The outer root "net" then takes
    // over the paths that the longer one held.
    UnregisterDrive(dir / "net/share");
    EXPECT_EQ(ExtractFileDrive(dir / "net/share/a.zip"), dir / "net");
}

TEST_F(Drives, AMediumsFilesAreUnderTheRootOnlyWhileItIsIn) {
    RegisterDrive(floppy, DRIVE_REMOVABLE);
    EXPECT_THROW(RegisterDrive(dir.Path(), DRIVE_REMOVABLE), EInOutError);  // an existing directory
    auto one = NewMedium("one", 1 << 20);
    auto two = NewMedium("two", 1 << 20);
    InsertMedium(floppy, one);
    WriteFileBytes(floppy + "/a.zip", "on one");
    // Read past the drive, from the medium's own directory, to show that a write through the root
    // lands on the medium itself.
    EXPECT_EQ(ReadFileBytes(one->Directory() + "/a.zip"), "on one");
    EXPECT_EQ(MediumInDrive(floppy), one);

    InsertMedium(floppy, two);  // a swap: one comes out first
    EXPECT_FALSE(FileExists(floppy + "/a.zip"));
    EXPECT_EQ(MediumHolding(floppy + "/a.zip"), two);

    EjectMedium(floppy);
    EXPECT_EQ(MediumInDrive(floppy), nullptr);
    EXPECT_FALSE(PathExists(floppy));
    EXPECT_EQ(DriveRefusal(floppy + "/a.zip", false), ENOMEDIUM);
    // Caught by hand because the message matters too: it must carry the system's text for
    // ENOMEDIUM.
    try {
        TFileStream open(floppy + "/a.zip", fmOpenRead);
        ADD_FAILURE() << "opened a file in an empty drive";
    } catch (const EFOpenError& e) {
        EXPECT_NE(e.Message.find(SysErrorMessage(ENOMEDIUM)), std::string::npos) << e.Message;
    }
    EXPECT_THROW(TFileStream(floppy + "/new.zip", fmCreateNew), EFCreateError);
    EXPECT_FALSE(DeleteFile(floppy + "/a.zip"));
    EXPECT_EQ(DiskFree(floppy), -1);
    uint32_t spc = 0, bps = 0, freeClusters = 0, total = 0;
    EXPECT_FALSE(GetDiskFreeSpaceA(floppy, spc, bps, freeClusters, total));
    std::string label = "x";
    EXPECT_FALSE(GetVolumeInformationA(floppy, label));
    EXPECT_TRUE(label.empty());

    // The contents stayed with the medium through the swap and the ejection. The volume is also
    // found from the path of a file on it, not just from the root.
    InsertMedium(floppy, one);
    EXPECT_EQ(ReadFileBytes(floppy + "/a.zip"), "on one");
    EXPECT_TRUE(GetVolumeInformationA(floppy + "/a.zip", label));
    EXPECT_EQ(label, "one");
    // Unregistering with a medium still in takes the root away but leaves the medium's files in
    // place.
    UnregisterDrive(floppy);
    EXPECT_FALSE(PathExists(floppy));
    EXPECT_EQ(ReadFileBytes(one->Directory() + "/a.zip"), "on one");
}

TEST_F(Drives, FreeSpaceIsTheCapacityLessTheFilesInWholeClusters) {
    RegisterDrive(floppy, DRIVE_REMOVABLE);
    auto medium = NewMedium("m", 10 * 512);
    InsertMedium(floppy, medium);
    // The files add up from row to row. An empty file takes no cluster, 1 byte takes one, 512
    // bytes fill exactly one, and 513 bytes need two, so free space falls from 8 to 6 clusters.
    const struct {
        std::string name;
        size_t size;
        int64_t free;
    } steps[] = {{"empty", 0, 10 * 512}, {"a", 1, 9 * 512}, {"b", 512, 8 * 512}, {"c", 513, 6 * 512}};
    for (const auto& step : steps) {
        WriteFileBytes(floppy + "/" + step.name, std::string(step.size, 'x'));
        EXPECT_EQ(DiskFree(floppy + "/"), step.free) << step.name;
    }
    // A directory takes a cluster of its own, which brings the 6 free clusters down to 5.
    test::MakeDirs(floppy + "/sub/");
    EXPECT_EQ(DiskFree(floppy), 5 * 512);
    uint32_t spc = 0, bps = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA(floppy, spc, bps, freeClusters, total));
    // The product is checked because the split between sectors and bytes is not part of the
    // promise.
    EXPECT_EQ(spc * bps, 512u);
    EXPECT_EQ(freeClusters, 5u);
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(DiskSize(floppy), 10 * 512);
}

TEST_F(Drives, WritesStopWhereTheMediumIsFull) {
    RegisterDrive(floppy, DRIVE_REMOVABLE);
    auto medium = NewMedium("m", 4 * 512);
    InsertMedium(floppy, medium);
    WriteFileBytes(floppy + "/other", std::string(100, 'o'));  // one cluster
    const std::string block(4096, 'd');
    TFileStream file(floppy + "/a.zip", fmCreateNew);
    EXPECT_EQ(file.Write(block.data(), 1000), 1000);
    // Three clusters are left: the file may grow to 1536 bytes.
    errno = 0;
    // The file holds 1000 bytes and may reach 3 * 512 = 1536, so 536 of the next 1000 fit. A short
    // write returns its count and sets errno instead of throwing; WriteBuffer, which must write
    // everything, throws.
    EXPECT_EQ(file.Write(block.data(), 1000), 536);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(file.Write(block.data(), 1), 0);
    EXPECT_THROW(file.WriteBuffer(block.data(), 1), EWriteError);
    // Rewriting what is there takes no room.
    file.Seek(0, soFromBeginning);
    EXPECT_EQ(file.Write(block.data(), 1536), 1536);
    EXPECT_EQ(DiskFree(floppy), 0);
    file.Close();
    EXPECT_EQ(FileSizeOf(floppy + "/a.zip"), 1536);

    // A file kept open when its medium leaves writes nothing more.
    DeleteFile(floppy + "/other");
    // Deleting "other" has freed a cluster, so the 10 bytes would fit and the refusal below can
    // come from the missing medium alone.
    TFileStream again(floppy + "/b.zip", fmCreateNew);
    EjectMedium(floppy);
    errno = 0;
    EXPECT_EQ(again.Write(block.data(), 10), 0);
    EXPECT_EQ(errno, ENOMEDIUM);
}

// The bytes of a capacity beyond its last whole cluster hold nothing: the
// free space leaves them out, and a file stops growing before them.
TEST_F(Drives, APartClusterAtTheEndOfTheCapacityIsNeverUsed) {
    RegisterDrive(floppy, DRIVE_REMOVABLE);
    // 2348 bytes make four whole clusters and 300 bytes that are never handed out.
    auto medium = NewMedium("m", 4 * 512 + 300);
    InsertMedium(floppy, medium);
    EXPECT_EQ(DiskFree(floppy), 4 * 512);
    WriteFileBytes(floppy + "/other", std::string(100, 'o'));
    EXPECT_EQ(DiskFree(floppy), 3 * 512);
    uint32_t spc = 0, bps = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA(floppy, spc, bps, freeClusters, total));
    // Both ways of asking must agree. Widening the first factor makes the whole product 64-bit.
    EXPECT_EQ(int64_t{freeClusters} * spc * bps, DiskFree(floppy));
    EXPECT_EQ(total, 4u);

    const std::string block(4096, 'd');
    TFileStream file(floppy + "/a.zip", fmCreateNew);
    errno = 0;
    // With one cluster taken by "other", 1836 bytes of raw capacity remain, yet the write stops at
    // 1536, the end of the last whole cluster.
    EXPECT_EQ(file.Write(block.data(), 2000), 3 * 512);
    EXPECT_EQ(errno, ENOSPC);
    file.Close();
    EXPECT_EQ(DiskFree(floppy), 0);
    EXPECT_LE(medium->UsedBytes(), medium->Capacity);
}

TEST_F(Drives, CdRomsAndWriteProtectedMediaAreReadOnly) {
    RegisterDrive(floppy, DRIVE_REMOVABLE);
    const std::string cdrom = dir / "cdrom";
    RegisterDrive(cdrom, DRIVE_CDROM);
    auto disc = NewMedium("disc", 1 << 20);
    auto locked = NewMedium("locked", 1 << 20);
    // The files are put straight into the media's directories before insertion, since writing
    // through either root would be refused.
    WriteFileBytes(disc->Directory() + "/a.zip", "pressed");
    WriteFileBytes(locked->Directory() + "/a.zip", "kept");
    locked->WriteProtected = true;
    InsertMedium(cdrom, disc);
    InsertMedium(floppy, locked);
    for (const std::string& root : {cdrom, floppy}) {
        SCOPED_TRACE(root);
        // Making a file and opening an existing one for writing fail with different exceptions,
        // though the cause is the same.
        EXPECT_THROW(TFileStream(root + "/new.zip", fmCreateNew), EFCreateError);
        EXPECT_THROW(TFileStream(root + "/a.zip", fmOpenReadWrite), EFOpenError);
        EXPECT_FALSE(DeleteFile(root + "/a.zip"));
        // errno must be read before another call can change it.
        EXPECT_EQ(errno, EROFS);
        EXPECT_FALSE(RenameFile(root + "/a.zip", root + "/b.zip"));
        EXPECT_FALSE(ReplaceFile(root + "/a.zip", root + "/b.zip"));
        EXPECT_FALSE(CreateDir(root + "/sub"));
        std::string made;
        EXPECT_FALSE(CreateTempFile(root, "ZTP", made));
        EXPECT_FALSE(SetVolumeLabelA(root, nullptr));
        TFileStream read(root + "/a.zip", fmOpenRead);
        EXPECT_GT(read.GetSize(), 0);
    }
    // A CD-ROM reports no free space however little its disc holds, while a write-protected medium
    // still reports its unused clusters.
    EXPECT_EQ(DiskFree(cdrom), 0);
    EXPECT_GT(DiskFree(floppy), 0);
    EXPECT_EQ(ReadFileBytes(floppy + "/a.zip"), "kept");
}

}  // namespace
}  // namespace orvuzip
