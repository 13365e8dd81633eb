#include "archive/zsZipObj.h"

#include "archive/zsSmall.h"
#include "platform/DateTime.h"
#include "platform/StringUtils.h"

namespace orvuzip {

// ---------------------------------------------------------------------------
// TSortedZip

TSortedZip::TSortedZip(TDuplicateHandling Duplicates) : TSortedObjectList(Duplicates) {}

const char* TSortedZip::ClassName() const { return "TSortedZip"; }

namespace {

template <class T>
int ThreeWay(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// 1 when the second value is larger, else -1: largest first, ties in the
// order they were added.
template <class T>
int LargestFirst(T a, T b) {
    return b > a ? 1 : -1;
}

TDateTime EntryDate(const TZipHeaderInfo& h) {
    TDateTime value = 0.0;
    return TryDosDateTimeToDateTime(h.DosDateTime, value) ? value : 0.0;
}

// Compressed size as a whole percentage of the uncompressed size.
int EntryRate(const TZipHeaderInfo& h) { return Percentage(h.GetUncompressedSize(), h.GetCompressedSize()); }

}  // namespace

namespace {

// Names in folded order; names that differ only in the case of their letters
// are different files on this system, so the exact bytes decide between them.
int CompareNames(const std::string& a, const std::string& b) {
    if (const int folded = CompareText(a, b)) return folded;
    return CompareStr(a, b);
}

}  // namespace

int TSortedZip::Compare(const TObject* Item1, const TObject* Item2) const {
    const auto& a = *static_cast<const TZipHeaderInfo*>(Item1);
    const auto& b = *static_cast<const TZipHeaderInfo*>(Item2);
    switch (SortMode) {
        case ByName:
            return CompareNames(a.Directory() + a.FileName(), b.Directory() + b.FileName());
        case ByFileName:
            return CompareNames(a.FileName(), b.FileName());
        case ByDirectoryName:
            return CompareNames(a.Directory(), b.Directory());
        case ByDate:
            return LargestFirst(EntryDate(a), EntryDate(b));
        case ByCompressedSize:
            return LargestFirst(a.GetCompressedSize(), b.GetCompressedSize());
        case ByUnCompressedSize:
            return LargestFirst(a.GetUncompressedSize(), b.GetUncompressedSize());
        case ByRate:
            return ThreeWay(EntryRate(b), EntryRate(a));
        case ByNone:
        default:
            if (const int disk = ThreeWay(a.GetDiskNumberStart(), b.GetDiskNumberStart())) return disk;
            return ThreeWay(a.GetRelativeOffset(), b.GetRelativeOffset());
    }
}

}  // namespace orvuzip
