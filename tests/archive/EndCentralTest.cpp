/*
 * Checks how TEndCentral finds, reads, changes, copies and writes the end record of a ZIP archive,
 * with and without the Zip64 end record and its locator. The builders below lay records out field
 * by field, so input and expected output do not depend on the class under test. Read puts such
 * bytes into a memory stream and runs the backward search on them; the writing tests compare the
 * stream's contents with built bytes or look at single fields by offset.
 */
#include <gtest/gtest.h>

#include "RecordBytes.h"
#include "archive/zsZipObj.h"
#include "platform/Exceptions.h"

namespace orvuzip {
namespace {

using test::At;
using test::Contents;
using test::Fill;
using test::Le16;
using test::Le32;
using test::Le64;

// Held in 64 bits because 5 * kGiB is 5368709120, more than a 32-bit field can take.
constexpr int64_t kGiB = int64_t{1} << 30;

// The fixed part is 22 bytes: a 4-byte signature, four 16-bit fields, two 32-bit fields and the
// 16-bit comment length. That length is an argument of its own and need not match the comment that
// follows.
std::string EndRecord(uint16_t entries, uint32_t size, uint32_t offset, const std::string& comment,
                      uint16_t declaredCommentLength) {
    return Le32(0x06054B50) + Le16(0) + Le16(0) + Le16(entries) + Le16(entries) + Le32(size) + Le32(offset) +
           Le16(declaredCommentLength) + comment;
}

std::string EndRecord(uint16_t entries, uint32_t size, uint32_t offset, const std::string& comment = "") {
    return EndRecord(entries, size, offset, comment, static_cast<uint16_t>(comment.size()));
}

// The record takes 56 bytes. Its size field says 44 because it leaves out the signature and
// itself, 4 + 8 bytes.
std::string Zip64End(uint64_t entries, uint64_t size, uint64_t offset) {
    return Le32(0x06064B50) + Le64(44) + Le16(45) + Le16(45) + Le32(0) + Le32(0) + Le64(entries) +
           Le64(entries) + Le64(size) + Le64(offset);
}

// The locator takes 20 bytes and sits between the Zip64 end record and the ordinary one. Its last
// field is the total number of disks.
std::string Locator(uint64_t zip64EndOffset) {
    return Le32(0x07064B50) + Le32(0) + Le64(zip64EndOffset) + Le32(1);
}

// The stream is gone on return, so what a test inspects afterwards has to be held by end itself.
bool Read(TEndCentral& end, const std::string& bytes) {
    TMemoryStream s;
    Fill(s, bytes);
    return end.ReadEndCentral(s);
}

TEST(EndCentral, NewRecordIsEmpty) {
    TEndCentral end;
    EXPECT_EQ(end.Signature, 0x06054B50u);
    EXPECT_EQ(end.GetTotalEntries(), 0);
    EXPECT_EQ(end.CommentLength(), 0);
    EXPECT_EQ(end.EndCentralSize(), 22);
    EXPECT_EQ(end.Zip64End(), nullptr);
    // The number of disks is 0 as long as there is no Zip64 locator to hold it.
    EXPECT_EQ(end.GetTotalDisks(), 0u);
    TMemoryStream out;
    end.WriteEndCentral(out);
    EXPECT_EQ(Contents(out), EndRecord(0, 0, 0));
}

TEST(EndCentral, BackwardSearchEdges) {
    const std::string plain = EndRecord(3, 100, 200, "hello");
    const std::string fake = EndRecord(9, 9, 9);
    struct Case {
        const char* name;
        std::string file;
        bool found;
        int64_t commentPosition;
        int64_t entries;
    };
    // A comment length has 16 bits, so the record can start at most 22 + 65535 bytes before the
    // end; one more byte puts it out of reach. The declared length need not agree with the file:
    // the long cases declare 5. The last record that fits wins, so the fake at 24 is taken and its
    // comment starts at 24 + 22 = 46. A bare signature in the last 4 bytes has no room for 22 and
    // is passed over.
    const Case cases[] = {
        {"empty file", "", true, 0, 0},
        {"21 bytes", std::string(21, '\0'), false, 0, 0},
        {"22-byte end record", EndRecord(3, 100, 200), true, 22, 3},
        {"record after data", std::string(1000, 'x') + plain, true, 1022, 3},
        {"65535 bytes after the record", plain.substr(0, 22) + std::string(65535, 'c'), true, 22, 3},
        {"65536 bytes after the record", plain.substr(0, 22) + std::string(65536, 'c'), false, 0, 0},
        {"fake record inside the comment", EndRecord(3, 100, 200, "ab" + fake, 2 + 22), true, 22 + 2 + 22, 9},
        {"signature cut by the end", plain + "PK\x05\x06", true, 22, 3},
        {"no record", std::string(300, 'P'), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEndCentral end;
        EXPECT_EQ(Read(end, c.file), c.found);
        EXPECT_EQ(end.CommentPosition, c.commentPosition);
        EXPECT_EQ(end.GetTotalEntries(), c.entries);
    }
}

TEST(EndCentral, Zip64RecordsAreTakenThroughTheLocator) {
    const std::string data(500, 'd');
    // The fields filled with ones tell the reader to take the values from the Zip64 record, which
    // the locator places at 500, right behind the data.
    const std::string file = data + Zip64End(70000, 6 * kGiB, 5 * kGiB) + Locator(data.size()) +
                             EndRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "note");
    TEndCentral end;
    ASSERT_TRUE(Read(end, file));
    ASSERT_NE(end.Zip64End(), nullptr);
    ASSERT_NE(end.Zip64Locator(), nullptr);
    EXPECT_EQ(end.GetTotalEntries(), 70000);
    EXPECT_EQ(end.GetEntriesThisDisk(), 70000u);
    EXPECT_EQ(end.GetCentralOffset(), 5 * kGiB);
    EXPECT_EQ(end.GetTotalDisks(), 1u);
    EXPECT_EQ(end.CommentLength(), 4);
    // The position is where the comment text starts: "note" fills the last 4 bytes.
    EXPECT_EQ(end.CommentPosition, static_cast<int64_t>(file.size()) - 4);
    // Clear leaves the Zip64 records; the getters then see the raw zeros.
    end.Clear();
    EXPECT_EQ(end.GetTotalDisks(), 1u);
    EXPECT_EQ(end.GetTotalEntries(), 0);
}

TEST(EndCentral, DoubtfulZip64RecordsAreDroppedTogether) {
    const std::string data(500, 'd');
    const std::string record = Zip64End(70000, 1, 2);
    std::string badSignature = record;
    // This turns the signature into 0x07064B50, the locator's own, so a well-known but wrong
    // record type must be refused too.
    badSignature[3] = 0x07;
    const std::string tail = EndRecord(0xFFFF, 0, 0);
    struct Case {
        const char* name;
        std::string file;
    };
    // Each case spoils one thing. In the fourth, the file has 598 bytes and the offset is 543,
    // which leaves 55 bytes for a record of 56. An offset of 2^63 would be negative as a signed
    // number. In the last, 19 bytes stand before the end record, one too few for a locator.
    const Case cases[] = {
        {"offset past the end", data + record + Locator(1 << 20) + tail},
        {"offset of all ones", data + record + Locator(~uint64_t{0}) + tail},
        {"offset above the signed range", data + record + Locator(uint64_t{1} << 63) + tail},
        {"record cut by the end of the file", data + record + Locator(data.size() + record.size() + 20 + 22 - 55) + tail},
        {"wrong signature", data + badSignature + Locator(data.size()) + tail},
        {"locator 19 bytes into the tail", Locator(0).substr(1) + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEndCentral end;
        // A count above 0xFFFF makes the Zip64 records appear, so their absence after Read shows
        // that reading dropped them.
        end.SetTotalEntries(80000);  // records held from before
        ASSERT_NE(end.Zip64End(), nullptr);
        EXPECT_TRUE(Read(end, c.file));
        EXPECT_EQ(end.Zip64End(), nullptr);
        EXPECT_EQ(end.Zip64Locator(), nullptr);
        // With no Zip64 record left, the raw 16-bit field is the answer, and the read still
        // succeeds.
        EXPECT_EQ(end.GetTotalEntries(), 0xFFFF);
    }
}

TEST(EndCentral, ReadingAnotherArchiveForgetsTheLastOnesZip64RecordsAndComment) {
    const std::string zip64 = Zip64End(70000, 1, 2) + Locator(0) + EndRecord(0xFFFF, 1, 2);
    TEndCentral end;
    ASSERT_TRUE(Read(end, zip64));
    end.SetComment("held");
    ASSERT_TRUE(Read(end, EndRecord(2, 10, 20, "other")));
    EXPECT_EQ(end.Zip64End(), nullptr);
    EXPECT_EQ(end.GetTotalDisks(), 0u);
    EXPECT_EQ(end.GetTotalEntries(), 2);
    EXPECT_EQ(end.CommentLength(), 5);
    // Reading takes over the length and position of a comment but not its text, and the text held
    // before must not pass for the new archive's.
    EXPECT_FALSE(end.Comment().has_value());
}

// Counts and offsets across their Zip64 thresholds: raw fields, Zip64 end
// record and the bytes written, read back by the backward search.
TEST(EndCentral, RoundTripAcrossZip64Thresholds) {
    struct Case {
        const char* name;
        uint32_t disk;
        int64_t entries;
        int64_t size;
        int64_t offset;
        bool zip64;
    };
    // 0xFFFF and 0xFFFFFFFF are the marks that point to the Zip64 record, so they cannot stand for
    // themselves: 0xFFFE entries still fit, 0xFFFF need Zip64.
    const Case cases[] = {
        {"small", 0, 3, 100, 200, false},
        {"entries FFFE", 0, 0xFFFE, 100, 200, false},
        {"entries FFFF", 0, 0xFFFF, 100, 200, true},
        {"entries 65536", 0, 65536, 100, 200, true},
        {"offset FFFFFFFE", 0, 1, 0xFFFFFFFE, 0xFFFFFFFE, false},
        {"offset FFFFFFFF", 0, 1, 10, 0xFFFFFFFF, true},
        {"size 5 GiB", 0, 1, 5 * kGiB, 10, true},
        {"disk FFFE", 0xFFFE, 1, 10, 10, false},
        {"disk FFFF", 0xFFFF, 1, 10, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEndCentral end;
        end.SetThisDisk(c.disk);
        end.SetStartDisk(c.disk);
        end.SetEntriesThisDisk(static_cast<uint32_t>(c.entries));
        end.SetTotalEntries(c.entries);
        end.SetCentralSize(c.size);
        end.SetCentralOffset(c.offset);
        end.SetComment("archive comment");
        // The setters create the Zip64 records at once, before anything is written.
        EXPECT_EQ(end.Zip64End() != nullptr, c.zip64);

        TMemoryStream out;
        // Ten bytes in front make the start of writing differ from 0, so the offset stored in the
        // locator is really tested.
        out.WriteBuffer("0123456789", 10);
        end.WriteEndCentral(out);
        const std::string bytes = Contents(out);
        // With Zip64, the end record starts at 10, the locator at 10 + 56 = 66 and the ordinary
        // record at 86.
        const size_t zip64Bytes = c.zip64 ? 56 + 20 : 0;
        ASSERT_EQ(bytes.size(), 10 + zip64Bytes + 22 + 15);
        if (c.zip64) {
            EXPECT_EQ(At(bytes, 10, 4), 0x06064B50u);
            EXPECT_EQ(At(bytes, 14, 8), 44u);
            EXPECT_EQ(At(bytes, 66, 4), 0x07064B50u);
            EXPECT_EQ(At(bytes, 70, 4), c.disk);         // disk of the Zip64 end record
            EXPECT_EQ(At(bytes, 74, 8), 10u);            // where writing began
            EXPECT_EQ(At(bytes, 82, 4), c.disk + 1u);    // total disks
        }
        EXPECT_EQ(At(bytes, 10 + zip64Bytes + 20, 2), 15u);

        TEndCentral back;
        // The stream needs no rewinding, since the search works from its end.
        ASSERT_TRUE(back.ReadEndCentral(out));
        EXPECT_EQ(back.GetThisDisk(), c.disk);
        EXPECT_EQ(back.GetStartDisk(), c.disk);
        EXPECT_EQ(back.GetEntriesThisDisk(), static_cast<uint32_t>(c.entries));
        EXPECT_EQ(back.GetTotalEntries(), c.entries);
        EXPECT_EQ(back.GetCentralOffset(), c.offset);
        EXPECT_EQ(back.Zip64End() != nullptr, c.zip64);
        EXPECT_EQ(back.CommentPosition, static_cast<int64_t>(bytes.size()) - 15);
    }
}

TEST(EndCentral, Zip64RecordsGoWhenNoValueNeedsThemAnyMore) {
    TEndCentral end;
    ASSERT_TRUE(Read(end, Zip64End(70000, 1, 2) + Locator(0) + EndRecord(0xFFFF, 1, 2)));
    // Both counts have to come down: either one left at 70000 would not fit its 16-bit field.
    end.SetTotalEntries(5);
    end.SetEntriesThisDisk(5);
    end.SetComment("c");
    TMemoryStream out;
    end.WriteEndCentral(out);
    EXPECT_EQ(Contents(out), EndRecord(5, 1, 2, "c"));
    EXPECT_EQ(end.Zip64End(), nullptr);
    EXPECT_EQ(end.Zip64Locator(), nullptr);
}

TEST(EndCentral, CommentDeclaredIsTheCommentWritten) {
    TEndCentral end;
    // An empty comment is the same as none.
    end.SetComment("");
    EXPECT_FALSE(end.Comment().has_value());
    EXPECT_FALSE(end.HasComment());
    // The text is cut to the 65535 bytes that the length field can declare.
    end.SetComment(std::string(70000, 'x'));
    EXPECT_EQ(end.CommentLength(), 0xFFFF);
    TMemoryStream out;
    end.WriteEndCentral(out);
    EXPECT_EQ(out.GetSize(), 22 + 0xFFFF);
    EXPECT_EQ(At(Contents(out), 20, 2), 0xFFFFu);

    // A comment declared but never loaded is neither declared nor written.
    TEndCentral read;
    ASSERT_TRUE(Read(read, EndRecord(1, 2, 3, "0123456789")));
    TEndCentral copy;
    copy.SetComment("stale");
    // Assign takes the declared length of 10 and drops the stale text, leaving a length without
    // text; writing then declares 0.
    copy.Assign(&read);
    EXPECT_EQ(copy.CommentLength(), 10);
    EXPECT_FALSE(copy.Comment().has_value());
    TMemoryStream written;
    copy.WriteEndCentral(written);
    EXPECT_EQ(Contents(written), EndRecord(1, 2, 3));
}

TEST(EndCentral, AssignCopiesTheRecordTheCommentAndTheZip64Records) {
    TEndCentral source;
    source.SetTotalEntries(70000);
    source.SetCentralOffset(123);
    source.SetComment("text");
    source.CommentPosition = 99;
    source.CommentsModified = true;
    TEndCentral copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.GetTotalEntries(), 70000);
    EXPECT_EQ(copy.GetCentralOffset(), 123);
    EXPECT_EQ(copy.Comment(), std::optional<std::string>("text"));
    EXPECT_EQ(copy.CommentPosition, 99);
    // The modified flag is not copied, so the copy starts as unchanged.
    EXPECT_FALSE(copy.CommentsModified);
    ASSERT_NE(copy.Zip64End(), nullptr);
    // The copy has a Zip64 record of its own; changing one object leaves the other alone.
    EXPECT_NE(copy.Zip64End(), source.Zip64End());

    TEndCentral plain;
    // AssignTo works in the other direction: copy becomes like plain and loses its Zip64 records.
    plain.AssignTo(&copy);
    EXPECT_EQ(copy.Zip64End(), nullptr);
    EXPECT_EQ(copy.GetTotalEntries(), 0);

    // A source of an unrelated class is refused with an exception.
    TZipHeaderInfo header;
    EXPECT_THROW(copy.Assign(&header), EConvertError);
}

}  // namespace
}  // namespace orvuzip
