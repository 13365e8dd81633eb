#include "platform/Drives.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

#include "platform/Exceptions.h"

namespace orvuzip {
namespace {

DriveHooks& Hooks() {
    static DriveHooks hooks;
    return hooks;
}

bool QueryFileSystem(const std::string& path, struct statvfs& info) {
    if (path.empty()) {
        SetLastError(ENOENT);  // so that a caller raising the last error names a reason
        return false;
    }
    return ::statvfs(path.c_str(), &info) == 0;
}

uint64_t AllocationUnit(const struct statvfs& info) {
    return info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
}

uint32_t ClampTo32(uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFFFFFFu)); }

unsigned g_errorMode = 0;

}  // namespace

void SetDriveHooks(DriveHooks hooks) { Hooks() = std::move(hooks); }

std::string ExtractFileDrive(const std::string&) { return std::string(); }

unsigned GetDriveTypeA(const std::string& root) {
    if (Hooks().driveType) return Hooks().driveType(root);
    return DRIVE_FIXED;
}

bool GetVolumeInformationA(const std::string& root, std::string& label) {
    label.clear();
    if (Hooks().getVolumeLabel) return Hooks().getVolumeLabel(root, label);
    return false;
}

bool SetVolumeLabelA(const std::string& root, const std::string* label) {
    if (Hooks().setVolumeLabel) return Hooks().setVolumeLabel(root, label);
    SetLastError(EPERM);
    return false;
}

bool GetDiskFreeSpaceA(const std::string& path, uint32_t& sectorsPerCluster,
                       uint32_t& bytesPerSector, uint32_t& freeClusters, uint32_t& totalClusters) {
    struct statvfs info {};
    if (!QueryFileSystem(path, info)) return false;
    // One sector per cluster: the file system reports its allocation unit only.
    sectorsPerCluster = 1;
    bytesPerSector = ClampTo32(AllocationUnit(info));
    freeClusters = ClampTo32(info.f_bavail * info.f_frsize / std::max<uint64_t>(AllocationUnit(info), 1));
    totalClusters = ClampTo32(info.f_blocks * info.f_frsize / std::max<uint64_t>(AllocationUnit(info), 1));
    return true;
}

int64_t DiskFree(const std::string& path) {
    struct statvfs info {};
    if (!QueryFileSystem(path, info)) return -1;
    return static_cast<int64_t>(info.f_bavail * info.f_frsize);
}

int64_t DiskSize(const std::string& path) {
    struct statvfs info {};
    if (!QueryFileSystem(path, info)) return -1;
    return static_cast<int64_t>(info.f_blocks * info.f_frsize);
}

unsigned SetErrorMode(unsigned mode) {
    const unsigned previous = g_errorMode;
    g_errorMode = mode;
    return previous;
}

}  // namespace orvuzip
