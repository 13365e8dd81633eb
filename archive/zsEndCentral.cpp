/*
 * Reads, holds and writes the record that ends a zip archive, together with the Zip64 end record
 * and locator that may stand before it. ReadEndCentral searches the tail of a stream backwards for
 * the signature, fills the 16- and 32-bit fields and lets TakeZip64Records load the wide records
 * when a locator precedes them. The getters and setters treat a narrow field and its wide
 * counterpart as a pair. WriteEndCentral settles whether the wide form is needed, drops the Zip64
 * records when it is not, and writes everything in one piece at the stream's current position.
 */
#include "archive/zsZipObj.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "archive/zsBytes.h"
#include "archive/zsZipFields.h"

namespace orvuzip {
namespace {

// The end record and the longest comment.
constexpr int64_t kEndSearchSpan = kEndCentralRecordSize + static_cast<int64_t>(kMaxFieldLength);

}  // namespace

// ---------------------------------------------------------------------------
// TEndCentral

TZip64EndCentral NewZip64End() {
    TZip64EndCentral record;
    record.Signature = Zip64EndSignature();
    return record;
}

TZip64Locator NewZip64Locator() {
    TZip64Locator locator;
    locator.Signature = Zip64LocatorSignature();
    return locator;
}

TEndCentral::TEndCentral() { Clear(); }

const char* TEndCentral::ClassName() const { return "TEndCentral"; }

// ReadEndCentral checks the signature in the stream but does not store it, so Signature has to be
// set here for WriteEndCentral to have one to write.
void TEndCentral::Clear() {
    Signature = EndCentralSignature();
    ThisDisk = 0;
    StartDisk = 0;
    EntriesThisDisk = 0;
    TotalEntries = 0;
    CentralSize = 0;
    CentralOffset = 0;
    commentLength_ = 0;
    comment_.reset();
    CommentPosition = 0;
    CommentsModified = false;
}

void TEndCentral::CopyRecord(const TEndCentral& Source) {
    Signature = Source.Signature;
    ThisDisk = Source.ThisDisk;
    StartDisk = Source.StartDisk;
    EntriesThisDisk = Source.EntriesThisDisk;
    TotalEntries = Source.TotalEntries;
    CentralSize = Source.CentralSize;
    CentralOffset = Source.CentralOffset;
    // The copy holds the source's comment, or none when the source holds none.
    comment_ = Source.comment_;
    commentLength_ = Source.commentLength_;
    CommentPosition = Source.CommentPosition;
    // The wide records must travel with the narrow fields, which may hold mere markers. A source
    // without them removes those of the destination.
    zip64End_ = Source.zip64End_;
    zip64Locator_ = Source.zip64Locator_;
}

void TEndCentral::Assign(const TPersistent* Source) {
    AssignFromSame(*this, Source, [](TEndCentral& dest, const TEndCentral& source) { dest.CopyRecord(source); });
}

void TEndCentral::AssignTo(TPersistent* Dest) const {
    AssignToSame(*this, Dest, [](TEndCentral& dest, const TEndCentral& source) { dest.CopyRecord(source); });
}

// An empty Value means no comment at all. The cut keeps the size within the 16-bit length field:
// uncut, 65536 characters would be declared as 0.
void TEndCentral::SetComment(const std::string& Value) {
    if (Value.empty()) comment_.reset();
    else comment_ = CutTo(Value, kMaxFieldLength);
    commentLength_ = static_cast<uint16_t>(comment_ ? comment_->size() : 0);
}

// A record that already exists is returned untouched, so wide values stored earlier survive when a
// further field needs the record.
TZip64EndCentral& TEndCentral::EnsureZip64End() {
    if (!zip64End_) zip64End_ = NewZip64End();
    return *zip64End_;
}

TZip64Locator& TEndCentral::EnsureZip64Locator() {
    if (!zip64Locator_) zip64Locator_ = NewZip64Locator();
    return *zip64Locator_;
}

// Both go together because they are tested separately: WriteEndCentral looks at zip64End_,
// GetTotalDisks at the locator.
void TEndCentral::ReleaseZip64Records() {
    zip64End_.reset();
    zip64Locator_.reset();
}

namespace {

// Handing over a function instead of the record delays its creation until StoreWide calls for it;
// passing the record itself would create one on every set.
auto EnsureEnd(TEndCentral* e) {
    return [e]() -> TZip64EndCentral& { return e->EnsureZip64End(); };
}

}  // namespace

// The raw field is not enough by itself: with all bits set it is a marker, and the number stands
// in the Zip64 record. The other getters below follow the same pattern.
uint32_t TEndCentral::GetThisDisk() const {
    return static_cast<uint32_t>(LoadWide(ThisDisk, zip64End_, &TZip64EndCentral::ThisDisk));
}

void TEndCentral::SetThisDisk(uint32_t Value) {
    StoreWide(ThisDisk, Value, EnsureEnd(this), &TZip64EndCentral::ThisDisk);
}

uint32_t TEndCentral::GetStartDisk() const {
    return static_cast<uint32_t>(LoadWide(StartDisk, zip64End_, &TZip64EndCentral::StartDisk));
}

void TEndCentral::SetStartDisk(uint32_t Value) {
    StoreWide(StartDisk, Value, EnsureEnd(this), &TZip64EndCentral::StartDisk);
}

uint32_t TEndCentral::GetEntriesThisDisk() const {
    return static_cast<uint32_t>(LoadWide(EntriesThisDisk, zip64End_, &TZip64EndCentral::EntriesThisDisk));
}

void TEndCentral::SetEntriesThisDisk(uint32_t Value) {
    StoreWide(EntriesThisDisk, Value, EnsureEnd(this), &TZip64EndCentral::EntriesThisDisk);
}

int64_t TEndCentral::GetTotalEntries() const {
    return static_cast<int64_t>(LoadWide(TotalEntries, zip64End_, &TZip64EndCentral::TotalEntries));
}

void TEndCentral::SetTotalEntries(int64_t Value) {
    StoreWide(TotalEntries, Value, EnsureEnd(this), &TZip64EndCentral::TotalEntries);
}

int64_t TEndCentral::GetCentralSize() const {
    return static_cast<int64_t>(LoadWide(CentralSize, zip64End_, &TZip64EndCentral::CentralSize));
}

void TEndCentral::SetCentralSize(int64_t Value) {
    StoreWide(CentralSize, Value, EnsureEnd(this), &TZip64EndCentral::CentralSize);
}

int64_t TEndCentral::GetCentralOffset() const {
    return static_cast<int64_t>(LoadWide(CentralOffset, zip64End_, &TZip64EndCentral::CentralOffset));
}

void TEndCentral::SetCentralOffset(int64_t Value) {
    StoreWide(CentralOffset, Value, EnsureEnd(this), &TZip64EndCentral::CentralOffset);
}

// Comes from the locator alone, so 0 means that no locator is held, not that the archive has no
// disks.
uint32_t TEndCentral::GetTotalDisks() const { return zip64Locator_ ? zip64Locator_->TotalDisks : 0; }

// Takes the locator standing before the end record and the Zip64 end record
// it points to. False, with nothing taken, unless the record lies inside the
// stream, could be read whole and carries its signature.
bool TEndCentral::TakeZip64Records(TStream& Stream, int64_t streamSize, const uint8_t* locatorBytes) {
    // The locator's signature is not tested here; ReadEndCentral has matched it before the call.
    TByteReader l(locatorBytes, kZip64LocatorSize);
    TZip64Locator locator;
    locator.Signature = l.U32();
    locator.EndDisk = l.U32();
    locator.EndOffset = l.U64();
    locator.TotalDisks = l.U32();
    // The size test comes first because a negative difference would turn into a huge unsigned
    // limit. With a 56-byte record and a stream of 1000 bytes, the last offset accepted is 944.
    if (streamSize < kZip64EndRecordSize ||
        locator.EndOffset > static_cast<uint64_t>(streamSize - kZip64EndRecordSize))
        return false;
    if (Stream.Seek(static_cast<int64_t>(locator.EndOffset), soFromBeginning) < 0) return false;
    uint8_t bytes[kZip64EndRecordSize];
    if (ReadAtMost(Stream, bytes, kZip64EndRecordSize) != kZip64EndRecordSize) return false;
    TByteReader r(bytes, kZip64EndRecordSize);
    TZip64EndCentral record;
    record.Signature = r.U32();
    if (record.Signature != Zip64EndSignature()) return false;
    // Kept as read, but the fields taken are the fixed ones; extensible data announced by a larger
    // size is not loaded.
    record.RecordSize = r.U64();
    record.VersionMadeBy = r.U16();
    record.VersionNeeded = r.U16();
    record.ThisDisk = r.U32();
    record.StartDisk = r.U32();
    record.EntriesThisDisk = r.U64();
    record.TotalEntries = r.U64();
    record.CentralSize = r.U64();
    record.CentralOffset = r.U64();
    zip64Locator_ = locator;
    zip64End_ = record;
    return true;
}

bool TEndCentral::ReadEndCentral(TStream& Stream) {
    const int64_t size = Stream.GetSize();
    // An empty stream counts as success and leaves the members as they were; a shorter fragment
    // cannot hold the record and fails.
    if (size < kEndCentralRecordSize) return size == 0;
    const int64_t span = std::min(kEndSearchSpan, size);
    const int64_t tailStart = size - span;
    std::vector<uint8_t> tail(static_cast<size_t>(span));
    if (Stream.Seek(tailStart, soFromBeginning) < 0 || ReadAtMost(Stream, tail.data(), span) != span)
        return false;

    // The record nearest the end of the file wins, its comment length not
    // checked against the bytes behind it: a signature inside a comment
    // wins, as it does for unzip, Python and bsdtar (not for 7-Zip).
    int64_t at = span - kEndCentralRecordSize;
    // Comparing one byte first spares most positions the four-byte read. That read stays inside
    // the tail because the search starts a whole record before its end.
    const uint8_t first = EndSignatureFirstByte();
    const uint32_t signature = EndCentralSignature();
    while (at >= 0 && !(tail[static_cast<size_t>(at)] == first &&
                        GetLE32(tail.data() + at) == signature))
        --at;
    // No member has been changed up to here, so a failed search keeps the earlier contents.
    if (at < 0) return false;

    const uint8_t* record = tail.data() + at;
    TByteReader r(record + 4, kEndCentralRecordSize - 4);
    ThisDisk = r.U16();
    StartDisk = r.U16();
    EntriesThisDisk = r.U16();
    TotalEntries = r.U16();
    CentralSize = r.U32();
    CentralOffset = r.U32();
    commentLength_ = r.U16();
    // A comment held from an earlier archive is not this one's.
    comment_.reset();
    // Where the comment's text starts; the text itself is not loaded here. In a 1000-byte file
    // without a comment, tailStart is 0 and at is 978, which gives 1000, the end of the file.
    CommentPosition = tailStart + at + kEndCentralRecordSize;

    // Zip64 records of an earlier archive go unless this one has valid ones.
    const bool hasLocator = at >= kZip64LocatorSize &&
                            GetLE32(record - kZip64LocatorSize) == Zip64LocatorSignature();
    // The locator is taken from the tail in memory, so hasLocator first requires enough bytes
    // before the record; otherwise the pointer would fall in front of the buffer.
    if (!hasLocator || !TakeZip64Records(Stream, size, record - kZip64LocatorSize)) ReleaseZip64Records();
    return true;
}

void TEndCentral::WriteEndCentral(TStream& Dest) {
    TByteWriter w;
    if (zip64End_) {
        TZip64Locator& locator = EnsureZip64Locator();
        // The Zip64 record is the first thing in the buffer, so it will start at the present
        // position. Nothing may be written to Dest between this line and the final WriteBuffer, or
        // the offset would be wrong.
        locator.EndOffset = static_cast<uint64_t>(Dest.GetPosition());
        locator.EndDisk = GetThisDisk();
        // Disks are numbered from 0: when this is disk 2, the total is 3.
        locator.TotalDisks = GetThisDisk() + 1;
        TZip64EndCentral& z = *zip64End_;
        bool needed = false;
        // A field at its maximum is a marker: the wide member keeps its value and the Zip64 form
        // is needed. Any other value overwrites the wide member, so both records agree. A 16-bit
        // count of 65535 asks for the wide record, while a count of 12 is copied into it.
        auto widen = [&needed](auto raw, auto& member) {
            if (raw == std::numeric_limits<decltype(raw)>::max()) needed = true;
            else member = raw;
        };
        widen(StartDisk, z.StartDisk);
        widen(ThisDisk, z.ThisDisk);
        widen(EntriesThisDisk, z.EntriesThisDisk);
        widen(TotalEntries, z.TotalEntries);
        widen(CentralSize, z.CentralSize);
        widen(CentralOffset, z.CentralOffset);
        if (needed) {
            w.U32(z.Signature);
            w.U64(kZip64EndRecordSize - 12);  // what follows the size field: no extensible data
            w.U16(z.VersionMadeBy);
            w.U16(z.VersionNeeded);
            w.U32(z.ThisDisk);
            w.U32(z.StartDisk);
            w.U64(z.EntriesThisDisk);
            w.U64(z.TotalEntries);
            w.U64(z.CentralSize);
            w.U64(z.CentralOffset);
            w.U32(locator.Signature);
            w.U32(locator.EndDisk);
            w.U64(locator.EndOffset);
            w.U32(locator.TotalDisks);
        } else {
            // z and locator refer into the records released here and must not be used after this
            // point.
            ReleaseZip64Records();
        }
    }
    // Only a comment that is held is written, and declared.
    commentLength_ = static_cast<uint16_t>(comment_ ? comment_->size() : 0);
    w.U32(Signature);
    w.U16(ThisDisk);
    w.U16(StartDisk);
    w.U16(EntriesThisDisk);
    w.U16(TotalEntries);
    w.U32(CentralSize);
    w.U32(CentralOffset);
    w.U16(commentLength_);
    if (comment_) w.Bytes(*comment_);
    Dest.WriteBuffer(w.Data(), static_cast<int64_t>(w.Size()));
}

}  // namespace orvuzip
