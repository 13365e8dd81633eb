/*
 * Compares the cluster size query with statvfs for real paths and with the simulated medium of a
 * registered drive, and checks that failures raise EOSError with the system's code. It also pins
 * down that the Windows 9x calls refuse here, while the version check depends on its four
 * arguments alone. Registered drives outlive a test, so the one that adds a drive unregisters it
 * at the end.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cerrno>

#include "archive/zsDiskIOWin9x.h"
#include "archive/zsDiskIOs.h"
#include "platform/Drives.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

TEST(ClusterSize, ComesFromTheFileSystemOfThePathAskedAbout) {
    test::TempDir dir;
    for (const std::string& path : {dir.Path(), std::string("/dev/shm/"), std::string("/")}) {
        struct statvfs info {};
        // A path that cannot be queried is passed over, so a machine without /dev/shm still
        // passes.
        if (::statvfs(path.c_str(), &info) != 0) continue;
        SCOPED_TRACE(path);
        EXPECT_EQ(GetDriveClusterSize(path), static_cast<int64_t>(info.f_frsize ? info.f_frsize : info.f_bsize));
    }
}

TEST(ClusterSize, AMissingRootRaisesTheSystemError) {
    test::TempDir dir;
    for (const std::string& root : {dir / "missing/", std::string()}) {
        try {
            GetDriveClusterSize(root);
            ADD_FAILURE() << "no error for '" << root << "'";
        } catch (const EOSError& e) {
            EXPECT_EQ(e.ErrorCode, ENOENT);
            EXPECT_NE(e.Message.find(SysErrorMessage(ENOENT)), std::string::npos) << e.Message;
        }
    }
}

TEST(ClusterSize, OfASimulatedMediumAndOfAnEmptyDrive) {
    test::TempDir dir;
    const std::string root = dir / "floppy";
    RegisterDrive(root, DRIVE_REMOVABLE);
    InsertMedium(root, std::make_shared<TSimulatedMedium>(dir / "disk", "", 1 << 20, 2048));
    EXPECT_EQ(GetDriveClusterSize(root + "/"), 2048);
    EjectMedium(root);
    try {
        GetDriveClusterSize(root + "/");
        ADD_FAILURE() << "no error for an empty drive";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode, ENOMEDIUM);
    }
    UnregisterAllDrives();
}

TEST(ClusterSize, TheWindows9xQueryIsNeverUsedHere) {
    EXPECT_FALSE(IsWin9xFat32());
    ExtGetDskFreSpcStruc info;
    // A nonzero value beforehand shows that the failing call clears the structure.
    info.ExtFree_BytesPerSector = 512;
    EXPECT_FALSE(GetExtFreeSpace("/", info));
    EXPECT_EQ(GetLastError(), ENODEV);
    EXPECT_EQ(info.ExtFree_BytesPerSector, 0u);
    DIOC_REGISTERS regs;
    EXPECT_FALSE(VWin32DeviceIoControl(regs, kVWin32DosDriveInfo));
    // Bit 0 is the carry flag, by which DOS calls report an error.
    EXPECT_EQ(regs.Flags & 1, 1u);
}

TEST(ClusterSize, Fat32CapableVersions) {
    // The build counts by its low 16 bits: 0x10000 + 950 is above 1081 as a whole, but its low
    // word is 950, so 4.0 is refused.
    const struct {
        uint32_t platform, major, minor, build;
        bool capable;
    } cases[] = {
        {1, 4, 0, 1080, false}, {1, 4, 0, 1081, true},   {1, 4, 10, 0, true},
        {1, 5, 0, 0, true},     {1, 4, 0, 0x10000 + 950, false}, {2, 5, 1, 2600, false},
        {1, 3, 95, 9999, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " build " + std::to_string(c.build));
        EXPECT_EQ(IsFat32CapableWin9x(c.platform, c.major, c.minor, c.build), c.capable);
    }
}

}  // namespace
}  // namespace orvuzip
