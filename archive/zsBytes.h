// Little-endian field access for the zip records: a writer that appends
// fields to a byte buffer and a reader that takes them from one, never
// beyond its end, and a walk over the blocks of an extra field. Records are
// built and parsed field by field through these, so no structure layout ever
// reaches a file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvuzip {

inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t GetLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t GetLE64(const uint8_t* p) {
    return static_cast<uint64_t>(GetLE32(p)) | (static_cast<uint64_t>(GetLE32(p + 4)) << 32);
}

// Appends little-endian fields to a growing buffer.
class TByteWriter {
public:
    void U8(uint8_t v) { bytes_.push_back(v); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void Bytes(const void* data, size_t count) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + count);
    }
    void Bytes(std::string_view s) { Bytes(s.data(), s.size()); }

    size_t Size() const { return bytes_.size(); }
    const uint8_t* Data() const { return bytes_.data(); }
    const std::vector<uint8_t>& Buffer() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Takes little-endian fields from a byte range. Every read is checked with
// Has first; a read past the end yields zero and leaves the position at the end.
class TByteReader {
public:
    TByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Has(size_t count) const { return count <= size_ - pos_; }
    size_t Position() const { return pos_; }
    size_t Remaining() const { return size_ - pos_; }
    void Skip(size_t count) { pos_ += Has(count) ? count : Remaining(); }

    uint8_t U8() { return Has(1) ? data_[pos_++] : End(); }
    uint16_t U16() { return Take<uint16_t>(2, GetLE16); }
    uint32_t U32() { return Take<uint32_t>(4, GetLE32); }
    uint64_t U64() { return Take<uint64_t>(8, GetLE64); }
    std::string Text(size_t count) {
        if (!Has(count)) count = Remaining();
        std::string s(reinterpret_cast<const char*>(data_ + pos_), count);
        pos_ += count;
        return s;
    }

private:
    uint8_t End() {
        pos_ = size_;
        return 0;
    }
    template <class T, class F>
    T Take(size_t count, F get) {
        if (!Has(count)) return End();
        const T v = get(data_ + pos_);
        pos_ += count;
        return v;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// One block of an extra field: its tag, where it starts, the size its header
// declares and the part of its data that lies inside the field.
struct TExtraBlock {
    uint16_t tag;
    size_t start;
    size_t declared;
    const uint8_t* data;
    size_t available;
    bool Whole() const { return available == declared; }
};

// Walks the blocks of an extra field, reading no byte outside it.
template <class F>
void ForEachExtraBlock(const uint8_t* field, size_t length, F visit) {
    size_t pos = 0;
    while (length >= 4 && pos <= length - 4) {
        const uint16_t tag = GetLE16(field + pos);
        const size_t declared = GetLE16(field + pos + 2);
        const size_t dataStart = pos + 4;
        visit(TExtraBlock{tag, pos, declared, field + dataStart, std::min(declared, length - dataStart)});
        pos = dataStart + declared;
    }
}

}  // namespace orvuzip
