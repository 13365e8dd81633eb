/*
 * Moves bytes between memory, descriptors and files behind one stream interface. The exact
 * operations ReadBuffer, WriteBuffer and CopyFrom are built on the virtual Read, Write and Seek,
 * and turn a short count into an exception. A file stream first passes its name and mode through
 * OpenRegularFile, which refuses unsuitable files before their content is touched, and then works
 * through the handle code. CopyFileRange and ShareFileRange bypass the streams and work on bare
 * descriptors; they report how far they got instead of raising.
 */
#include "platform/Streams.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Drives.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"

namespace orvuzip {

const char* TStream::ClassName() const { return "TStream"; }

// Measures by seeking to the end, then puts the position back, so the stream has to be seekable.
int64_t TStream::GetSize() {
    const int64_t position = Seek(0, soFromCurrent);
    const int64_t size = Seek(0, soFromEnd);
    Seek(position, soFromBeginning);
    return size;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        // Read takes a 32-bit count, so a larger request is cut into pieces of at most 1 GiB: 2.5
        // GiB takes three calls.
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, 0x40000000));
        if (Read(p, chunk) != chunk) throw EReadError("Stream read error");
        p += chunk;
        count -= chunk;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, 0x40000000));
        if (Write(p, chunk) != chunk) throw EWriteError("Stream write error");
        p += chunk;
        count -= chunk;
    }
}

// Copies through a buffer of at most 61440 bytes: 100000 bytes go as 61440 and then 38560. A
// source that ends early raises EReadError from ReadBuffer, with the earlier pieces already
// written here.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
    }
    const int64_t result = count;
    constexpr int64_t kMaxBuffer = 0xF000;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kMaxBuffer)));
    while (count > 0) {
        const int64_t n = std::min(count, kMaxBuffer);
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        count -= n;
    }
    return result;
}

THandleStream::THandleStream(int handle) : handle_(handle) {}
const char* THandleStream::ClassName() const { return "THandleStream"; }

// Loops because the system may return less than asked before the end, as a pipe does. A short
// result therefore means the end of the data.
int32_t THandleStream::Read(void* buffer, int32_t count) {
    if (count <= 0) return 0;
    auto* p = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(handle_, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because building the message may change errno.
            const int error = errno;
            throw EReadError(ReadErrorText() + ". " + SysErrorMessage(error));
        }
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

std::string THandleStream::ReadErrorText() const { return "Stream read error"; }

// Unlike Read, a failure here does not raise: the count written so far comes back, and errno still
// holds the reason. WriteBuffer turns the short count into EWriteError.
int32_t THandleStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(handle_, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int64_t THandleStream::Seek(int64_t offset, int origin) {
    int whence = SEEK_SET;
    if (origin == soFromCurrent) whence = SEEK_CUR;
    else if (origin == soFromEnd) whence = SEEK_END;
    else if (origin != soFromBeginning) return -1;
    return ::lseek(handle_, static_cast<off_t>(offset), whence);
}

void THandleStream::SetSize(int64_t newSize) {
    // The negative size is caught before ftruncate is called. After a successful change the
    // position stands at the new end.
    if (newSize < 0 || ::ftruncate(handle_, static_cast<off_t>(newSize)) != 0) RaiseLastOSError();
    Seek(newSize, soFromBeginning);
}

namespace {

constexpr int kNoHandle = -1;

// The creating modes are compared as whole values, since their low bits also look like access
// bits.
bool CreatesFile(uint16_t mode) { return mode == fmCreate || mode == fmCreateNew || mode == fmCreateUnnamed; }

[[noreturn]] void RaiseOpenError(uint16_t mode, const std::string& fileName, int error) {
    if (CreatesFile(mode))
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {fileName, SysErrorMessage(error)}));
    throw EFOpenError(Format("Cannot open file \"%s\". %s", {fileName, SysErrorMessage(error)}));
}

int OpenFlags(uint16_t mode) {
    if (mode == fmCreate) return O_RDWR | O_CREAT | O_TRUNC;
    if (mode == fmCreateNew) return O_RDWR | O_CREAT | O_EXCL;
    if (mode == fmCreateUnnamed) return O_RDWR | O_TMPFILE;
    // Drops the share flags: fmOpenReadWrite | fmShareDenyWrite is 0x0022, which leaves 2. The
    // creating modes must be handled before this, as fmCreate would leave 3 and open read-only.
    switch (mode & 3) {
    case fmOpenWrite: return O_WRONLY;
    case fmOpenReadWrite: return O_RDWR;
    default: return O_RDONLY;
    }
}

bool WantsWrite(uint16_t mode) { return CreatesFile(mode) || (mode & 3) != 0; }

// The reason an open file may not be used as asked, or 0.
int RefusalOf(const struct stat& st, uint16_t mode) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return ENXIO;
    // A read-only file stays read-only for every user, root included.
    if (WantsWrite(mode) && (st.st_mode & S_IWUSR) == 0) return EACCES;
    return 0;
}

