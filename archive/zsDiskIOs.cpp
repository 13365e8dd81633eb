/*
 * Multiplies sectors per cluster by bytes per sector, as reported by the ordinary free-space
 * query, since the Windows 9x test says no here.
 */
#include "archive/zsDiskIOs.h"

#include "archive/zsDiskIOWin9x.h"
#include "platform/Drives.h"
#include "platform/Exceptions.h"

namespace orvuzip {

int64_t GetDriveClusterSize(const std::string& root) {
    if (IsWin9xFat32()) {
        ExtGetDskFreSpcStruc info;
        if (!GetExtFreeSpace(root, info)) RaiseLastOSError();
        return static_cast<int64_t>(info.ExtFree_SectorsPerCluster) * info.ExtFree_BytesPerSector;
    }
    uint32_t sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (!GetDiskFreeSpaceA(root, sectorsPerCluster, bytesPerSector, freeClusters, totalClusters))
        RaiseLastOSError();
    // One factor is widened first, so the product is formed in 64 bits; 8 sectors of 512 bytes
    // give 4096.
    return static_cast<int64_t>(sectorsPerCluster) * bytesPerSector;
}

}  // namespace orvuzip
