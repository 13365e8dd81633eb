// Drive queries. Every path lies on one fixed drive of this system: there are
// no drive letters, no volume labels and no removable media. All drive
// questions the engine asks come through here, so that removable disks can be
// simulated by installing DriveHooks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orvuzip {

inline constexpr unsigned DRIVE_UNKNOWN = 0;
inline constexpr unsigned DRIVE_NO_ROOT_DIR = 1;
inline constexpr unsigned DRIVE_REMOVABLE = 2;
inline constexpr unsigned DRIVE_FIXED = 3;
inline constexpr unsigned DRIVE_REMOTE = 4;
inline constexpr unsigned DRIVE_CDROM = 5;
inline constexpr unsigned DRIVE_RAMDISK = 6;

inline constexpr unsigned SEM_FAILCRITICALERRORS = 1;

// Replacements a test or host may install; an empty member keeps the default.
struct DriveHooks {
    std::function<unsigned(const std::string& root)> driveType;
    std::function<bool(const std::string& root, std::string& label)> getVolumeLabel;
    std::function<bool(const std::string& root, const std::string* label)> setVolumeLabel;
};
void SetDriveHooks(DriveHooks hooks);

// The drive part of a path: always empty on this system.
std::string ExtractFileDrive(const std::string& path);

unsigned GetDriveTypeA(const std::string& root);
// The volume label of the drive holding root; false when there is none.
bool GetVolumeInformationA(const std::string& root, std::string& label);
// Sets (label given) or removes (nullptr) the volume label.
bool SetVolumeLabelA(const std::string& root, const std::string* label);

// Free space and allocation unit of the file system that holds path.
bool GetDiskFreeSpaceA(const std::string& path, uint32_t& sectorsPerCluster,
                       uint32_t& bytesPerSector, uint32_t& freeClusters, uint32_t& totalClusters);
// Free bytes for the caller on the file system holding path, or -1.
int64_t DiskFree(const std::string& path);
// Total bytes of the file system holding path, or -1.
int64_t DiskSize(const std::string& path);

// The critical-error mode: kept for the callers that set and restore it;
// this system shows no such dialogs.
unsigned SetErrorMode(unsigned mode);

}  // namespace orvuzip
