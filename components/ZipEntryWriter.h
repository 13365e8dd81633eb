// The entry data pipeline of the writer and the adding of one entry
// (TZipWriter::ZipOneFile and its movers, defined in the source), with the
// rules that keep a local header's length fixed between its placeholder and
// its final form.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/zsZipObj.h"

namespace orvuzip {

inline constexpr int32_t kDeflateBufferSize = 0xFFFF;
inline constexpr int32_t kStoreBufferSize = 0x8000;
inline constexpr int32_t kCRCBufferSize = 8192;
// A copy of bytes already written (a kept entry, a staged one) reports its
// progress after each chunk of this size.
inline constexpr int64_t kCopyChunk = 0x4000;
// The least buffer of the writer's file streams.
inline constexpr int32_t kStreamBufferSize = 0x10000;

// The movers' two blocks: the store and CRC passes, and the copy of staged
// data into the parts, use the first. The copy of kept entries has a larger
// block of its own, made when it is first needed.
struct TPipelineBuffers {
    TPipelineBuffers();
    std::unique_ptr<uint8_t[]> Input;
    std::unique_ptr<uint8_t[]> Output;
    std::unique_ptr<uint8_t[]> Copy;
};

// Whether the local header of a source of this size carries a Zip64 block
// from its placeholder on: when its stored or deflated form, with the
// encryption header, could reach 4 GiB.
bool ReservesZip64(int64_t SourceSize);
// Whether the final sizes need a Zip64 block.
bool NeedsZip64(int64_t UncompressedSize, int64_t CompressedSize);

}  // namespace orvuzip
