// Byte-level fixtures for the record tests: little-endian fields, extra
// blocks, local and central headers built by hand (independently of the
// code under test), and a stream that sits at a high offset so that headers
// can be written beyond 4 GiB without writing 4 GiB.
#pragma once

#include <cstdint>
#include <string>

#include "archive/zsZipObj.h"
#include "platform/Streams.h"
#include "support/LittleEndian.h"

namespace orvuzip::test {

inline std::string Le(uint64_t v, int bytes) { return LE(v, bytes); }
inline std::string Le16(uint64_t v) { return Le(v, 2); }
inline std::string Le32(uint64_t v) { return Le(v, 4); }
inline std::string Le64(uint64_t v) { return Le(v, 8); }

inline uint64_t At(const std::string& s, size_t offset, int bytes) { return GetLE(s, offset, bytes); }

inline std::string Block(uint16_t tag, const std::string& data) {
    return Le16(tag) + Le16(data.size()) + data;
}

struct CentralFields {
    uint16_t madeBy = 20;
    uint16_t needed = 20;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t dosTime = 0x58B16DAF;  // 17 May 2024 13:45:30
    uint32_t crc = 0x12345678;
    uint32_t compressed = 10;
    uint32_t uncompressed = 20;
    std::string name = "dir/file.txt";
    std::string extra;
    std::string comment;
    uint16_t disk = 0;
    uint16_t internal = 1;
    uint32_t external = 0x20;
    uint32_t offset = 0;
};

inline std::string CentralBytes(const CentralFields& f) {
    return Le32(0x02014B50) + Le16(f.madeBy) + Le16(f.needed) + Le16(f.flags) + Le16(f.method) +
           Le32(f.dosTime) + Le32(f.crc) + Le32(f.compressed) + Le32(f.uncompressed) + Le16(f.name.size()) +
           Le16(f.extra.size()) + Le16(f.comment.size()) + Le16(f.disk) + Le16(f.internal) + Le32(f.external) +
           Le32(f.offset) + f.name + f.extra + f.comment;
}

struct LocalFields {
    uint16_t needed = 20;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t dosTime = 0x58B16DAF;
    uint32_t crc = 0x12345678;
    uint32_t compressed = 10;
    uint32_t uncompressed = 20;
    std::string name = "dir/file.txt";
    std::string extra;
};

inline std::string LocalBytes(const LocalFields& f) {
    return Le32(0x04034B50) + Le16(f.needed) + Le16(f.flags) + Le16(f.method) + Le32(f.dosTime) + Le32(f.crc) +
           Le32(f.compressed) + Le32(f.uncompressed) + Le16(f.name.size()) + Le16(f.extra.size()) + f.name +
           f.extra;
}

inline std::string Contents(const TMemoryStream& s) { return std::string(s.Bytes().begin(), s.Bytes().end()); }

inline void Fill(TMemoryStream& s, const std::string& bytes) {
    s.Clear();
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(0);
}

// Puts bytes into the stream and reads a central header from its start.
inline bool ReadCentralFrom(TZipHeaderInfo& h, TMemoryStream& s, const std::string& bytes) {
    Fill(s, bytes);
    TStream* stream = &s;
    return h.ReadCentral(stream, nullptr);
}

// A memory stream whose first byte stands at position Base: positions below
// Base cannot be reached.
class THighStream : public TStream {
public:
    explicit THighStream(int64_t base) : base_(base) {}
    int32_t Read(void* buffer, int32_t count) override { return inner.Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override { return inner.Write(buffer, count); }
    int64_t Seek(int64_t offset, int origin) override {
        if (origin == soFromBeginning) offset -= base_;
        const int64_t p = inner.Seek(offset, origin);
        return p < 0 ? p : p + base_;
    }
    int64_t GetSize() override { return inner.GetSize() + base_; }

    TMemoryStream inner;

private:
    int64_t base_;
};

}  // namespace orvuzip::test
