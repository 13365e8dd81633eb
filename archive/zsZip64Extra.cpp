#include "archive/zsZipObj.h"

#include <array>

#include "archive/zsBytes.h"

namespace orvuzip {

// ---------------------------------------------------------------------------
// TZipHeaderInfo: the Zip64 block

namespace {

// The values a Zip64 block carries, in block order: each one whose raw field
// holds its sentinel; the local form always carries both sizes together.
struct TZip64Values {
    struct Value {
        uint64_t value;
        int width;
    };
    std::array<Value, 4> items{};
    size_t count = 0;

    TZip64Values(const TZipHeaderInfo& h, bool forCentral) {
        const bool bigUncompressed = h.UncompressedSize == kZip64Sentinel32;
        if (bigUncompressed) Add(static_cast<uint64_t>(h.GetUncompressedSize()), 8);
        if (h.CompressedSize == kZip64Sentinel32 || (!forCentral && bigUncompressed))
            Add(static_cast<uint64_t>(h.GetCompressedSize()), 8);
        // In the local form too, where the format's note has only the sizes:
        // kept, as unzip and Python read the sizes and pass the rest by.
        if (h.RelativeOffset == kZip64Sentinel32) Add(static_cast<uint64_t>(h.GetRelativeOffset()), 8);
        if (h.DiskNumberStart == kZip64Sentinel16) Add(h.GetDiskNumberStart(), 4);
    }
    void Add(uint64_t value, int width) { items[count++] = {value, width}; }
    uint16_t DataSize() const {
        int size = 0;
        for (size_t i = 0; i < count; ++i) size += items[i].width;
        return static_cast<uint16_t>(size);
    }
};

}  // namespace

uint16_t TZipHeaderInfo::Zip64ExtraDataSize(bool ForCentral) const {
    return TZip64Values(*this, ForCentral).DataSize();
}

// Written through the 64-bit getters, so a sentinel without a block writes
// the sentinel itself.
void TZipHeaderInfo::WriteZip64Extra(TByteWriter& Dest, bool ForCentral) const {
    const TZip64Values values(*this, ForCentral);
    Dest.U16(kZip64Tag);
    Dest.U16(values.DataSize());
    for (size_t i = 0; i < values.count; ++i) {
        if (values.items[i].width == 8) Dest.U64(values.items[i].value);
        else Dest.U32(static_cast<uint32_t>(values.items[i].value));
    }
}

void TZipHeaderInfo::SetLocalSizes(int64_t Uncompressed, int64_t Compressed, bool Zip64Block) {
    SetUncompressedSize(Uncompressed);
    SetCompressedSize(Compressed);
    if (!Zip64Block) return;
    TZip64Extra& block = EnsureZip64Extra();
    block.UncompressedSize = static_cast<uint64_t>(Uncompressed);
    block.CompressedSize = static_cast<uint64_t>(Compressed);
    UncompressedSize = kZip64Sentinel32;
    CompressedSize = kZip64Sentinel32;
}

// Takes the values of a Zip64 block for the raw fields that hold their
// sentinels, in block order. A local header has no offset or disk fields.
// A block too short for a value leaves that value at its sentinel.
void TZipHeaderInfo::TakeZip64Values(const uint8_t* data, size_t size, bool local) {
    const bool wantUncompressed = UncompressedSize == kZip64Sentinel32;
    const bool wantCompressed = CompressedSize == kZip64Sentinel32;
    const bool wantOffset = !local && RelativeOffset == kZip64Sentinel32;
    const bool wantDisk = !local && DiskNumberStart == kZip64Sentinel16;
    if (!(wantUncompressed || wantCompressed || wantOffset || wantDisk)) return;
    TByteReader block(data, size);
    TZip64Extra& x = EnsureZip64Extra();
    auto take64 = [&block](uint64_t& member) { member = block.Has(8) ? block.U64() : kZip64Sentinel32; };
    if (wantUncompressed) take64(x.UncompressedSize);
    if (wantCompressed) take64(x.CompressedSize);
    if (wantOffset) take64(x.RelativeOffset);
    if (wantDisk) x.DiskStart = block.Has(4) ? block.U32() : kZip64Sentinel16;
}

}  // namespace orvuzip
