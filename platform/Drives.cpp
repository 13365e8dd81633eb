/*
 * Answers drive, volume-label and disk-space queries for paths, and runs the simulated drives with
 * media. A process-wide list of registered drives is the shared state, and each query first looks
 * for the longest registered root above the path. Paths outside a drive with media go on to
 * statvfs or get a fixed-disk answer. Inserting a medium puts a symbolic link at the drive's root
 * and ejecting removes it, so ordinary file calls reach the medium's directory. Queries report
 * failure through the last error, while registration and insertion throw EInOutError. A drive must
 * be registered before a medium can be inserted into it.
 */
#include "platform/Drives.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

namespace orvuzip {
namespace {

// A set medium means that InsertMedium has made the link at root; the two are set and cleared
// together.
struct TDrive {
    std::string root;  // expanded, without a trailing "/"
    unsigned type = DRIVE_FIXED;
    std::shared_ptr<TSimulatedMedium> medium;
};

// Pointers that the lookups return point into this vector, so they hold only until a drive is
// registered or unregistered.
std::vector<TDrive>& Drives() {
    static std::vector<TDrive> drives;
    return drives;
}

bool HoldsMedia(unsigned type) { return type == DRIVE_REMOVABLE || type == DRIVE_CDROM; }

// Lookups compare roots as text, so each root is brought to one form: "/mnt/x/../cd/" becomes
// "/mnt/cd". The root "/" stays as it is.
std::string NormalRoot(const std::string& root) { return ExcludeTrailingPathDelimiter(ExpandFileName(root)); }

// Whether path (expanded) lies under root: root itself, or root followed by
// a component boundary.
bool LiesUnder(const std::string& path, const std::string& root) {
    // "/" ends in the delimiter itself, so the boundary test below would look one character too
    // far and refuse "/etc".
    if (root == "/") return !path.empty() && path[0] == PathDelim;
    if (path.compare(0, root.size(), root) != 0) return false;
    // With root "/mnt/cd", "/mnt/cd/a" matches because a delimiter follows the prefix, while
    // "/mnt/cdx" does not.
    return path.size() == root.size() || path[root.size()] == PathDelim;
}

// The registered drive holding path: the longest matching root.
TDrive* DriveHolding(const std::string& path) {
    std::vector<TDrive>& drives = Drives();
    // With no drives registered, this spares the path expansion, which may have to ask for the
    // current directory.
    if (drives.empty() || path.empty()) return nullptr;
    // Expansion works on the text alone and follows no links, so a path through a drive's root
    // link still begins with that root.
    const std::string expanded = ExpandFileName(path);
    TDrive* best = nullptr;
    for (TDrive& drive : drives)
        if (LiesUnder(expanded, drive.root) && (best == nullptr || drive.root.size() > best->root.size()))
            best = &drive;
    return best;
}

// Finds a drive by its exact root, unlike DriveHolding, which also accepts paths beneath it.
TDrive* DriveAt(const std::string& root) {
    const std::string normal = NormalRoot(root);
    for (TDrive& drive : Drives())
        if (drive.root == normal) return &drive;
    return nullptr;
}

TDrive& RegisteredDrive(const std::string& root) {
    TDrive* drive = DriveAt(root);
    if (drive == nullptr) throw EInOutError("No drive is registered at " + root, ENODEV);
    return *drive;
}

// Removes only the link: the medium's files stay in their own directory. The medium object lives
// on if someone else still shares it.
void RemoveMediumLink(TDrive& drive) {
    if (!drive.medium) return;
    ::unlink(drive.root.c_str());
    drive.medium.reset();
}

// Compares addresses, so two media over the same directory count as different ones.
bool IsInDrive(const TSimulatedMedium& medium) {
    for (const TDrive& drive : Drives())
        if (drive.medium.get() == &medium) return true;
    return false;
}

// With unit 512, 0 stays 0, 1 becomes 512 and 513 becomes 1024. The unit must not be zero.
int64_t RoundUp(int64_t size, int64_t unit) { return (size + unit - 1) / unit * unit; }
// Bytes less the part cluster at their end, which holds nothing.
int64_t WholeClusters(int64_t bytes, int64_t cluster) { return bytes / cluster * cluster; }

// Walks the tree recursively. With 512-byte clusters, a 700-byte file and an empty sub-directory
// take 1024 + 512 = 1536 bytes. A directory that cannot be opened adds nothing for its contents.
int64_t BytesTaken(const std::string& dir, int64_t cluster) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    int64_t total = 0;
    while (const struct dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + PathDelim + name;
        struct stat st {};
        // lstat keeps the walk inside the medium: a symbolic link counts by its own size and is
        // never followed, so it cannot lead into a loop.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) total += cluster + BytesTaken(path, cluster);
        else total += RoundUp(st.st_size, cluster);
    }
    ::closedir(d);
    return total;
}

bool QueryFileSystem(const std::string& path, struct statvfs& info) {
    if (path.empty()) {
        SetLastError(ENOENT);  // so that a caller raising the last error names a reason
        return false;
    }
    return ::statvfs(path.c_str(), &info) == 0;
}

// statvfs counts its blocks in f_frsize units; f_bsize stands in when that field is zero.
uint64_t AllocationUnit(const struct statvfs& info) {
    return info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
}

// A count too large for 32 bits becomes the largest value instead of wrapping round to a small
// one.
uint32_t ClampTo32(uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFFFFFFu)); }

