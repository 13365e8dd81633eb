// The body shared by the reader's fuzz harnesses. An input is a whole
// archive, held in memory and read through the same buffered stream that
// an archive file is read through. The directory is loaded as UnCompress
// loads it, rebuilt from the local headers when the central directory
// cannot be used or the end record is missing; extraction writes every
// entry into a sink that only counts. Nothing touches the file system.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "archive/zsSStrm.h"
#include "components/ZipReader.h"
#include "platform/Streams.h"

namespace orvuzip::fuzz {

// The most bytes of output an archive may give per byte of its own: above
// the best ratios of the methods (about 1032 for deflate, and up to 8192
// bytes for one 13-bit code of shrunk data), far below what overlapping
// entries or made-up data would give.
inline constexpr int64_t kMaxOutputPerInputByte = 8192;
inline constexpr int64_t kOutputAllowance = int64_t{1} << 20;

// A destination that keeps nothing: it counts what is written, and every
// entry starts again at position 0.
class TCountingSink : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override {
        if (count <= 0) return 0;
        position_ += count;
        size_ = std::max(size_, position_);
        Total += count;
        return count;
    }
    int64_t Seek(int64_t offset, int origin) override {
        const int64_t base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? position_ : size_;
        position_ = std::max<int64_t>(base + offset, 0);
        return position_;
    }
    int64_t GetSize() override { return size_; }
    void SetSize(int64_t) override {}  // a stated size claims nothing here

    int64_t Total = 0;

private:
    int64_t position_ = 0;
    int64_t size_ = 0;
};

// The reader as the harnesses drive it: the archive is a stream of the
// caller's, a missing end record means a damaged archive, and every notice
// gets its preset answer without a message box.
class TFuzzReader : public TZipReader {
public:
    TFuzzReader() : TZipReader(nullptr) {
        ArchiveIsStream = true;
        IncompleteZipMode = izAssumeBad;
        OnHandleMessage = [](TObject*, int, const std::string&, const std::string&, uint32_t, int&) {};
    }
    using TZipReader::UnZipSelected;
};

// The input as an archive stream: the bytes in memory behind the buffer
// that every archive is read through.
class TMemoryArchive {
public:
    TMemoryArchive(const uint8_t* data, size_t size) : buffered_(&memory_, 8192) {
        memory_.Write(data, static_cast<int32_t>(size));
        memory_.SetPosition(0);
    }
    TStream& Stream() { return buffered_; }

private:
    TMemoryStream memory_;
    TS_BufferStream buffered_;
};

// Loads the directory; false when the archive was refused.
inline bool LoadDirectory(TFuzzReader& reader, TStream& archive) {
    try {
        reader.LoadDirectory(&archive);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace orvuzip::fuzz
