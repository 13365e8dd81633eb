// Where the entries of a loaded directory lie in the archive: each one's
// local header and data. An entry whose local header or data overlaps
// another entry's is refused by the extraction run: such archives (the
// "overlapped" zip bombs) let a few kilobytes be read as many entries,
// each one holding the rest, and no tool writes them.
//
// Every entry's extent starts at its local header, so two extents overlap
// exactly when one of them reaches past the start of the other. The
// extent of the entry being extracted is known exactly from its local
// header; for every other entry the central values give a part of it that
// is certain: the fixed 30 bytes of its header and its compressed data,
// which follows its name and extra field.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/zsZipObj.h"

namespace orvuzip {

class TEntryLayout {
public:
    // With SkipDropped, entries the next rewrite drops (PendingAction 2)
    // are left out.
    explicit TEntryLayout(const TSortedZip& Entries, bool SkipDropped = false);

    // True when the certain extents of two entries overlap.
    bool AnyOverlap() const;

    // True when the extent [Offset, End) of the entry whose local header
    // is at Offset on Disk holds the local header of an entry further on,
    // or begins inside the certain extent of an entry before it. Entries at
    // Offset too, the entry itself among them, are passed over: they are
    // the directory load's, which takes a second central header for one
    // local header as damage.
    bool Overlaps(uint32_t Disk, int64_t Offset, int64_t End) const;

private:
    struct TExtent {
        uint32_t Disk;
        int64_t Offset;
        int64_t ReachedEnd;  // the farthest certain end of this and every earlier extent of the disk
    };

    std::vector<TExtent> extents_;  // by disk, then offset
};

// The end of an extent of Length bytes from Start, held at the largest
// position when the values from the archive would pass it.
int64_t ExtentEnd(int64_t Start, int64_t Length);

// Where Entry's data begins (its encryption header included), from the 30
// fixed bytes of its local header: behind the header's name and extra field.
int64_t LocalDataStart(const TZipHeaderInfo& Entry, const uint8_t* LocalHeader);

}  // namespace orvuzip
