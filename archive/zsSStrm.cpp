/*
 * Buffers a base stream in both directions with one block of memory, a cursor and a state telling
 * which way the bytes go. The logical position is derived, not stored: the counted base position
 * plus an offset worked out from the cursor. A read first writes pending bytes and a write first
 * moves the base back over unread ones, so the buffer holds one kind of data at a time. Reads,
 * writes and moves of the base go through BaseRead, BaseWrite and BaseSeek, which keep the count
 * right.
 */
#include "archive/zsSStrm.h"

#include <algorithm>
#include <limits>

#include "archive/zsSHuge.h"
#include "archive/zsStrings.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"

namespace orvuzip {

// The buffer is not cleared: no byte of it is read before it was filled or
// written, and a stream is made for every file extracted.
TS_BufferStream::TS_BufferStream(TStream* stream, int32_t bufferSize)
    : base_(stream),
      buffer_(MakeAlignedBytesForOverwrite(static_cast<size_t>(std::max<int32_t>(bufferSize, 1)))),
      bufferSize_(std::max<int32_t>(bufferSize, 1)) {
    dataEnd_ = bufferSize_;
}

// After DetachBase this does nothing, since Close returns at once without a base stream.
TS_BufferStream::~TS_BufferStream() { CloseQuietly(); }

const char* TS_BufferStream::ClassName() const { return "TS_BufferStream"; }

// Asks the base stream only while the count is unknown; a failed answer of -1 equals that mark, so
// the next call asks again.
int64_t TS_BufferStream::BasePosition() {
    if (basePosition_ == kUnknownPosition) basePosition_ = base_->Seek(0, soFromCurrent);
    return basePosition_;
}

int32_t TS_BufferStream::BaseRead(void* dest, int32_t count) {
    // A negative result counts as no bytes, so an error cannot move the counted position
    // backwards.
    const int32_t n = std::max<int32_t>(base_->Read(dest, count), 0);
    if (basePosition_ != kUnknownPosition) basePosition_ += n;
    return n;
}

int32_t TS_BufferStream::BaseWrite(const void* source, int32_t count) {
    const int32_t n = std::max<int32_t>(base_->Write(source, count), 0);
    if (n != count)
        ForgetBasePosition();  // what a failed write leaves is the base stream's to say
    else if (basePosition_ != kUnknownPosition)
        basePosition_ += n;
    return n;
}

int64_t TS_BufferStream::BaseSeek(int64_t target) {
    const int64_t reached = base_->Seek(target, soFromBeginning);
    basePosition_ = reached >= 0 ? reached : kUnknownPosition;
    return reached;
}

bool TS_BufferStream::SeekInReadAhead(int64_t target) {
    if (state_ != bufReading || readAheadChanged_) return false;
    // With the base at 1000 and 400 bytes read ahead, the buffer covers 600 to 1000. A target of
    // 1000 is accepted too: it leaves the cursor at the end, and the next Read refills.
    const int64_t start = BasePosition() - dataEnd_;  // the file position of the buffer's first byte
    if (target < start || target > BasePosition()) return false;
    cursor_ = static_cast<int32_t>(target - start);
    putBackFloor_ = cursor_;
    return true;
}

// While reading, the base stands at the end of the read-ahead: with 400 bytes held and the cursor
// at 150, the offset is -250. While writing, it stands where the first pending byte belongs, so
// the offset is the number of pending bytes.
int64_t TS_BufferStream::BufferOffset() const {
    switch (state_) {
    case bufReading: return -static_cast<int64_t>(dataEnd_ - cursor_);
    case bufWriting: return cursor_;
    default: return 0;
    }
}

int64_t TS_BufferStream::LogicalPosition() {
    const int64_t base = BasePosition();
    if (base < 0) RaiseSeekError();
    return base + BufferOffset();
}

int64_t TS_BufferStream::LogicalSize() { return std::max(base_->GetSize(), LogicalPosition()); }

void TS_BufferStream::RaiseSeekError() const { throw Exception(LoadZipStr(IDS_SEEKERROR)); }

// The base is ahead by the unread bytes; without this move a write would land behind them instead
// of at the logical position.
void TS_BufferStream::GiveBackReadAhead() {
    const int64_t logical = LogicalPosition();
    if (BaseSeek(logical) != logical) RaiseSeekError();
    cursor_ = kUnset;
    state_ = bufNone;
}

void TS_BufferStream::FlushPending() {
    if (state_ == bufWriting && !FlushBuffer()) throw EWriteError(WriteFailureText(lastFlushError_));
}

// Afterwards the buffer is empty and the base stands at the logical position. At most one of the
// two steps acts, as giving back read-ahead leaves nothing pending.
void TS_BufferStream::FlushForDirectWrite() {
    if (state_ == bufReading) GiveBackReadAhead();
    FlushPending();
    Written = true;
    commitPending_ = true;
}

// With a 100-byte buffer and 30 bytes unread, a request for 80 copies 30, refills and copies 50; a
// request for 250 copies 30 and reads the other 220 directly. The result falls short when the base
// delivers less.
int32_t TS_BufferStream::Read(void* buffer, int32_t count) {
    FlushPending();
    // Marks the buffer as used up, so the loop refills before it copies; the unset cursor of -1
    // must not become an index.
    if (state_ != bufReading) cursor_ = dataEnd_;
    int32_t done = 0;
    while (count > 0) {
        if (cursor_ == dataEnd_) {
            // With the read-ahead used up, a request of a whole buffer or more
            // goes straight to the base stream instead of through the buffer.
            if (count >= bufferSize_) {
                done += ReadThrough(AddToPointer(buffer, done), count);
                break;
            }
            if (!FillBuffer()) break;
        }
        const int32_t m = std::min(dataEnd_ - cursor_, count);
        MoveHuge(AddToPointer(buffer, done), buffer_.get() + cursor_, m);
        cursor_ += m;
        done += m;
        count -= m;
    }
    return done;
}

int32_t TS_BufferStream::Write(const void* buffer, int32_t count) {
    if (state_ == bufReading) GiveBackReadAhead();
    if (state_ != bufWriting) {
        // A short read-ahead may have left dataEnd_ below the buffer size, so both bounds are set
        // afresh.
        cursor_ = 0;
        dataEnd_ = bufferSize_;
    }
    int32_t done = 0;
    while (count > 0) {
        // Nothing pending: a block of a whole buffer or more is not copied.
        if (cursor_ == 0 && count >= bufferSize_) {
            done += WriteThrough(AddToPointer(buffer, done), count);
            break;
        }
        const int32_t m = std::min(dataEnd_ - cursor_, count);
        MoveHuge(buffer_.get() + cursor_, AddToPointer(buffer, done), m);
        cursor_ += m;
        // A full buffer is flushed at once, which puts the cursor back to 0 and lets the rest of a
        // large block go straight through.
        if (cursor_ == dataEnd_ && !FlushBuffer()) break;  // these m bytes are not counted
        done += m;
        count -= m;
    }
    // FlushBuffer resets the state inside the loop, so it is settled here from what is still
    // pending.
    state_ = cursor_ > 0 ? bufWriting : bufNone;
    Written = true;
    commitPending_ = true;
    return done;
}

// Tries the cheap outcomes first: no move at all, which leaves pending bytes pending, then a move
// inside the read-ahead, and only then a flush and a base seek.
int64_t TS_BufferStream::Seek(int64_t offset, int origin) {
    const int64_t current = LogicalPosition();
    int64_t target = 0;
    switch (origin) {
    case soFromBeginning: target = offset; break;
    case soFromCurrent:
        if (__builtin_add_overflow(current, offset, &target)) RaiseSeekError();
        break;
    case soFromEnd:
        // The smallest 64-bit value has no positive counterpart, so negating it below would
        // overflow.
        if (offset == std::numeric_limits<int64_t>::min()) RaiseSeekError();
        target = LogicalSize() - (offset < 0 ? -offset : offset);
        break;
    default: throw Exception(Format(LoadZipStr(IDS_INVALIDSEEKORIGIN), {origin}));
    }
    if (target < 0) RaiseSeekError();
    if (target == current) return target;
    if (SeekInReadAhead(target)) return target;
    // The flush must precede the move, because the pending bytes belong at the base's present
    // position.
    if (state_ == bufWriting && !FlushBuffer()) RaiseSeekError();
    const int64_t reached = BaseSeek(target);
    if (reached != target) {
        // A refused move leaves the base where it was and the read-ahead valid.
        if (reached >= 0) {
            cursor_ = kUnset;
            state_ = bufNone;
        }
        RaiseSeekError();
    }
    cursor_ = kUnset;
    state_ = bufNone;
    return target;
}

// Called only when the read-ahead is used up, so the base already stands at the logical position.
// The fill hook runs although the buffer stays empty.
int32_t TS_BufferStream::ReadThrough(void* dest, int32_t count) {
    const int32_t n = BaseRead(dest, count);
    cursor_ = kUnset;
    state_ = bufNone;
    DoFillBuffer();
    return n;
}

int32_t TS_BufferStream::WriteThrough(const void* source, int32_t count) {
    // Cleared first, so that a short write which sets no error code does not report an older one.
    SetLastError(0);
    const int32_t n = BaseWrite(source, count);
    lastFlushError_ = n == count ? 0 : GetLastError();
    DoFlushBuffer();
    return n;
}

// The hook runs last, when cursor, end and state are settled, and also when the base had nothing
// more to give.
bool TS_BufferStream::FillBuffer() {
    const int32_t n = BaseRead(buffer_.get(), bufferSize_);
    cursor_ = 0;
    putBackFloor_ = 0;
    readAheadChanged_ = false;
    dataEnd_ = n;
    state_ = n > 0 ? bufReading : bufNone;
    DoFillBuffer();
    return n > 0;
}

bool TS_BufferStream::FlushBuffer() {
    // The cursor may be unset (-1), which counts as nothing pending; the hook still runs and the
    // result is true.
    const int32_t pending = std::max<int32_t>(cursor_, 0);
    bool complete = true;
    if (pending > 0) {
        SetLastError(0);
        complete = BaseWrite(buffer_.get(), pending) == pending;
        lastFlushError_ = complete ? 0 : GetLastError();
    }
    cursor_ = 0;
    state_ = bufNone;
    DoFlushBuffer();
    return complete;
}

// A byte must have been delivered since the last fill or seek. Only the buffer changes, and the
// changed mark makes SeekInReadAhead refuse, so a later seek drops the altered bytes.
void TS_BufferStream::PutBack(uint8_t ch) {
    const int32_t floor = state_ == bufReading ? putBackFloor_ : 0;
    if (cursor_ == kUnset || cursor_ <= floor) throw EStreamError(LoadZipStr(IDS_PUTBACKOVERFLOW));
    --cursor_;
    buffer_[static_cast<size_t>(cursor_)] = ch;
    readAheadChanged_ = true;
}

void TS_BufferStream::DoFillBuffer() {
    if (OnBufferFilled) OnBufferFilled(this);
}

void TS_BufferStream::DoFlushBuffer() {
    if (OnBufferFlushed) OnBufferFlushed(this);
}

// The commit comes before the throw, so bytes already written are committed even when the last
// flush failed. That failure is thrown once: the flush emptied the buffer, and a second Close
// finds nothing pending.
void TS_BufferStream::Close() {
    if (base_ == nullptr) return;
    const bool flushed = state_ != bufWriting || FlushBuffer();
    if (FlushOnClose && commitPending_) {
        commitPending_ = false;
        // The commit's own result is not looked at: what was written stands.
        if (auto* handleStream = dynamic_cast<THandleStream*>(base_)) CommitToDisk(*handleStream);
    }
    if (!flushed) throw EWriteError(WriteFailureText(lastFlushError_));
}

void TS_BufferStream::CloseQuietly() noexcept {
    try {
        // The qualified name keeps the call from reaching an override in a derived class.
        TS_BufferStream::Close();
    } catch (...) {
        // A destructor cannot report; writers call Close first.
    }
}

bool TS_BufferStream::CommitToDisk(THandleStream& stream) { return FlushFileBuffers(stream.Handle()); }

// Code 0 gives the bare sentence; any other code adds the system's message after a full stop.
std::string TS_BufferStream::WriteFailureText(int error) const {
    std::string text = "Stream write error";
    if (error != 0) text += ". " + SysErrorMessage(error);
    return text;
}

}  // namespace orvuzip