// The medium of a drive with media, or the last error ENOMEDIUM.
TSimulatedMedium* MediumOrError(const TDrive& drive) {
    if (!drive.medium) SetLastError(ENOMEDIUM);
    return drive.medium.get();
}

// Needs a medium in any drive but a CD-ROM, so callers test MediumOrError first.
int64_t FreeOnDrive(const TDrive& drive) {
    if (drive.type == DRIVE_CDROM) return 0;
    return drive.medium->FreeBytes();
}

unsigned g_errorMode = 0;

}  // namespace

// ---- Media

TSimulatedMedium::TSimulatedMedium(std::string directory, std::string label, int64_t capacity,
                                   uint32_t clusterSize)
    : Label(std::move(label)),
      Capacity(capacity),
      ClusterSize(std::max<uint32_t>(clusterSize, 1)),
      directory_(ExcludeTrailingPathDelimiter(ExpandFileName(directory))) {
    // An existing directory is taken over with its contents, which count as used space from the
    // start. The expanded path also gives InsertMedium an absolute link target, which holds
    // wherever the drive's root lies.
    if (!DirectoryExists(directory_) && !ForceDirectories(directory_))
        throw EInOutError("Cannot create the medium's directory " + directory_, errno);
}

// Walks the directory anew on each call, so changes made to the files by other means are counted
// too.
int64_t TSimulatedMedium::UsedBytes() const { return BytesTaken(directory_, ClusterSize); }

int64_t TSimulatedMedium::FreeBytes() const {
    // With capacity 1000, cluster 512 and 512 bytes used, the 488 left make no whole cluster and
    // the result is 0. Contents larger than the capacity also give 0.
    return std::max<int64_t>(WholeClusters(Capacity - UsedBytes(), ClusterSize), 0);
}

// ---- Registration

void RegisterDrive(const std::string& root, unsigned type) {
    const std::string normal = NormalRoot(root);
    // Registering again empties the drive, even when the type stays the same.
    if (TDrive* drive = DriveAt(normal)) {
        RemoveMediumLink(*drive);
        drive->type = type;
        return;
    }
    // InsertMedium must create a link at this path, and symlink fails on a name that is taken.
    // PathExists sees a dangling link as well.
    if (HoldsMedia(type) && PathExists(normal))
        throw EInOutError("The root of a drive with media must not exist: " + normal, EEXIST);
    Drives().push_back(TDrive{normal, type, nullptr});
}

