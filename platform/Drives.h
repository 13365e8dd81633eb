// Drive queries, and the drives a host or a test registers.
//
// There are no drive letters here. A path lies on the fixed disk unless it
// lies under the root of a registered drive: the longest registered root
// that is a prefix of the (expanded) path at a component boundary gives its
// drive. Removable and CD-ROM drives hold simulated media: a medium is a
// directory of its own with a volume label, a capacity and a cluster size;
// while it is in its drive, the drive's root is a symbolic link to that
// directory, and while the drive is empty the root does not exist. Under a
// drive with media:
//   - DiskFree is the capacity less the files' sizes rounded up to whole
//     clusters (a cluster per sub-directory too), in whole clusters: a
//     capacity's part cluster at the end holds nothing. 0 on a CD-ROM, -1
//     without a medium;
//   - a file stream may not write past the capacity: the write comes back
//     short with ENOSPC, as on a full disk;
//   - opening, creating, deleting or renaming a file fails with ENOMEDIUM
//     while no medium is in, and anything that changes the medium fails with
//     EROFS on a CD-ROM or a write-protected medium;
//   - volume labels are read and written on the medium.
// Every other path answers from the file system that holds it.
#pragma once

#include <cstdint>
#include <memory>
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

// A disk for a simulated removable or CD-ROM drive. Its files live in
// Directory(), which the constructor creates when it is missing.
class TSimulatedMedium {
public:
    TSimulatedMedium(std::string directory, std::string label, int64_t capacity, uint32_t clusterSize = 512);

    const std::string& Directory() const { return directory_; }
    // Bytes taken: every file's size rounded up to whole clusters, and one
    // cluster per sub-directory.
    int64_t UsedBytes() const;
    // The whole clusters of the capacity that are not taken.
    int64_t FreeBytes() const;

    std::string Label;
    int64_t Capacity;
    uint32_t ClusterSize;
    bool WriteProtected = false;

private:
    std::string directory_;
};

// Registers a drive of the given type whose root is the directory root.
// For removable and CD-ROM drives the root must not exist: it appears when
// a medium is inserted. Registering a root again changes its type.
void RegisterDrive(const std::string& root, unsigned type);
// Forgets a drive; a medium in it is taken out first.
void UnregisterDrive(const std::string& root);
void UnregisterAllDrives();
// Puts medium into the drive at root, taking out the one that is in.
void InsertMedium(const std::string& root, std::shared_ptr<TSimulatedMedium> medium);
void EjectMedium(const std::string& root);
// The medium in the drive at root; none when it is empty.
std::shared_ptr<TSimulatedMedium> MediumInDrive(const std::string& root);

// The drive part of a path: the root of the registered drive that holds
// it, or empty for the fixed disk.
std::string ExtractFileDrive(const std::string& path);
// The root the drive queries take for a path: its registered drive's root,
// or, on the fixed disk, the directory that holds the path.
std::string DriveRootOf(const std::string& path);

unsigned GetDriveTypeA(const std::string& root);
// The volume label of the medium holding root; false when there is none
// (the fixed disk, an empty drive).
bool GetVolumeInformationA(const std::string& root, std::string& label);
// Sets (label given) or removes (nullptr) the volume label of the medium.
bool SetVolumeLabelA(const std::string& root, const std::string* label);

// Free space and allocation unit of the file system or medium holding path.
bool GetDiskFreeSpaceA(const std::string& path, uint32_t& sectorsPerCluster,
                       uint32_t& bytesPerSector, uint32_t& freeClusters, uint32_t& totalClusters);
// Free bytes for the caller on the file system or medium holding path, or -1.
int64_t DiskFree(const std::string& path);
// Total bytes of the file system or medium holding path, or -1.
int64_t DiskSize(const std::string& path);

// What the file layer asks of the drive before it uses path: 0, or the
// error the drive answers with (ENOMEDIUM in an empty drive; EROFS when
// change is set on a CD-ROM or a write-protected medium).
int DriveRefusal(const std::string& path, bool change);
// The medium a file at path lies on; none off the drives with media.
std::shared_ptr<TSimulatedMedium> MediumHolding(const std::string& path);
// How many of count bytes written at the position of the file behind
// handle still fit on medium; when fewer than count, the last error is
// ENOSPC (ENOMEDIUM once the medium has left its drive).
int64_t MediumWriteRoom(const TSimulatedMedium& medium, int handle, int64_t count);

// The critical-error mode: kept for the callers that set and restore it;
// this system shows no such dialogs.
unsigned SetErrorMode(unsigned mode);

}  // namespace orvuzip