// Returns an open descriptor that the caller must close, or raises with nothing left open.
// Refusals from the drive, from the system and from RefusalOf are all errno values, so one
// function words them.
int OpenRegularFile(const std::string& fileName, uint16_t mode, uint32_t rights) {
    if (const int refusal = DriveRefusal(fileName, WantsWrite(mode)); refusal != 0)
        RaiseOpenError(mode, fileName, refusal);
    // A file made new here is a regular file that nothing else opened: it
    // needs neither the test nor the guard against blocking on a FIFO.
    if (mode == fmCreateNew) {
        // O_EXCL makes an existing name fail with EEXIST instead of opening the file.
        const int fd = ::open(fileName.c_str(), OpenFlags(mode) | O_CLOEXEC, static_cast<mode_t>(rights & 0777));
        if (fd < 0) RaiseOpenError(mode, fileName, errno);
        return fd;
    }
    if (mode == fmCreateUnnamed) {
        // A simulated medium counts its room by the files it holds by name.
        if (MediumHolding(fileName)) RaiseOpenError(mode, fileName, EOPNOTSUPP);
        // O_TMPFILE takes a directory, not a file name, so only the path part is opened; a bare
        // name means the current directory.
        std::string dir = ExtractFilePath(fileName);
        if (dir.empty()) dir = ".";
        const int fd = ::open(dir.c_str(), OpenFlags(mode) | O_CLOEXEC, static_cast<mode_t>(rights & 0777));
        if (fd < 0) RaiseOpenError(mode, fileName, errno);
        return fd;
    }
    // Truncating must not happen before the file was found acceptable.
    const bool truncate = mode == fmCreate;
    // O_NONBLOCK keeps the open from waiting for the other end of a FIFO, which RefusalOf then
    // rejects. The flag is taken off again once the file is accepted.
    int flags = OpenFlags(mode) | O_CLOEXEC | O_NONBLOCK;
    if (truncate) flags &= ~O_TRUNC;
    const int fd = ::open(fileName.c_str(), flags, static_cast<mode_t>(rights & 0777));
    if (fd < 0) RaiseOpenError(mode, fileName, errno);
    struct stat st {};
    int refusal = ::fstat(fd, &st) != 0 ? errno : RefusalOf(st, mode);
    // Only an accepted file is emptied, so a refusal leaves its content as it was.
    if (refusal == 0 && truncate && ::ftruncate(fd, 0) != 0) refusal = errno;
    if (refusal == 0) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) refusal = errno;
    }
    // The descriptor is closed here because no stream object exists yet whose destructor could do
    // it. The reason is already in refusal, so close cannot overwrite it.
    if (refusal != 0) {
        ::close(fd);
        RaiseOpenError(mode, fileName, refusal);
    }
    return fd;
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode, uint32_t rights)
    : THandleStream(OpenRegularFile(fileName, mode, rights)),
      fileName_(fileName),
      medium_(WantsWrite(mode) ? MediumHolding(fileName) : nullptr) {}

// A destructor cannot report a failed close; a caller that needs to know must call Close first.
TFileStream::~TFileStream() {
    if (handle_ != kNoHandle) ::close(handle_);
}

const char* TFileStream::ClassName() const { return "TFileStream"; }

// On a medium, the request is cut to the room left. With 1000 bytes asked and room for 600, 600
// are written, the short count tells the caller, and the medium's reason is set as the last error
// afterwards, since the write in between may change it. If the write itself falls short, its own
// error stays.
int32_t TFileStream::Write(const void* buffer, int32_t count) {
    if (!medium_ || count <= 0) return THandleStream::Write(buffer, count);
    const auto room = static_cast<int32_t>(MediumWriteRoom(*medium_, handle_, count));
    const int refusal = room < count ? GetLastError() : 0;
    const int32_t written = THandleStream::Write(buffer, room);
    if (written == room && refusal != 0) SetLastError(refusal);
    return written;
}

std::string TFileStream::ReadErrorText() const { return Format("Cannot read file \"%s\"", {fileName_}); }

void TFileStream::Close() {
    if (handle_ == kNoHandle) return;
    const int fd = handle_;
    // Cleared before the close, so that a failing close is not tried again by the destructor, when
    // the number might already belong to another file.
    handle_ = kNoHandle;
    if (::close(fd) != 0)
        throw EWriteError(Format("Cannot close file \"%s\". %s", {fileName_, SysErrorMessage(errno)}));
}

