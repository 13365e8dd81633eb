// A stream that puts one buffer in front of another stream. Reads are served
// from read-ahead, writes are gathered and passed on a buffer at a time, and
// the stream may switch between reading and writing without a seek: a read
// first writes what is pending, a write first gives back unread read-ahead.
//
// Pending writes reach the base stream when the buffer fills, on a seek that
// moves, on a read, and on Close. A seek that lands inside the read-ahead
// keeps it, so that reading a header and then the data behind it, or
// stepping over a field, costs no call of the base stream; the stream keeps
// count of the base stream's position instead of asking it. Close reports a write the base stream did
// not take in full with EWriteError; every writer calls it before it reports
// success. The destructor writes what is left too, but can only swallow a
// failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/AlignedBytes.h"
#include "platform/Streams.h"

namespace orvuzip {

enum TBufferState : uint8_t {
    bufNone = 0,     // nothing buffered: the base position is the logical position
    bufReading = 1,  // read-ahead not yet delivered
    bufWriting = 2,  // written bytes not yet passed to the base stream
};

using TBufferEvent = std::function<void(TObject* sender)>;

class TS_BufferStream : public TStream {
public:
    // stream is not owned; bufferSize is at least 1.
    TS_BufferStream(TStream* stream, int32_t bufferSize);
    ~TS_BufferStream() override;
    const char* ClassName() const override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // Origins 0, 1 and 2; from the end, +N and -N both name the position N
    // bytes before the logical end. Raises "Seek error" for a negative
    // target, a failed flush or a move the base stream refuses, and "Invalid
    // seek origin (%d)" for any other origin.
    int64_t Seek(int64_t offset, int origin) override;

    // Reads up to a buffer of bytes from the base stream; true when any came.
    virtual bool FillBuffer();
    // Writes the pending bytes to the base stream and empties the buffer
    // whatever the outcome; true when the base stream took all of them.
    virtual bool FlushBuffer();
    // Steps back one byte and stores ch there, so that the next byte read is
    // ch; EStreamError "Putback overflow" when there is nothing to step over.
    virtual void PutBack(uint8_t ch);
    virtual void DoFillBuffer();
    virtual void DoFlushBuffer();

    // Before bytes reach the base stream's file by another road (a copy
    // inside the kernel, at the logical position): writes what is pending,
    // raising EWriteError when the base stream does not take it all, and
    // counts as a write for Written and for the commit on Close. The caller
    // then seeks past the bytes it wrote.
    void FlushForDirectWrite();

    // Writes what is pending and, when FlushOnClose is set and anything was
    // written, commits a handle stream's file to the disk. Raises
    // EWriteError when the base stream did not take every pending byte.
    virtual void Close();

    TBufferState State() const { return state_; }
    int32_t BufferSize() const { return bufferSize_; }
    TStream* BaseStream() const { return base_; }
    // The larger of the base stream's size and the logical position.
    int64_t LogicalSize();

    bool FlushOnClose = false;
    bool Written = false;  // set by every Write, also one of zero bytes
    TBufferEvent OnBufferFilled;
    TBufferEvent OnBufferFlushed;

protected:
    // Commits the base stream's file to the disk (Close and destruction).
    virtual bool CommitToDisk(THandleStream& stream);
    // The text of the error for pending bytes that could not be written;
    // error is the system's error code of the failed write, or 0.
    virtual std::string WriteFailureText(int error) const;
    // Close for destructors: every failure is swallowed. A derived stream
    // that owns its base calls it before the base goes, then DetachBase.
    void CloseQuietly() noexcept;
    void DetachBase() { base_ = nullptr; }
    // For a derived stream that moved the base stream itself: its position
    // is asked again when next needed.
    void ForgetBasePosition() { basePosition_ = kUnknownPosition; }

private:
    static constexpr int32_t kUnset = -1;
    static constexpr int64_t kUnknownPosition = -1;

    int64_t BasePosition();
    // Writes what is pending; EWriteError when the base stream did not take it all.
    void FlushPending();
    // The base stream's calls, keeping count of its position.
    int32_t BaseRead(void* dest, int32_t count);
    int32_t BaseWrite(const void* source, int32_t count);
    int64_t BaseSeek(int64_t target);
    // Moves within the read-ahead when target lies in it; false otherwise.
    bool SeekInReadAhead(int64_t target);
    int64_t BufferOffset() const;
    int64_t LogicalPosition();
    // Puts the base stream at the logical position and forgets the read-ahead.
    void GiveBackReadAhead();
    // Blocks of a whole buffer or more pass the buffer by.
    int32_t ReadThrough(void* dest, int32_t count);
    int32_t WriteThrough(const void* source, int32_t count);
    [[noreturn]] void RaiseSeekError() const;

    TStream* base_;
    TAlignedBytes buffer_;
    int64_t basePosition_ = kUnknownPosition;
    int32_t cursor_ = kUnset;  // index of the next byte to deliver or the next free byte
    // While reading: PutBack may not step back to or below this index (a
    // seek that landed here counts as one that emptied the buffer), and a
    // put-back byte makes the read-ahead differ from the base stream's bytes.
    int32_t putBackFloor_ = 0;
    bool readAheadChanged_ = false;
    int32_t dataEnd_ = 0;      // end of the read-ahead, or of the buffer while writing
    int32_t bufferSize_;
    TBufferState state_ = bufNone;
    bool commitPending_ = false;
    int lastFlushError_ = 0;
};

}  // namespace orvuzip
