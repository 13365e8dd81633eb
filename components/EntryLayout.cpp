/*
 * Turns directory entries into extents and answers overlap questions about them. The constructor
 * builds the extents from central values, sorts them by disk and offset, then carries the farthest
 * end forward within each disk. Both queries depend on that order and on those carried ends, which
 * let them look only at neighbours.
 */
#include "components/EntryLayout.h"

#include <algorithm>
#include <limits>

#include "archive/zsBytes.h"

namespace orvuzip {

int64_t ExtentEnd(int64_t Start, int64_t Length) {
    int64_t end = 0;
    // A negative length or an overflow gives the largest position, so a damaged size makes the
    // extent reach past later starts instead of wrapping below them.
    if (Length < 0 || __builtin_add_overflow(Start, Length, &end)) return std::numeric_limits<int64_t>::max();
    return end;
}

// At offset 100, with a name of 8 bytes and an extra field of 4, the data starts at 142.
int64_t LocalDataStart(const TZipHeaderInfo& Entry, const uint8_t* LocalHeader) {
    return Entry.GetRelativeOffset() + kLocalHeaderSize + GetLE16(LocalHeader + kLocalNameLengthOffset) +
           GetLE16(LocalHeader + kLocalExtraLengthOffset);
}

TEntryLayout::TEntryLayout(const TSortedZip& Entries, bool SkipDropped) {
    extents_.reserve(static_cast<size_t>(Entries.Count()));
    for (int i = 0; i < Entries.Count(); ++i) {
        const TZipHeaderInfo& entry = *Entries.Header(i);
        if (SkipDropped && entry.PendingAction == 2) continue;
        const int64_t offset = entry.GetRelativeOffset();
        extents_.push_back({entry.GetDiskNumberStart(), offset,
                            ExtentEnd(ExtentEnd(offset, kLocalHeaderSize), entry.GetCompressedSize())});
    }
    std::sort(extents_.begin(), extents_.end(), [](const TExtent& a, const TExtent& b) {
        return a.Disk != b.Disk ? a.Disk < b.Disk : a.Offset < b.Offset;
    });
    // Extents 0 to 500, 100 to 200 and 300 to 400 all get the end 500, so the third is found to
    // lie inside the first although its neighbour stops at 200.
    for (size_t i = 1; i < extents_.size(); ++i)
        if (extents_[i].Disk == extents_[i - 1].Disk)
            extents_[i].ReachedEnd = std::max(extents_[i].ReachedEnd, extents_[i - 1].ReachedEnd);
}

// Sorted by their starts, two extents overlap exactly when one begins
// before the farthest end of those in front of it.
bool TEntryLayout::AnyOverlap() const {
    for (size_t i = 1; i < extents_.size(); ++i)
        if (extents_[i].Disk == extents_[i - 1].Disk && extents_[i].Offset < extents_[i - 1].ReachedEnd) return true;
    return false;
}

bool TEntryLayout::Overlaps(uint32_t Disk, int64_t Offset, int64_t End) const {
    const auto before = [](const TExtent& e, std::pair<uint32_t, int64_t> at) {
        return e.Disk != at.first ? e.Disk < at.first : e.Offset < at.second;
    };
    const auto first = std::lower_bound(extents_.begin(), extents_.end(), std::pair{Disk, Offset}, before);
    if (first != extents_.begin()) {
        const TExtent& previous = *(first - 1);
        if (previous.Disk == Disk && previous.ReachedEnd > Offset) return true;
    }
    // The entry's own extent starts at Offset and is stepped over. Starts only grow from there, so
    // if the next one is not before End, no later one on the disk is.
    const auto next = std::find_if(first, extents_.end(),
                                   [&](const TExtent& e) { return e.Disk != Disk || e.Offset != Offset; });
    return next != extents_.end() && next->Disk == Disk && next->Offset < End;
}

}  // namespace orvuzip