// An unknown root is ignored. The medium's link goes first, while the record still holds its path.
void UnregisterDrive(const std::string& root) {
    std::vector<TDrive>& drives = Drives();
    const std::string normal = NormalRoot(root);
    for (auto it = drives.begin(); it != drives.end(); ++it) {
        if (it->root != normal) continue;
        RemoveMediumLink(*it);
        drives.erase(it);
        return;
    }
}

void UnregisterAllDrives() {
    for (TDrive& drive : Drives()) RemoveMediumLink(drive);
    Drives().clear();
}

void InsertMedium(const std::string& root, std::shared_ptr<TSimulatedMedium> medium) {
    TDrive& drive = RegisteredDrive(root);
    if (!HoldsMedia(drive.type)) throw EInOutError("The drive at " + drive.root + " takes no media", ENOTSUP);
    // The old link must go before symlink can use the name. A null medium therefore just empties
    // the drive.
    RemoveMediumLink(drive);
    if (!medium) return;
    if (::symlink(medium->Directory().c_str(), drive.root.c_str()) != 0)
        throw EInOutError("Cannot insert a medium into " + drive.root + ": " + SysErrorMessage(errno), errno);
    // Recorded only once the link exists, so a failed insertion leaves the drive empty.
    drive.medium = std::move(medium);
}

void EjectMedium(const std::string& root) { RemoveMediumLink(RegisteredDrive(root)); }

// Gives null both for an empty drive and for a root that is not registered.
std::shared_ptr<TSimulatedMedium> MediumInDrive(const std::string& root) {
    const TDrive* drive = DriveAt(root);
    return drive != nullptr ? drive->medium : nullptr;
}

// ---- Which drive

std::string ExtractFileDrive(const std::string& path) {
    const TDrive* drive = DriveHolding(path);
    return drive != nullptr ? drive->root : std::string();
}

std::string DriveRootOf(const std::string& path) {
    if (const TDrive* drive = DriveHolding(path)) return IncludeTrailingPathDelimiter(drive->root);
    // "/a/b" gives "/a/", while "/a/b/" gives "/a/b/", since expansion keeps a trailing delimiter.
    return ExtractFilePath(ExpandFileName(path));
}

// ---- Queries

unsigned GetDriveTypeA(const std::string& root) {
    const TDrive* drive = DriveHolding(root);
    return drive != nullptr ? drive->type : DRIVE_FIXED;
}

bool GetVolumeInformationA(const std::string& root, std::string& label) {
    label.clear();
    const TDrive* drive = DriveHolding(root);
    // A registered drive of a type without media answers like the fixed disk: it has no label
    // here.
    if (drive == nullptr || !HoldsMedia(drive->type)) {
        SetLastError(ENOTSUP);
        return false;
    }
    const TSimulatedMedium* medium = MediumOrError(*drive);
    if (medium == nullptr) return false;
    label = medium->Label;
    return true;
}

bool SetVolumeLabelA(const std::string& root, const std::string* label) {
    const TDrive* drive = DriveHolding(root);
    if (drive == nullptr || !HoldsMedia(drive->type)) {
        SetLastError(EPERM);
        return false;
    }
    // An empty drive is reported before write protection, so ENOMEDIUM takes precedence over
    // EROFS.
    TSimulatedMedium* medium = MediumOrError(*drive);
    if (medium == nullptr) return false;
    if (drive->type == DRIVE_CDROM || medium->WriteProtected) {
        SetLastError(EROFS);
        return false;
    }
    medium->Label = label != nullptr ? *label : std::string();
    return true;
}

