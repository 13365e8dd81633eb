/*
 * Checks TS_BufferStream, a buffer in front of another stream, against memory streams whose
 * contents and limits are known. The helpers fill a base with bytes equal to their own offsets,
 * then turn reads and writes into strings, so a wrong position shows up as a wrong byte. Two
 * derived memory streams stand in for a base that refuses work and for one that counts calls. The
 * tests look at both sides: what the wrapper reports while bytes are still pending, and what the
 * base holds once they have gone out. The last test compares long random runs with a plain memory
 * stream.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/zsSStrm.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace orvuzip {
namespace {

// The value of a byte is its offset: the byte at 90 is '\x5A', which is 90. One byte read
// therefore proves where the stream stood.
std::string Bytes0To99() {
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i);
    return bytes;
}

// The rewind matters because writing leaves the stream at its end, and a wrapper put on it there
// would read nothing.
void Fill(TMemoryStream& stream, const std::string& bytes) {
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
}

std::string Contents(TMemoryStream& stream) {
    return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// The string is cut down to the count Read returns, so a read across the end gives a shorter
// string and not trailing zeros. Asking for 200 of 100 bytes gives 100.
std::string ReadString(TStream& stream, int32_t count) {
    std::string out(static_cast<size_t>(count), '\0');
    out.resize(static_cast<size_t>(stream.Read(out.data(), count)));
    return out;
}

// Goes through WriteBuffer, which raises EWriteError when not everything is taken. Tests that want
// the short count itself call Write.
void WriteString(TStream& stream, const std::string& s) {
    stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

// A memory stream that takes at most `room` bytes in all and refuses seeks
// past `seekLimit`, as a full disk or a device would.
class LimitedStream : public TMemoryStream {
public:
    int64_t room = INT64_MAX;
    int64_t seekLimit = INT64_MAX;

    // With room for 5, a write of 10 stores 5 and returns 5, and the next one returns 0. Nothing
    // is raised here; making an error of a short count is left to the caller.
    int32_t Write(const void* buffer, int32_t count) override {
        const int32_t taken = static_cast<int32_t>(std::min<int64_t>(count, room));
        room -= taken;
        return TMemoryStream::Write(buffer, taken);
    }
    // Only seeks from the beginning are held to the limit. A refusal is the return value -1 and
    // leaves the position where it was.
    int64_t Seek(int64_t offset, int origin) override {
        if (origin == soFromBeginning && offset > seekLimit) return -1;
        return TMemoryStream::Seek(offset, origin);
    }
};

// The text returned when nothing is raised makes a missing exception fail the comparison with a
// readable message. Exceptions not derived from Exception pass through.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message;
    }
    return "(nothing raised)";
}

// From the end, the offset counts as a distance back whatever its sign, so -10 and 10 both lead to
// 90 in a stream of 100 bytes.
TEST(BufferStream, SeekFromTheEndCountsBackEitherSign) {
    TMemoryStream base;
    Fill(base, Bytes0To99());
    TS_BufferStream stream(&base, 16);
    EXPECT_EQ(stream.Seek(-10, soFromEnd), 90);
    EXPECT_EQ(stream.Seek(10, soFromEnd), 90);
    EXPECT_EQ(ReadString(stream, 1), std::string(1, '\x5A'));
    stream.Seek(98, soFromBeginning);
    WriteString(stream, "xyz");  // pending bytes past the base's end count
    EXPECT_EQ(base.GetSize(), 100);
    // The three bytes written at 98 reach to 101. The end has to include pending bytes, or this
    // seek would land at 100, on top of the 'z'.
    EXPECT_EQ(stream.Seek(0, soFromEnd), 101);
    EXPECT_EQ(stream.Seek(3, soFromEnd), 98);
}

// The targets are just outside: -101 from the end of 100 bytes and -6 from position 5 both come to
// -1. A refused seek must not move the stream, so the position is still 5 afterwards.
TEST(BufferStream, SeekRefusals) {
    TMemoryStream base;
    Fill(base, Bytes0To99());
    TS_BufferStream stream(&base, 16);
    EXPECT_EQ(MessageOf([&] { stream.Seek(0, 3); }), "Invalid seek origin (3)");
    EXPECT_EQ(MessageOf([&] { stream.Seek(-1, soFromBeginning); }), "Seek error");
    EXPECT_EQ(MessageOf([&] { stream.Seek(-101, soFromEnd); }), "Seek error");
    stream.Seek(5, soFromBeginning);
    EXPECT_EQ(MessageOf([&] { stream.Seek(-6, soFromCurrent); }), "Seek error");
    EXPECT_EQ(stream.GetPosition(), 5);
}

// Position 60 lies beyond the 16 bytes a first read can buffer, so the base has to be asked and
// answers -1. The wrapper must then go on from 3 as if the seek had not been tried.
TEST(BufferStream, SeekTheBaseRefusesRaisesAndKeepsThePosition) {
    LimitedStream base;
    Fill(base, Bytes0To99());
    base.seekLimit = 50;
    TS_BufferStream stream(&base, 16);
    // The length is given because the text starts with a zero byte, where a plain literal would
    // end.
    EXPECT_EQ(ReadString(stream, 3), std::string("\x00\x01\x02", 3));
    EXPECT_EQ(MessageOf([&] { stream.Seek(60, soFromBeginning); }), "Seek error");
    EXPECT_EQ(stream.GetPosition(), 3);
    EXPECT_EQ(ReadString(stream, 1), std::string(1, '\x03'));
}

// Pending bytes have to reach the base before it is moved. Two of the four fit, and the failure
// comes out as a seek error, not a write error, with the buffer given up.
TEST(BufferStream, SeekWhosePendingWritesCannotGoOutRaises) {
    LimitedStream base;
    base.room = 2;
    TS_BufferStream stream(&base, 16);
    WriteString(stream, "abcd");
    EXPECT_EQ(MessageOf([&] { stream.Seek(0, soFromBeginning); }), "Seek error");
    EXPECT_EQ(stream.State(), bufNone);
}

// A seek to the current position must not drop the read-ahead. Both reads of 4 fit in the one
// 16-byte fill, so the event fires once.
TEST(BufferStream, PositionQueriesLeaveTheBufferAlone) {
    TMemoryStream base;
    Fill(base, Bytes0To99());
    TS_BufferStream stream(&base, 16);
    int fills = 0;
    stream.OnBufferFilled = [&fills](TObject*) { ++fills; };
    ReadString(stream, 4);
    EXPECT_EQ(stream.GetPosition(), 4);
    EXPECT_EQ(stream.Seek(4, soFromBeginning), 4);
    EXPECT_EQ(stream.State(), bufReading);
    ReadString(stream, 4);
    EXPECT_EQ(fills, 1);
}

// PutBack needs a byte already read from the buffer to step back over. After five reads it takes
// the place of byte 4, so the next read gives 'x' and then byte 5. Before a first read, and right
// after a moving seek, there is no such byte.
TEST(BufferStream, PutBack) {
    TMemoryStream base;
    Fill(base, Bytes0To99());
    TS_BufferStream stream(&base, 16);
    EXPECT_EQ(MessageOf([&] { stream.PutBack('x'); }), "Putback overflow");
    EXPECT_THROW(stream.PutBack('x'), EStreamError);
    ReadString(stream, 5);
    stream.PutBack('x');
    EXPECT_EQ(ReadString(stream, 2), std::string("x\x05", 2));
    stream.Seek(20, soFromBeginning);
    EXPECT_THROW(stream.PutBack('x'), EStreamError);
}

// A memory stream that counts the calls made of it.
class CountingStream : public TMemoryStream {
public:
    int reads = 0;
    int seeks = 0;

    int32_t Read(void* buffer, int32_t count) override {
        ++reads;
        return TMemoryStream::Read(buffer, count);
    }
    int64_t Seek(int64_t offset, int origin) override {
        ++seeks;
        return TMemoryStream::Seek(offset, origin);
    }
};

// A seek that lands in the read-ahead keeps it: no call of the base stream,
// the bytes of the new position, and PutBack refuses to step back over the
// landing point as after any moving seek. A put-back byte is never read
// again after a seek: the base stream is asked instead.
TEST(BufferStream, SeekIntoTheReadAheadKeepsIt) {
    CountingStream base;
    Fill(base, Bytes0To99());
    TS_BufferStream stream(&base, 16);
    EXPECT_EQ(ReadString(stream, 4), std::string("\0\1\2\3", 4));
    EXPECT_EQ(stream.GetPosition(), 4);  // asks the base stream once
    // Calls made so far, including those from filling the base, are taken as the starting count,
    // so only later seeks can fail the comparison.
    const int seeksAfterFirstRead = base.seeks;
    EXPECT_EQ(stream.Seek(2, soFromBeginning), 2);
    EXPECT_EQ(ReadString(stream, 2), "\2\3");
    EXPECT_EQ(stream.Seek(10, soFromCurrent), 14);
    // These are octal escapes: \16 is 14 and \17 is 15, the last two bytes of the read-ahead.
    EXPECT_EQ(ReadString(stream, 2), "\16\17");
    EXPECT_EQ(stream.Seek(16, soFromBeginning), 16);  // the end of the read-ahead
    EXPECT_EQ(stream.GetPosition(), 16);
    EXPECT_EQ(base.reads, 1);
    EXPECT_EQ(base.seeks, seeksAfterFirstRead);

    stream.Seek(5, soFromBeginning);
    EXPECT_THROW(stream.PutBack('x'), EStreamError);
    ReadString(stream, 2);
    stream.PutBack('x');
    EXPECT_EQ(ReadString(stream, 1), "x");
    // The 'x' was put over byte 6 in the buffer. Seeking back to 6 must give the real byte, hence
    // the second read of the base.
    stream.Seek(6, soFromBeginning);
    EXPECT_EQ(ReadString(stream, 1), "\6");
    EXPECT_EQ(base.reads, 2);

    // The last fill began at 6 and can hold no more than bytes 6 to 21, so 40 needs a third read.
    // The character '(' has code 40.
    stream.Seek(40, soFromBeginning);
    EXPECT_EQ(ReadString(stream, 1), "(");
    EXPECT_EQ(base.reads, 3);
}

TEST(BufferStream, SizeCountsPendingWritesBeforeTheyReachTheBase) {
    TMemoryStream base;
    TS_BufferStream stream(&base, 16);
    WriteString(stream, "abc");
    EXPECT_EQ(stream.GetSize(), 3);
    EXPECT_EQ(base.GetSize(), 0);
    stream.Close();
    EXPECT_EQ(Contents(base), "abc");
}

// The flush comes with the eighth byte, not with the next write, and leaves the buffer in neither
// reading nor writing state.
TEST(BufferStream, AFullBufferGoesOutAtOnce) {
    TMemoryStream base;
    TS_BufferStream stream(&base, 8);
    int flushes = 0;
    stream.OnBufferFlushed = [&flushes](TObject*) { ++flushes; };
    WriteString(stream, "12345678");
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(stream.State(), bufNone);
    EXPECT_EQ(Contents(base), "12345678");
}

TEST(BufferStream, SwitchesBetweenReadingAndWritingWithoutASeek) {
    TMemoryStream base;
    Fill(base, Bytes0To99());
    {
        TS_BufferStream stream(&base, 16);
        ReadString(stream, 10);
        // The base has been read ahead of position 10, so it has to be moved back before the write
        // goes out, or the 'A' would land further on.
        WriteString(stream, "A");
        stream.Close();
    }
    EXPECT_EQ(Contents(base)[10], 'A');
    EXPECT_EQ(Contents(base).size(), 100u);

    base.SetPosition(0);
    TS_BufferStream stream(&base, 16);
    WriteString(stream, "hello");
    // Reading first sends out the pending "hello" and then goes on at position 5, where the old
    // bytes still stand.
    EXPECT_EQ(ReadString(stream, 1), std::string(1, '\x05'));
    EXPECT_EQ(Contents(base).substr(0, 5), "hello");

    stream.Seek(0, soFromBeginning);
    EXPECT_EQ(ReadString(stream, 200).size(), 100u);
    WriteString(stream, "tail");
    stream.Close();
    EXPECT_EQ(Contents(base).substr(100), "tail");
}

// A size of 0 or below is raised to 1, and the stream must still work with so small a buffer.
TEST(BufferStream, BufferSizeBelowOneIsOne) {
    TMemoryStream base;
    for (int32_t size : {0, -5}) {
        TS_BufferStream stream(&base, size);
        EXPECT_EQ(stream.BufferSize(), 1);
        stream.Seek(0, soFromBeginning);
        WriteString(stream, "abc");
        stream.Seek(0, soFromBeginning);
        EXPECT_EQ(ReadString(stream, 3), "abc");
    }
}

// The failed Close drops what it could not write, so a second Close has nothing to report and the
// destructor has nothing to retry.
TEST(BufferStream, CloseReportsPendingBytesTheBaseDidNotTake) {
    LimitedStream base;
    base.room = 2;
    TS_BufferStream stream(&base, 16);
    WriteString(stream, "abcd");
    EXPECT_THROW(stream.Close(), EWriteError);
    EXPECT_EQ(stream.State(), bufNone);
    EXPECT_NO_THROW(stream.Close());  // nothing is left pending
}

// Pending bytes go out before any are read. Their failure is raised, since a short read would look
// like the end of the data.
TEST(BufferStream, ReadAfterPendingBytesTheBaseDidNotTakeRaises) {
    LimitedStream base;
    base.room = 0;
    TS_BufferStream stream(&base, 16);
    WriteString(stream, "abcd");
    char c;
    EXPECT_THROW(stream.Read(&c, 1), EWriteError);
}

TEST(BufferStream, AWriteTheBaseCannotTakeComesBackShort) {
    LimitedStream base;
    base.room = 5;
    TS_BufferStream stream(&base, 4);
    const std::string data = "0123456789";
    // A block larger than the buffer goes straight to the base: the count is
    // what the base took.
    EXPECT_EQ(stream.Write(data.data(), 10), 5);
    EXPECT_THROW(WriteString(stream, data), EWriteError);
    // Through the buffer, a chunk the base cannot take is not counted.
    LimitedStream small;
    small.room = 5;
    TS_BufferStream buffered(&small, 4);
    // Three bytes fit in the buffer of four. The second write forces a flush that uses up most of
    // the base's five bytes, and the third needs a flush for which too little room is left, so it
    // reports 0.
    EXPECT_EQ(buffered.Write(data.data(), 3), 3);
    EXPECT_EQ(buffered.Write(data.data(), 3), 3);  // the first buffer goes out
    EXPECT_EQ(buffered.Write(data.data(), 3), 0);  // the second cannot
}

// A destructor that let an exception out would end the program, so a failed last write is silent.
// Callers who need to know must call Close first.
TEST(BufferStream, DestructionWritesWhatIsPendingAndSwallowsFailures) {
    TMemoryStream base;
    { TS_BufferStream stream(&base, 16); WriteString(stream, "kept"); }
    EXPECT_EQ(Contents(base), "kept");

    LimitedStream full;
    full.room = 0;
    EXPECT_NO_THROW({ TS_BufferStream stream(&full, 16); WriteString(stream, "lost"); });
}

// Random reads, writes and seeks through buffers of several sizes land
// exactly where the same operations on an unbuffered stream land.
TEST(BufferStream, BehavesAsTheUnbufferedStreamItWraps) {
    uint32_t seed = 7;
    // The fixed seed repeats the same run each time, so a failing step can be found again. The low
    // eight bits are dropped because in such a generator they repeat after short periods.
    auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
    };
    // Operations move at most 19 bytes, so the small sizes are often overrun by a single call
    // while 64 holds several.
    for (int32_t bufferSize : {1, 3, 7, 64}) {
        SCOPED_TRACE(bufferSize);
        TMemoryStream model, base;
        Fill(model, Bytes0To99());
        Fill(base, Bytes0To99());
        {
            TS_BufferStream stream(&base, bufferSize);
            for (int step = 0; step < 3000; ++step) {
                switch (next(4)) {
                case 0: {
                    const int n = next(20);
                    ASSERT_EQ(ReadString(stream, n), ReadString(model, n)) << "step " << step;
                    break;
                }
                case 1: {
                    std::string s(static_cast<size_t>(next(20)), static_cast<char>('A' + next(26)));
                    WriteString(stream, s);
                    WriteString(model, s);
                    break;
                }
                case 2: {
                    const int64_t size = model.GetSize();
                    const int origin = next(3);
                    int64_t target = next(static_cast<int>(size) + 1);
                    int64_t offset = target;
                    if (origin == soFromCurrent) offset = target - model.GetPosition();
                    // With 120 bytes and target 100 the offset is 20 or -20, as both signs count
                    // back from the end. The model is moved by plain position and so gives an
                    // independent answer.
                    if (origin == soFromEnd) offset = (next(2) ? 1 : -1) * (size - target);
                    ASSERT_EQ(stream.Seek(offset, origin), target) << "step " << step;
                    model.SetPosition(target);
                    break;
                }
                default:
                    ASSERT_EQ(stream.GetSize(), model.GetSize()) << "step " << step;
                    ASSERT_EQ(stream.GetPosition(), model.GetPosition()) << "step " << step;
                }
            }
            // Close raises on a failed write where the destructor would hide it.
            stream.Close();
        }
        EXPECT_EQ(Contents(base), Contents(model));
    }
}

}  // namespace
}  // namespace orvuzip
