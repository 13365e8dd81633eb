// The stream classes of the platform layer: the abstract TStream with its
// read-everything and write-everything operations, THandleStream over a file
// descriptor, TFileStream that opens and owns its file, and TMemoryStream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Persistent.h"

namespace orvuzip {

class TSimulatedMedium;

// Seek origins.
inline constexpr int soFromBeginning = 0;
inline constexpr int soFromCurrent = 1;
inline constexpr int soFromEnd = 2;

// File open modes: access in the low two bits, share flags above (ignored on
// this system), fmCreate to create or truncate, fmCreateNew to create a file
// that must not exist yet, fmCreateUnnamed to create a file with no name yet
// in the directory of the name given, which LinkOpenFile names once it is
// finished (the name given stands in messages).
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;
inline constexpr uint16_t fmCreate = 0xFFFF;
inline constexpr uint16_t fmCreateNew = 0xFFFE;
inline constexpr uint16_t fmCreateUnnamed = 0xFFFD;

class TStream : public TObject {
public:
    const char* ClassName() const override;

    // Reads up to count bytes; returns the number read (0 at the end).
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    // Writes up to count bytes; returns the number taken.
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // Moves to a new position; returns it, or -1 when the move was refused.
    virtual int64_t Seek(int64_t offset, int origin) = 0;

    virtual int64_t GetSize();
    virtual void SetSize(int64_t newSize);
    int64_t GetPosition() { return Seek(0, soFromCurrent); }
    void SetPosition(int64_t position) { Seek(position, soFromBeginning); }

    // Reads or writes exactly count bytes, or raises EReadError / EWriteError.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);

    // Copies count bytes from source; count 0 copies all of source from its start.
    int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over an operating-system file descriptor that it does not own.
// A read the system refuses (an input-output error, say) raises EReadError:
// only the end of the data makes Read return short.
class THandleStream : public TStream {
public:
    explicit THandleStream(int handle);
    const char* ClassName() const override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    void SetSize(int64_t newSize) override;

    int Handle() const { return handle_; }

protected:
    // What a read error says of the stream, before the system's reason.
    virtual std::string ReadErrorText() const;

    int handle_;
};

// A file stream that opens (or creates) its file and closes it when destroyed.
// A directory, FIFO or device cannot be opened; a read-only file cannot be
// opened for writing. A file made new (fmCreate, fmCreateNew,
// fmCreateUnnamed) gets the permission bits rights less the process's umask. Failures raise
// EFOpenError or EFCreateError naming the file and the system's reason. A
// file on a simulated medium is opened only while the medium is in its
// drive, and written only as far as the medium has room (platform/Drives.h).
class TFileStream : public THandleStream {
public:
    TFileStream(const std::string& fileName, uint16_t mode, uint32_t rights = 0666);
    ~TFileStream() override;
    const char* ClassName() const override;

    int32_t Write(const void* buffer, int32_t count) override;

    const std::string& FileName() const { return fileName_; }
    // Whether writes go to a simulated medium, which counts its room.
    bool WritesToMedium() const { return medium_ != nullptr; }

    // Closes the file now and raises EWriteError when the system reports a failure.
    void Close();

protected:
    std::string ReadErrorText() const override;

private:
    std::string fileName_;
    std::shared_ptr<TSimulatedMedium> medium_;  // the medium written to, when there is one
};

// Copies up to count bytes from inOffset of one file to outOffset of another
// inside the kernel (copy_file_range, and sendfile between file systems
// that cannot copy to each other), leaving neither file's position
// defined. Returns the bytes copied: fewer than count at the end of the
// input, or when the kernel declines or fails; whoever copies the rest
// through a buffer then meets that end or failure in the ordinary way.
int64_t CopyFileRange(int inHandle, int64_t inOffset, int outHandle, int64_t outOffset, int64_t count);

// Makes the whole pages of a range of one file part of another file too,
// on a file system that shares extents between files (FICLONERANGE), and
// copies the bytes before the first page boundary and after the last one
// with CopyFileRange. Returns the bytes done from the start of the range,
// as CopyFileRange does; none, with nothing written, when the file system
// shares no extents, the files lie on two file systems, the range holds no
// whole page, or the two offsets lie differently across pages (they differ
// by other than whole pages).
inline constexpr int64_t kSharedPageSize = 4096;
int64_t ShareFileRange(int inHandle, int64_t inOffset, int outHandle, int64_t outOffset, int64_t count);

class TMemoryStream : public TStream {
public:
    const char* ClassName() const override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t newSize) override;

    void Clear();
    uint8_t* Memory() { return data_.data(); }
    const std::vector<uint8_t>& Bytes() const { return data_; }

    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& dest);
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
};

}  // namespace orvuzip