namespace {

// The answers of a kernel that will not copy between two such files.
bool CopyDeclined(int error) { return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// At 1 GiB, a multiple of kSharedPageSize, it keeps each piece that ShareFileRange cuts on page
// boundaries.
constexpr int64_t kMaxKernelCall = 0x40000000;

// Shares count bytes (whole pages) of one file with another; false when the
// file system does not.
bool ShareWholePages(int inHandle, int64_t inOffset, int outHandle, int64_t outOffset, int64_t count) {
    file_clone_range range{};
    range.src_fd = inHandle;
    range.src_offset = static_cast<uint64_t>(inOffset);
    range.src_length = static_cast<uint64_t>(count);
    range.dest_offset = static_cast<uint64_t>(outOffset);
    int result = 0;
    do {
        // The request goes to the output descriptor; the input is named inside range.
        result = ::ioctl(outHandle, FICLONERANGE, &range);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

int64_t CopyFileRange(int inHandle, int64_t inOffset, int outHandle, int64_t outOffset, int64_t count) {
    bool betweenFileSystems = false;
    int64_t done = 0;
    while (done < count) {
        const auto want = static_cast<size_t>(std::min(count - done, kMaxKernelCall));
        // Both offsets are worked out anew from done, so a retry after EINTR or a change of method
        // resumes at the first byte not yet copied.
        off_t in = static_cast<off_t>(inOffset + done);
        off_t out = static_cast<off_t>(outOffset + done);
        const ssize_t n = betweenFileSystems ? ::sendfile(outHandle, inHandle, &in, want)
                                             : ::copy_file_range(inHandle, &in, outHandle, &out, want, 0);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        // The change to sendfile happens at most once; a refusal after it ends the copy with what
        // was done.
        if (betweenFileSystems || !CopyDeclined(errno)) break;
        // sendfile writes at the output's own position, which then follows it.
        if (::lseek(outHandle, out, SEEK_SET) != out) break;
        betweenFileSystems = true;
    }
    return done;
}

int64_t ShareFileRange(int inHandle, int64_t inOffset, int outHandle, int64_t outOffset, int64_t count) {
    if (count <= 0 || (inOffset - outOffset) % kSharedPageSize != 0) return 0;
    // Bytes up to the next page boundary, or 0 when inOffset is already on one. For inOffset 1000,
    // outOffset 5096 and count 10000, head is 3096, pages is 4096 and 2808 bytes remain for the
    // tail.
    const int64_t head = std::min(count, (kSharedPageSize - inOffset % kSharedPageSize) % kSharedPageSize);
    const int64_t pages = (count - head) / kSharedPageSize * kSharedPageSize;
    // The first pages tell whether the file system shares extents at all;
    // nothing is written before that.
    int64_t shared = 0;
    while (shared < pages) {
        const int64_t n = std::min(pages - shared, kMaxKernelCall);
        if (!ShareWholePages(inHandle, inOffset + head + shared, outHandle, outOffset + head + shared, n)) break;
        shared += n;
    }
    if (shared == 0) return 0;
    const int64_t headCopied = CopyFileRange(inHandle, inOffset, outHandle, outOffset, head);
    // The result must be an unbroken run from the start, so after a short head the pages shared
    // beyond it are not counted.
    if (headCopied < head) return headCopied;
    // Sharing stopped part way: the tail is left to the caller, because copying it now would leave
    // a gap before it.
    if (shared < pages) return head + shared;
    const int64_t done = head + pages;
    return done + CopyFileRange(inHandle, inOffset + done, outHandle, outOffset + done, count - done);
}

const char* TMemoryStream::ClassName() const { return "TMemoryStream"; }

// The position may lie beyond the end after a Seek; that reads as the end of the data.
int32_t TMemoryStream::Read(void* buffer, int32_t count) {
    if (count <= 0 || position_ >= GetSize()) return 0;
    const int64_t n = std::min<int64_t>(count, GetSize() - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    const int64_t end = position_ + count;
    // Growing fills any gap with zeros: with size 4 and position 10, writing 3 bytes gives size 13
    // and zeros in bytes 4 to 9. It may also move the storage, so a pointer taken from Memory
    // before is no longer valid.
    if (end > GetSize()) data_.resize(static_cast<size_t>(end));
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, int origin) {
    int64_t target = 0;
    switch (origin) {
    case soFromBeginning: target = offset; break;
    case soFromCurrent: target = position_ + offset; break;
    case soFromEnd: target = GetSize() + offset; break;
    default: return -1;
    }
    // A target before the start is refused and the position kept; one past the end is allowed and
    // changes no size.
    if (target < 0) return -1;
    position_ = target;
    return position_;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) newSize = 0;
    data_.resize(static_cast<size_t>(newSize));
    if (position_ > newSize) position_ = newSize;
}

void TMemoryStream::Clear() {
    data_.clear();
    position_ = 0;
}

// Replaces the whole content with all of source, wherever source stood, and leaves this stream at
// its start.
void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const int64_t size = source.GetSize();
    SetSize(size);
    source.ReadBuffer(data_.data(), size);
    position_ = 0;
}

// Writes everything from the first byte, whatever the position, and does not move it.
void TMemoryStream::SaveToStream(TStream& dest) { dest.WriteBuffer(data_.data(), GetSize()); }

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead);
    LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
    // Closed explicitly so that a failure reported only at closing raises EWriteError instead of
    // being lost in the destructor.
    file.Close();
}

}  // namespace orvuzip