bool GetDiskFreeSpaceA(const std::string& path, uint32_t& sectorsPerCluster,
                       uint32_t& bytesPerSector, uint32_t& freeClusters, uint32_t& totalClusters) {
    if (const TDrive* drive = DriveHolding(path); drive != nullptr && HoldsMedia(drive->type)) {
        const TSimulatedMedium* medium = MediumOrError(*drive);
        if (medium == nullptr) return false;
        // One sector per cluster makes bytesPerSector the cluster size: a capacity of 10240 with
        // 512-byte clusters gives 20 clusters in total.
        sectorsPerCluster = 1;
        bytesPerSector = medium->ClusterSize;
        freeClusters = ClampTo32(static_cast<uint64_t>(FreeOnDrive(*drive)) / medium->ClusterSize);
        totalClusters = ClampTo32(static_cast<uint64_t>(std::max<int64_t>(medium->Capacity, 0)) / medium->ClusterSize);
        return true;
    }
    struct statvfs info {};
    if (!QueryFileSystem(path, info)) return false;
    // One sector per cluster: the file system reports its allocation unit only.
    sectorsPerCluster = 1;
    bytesPerSector = ClampTo32(AllocationUnit(info));
    // Block counts come in f_frsize units, so they are turned into bytes before the division. The
    // lower limit of 1 prevents a division by zero.
    freeClusters = ClampTo32(info.f_bavail * info.f_frsize / std::max<uint64_t>(AllocationUnit(info), 1));
    totalClusters = ClampTo32(info.f_blocks * info.f_frsize / std::max<uint64_t>(AllocationUnit(info), 1));
    return true;
}

int64_t DiskFree(const std::string& path) {
    if (const TDrive* drive = DriveHolding(path); drive != nullptr && HoldsMedia(drive->type))
        return MediumOrError(*drive) != nullptr ? FreeOnDrive(*drive) : -1;
    struct statvfs info {};
    if (!QueryFileSystem(path, info)) return -1;
    // f_bavail leaves out the blocks reserved for privileged users.
    return static_cast<int64_t>(info.f_bavail * info.f_frsize);
}

// On a medium this is the capacity as set, including a part cluster that DiskFree does not count.
int64_t DiskSize(const std::string& path) {
    if (const TDrive* drive = DriveHolding(path); drive != nullptr && HoldsMedia(drive->type))
        return MediumOrError(*drive) != nullptr ? drive->medium->Capacity : -1;
    struct statvfs info {};
    if (!QueryFileSystem(path, info)) return -1;
    return static_cast<int64_t>(info.f_blocks * info.f_frsize);
}

// ---- What the file layer asks

int DriveRefusal(const std::string& path, bool change) {
    // Returns the error without setting the last error; that is left to the caller.
    const TDrive* drive = DriveHolding(path);
    if (drive == nullptr || !HoldsMedia(drive->type)) return 0;
    if (!drive->medium) return ENOMEDIUM;
    if (change && (drive->type == DRIVE_CDROM || drive->medium->WriteProtected)) return EROFS;
    return 0;
}

// Sharing ownership lets a caller keep the medium after it is ejected; MediumWriteRoom then
// reports that it has left.
std::shared_ptr<TSimulatedMedium> MediumHolding(const std::string& path) {
    const TDrive* drive = DriveHolding(path);
    return drive != nullptr ? drive->medium : nullptr;
}

int64_t MediumWriteRoom(const TSimulatedMedium& medium, int handle, int64_t count) {
    if (!IsInDrive(medium)) {
        SetLastError(ENOMEDIUM);
        return 0;
    }
    struct stat st {};
    // Seeking by zero reads the position without moving it.
    const off_t position = ::lseek(handle, 0, SEEK_CUR);
    if (::fstat(handle, &st) != 0 || position < 0) return count;  // the write itself reports it
    const int64_t cluster = medium.ClusterSize;
    const int64_t size = st.st_size;
    // The file may grow to the largest whole number of clusters that the
    // medium still has room for, counting the clusters it takes already.
    const int64_t room = medium.Capacity - medium.UsedBytes() + RoundUp(size, cluster);
    // The present size is the lower limit, so bytes the file already has can be overwritten even
    // on an overfull medium.
    const int64_t largest = std::max(WholeClusters(room, cluster), size);
    const int64_t fits = std::clamp<int64_t>(largest - position, 0, count);
    if (fits < count) SetLastError(ENOSPC);
    return fits;
}

// Only stores the value; returning the previous one lets callers restore it.
unsigned SetErrorMode(unsigned mode) {
    const unsigned previous = g_errorMode;
    g_errorMode = mode;
    return previous;
}

}  // namespace orvuzip
