/*
 * Builds zip local and central headers in memory, writes or reads them through TZipHeaderInfo, and
 * compares single fields at fixed byte offsets. Inputs come either from setters, for
 * write-then-read round trips, or from hand-assembled bytes, so that the reader is also checked
 * without the writer. Most reads are followed by a look at the stream position, because callers
 * depend on it standing at the extra field after success and back at its starting place after
 * failure. Signatures are process-wide state, so the test that changes them puts the standard
 * values back before it ends.
 */
#include <gtest/gtest.h>

#include <memory>

#include "RecordBytes.h"
#include "archive/zsZipObj.h"
#include "platform/Exceptions.h"

namespace orvuzip {
namespace {

using test::At;
using test::Block;
using test::CentralBytes;
using test::CentralFields;
using test::Contents;
using test::Fill;
using test::Le16;
using test::Le32;
using test::Le64;
using test::LocalBytes;
using test::LocalFields;

// The 64-bit type matters: products such as 6 * kGiB would overflow a 32-bit int.
constexpr int64_t kGiB = int64_t{1} << 30;

// The data size of the Zip64 block that follows the name in a header, or -1.
int Zip64DataSize(const std::string& header, size_t fixed) {
    // The two header forms keep their lengths at different distances from the end of the fixed
    // part. With fixed 30 (local) the name length is at 26 and the extra length at 28; with 46
    // (central) they are at 28 and 30. Any value of fixed other than 30 is treated as central.
    const size_t nameLength = At(header, fixed - (fixed == 30 ? 4 : 18), 2);
    const size_t extraLength = At(header, fixed - (fixed == 30 ? 2 : 16), 2);
    size_t pos = fixed + nameLength;
    const size_t end = pos + extraLength;
    // A block needs four bytes for its tag and size, so a shorter tail ends the walk. The size
    // returned is the declared one; it is not compared with the end of the field.
    while (pos + 4 <= end) {
        if (At(header, pos, 2) == 1) return static_cast<int>(At(header, pos + 2, 2));
        // Even a block with no data moves the walk on by four bytes, so the loop ends.
        pos += 4 + At(header, pos + 2, 2);
    }
    return -1;
}

// The directory goes in without a separator and is stored as "dir/", which makes the path
// "dir/name.bin" 12 bytes long. The bare 12 in the size and position checks below is that length.
std::unique_ptr<TZipHeaderInfo> Entry(int64_t uncompressed, int64_t compressed, int64_t offset, uint32_t disk) {
    auto h = std::make_unique<TZipHeaderInfo>();
    h->SetDirectory("dir");
    h->SetFileName("name.bin");
    h->CompressionMethod = 0;
    h->DosDateTime = 0x58B16DAF;
    h->CRC32 = 0x0BADF00D;
    h->SetUncompressedSize(uncompressed);
    h->SetCompressedSize(compressed);
    h->SetRelativeOffset(offset);
    h->SetDiskNumberStart(disk);
    return h;
}

// Zip64 thresholds: what each header form carries, and that every value
// survives writing and reading back.
struct ThresholdCase {
    const char* name;
    int64_t uncompressed;
    int64_t compressed;
    int64_t offset;
    uint32_t disk;
    // The two forms differ because a large uncompressed size makes the local block carry both
    // sizes, while the central block holds just the values that do not fit.
    int localZip64;    // data size of the local Zip64 block, -1 for none
    int centralZip64;  // the same for the central header
    bool bigBefore = false;  // the compressed size was 4 GiB before
};

// The offset is a separate argument because the local test passes 0 and expects the writer to take
// it from the stream. With bigBefore set, the compressed size goes up to 4 GiB and down again, to
// show that an earlier large value leaves no block in the output.
std::unique_ptr<TZipHeaderInfo> Entry(const ThresholdCase& c, int64_t offset) {
    auto h = Entry(c.uncompressed, c.bigBefore ? 4 * kGiB : c.compressed, offset, c.disk);
    h->SetCompressedSize(c.compressed);
    return h;
}

// The limits are the sentinels themselves: FFFFFFFE still fits a 32-bit field, but FFFFFFFF means
// "look in the block" and so needs one. Disk numbers behave alike at FFFE and FFFF. A block with
// everything in it holds 8 + 8 + 8 for the sizes and the offset and 4 for the disk, 28 bytes.
const ThresholdCase kThresholds[] = {
    {"small", 100, 50, 7, 0, -1, -1},
    {"sizes FFFFFFFE", 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, 0, -1, -1},
    {"uncompressed FFFFFFFF", 0xFFFFFFFF, 1000, 0, 0, 16, 8},
    {"compressed 4 GiB", 1, 4 * kGiB, 0, 0, 8, 8},
    {"offset 4 GiB", 1, 1, 4 * kGiB, 0, 8, 8},
    {"compressed 4 GiB then 5", 1, 5, 0, 0, -1, -1, true},
    {"disk FFFE", 1, 1, 0, 0xFFFE, -1, -1},
    {"disk FFFF", 1, 1, 0, 0xFFFF, 4, 4},
    {"all saturated", 5 * kGiB, 5 * kGiB, 6 * kGiB, 0x10000, 28, 28},
};

TEST(ZipHeaders, CentralHeaderRoundTripAcrossZip64Thresholds) {
    for (const ThresholdCase& c : kThresholds) {
        SCOPED_TRACE(c.name);
        const auto entry = Entry(c, c.offset);
        TZipHeaderInfo& h = *entry;
        // A value that is neither expected result, so the 20 or 45 checked below must come from
        // the writer.
        h.VersionNeeded = 10;
        TMemoryStream out;
        h.WriteCentral(out, nullptr);
        const std::string bytes = Contents(out);
        EXPECT_EQ(Zip64DataSize(bytes, 46), c.centralZip64);
        EXPECT_EQ(At(bytes, 6, 2), c.centralZip64 > 0 ? 45u : 20u);
        // 46 fixed bytes and 12 of name are taken off; no comment is set, so all the rest is extra
        // field.
        EXPECT_EQ(At(bytes, 30, 2), bytes.size() - 46 - 12);  // the extra field declared is the one written
        // Writing also updates the object: its length has to agree with the bytes just produced.
        EXPECT_EQ(h.ExtraFieldLength, At(bytes, 30, 2));

        out.SetPosition(0);
        TStream* stream = &out;
        TZipHeaderInfo back;
        ASSERT_TRUE(back.ReadCentral(stream, nullptr));
        EXPECT_EQ(back.GetUncompressedSize(), c.uncompressed);
        EXPECT_EQ(back.GetCompressedSize(), c.compressed);
        EXPECT_EQ(back.GetRelativeOffset(), c.offset);
        EXPECT_EQ(back.GetDiskNumberStart(), c.disk);
        EXPECT_EQ(back.Directory(), "dir/");
        EXPECT_EQ(back.FileName(), "name.bin");
        EXPECT_EQ(back.CRC32, 0x0BADF00Du);
        EXPECT_EQ(back.DosDateTime, 0x58B16DAFu);
        // Reading the Zip64 values means going into the extra field, so the reader has to come
        // back to its start afterwards.
        EXPECT_EQ(out.GetPosition(), 46 + 12);  // at the start of the extra field
    }
}

TEST(ZipHeaders, LocalHeaderRoundTripAcrossZip64Thresholds) {
    for (const ThresholdCase& c : kThresholds) {
        SCOPED_TRACE(c.name);
        // The offset is where the header is written.
        test::THighStream out(c.offset);
        // The entry starts with offset 0. The writer must take the stream position before it
        // decides on the block, or the "offset 4 GiB" case would get no block at all.
        const auto entry = Entry(c, 0);
        TZipHeaderInfo& h = *entry;
        h.WriteLocal(out);
        const std::string bytes = Contents(out.inner);
        EXPECT_EQ(Zip64DataSize(bytes, 30), c.localZip64);
        EXPECT_EQ(At(bytes, 4, 2), c.localZip64 > 0 ? 45u : 20u);
        EXPECT_EQ(bytes.size(), 30u + 12 + At(bytes, 28, 2));
        EXPECT_EQ(h.GetRelativeOffset(), c.offset);
        // The compressed size here is 1000 and would fit, but the local block carries the sizes as
        // a pair, so the 32-bit field must hold the sentinel to send readers to the block.
        if (c.uncompressed == 0xFFFFFFFF) {
            EXPECT_EQ(At(bytes, 18, 4), 0xFFFFFFFFu);
        }

        // Positions given to this stream include its base; seeking to 0 would land below its first
        // byte.
        out.Seek(c.offset, soFromBeginning);
        TZipHeaderInfo back;
        ASSERT_TRUE(back.ReadLocal(out));
        EXPECT_EQ(back.GetUncompressedSize(), c.uncompressed);
        EXPECT_EQ(back.GetCompressedSize(), c.compressed);
        EXPECT_EQ(back.GetRelativeOffset(), c.offset);
        EXPECT_EQ(back.Directory() + back.FileName(), "dir/name.bin");
        EXPECT_EQ(out.GetPosition(), c.offset + 30 + 12);  // at the start of the extra field
    }
}

TEST(ZipHeaders, SmallEntryHasPlainHeadersWhateverItHeldBefore) {
    const auto entry = Entry(10, 5, 0, 0);
    TZipHeaderInfo& h = *entry;
    // Starts too high on purpose: the writer has to lower the version to 20 when no Zip64 block is
    // needed, not just raise it.
    h.VersionNeeded = 45;
    TMemoryStream local;
    h.WriteLocal(local);
    const std::string l = Contents(local);
    EXPECT_EQ(l.size(), 30u + 12);
    EXPECT_EQ(At(l, 0, 4), 0x04034B50u);
    EXPECT_EQ(At(l, 4, 2), 20u);
    EXPECT_EQ(At(l, 28, 2), 0u);
    EXPECT_EQ(l.substr(30), "dir/name.bin");

    h.VersionNeeded = 45;
    h.SetUncompressedSize(5 * kGiB);  // leaves a block behind once it is small again
    h.SetUncompressedSize(10);
    TMemoryStream central;
    h.WriteCentral(central, nullptr);
    const std::string c = Contents(central);
    EXPECT_EQ(At(c, 6, 2), 20u);
    EXPECT_EQ(At(c, 30, 2), 0u);
    EXPECT_EQ(h.Zip64Extra(), nullptr);  // the unneeded block is dropped
}

TEST(ZipHeaders, LocalExtraFieldNeverOutgrowsItsLengthField) {
    const auto entry = Entry(10, 5, 0, 0);
    // This length counts toward the declared one although WriteLocal does not produce those bytes
    // itself. With a large size the Zip64 block adds 4 + 16 bytes, and 65530 + 20 = 65550 no
    // longer fits a 16-bit field.
    entry->LocalExtraFieldLength = 65530;
    TMemoryStream out;
    entry->WriteLocal(out);  // the caller's extra bytes alone still fit
    EXPECT_EQ(At(Contents(out), 28, 2), 65530u);
    entry->SetUncompressedSize(5 * kGiB);
    // Emptied first, so the size of 0 after the exception proves that the length is checked before
    // any byte goes out.
    out.Clear();
    EXPECT_THROW(entry->WriteLocal(out), EWriteError);
    EXPECT_EQ(out.GetSize(), 0);
}

TEST(ZipHeaders, SentinelWithoutABlockIsWrittenAsTheSentinel) {
    CentralFields f;
    f.uncompressed = 0xFFFFFFFF;
    TMemoryStream in;
    TZipHeaderInfo h;
    ASSERT_TRUE(test::ReadCentralFrom(h, in, CentralBytes(f)));
    // With no block to consult, FFFFFFFF is kept as the size itself. Writing it then requires a
    // block, since the plain field cannot express that value.
    EXPECT_EQ(h.Zip64Extra(), nullptr);
    TMemoryStream out;
    h.WriteCentral(out, nullptr);
    const std::string bytes = Contents(out);
    ASSERT_EQ(Zip64DataSize(bytes, 46), 8);
    // The block is the last thing in this header, as there is no comment, so its 8-byte value is
    // the tail of the bytes.
    EXPECT_EQ(At(bytes, bytes.size() - 8, 8), 0xFFFFFFFFu);
}

// Info-ZIP's "zip -fz" puts its Zip64 block after UT and ux blocks.
TEST(ZipHeaders, Zip64BlockIsFoundAfterBlocksOfOtherTags) {
    // These blocks take 4 + 5 and 4 + 11 bytes, so the Zip64 block starts 24 bytes into the extra
    // field. A reader that looked just at the first block would leave the sizes at the sentinel.
    const std::string ut = Block(0x5455, std::string(5, '\x01'));
    const std::string ux = Block(0x7875, std::string(11, '\x02'));
    LocalFields lf;
    lf.compressed = 0xFFFFFFFF;
    lf.uncompressed = 0xFFFFFFFF;
    lf.extra = ut + ux + Block(1, Le64(6 * kGiB) + Le64(5 * kGiB));
    TMemoryStream local;
    Fill(local, LocalBytes(lf));
    TZipHeaderInfo l;
    ASSERT_TRUE(l.ReadLocal(local));
    EXPECT_EQ(l.GetUncompressedSize(), 6 * kGiB);
    EXPECT_EQ(l.GetCompressedSize(), 5 * kGiB);
    EXPECT_EQ(l.LocalExtraFieldLength, lf.extra.size());

    // Only two fields hold the sentinel, so the block has two values and the second is the offset.
    // The compressed size must be skipped, not read from the block: a reader with fixed slots
    // would take 7 GiB for it.
    CentralFields cf;
    cf.uncompressed = 0xFFFFFFFF;
    cf.offset = 0xFFFFFFFF;
    cf.extra = ut + ux + Block(1, Le64(6 * kGiB) + Le64(7 * kGiB));
    TMemoryStream central;
    TZipHeaderInfo c;
    ASSERT_TRUE(test::ReadCentralFrom(c, central, CentralBytes(cf)));
    EXPECT_EQ(c.GetUncompressedSize(), 6 * kGiB);
    EXPECT_EQ(c.GetCompressedSize(), 10);
    EXPECT_EQ(c.GetRelativeOffset(), 7 * kGiB);
    // Counts the tag and size fields too: 4 + 8 + 8.
    EXPECT_EQ(c.Zip64ExtraSize, 20);
    EXPECT_EQ(c.CentralExtraLength, cf.extra.size());
    EXPECT_EQ(c.CentralExtraPosition, 46 + static_cast<int64_t>(cf.name.size()));
    EXPECT_EQ(central.GetPosition(), c.CentralExtraPosition);
}

TEST(ZipHeaders, Zip64BlockLongerOrShorterThanItsValues) {
    // Longer: the values come from its start, the next block from its declared end.
    CentralFields f;
    // One sentinel means one value is wanted, yet the block declares 24 bytes. The 16 filler bytes
    // must be stepped over to find the next block and must not come back when the header is
    // written.
    f.uncompressed = 0xFFFFFFFF;
    const std::string next = Block(0x000A, std::string(32, 'n'));
    f.extra = Block(1, Le64(5 * kGiB) + std::string(16, 'j')) + next;
    TMemoryStream source;
    TZipHeaderInfo h;
    ASSERT_TRUE(test::ReadCentralFrom(h, source, CentralBytes(f)));
    EXPECT_EQ(h.GetUncompressedSize(), 5 * kGiB);
    TMemoryStream out;
    // The source stream is handed over because foreign blocks are copied from the header that was
    // read. They go first and a newly built 8-byte Zip64 block follows them.
    h.WriteCentral(out, &source);
    const std::string bytes = Contents(out);
    const size_t extraStart = 46 + f.name.size();
    EXPECT_EQ(bytes.substr(extraStart, next.size()), next);
    EXPECT_EQ(Zip64DataSize(bytes, 46), 8);

    // Shorter: what it lacks stays at the sentinel; nothing beyond it is read.
    f.compressed = 0xFFFFFFFF;
    // Two sentinels but room for one value: the uncompressed size comes first in the order and
    // gets it. The same object is read into again, so results of the earlier read must not show
    // through.
    f.extra = Block(1, Le64(5 * kGiB));
    ASSERT_TRUE(test::ReadCentralFrom(h, source, CentralBytes(f)));
    EXPECT_EQ(h.GetUncompressedSize(), 5 * kGiB);
    EXPECT_EQ(h.GetCompressedSize(), 0xFFFFFFFF);

    // A last block that claims more than the field holds.
    f.extra = Block(1, Le64(5 * kGiB) + Le64(3)).substr(0, 12);
    // The block declares 16 bytes but the field ends after 8 of them; the whole value that is
    // there still counts.
    ASSERT_TRUE(test::ReadCentralFrom(h, source, CentralBytes(f)));
    EXPECT_EQ(h.GetUncompressedSize(), 5 * kGiB);
}

TEST(ZipHeaders, ForeignBlocksAreCarriedOverAndTheDeclaredLengthIsExact) {
    const std::string tag10 = Block(0x000A, std::string(32, 't'));
    struct Case {
        const char* name;
        std::string savedExtra;
        int64_t uncompressed;        // set after reading
        std::string expectedForeign;  // the foreign part of the extra written
        int zip64;
    };
    // Sized so that both foreign blocks fill the field exactly: 36 + 4 + 65495 = 65535. A 12-byte
    // Zip64 block then leaves no room for this one, and the writer must drop it whole while
    // keeping the smaller one.
    const std::string big = Block(0x5455, std::string(65535 - tag10.size() - 4, 'b'));
    // Keeps the 4-byte block header and 10 of the 20 bytes it declares. Copying it would make a
    // later reader run past the end of the extra field.
    const std::string cut = Block(0x7075, std::string(20, 'u')).substr(0, 14);
    const Case cases[] = {
        {"tag 10 and Zip64, small again", tag10 + Block(1, Le64(5 * kGiB)), 7, tag10, -1},
        {"Zip64 first, still big", Block(1, Le64(5 * kGiB)) + tag10, 6 * kGiB, tag10, 8},
        {"truncated last block dropped", tag10 + cut, 7, tag10, -1},
        {"no room left beside the Zip64 block", tag10 + big, 6 * kGiB, tag10, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CentralFields f;
        f.uncompressed = 0xFFFFFFFF;
        f.extra = c.savedExtra;
        f.comment = "kept";
        TMemoryStream source;
        // The prefix moves the record away from position 0, so extra field positions that are
        // taken relative to the header instead of the stream would copy the wrong bytes.
        Fill(source, "prefix" + CentralBytes(f));
        source.SetPosition(6);
        TStream* stream = &source;
        TZipHeaderInfo h;
        ASSERT_TRUE(h.ReadCentral(stream, nullptr));
        h.SetUncompressedSize(c.uncompressed);
        h.SetFileComment(std::string("kept"));
        // An arbitrary place outside the record: the writer must seek to the saved extra field by
        // itself and then return here.
        source.SetPosition(3);
        TMemoryStream out;
        h.WriteCentral(out, &source);
        EXPECT_EQ(source.GetPosition(), 3);  // the source archive's position is kept
        const std::string bytes = Contents(out);
        const size_t extraStart = 46 + f.name.size();
        const size_t extraLength = At(bytes, 30, 2);
        ASSERT_EQ(bytes.size(), extraStart + extraLength + 4);
        EXPECT_EQ(bytes.substr(bytes.size() - 4), "kept");
        EXPECT_EQ(bytes.substr(extraStart, c.expectedForeign.size()), c.expectedForeign);
        // For example, one 36-byte foreign block with a Zip64 block gives 36 + 4 + 8 = 48, and 36
        // once the size is small again.
        EXPECT_EQ(extraLength, c.expectedForeign.size() + (c.zip64 > 0 ? 4 + c.zip64 : 0));
        EXPECT_EQ(Zip64DataSize(bytes, 46), c.zip64);
        EXPECT_EQ(At(bytes, 6, 2), c.zip64 > 0 ? 45u : 20u);
    }
}

TEST(ZipHeaders, StoredPathsSplitOnEitherSeparator) {
    const struct {
        std::string stored;
        std::string directory;
        std::string name;
    } cases[] = {
        {"a/b/c.txt", "a/b/", "c.txt"},
        {"a\\b\\c.txt", "a/b/", "c.txt"},
        {"dir/", "dir/", ""},
        {"plain", "", "plain"},
        {"c:x", "", "c:x"},
    };
    // Backslashes become slashes in the directory, and the directory keeps its closing slash, so
    // joining both parts gives the path. A colon does not split, and a path ending in a slash has
    // an empty file name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        CentralFields f;
        f.name = c.stored;
        TMemoryStream in;
        TZipHeaderInfo h;
        ASSERT_TRUE(test::ReadCentralFrom(h, in, CentralBytes(f)));
        EXPECT_EQ(h.Directory(), c.directory);
        EXPECT_EQ(h.FileName(), c.name);
        EXPECT_EQ(h.FileNameLength(), c.stored.size());
    }
}

TEST(ZipHeaders, CutOrForeignHeadersReadAsFalseWithThePositionKept) {
    CentralFields cf;
    const std::string central = CentralBytes(cf);
    LocalFields lf;
    const std::string local = LocalBytes(lf);
    std::string wrongSignature = central;
    // Changes the high byte of the little-endian signature, the last of its four bytes, so a
    // comparison of the leading bytes alone would accept it.
    wrongSignature[3] = 3;
    const struct {
        const char* name;
        std::string bytes;
        bool isCentral;
    } cases[] = {
        {"central: empty", "", true},
        {"central: 45 bytes", central.substr(0, 45), true},
        {"central: name cut", central.substr(0, 50), true},
        {"central: wrong signature", wrongSignature, true},
        {"central: a local header", local, true},
        {"local: 29 bytes", local.substr(0, 29), false},
        {"local: name cut", local.substr(0, 35), false},
        {"local: a central header", central, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream in;
        // Three bytes in front make a restored position differ from a plain rewind to 0.
        Fill(in, "xyz" + c.bytes);
        in.SetPosition(3);
        TZipHeaderInfo h;
        // ReadCentral takes the pointer by reference because a disk change may replace it, so it
        // needs a named variable; ReadLocal takes the stream itself.
        TStream* stream = &in;
        EXPECT_FALSE(c.isCentral ? h.ReadCentral(stream, nullptr) : h.ReadLocal(in));
        EXPECT_EQ(in.GetPosition(), 3);
    }
}

TEST(ZipHeaders, ReadLocalTakesTheHeaderAndItsPosition) {
    LocalFields lf;
    lf.flags = 8;
    lf.method = 8;
    lf.dosTime = 0x58B1FFFF;  // time out of range: clamped on reading
    lf.extra = Block(0x5455, "12345");
    TMemoryStream in;
    Fill(in, std::string(100, 'p') + LocalBytes(lf));
    in.SetPosition(100);
    TZipHeaderInfo h;
    // A local header has its own extra length, which may differ from the central one, so the two
    // are kept in separate members and reading one must leave the other alone.
    h.ExtraFieldLength = 33;
    ASSERT_TRUE(h.ReadLocal(in));
    EXPECT_EQ(h.VersionMadeBy, 0);
    EXPECT_TRUE(h.HasDataDescriptor());
    EXPECT_EQ(h.CompressionMethod, 8);
    // The low word FFFF would stand for 31 hours, 63 minutes and 62 seconds, which no clock shows.
    // The exact replacement is left open here.
    EXPECT_NE(h.DosDateTime, 0x58B1FFFFu);
    EXPECT_EQ(h.GetRelativeOffset(), 100);
    EXPECT_EQ(h.LocalExtraFieldLength, 9);
    EXPECT_EQ(h.ExtraFieldLength, 33);  // not the local header's
    EXPECT_EQ(h.InternalAttributes, 0);
    EXPECT_EQ(h.ExternalAttributes, 0u);
    EXPECT_EQ(h.Zip64Extra(), nullptr);
    EXPECT_EQ(in.GetPosition(), 100 + 30 + 12);
}

// A disk swap as the reader component does it: the callback replaces the
// stream in the variable it is given.
class FakeDisks {
public:
    FakeDisks(const std::string& first, const std::string& second) {
        Fill(disk1, first);
        Fill(disk2, second);
    }
    TOpenNextDiskProc Callback() {
        // The stream parameter is a reference to the reader's variable, so this assignment is what
        // switches disks. The closure holds this object's address, which means the FakeDisks must
        // outlive the callback.
        return [this](TZipHeaderInfo&, TStream*& stream) {
            ++calls;
            stream = &disk2;
        };
    }
    TMemoryStream disk1;
    TMemoryStream disk2;
    int calls = 0;
};

TEST(ZipHeaders, CentralHeaderCutByTheEndOfADisk) {
    CentralFields f;
    f.extra = Block(0x000A, std::string(8, 'x'));
    f.comment = "on the second disk";
    const std::string header = CentralBytes(f);
    const std::string prefix(40, 'd');

    struct Case {
        const char* name;
        size_t onFirstDisk;
        bool withCallback;
        bool reads;
    };
    // A cut is recognised by a signature at the end of the disk, or by the disk having ended
    // already. Three bytes are neither, so the read fails without asking for a disk even though a
    // callback is there.
    const Case cases[] = {
        {"20 bytes on the first disk", 20, true, true},
        {"nothing on the first disk", 0, true, true},
        {"20 bytes, no callback", 20, false, false},
        {"3 bytes: no signature to go by", 3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisks disks(prefix + header.substr(0, c.onFirstDisk), header.substr(c.onFirstDisk) + "next");
        disks.disk1.SetPosition(static_cast<int64_t>(prefix.size()));
        TStream* stream = &disks.disk1;
        TZipHeaderInfo h;
        const bool read = h.ReadCentral(stream, c.withCallback ? disks.Callback() : nullptr);
        EXPECT_EQ(read, c.reads);
        if (!c.reads) {
            // A refused read must leave the caller's stream variable as it was, not just the
            // position.
            EXPECT_EQ(stream, &disks.disk1);
            EXPECT_EQ(disks.disk1.GetPosition(), static_cast<int64_t>(prefix.size()));
            continue;
        }
        EXPECT_EQ(disks.calls, 1);
        ASSERT_EQ(stream, &disks.disk2);
        EXPECT_EQ(h.FileName(), "file.txt");
        EXPECT_EQ(h.CRC32, f.crc);
        // Positions are the new disk's.
        const int64_t rest = static_cast<int64_t>(46 - c.onFirstDisk + f.name.size());
        // The fixed bytes still to come plus the name: with 20 bytes on the first disk, 46 - 20 +
        // 12 = 38. The 12-byte extra field and the comment lie behind that, so taking the comment
        // early must not move the stream from here.
        EXPECT_EQ(disks.disk2.GetPosition(), rest);
        EXPECT_EQ(h.CentralExtraPosition, rest);
        EXPECT_EQ(h.CentralRecordPosition, 0);
        // The comment of a header split over two disks cannot be read again
        // from one record position, so it is taken at once.
        if (c.onFirstDisk > 0) {
            EXPECT_EQ(h.FileComment(), std::optional<std::string>(f.comment));
        } else {
            // Here the header lies whole on the second disk, and an ordinary read does not load
            // the comment.
            EXPECT_FALSE(h.FileComment().has_value());
        }
    }
}

TEST(ZipHeaders, FailureAfterADiskSwapRestoresThePositionOnTheNewDisk) {
    CentralFields f;
    const std::string header = CentralBytes(f);
    // The second disk brings the header to 30 of its 46 bytes, so the read fails after the swap
    // has happened. The swap itself is not undone: the caller is left with the new disk, at the
    // position where it was opened.
    FakeDisks disks(header.substr(0, 20), header.substr(20, 10));
    TStream* stream = &disks.disk1;
    TZipHeaderInfo h;
    EXPECT_FALSE(h.ReadCentral(stream, disks.Callback()));
    EXPECT_EQ(stream, &disks.disk2);
    EXPECT_EQ(disks.disk2.GetPosition(), 0);
}

// Names in memory are UTF-8; stored names are taken from code page 437 only
// when a FAT or NTFS host wrote them without the UTF-8 flag.
TEST(NameHeaders, StoredNamesAreDecodedOnlyFromDosHostsWithoutTheFlag) {
    // The high byte of madeBy names the host: 00 FAT, 0A NTFS, 03 Unix, 06 HPFS. Flag 0800 marks
    // the name as UTF-8 already. In code page 437 byte 82 is e acute, C3 A9 in UTF-8, and E1 is
    // sharp s, C3 9F.
    const struct {
        const char* name;
        TOEMConvert mode;
        uint16_t madeBy;
        uint16_t flags;
        std::string stored;
        std::string inMemory;
    } cases[] = {
        {"always, FAT host", oemAlways, 0x0014, 0, "caf\x82/\xE1.txt", "caf\xC3\xA9/\xC3\x9F.txt"},
        {"always, NTFS host", oemAlways, 0x0A14, 0, "caf\x82", "caf\xC3\xA9"},
        {"always, FAT host, flagged", oemAlways, 0x0014, 0x0800, "caf\xC3\xA9", "caf\xC3\xA9"},
        {"always, Unix host", oemAlways, 0x0314, 0, "caf\x82", "caf\x82"},
        {"always, Unix host, UTF-8 unflagged", oemAlways, 0x031E, 0, "gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
        {"always, OS/2 HPFS host", oemAlways, 0x0614, 0, "caf\x82", "caf\x82"},
        {"never, FAT host", oemNever, 0x0014, 0, "caf\x82", "caf\x82"},
        {"flexible, FAT host", oemFlexible, 0x0014, 0, "caf\x82", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CentralFields f;
        f.madeBy = c.madeBy;
        f.flags = c.flags;
        f.name = c.stored;
        TMemoryStream in;
        TZipHeaderInfo h;
        // Must be set before the read, as the name is decoded while the header is taken in.
        h.OEMConvert = c.mode;
        ASSERT_TRUE(test::ReadCentralFrom(h, in, CentralBytes(f)));
        EXPECT_EQ(h.Directory() + h.FileName(), c.inMemory);
        // Counts stored bytes, not decoded ones: "caf" plus byte 82 is 4 long on disk and 5 in
        // memory.
        EXPECT_EQ(h.FileNameLength(), c.stored.size());
        // Written back, from a copy too, the name is stored as it was read:
        // the same bytes, flag and host byte.
        TZipHeaderInfo copy;
        // The stored form of the name has to travel with the copy. Encoding the decoded text again
        // would give different bytes, and a different length, from those in the archive.
        copy.Assign(&h);
        for (TZipHeaderInfo* header : {&h, &copy}) {
            TMemoryStream out;
            header->WriteCentral(out, nullptr);
            const std::string written = Contents(out);
            EXPECT_EQ(At(written, 28, 2), c.stored.size());
            EXPECT_EQ(written.substr(46, c.stored.size()), c.stored);
            EXPECT_EQ(At(written, 4, 2), c.madeBy);
            EXPECT_EQ(At(written, 8, 2), c.flags);
        }
        // A name set anew follows the names rule: UTF-8, flagged.
        h.SetFileName(h.FileName());
        TMemoryStream out;
        h.WriteCentral(out, nullptr);
        const std::string written = Contents(out);
        EXPECT_EQ(written.substr(46, c.inMemory.size()), c.inMemory);
        // A lone 82 is a continuation byte and not valid UTF-8, so a name left undecoded like this
        // must go out without the flag.
        EXPECT_EQ(At(written, 8, 2) & 0x0800, c.inMemory == "caf\x82" ? 0u : 0x0800u);
    }
}

// What the writer stores is what the readers give back, byte for byte.
TEST(NameHeaders, NamesRoundTripThroughBothHeadersWithTheFlagTheyNeed) {
    // The name bytes decide the flag: valid UTF-8 beyond ASCII sets it, bytes that are not UTF-8
    // clear it, and pure ASCII leaves it alone. Other bits survive, as 0002 becoming 0802 shows.
    const struct {
        const char* name;
        std::string path;
        uint16_t flagsBefore;
        uint16_t flagsAfter;
    } cases[] = {
        {"ASCII", "docs/read me.txt", 0, 0},
        {"ASCII keeps a flag it had", "docs/a.txt", 0x0800, 0x0800},
        {"UTF-8", "gr\xC3\xBC\xC3\x9F""e/\xE6\x97\xA5\xE6\x9C\xAC.txt", 0, 0x0800},
        {"four-byte UTF-8", "\xF0\x9F\x93\x81.txt", 0x0002, 0x0802},
        {"not UTF-8", "caf\xE9.txt", 0x0800, 0},
        {"cut UTF-8", "caf\xC3", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TZipHeaderInfo h;
        h.OEMConvert = oemAlways;
        h.GeneralPurposeFlags = c.flagsBefore;
        // The slash stays with the directory part; a path without one gets an empty directory.
        const size_t cut = c.path.rfind('/');
        h.SetDirectory(cut == std::string::npos ? "" : c.path.substr(0, cut + 1));
        h.SetFileName(cut == std::string::npos ? c.path : c.path.substr(cut + 1));
        TMemoryStream local;
        h.WriteLocal(local);
        TMemoryStream central;
        h.WriteCentral(central, nullptr);
        EXPECT_EQ(Contents(local).substr(30), c.path);
        EXPECT_EQ(At(Contents(local), 6, 2), c.flagsAfter);
        EXPECT_EQ(Contents(central).substr(46), c.path);
        EXPECT_EQ(At(Contents(central), 8, 2), c.flagsAfter);
        EXPECT_EQ(At(Contents(central), 4, 2), 0x032Du);  // made by Unix, version 4.5

        for (const bool fromCentral : {true, false}) {
            SCOPED_TRACE(fromCentral ? "central" : "local");
            TZipHeaderInfo back;
            // The mode that decodes names from DOS hosts is chosen on purpose: even so, names
            // written here must come back unchanged, including those that are not UTF-8 and carry
            // no flag.
            back.OEMConvert = oemAlways;
            TMemoryStream& in = fromCentral ? central : local;
            in.SetPosition(0);
            TStream* stream = &in;
            ASSERT_TRUE(fromCentral ? back.ReadCentral(stream, nullptr) : back.ReadLocal(in));
            EXPECT_EQ(back.Directory() + back.FileName(), c.path);
        }
    }
}

TEST(NameHeaders, LocalNamesAreDecodedOnlyForARecordOfADosHost) {
    LocalFields f;
    f.name = "caf\x82.txt";
    TMemoryStream in;
    // A local header does not record its host, so the value already in the object decides. The
    // same bytes stay raw under one host and are decoded under the other.
    for (const uint16_t madeBy : {kVersionMadeHere, uint16_t{0x0014}}) {
        SCOPED_TRACE(madeBy);
        Fill(in, LocalBytes(f));
        TZipHeaderInfo h;
        h.OEMConvert = oemAlways;
        h.VersionMadeBy = madeBy;
        ASSERT_TRUE(h.ReadLocal(in));
        EXPECT_EQ(h.FileName(), madeBy == kVersionMadeHere ? "caf\x82.txt" : "caf\xC3\xA9.txt");
    }
}

TEST(ZipSignatures, StandardValuesAndTheirByteForms) {
    EXPECT_EQ(CentralSignature(), 0x02014B50u);
    EXPECT_EQ(LocalSignature(), 0x04034B50u);
    EXPECT_EQ(EndCentralSignature(), 0x06054B50u);
    EXPECT_EQ(Zip64EndSignature(), 0x06064B50u);
    EXPECT_EQ(Zip64LocatorSignature(), 0x07064B50u);
    // Signatures are stored with the low byte first, so 04034B50 appears as 50 4B 03 04.
    EXPECT_EQ(LocalSignatureBytes(), (std::array<uint8_t, 4>{0x50, 0x4B, 0x03, 0x04}));
    EXPECT_EQ(EndSignatureFirstByte(), 0x50);

    // The arguments are the central, local and end signatures in that order; the Zip64 ones are
    // not affected.
    SetZipSignatures(0x11223344, 0x55667788, 0x99AABBCC);
    EXPECT_EQ(LocalSignatureBytes(), (std::array<uint8_t, 4>{0x88, 0x77, 0x66, 0x55}));
    EXPECT_EQ(EndSignatureFirstByte(), 0xCC);
    EXPECT_EQ(Zip64EndSignature(), 0x06064B50u);
    // A zero selects the standard value. This also restores the shared state for tests that run
    // later in the process; the checks above do not stop the test when they fail, so this call is
    // still reached.
    SetZipSignatures(0, 0, 0);
    EXPECT_EQ(CentralSignature(), 0x02014B50u);
    EXPECT_EQ(LocalSignatureBytes(), (std::array<uint8_t, 4>{0x50, 0x4B, 0x03, 0x04}));
}

}  // namespace
}  // namespace orvuzip
