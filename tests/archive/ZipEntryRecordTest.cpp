/*
 * Checks a single entry record without real archives: its defaults, how values too wide for their
 * header fields move to a Zip64 block, how name and comment lengths follow the text, what copying
 * carries over, and how names are flagged or converted. Wide values go in through the setters and
 * are read back through the getter, the raw field and the block, because these may differ by
 * design. One copying test also reads a hand-built central header and writes the copy out to see
 * which bytes result.
 */
#include <gtest/gtest.h>

#include "RecordBytes.h"
#include "archive/zsZipObj.h"
#include "platform/Exceptions.h"

namespace orvuzip {
namespace {

using test::CentralBytes;
using test::CentralFields;
using test::Fill;

constexpr int64_t kGiB = int64_t{1} << 30;

TEST(ZipEntryRecord, NewRecordHoldsTheDefaults) {
    TZipHeaderInfo h;
    EXPECT_EQ(h.VersionMadeBy, 0x032D);  // a Unix host, version 4.5
    EXPECT_EQ(h.VersionNeeded, 20);
    EXPECT_EQ(h.GeneralPurposeFlags, 0);
    EXPECT_EQ(h.CompressionMethod, 8);
    EXPECT_EQ(h.DosDateTime, 0u);
    EXPECT_EQ(h.CRC32, 0xFFFFFFFFu);
    EXPECT_EQ(h.GetCompressedSize(), 0);
    EXPECT_EQ(h.GetUncompressedSize(), 0);
    EXPECT_EQ(h.GetRelativeOffset(), 0);
    EXPECT_EQ(h.GetDiskNumberStart(), 0u);
    EXPECT_EQ(h.InternalAttributes, 1);
    EXPECT_EQ(h.ExternalAttributes, 0x20u);
    EXPECT_EQ(h.FileName(), "");
    EXPECT_EQ(h.Directory(), "");
    EXPECT_EQ(h.FileNameLength(), 0);
    EXPECT_EQ(h.Zip64Extra(), nullptr);
    EXPECT_FALSE(h.FileComment().has_value());
    EXPECT_FALSE(h.HasFileComment());
    EXPECT_EQ(h.OEMConvert, oemNever);
    EXPECT_STREQ(h.ClassName(), "TZipHeaderInfo");
}

enum class Wide { Uncompressed, Compressed, Offset, Disk };
constexpr Wide kAllWide[] = {Wide::Uncompressed, Wide::Compressed, Wide::Offset, Wide::Disk};

void SetWide(TZipHeaderInfo& h, Wide w, int64_t v) {
    switch (w) {
        case Wide::Uncompressed: return h.SetUncompressedSize(v);
        case Wide::Compressed: return h.SetCompressedSize(v);
        case Wide::Offset: return h.SetRelativeOffset(v);
        case Wide::Disk: return h.SetDiskNumberStart(static_cast<uint32_t>(v));
    }
}

int64_t GetWide(const TZipHeaderInfo& h, Wide w) {
    switch (w) {
        case Wide::Uncompressed: return h.GetUncompressedSize();
        case Wide::Compressed: return h.GetCompressedSize();
        case Wide::Offset: return h.GetRelativeOffset();
        case Wide::Disk: return h.GetDiskNumberStart();
    }
    return -1;
}

// Returns the header field as stored, sentinel included, where GetWide resolves it through the
// block.
uint64_t RawWide(const TZipHeaderInfo& h, Wide w) {
    switch (w) {
        case Wide::Uncompressed: return h.UncompressedSize;
        case Wide::Compressed: return h.CompressedSize;
        case Wide::Offset: return h.RelativeOffset;
        case Wide::Disk: return h.DiskNumberStart;
    }
    return 0;
}

uint64_t BlockWide(const TZip64Extra& x, Wide w) {
    switch (w) {
        case Wide::Uncompressed: return x.UncompressedSize;
        case Wide::Compressed: return x.CompressedSize;
        case Wide::Offset: return x.RelativeOffset;
        case Wide::Disk: return x.DiskStart;
    }
    return 0;
}

// The sentinel itself has to move too, since a field holding it means that the value is in the
// block. So 0xFFFFFFFE stays in the 32-bit field, while 0xFFFFFFFF and 5 GiB both leave 0xFFFFFFFF
// there and put the true number in the block. The disk field is 16 bits wide and switches at
// 0xFFFF.
TEST(ZipEntryRecord, WideValuesMoveToTheZip64BlockAtTheirSentinel) {
    const struct {
        Wide field;
        int64_t value;
        uint64_t raw;
        bool block;
    } cases[] = {
        {Wide::Uncompressed, 0xFFFFFFFE, 0xFFFFFFFE, false},
        {Wide::Uncompressed, 0xFFFFFFFF, 0xFFFFFFFF, true},
        {Wide::Compressed, 5 * kGiB, 0xFFFFFFFF, true},
        {Wide::Offset, 0xFFFFFFFE, 0xFFFFFFFE, false},
        {Wide::Offset, 4 * kGiB, 0xFFFFFFFF, true},
        {Wide::Disk, 0xFFFE, 0xFFFE, false},
        {Wide::Disk, 0xFFFF, 0xFFFF, true},
        {Wide::Disk, 0x12345, 0xFFFF, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.field) << " = " << c.value);
        TZipHeaderInfo h;
        SetWide(h, c.field, c.value);
        EXPECT_EQ(GetWide(h, c.field), c.value);
        EXPECT_EQ(RawWide(h, c.field), c.raw);
        ASSERT_EQ(h.Zip64Extra() != nullptr, c.block);
        if (c.block) {
            EXPECT_EQ(BlockWide(*h.Zip64Extra(), c.field), static_cast<uint64_t>(c.value));
        }
        // Once a block exists, the other values must still come from their own fields and read 0.
        for (Wide other : kAllWide) {
            if (other != c.field) {
                EXPECT_EQ(GetWide(h, other), 0);
            }
        }
    }
}

TEST(ZipEntryRecord, ASmallValueAfterABigOneLeavesTheBlockAlone) {
    TZipHeaderInfo h;
    h.SetCompressedSize(4 * kGiB);
    // The field no longer holds the sentinel, so the getter returns 5 and ignores the 4 GiB left
    // in the block.
    h.SetCompressedSize(5);
    EXPECT_EQ(h.CompressedSize, 5u);
    EXPECT_EQ(h.GetCompressedSize(), 5);
    ASSERT_NE(h.Zip64Extra(), nullptr);
    EXPECT_EQ(h.Zip64Extra()->CompressedSize, static_cast<uint64_t>(4 * kGiB));
}

TEST(ZipEntryRecord, SentinelWithoutABlockReadsAsTheSentinel) {
    TZipHeaderInfo h;
    // Set directly, past the setters, so that no block is made; the getters then have nothing to
    // resolve and return the field.
    h.CompressedSize = 0xFFFFFFFF;
    h.DiskNumberStart = 0xFFFF;
    EXPECT_EQ(h.GetCompressedSize(), 0xFFFFFFFF);
    EXPECT_EQ(h.GetDiskNumberStart(), 0xFFFFu);
}

TEST(ZipEntryRecord, DirectoryGainsItsDelimiterAndTheLengthFollows) {
    TZipHeaderInfo h;
    h.SetFileName("a.txt");
    // The length counts the added delimiter: 5 for "docs/" and 5 for "a.txt". A directory that
    // already ends in one gets no second, and an empty one gets none.
    h.SetDirectory("docs");
    EXPECT_EQ(h.Directory(), "docs/");
    EXPECT_EQ(h.FileNameLength(), 10);
    h.SetDirectory("docs/");
    EXPECT_EQ(h.Directory(), "docs/");
    h.SetDirectory("");
    EXPECT_EQ(h.Directory(), "");
    EXPECT_EQ(h.FileNameLength(), 5);
    EXPECT_EQ(h.LocalHeaderSize(), 30 + 5);
}

TEST(ZipEntryRecord, NameLengthNeverExceedsSixteenBits) {
    TZipHeaderInfo h;
    // Directory, delimiter and name come to 70002 bytes. Plain narrowing to 16 bits would give
    // 4466; the length stops at 65535 instead.
    h.SetDirectory(std::string(70000, 'd'));
    h.SetFileName("x");
    EXPECT_EQ(h.FileNameLength(), 0xFFFF);
}

TEST(ZipEntryRecord, FileCommentCarriesItsOwnLength) {
    TZipHeaderInfo h;
    // The explicit 3 keeps the zero byte, which must count as text. For an overlong comment the
    // text is cut along with its length, so the two stay equal.
    h.SetFileComment(std::string("a\0b", 3));
    EXPECT_EQ(h.FileCommentLength(), 3);
    EXPECT_TRUE(h.HasFileComment());
    h.SetFileComment(std::string(70000, 'c'));
    EXPECT_EQ(h.FileCommentLength(), 0xFFFF);
    EXPECT_EQ(h.FileComment()->size(), 0xFFFFu);
    h.SetFileComment(std::nullopt);
    EXPECT_FALSE(h.FileComment().has_value());
    EXPECT_EQ(h.FileCommentLength(), 0);
    EXPECT_FALSE(h.HasFileComment());
}

TEST(ZipEntryRecord, AssignCopiesEverythingButTheCodePageRuleAndSavedExtra) {
    TZipHeaderInfo source;
    source.VersionMadeBy = 0x031E;
    source.GeneralPurposeFlags = 9;
    source.CompressionMethod = 0;
    source.DosDateTime = 0x58B16DAF;
    source.CRC32 = 0xCAFEBABE;
    source.SetCompressedSize(5 * kGiB);
    source.SetUncompressedSize(77);
    source.SetRelativeOffset(1234);
    source.SetDiskNumberStart(0x12345);
    source.SetFileName("f.bin");
    source.SetDirectory("a/b");
    source.SetFileComment(std::string("note"));
    source.Selected = true;
    source.PendingAction = 2;
    source.PreSelected = true;
    // The code page rule and the extra length differ from a new record's values, so the checks at
    // the end can show that the copy kept its own.
    source.OEMConvert = oemAlways;
    source.CentralExtraLength = 40;

    TZipHeaderInfo copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.VersionMadeBy, 0x031E);
    EXPECT_EQ(copy.GeneralPurposeFlags, 9);
    EXPECT_EQ(copy.CompressionMethod, 0);
    EXPECT_EQ(copy.CRC32, 0xCAFEBABEu);
    EXPECT_EQ(copy.GetCompressedSize(), 5 * kGiB);
    EXPECT_EQ(copy.GetUncompressedSize(), 77);
    EXPECT_EQ(copy.GetRelativeOffset(), 1234);
    // The raw disk field is copied, so a disk above 0xFFFF survives.
    EXPECT_EQ(copy.DiskNumberStart, 0xFFFF);
    EXPECT_EQ(copy.GetDiskNumberStart(), 0x12345u);
    EXPECT_EQ(copy.Directory() + copy.FileName(), "a/b/f.bin");
    EXPECT_EQ(copy.FileComment(), std::optional<std::string>("note"));
    EXPECT_EQ(copy.FileCommentLength(), 4);
    EXPECT_TRUE(copy.Selected);
    EXPECT_EQ(copy.PendingAction, 2);
    EXPECT_TRUE(copy.PreSelected);
    EXPECT_EQ(copy.OEMConvert, oemNever);
    EXPECT_EQ(copy.CentralExtraLength, 0);
}

TEST(ZipEntryRecord, AssignLeavesNoCommentOrBlockTheSourceDoesNotHave) {
    TZipHeaderInfo source;
    TZipHeaderInfo copy;
    // The copy starts with a comment and a block, so Assign has to remove what the source lacks,
    // not merely skip it.
    copy.SetFileComment(std::string("old comment"));
    copy.SetUncompressedSize(5 * kGiB);
    copy.Assign(&source);
    EXPECT_FALSE(copy.FileComment().has_value());
    EXPECT_EQ(copy.FileCommentLength(), 0);
    EXPECT_FALSE(copy.HasFileComment());
    EXPECT_EQ(copy.Zip64Extra(), nullptr);

    // A comment declared but not loaded stays not loaded in the copy: its
    // central header then writes no comment bytes and declares none.
    CentralFields f;
    // ReadCentral takes the length of 10 from the header but doesn't load the text, which is how a
    // record comes to declare a comment it doesn't hold.
    f.comment = "0123456789";
    TMemoryStream archive;
    TZipHeaderInfo read;
    ASSERT_TRUE(test::ReadCentralFrom(read, archive, CentralBytes(f)));
    EXPECT_EQ(read.FileCommentLength(), 10);
    copy.SetFileComment(std::string("stale"));
    copy.Assign(&read);
    EXPECT_EQ(copy.FileCommentLength(), 10);
    EXPECT_FALSE(copy.FileComment().has_value());
    TMemoryStream out;
    copy.WriteCentral(out, nullptr);
    const std::string bytes = test::Contents(out);
    // Offset 32 holds the comment length in a central header. It must be 0, because declaring 10
    // with no text behind it would make a reader take 10 bytes of the next record as the comment.
    // The total is 46 fixed bytes and the 12 of the name.
    EXPECT_EQ(test::At(bytes, 32, 2), 0u);
    EXPECT_EQ(bytes.size(), 46u + f.name.size());
}

TEST(ZipEntryRecord, AssignToCarriesWideValuesThroughTheSetters) {
    TZipHeaderInfo source;
    source.SetUncompressedSize(6 * kGiB);
    source.SetDiskNumberStart(3);
    TZipHeaderInfo dest;
    source.AssignTo(&dest);
    EXPECT_EQ(dest.GetUncompressedSize(), 6 * kGiB);
    EXPECT_EQ(dest.UncompressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(dest.GetDiskNumberStart(), 3u);
    ASSERT_NE(dest.Zip64Extra(), nullptr);
    // Each record needs a block of its own, or a change through one would show in the other.
    EXPECT_NE(dest.Zip64Extra(), source.Zip64Extra());
}

TEST(ZipEntryRecord, AssignFromAnotherClassRaisesTheConversionError) {
    TZipHeaderInfo h;
    TEndCentral end;
    try {
        h.Assign(&end);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message, "Cannot assign a TEndCentral to a TZipHeaderInfo");
    }
    EXPECT_THROW(h.Assign(nullptr), EConvertError);
    EXPECT_THROW(h.AssignTo(&end), EConvertError);
}

TEST(NameRules, StoredFormIsTheNameFlaggedWhenUTF8InEveryMode) {
    struct Case {
        const char* name;
        std::string text;
        uint16_t flags;
        uint16_t flagsAfter;
    };
    // Bit 0x0800 marks a UTF-8 name. It is set for valid non-ASCII UTF-8 and cleared for invalid
    // bytes, with the remaining bits kept: 0x0002 becomes 0x0802, and 0x0801 becomes 0x0001. C0 AF
    // is a two-byte spelling of a slash, which UTF-8 forbids, so it counts as not UTF-8.
    const Case cases[] = {
        {"ASCII", "plain.txt", 0x0002, 0x0002},
        {"UTF-8", "caf\xC3\xA9", 0x0002, 0x0802},
        {"UTF-8 without an OEM form", "\xE2\x82\xACuro", 0, 0x0800},
        {"not UTF-8", "caf\xE9", 0x0801, 0x0001},
        {"overlong", "\xC0\xAF", 0x0800, 0},
    };
    for (const TOEMConvert mode : {oemAlways, oemNever, oemFlexible}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
            TZipHeaderInfo h;
            h.OEMConvert = mode;
            h.GeneralPurposeFlags = c.flags;
            std::string name = c.text;
            h.NameToOEM(name);
            EXPECT_EQ(name, c.text);
            EXPECT_EQ(h.GeneralPurposeFlags, c.flagsAfter);
            EXPECT_EQ(h.VersionMadeBy, kVersionMadeHere);
        }
    }
}

TEST(NameRules, FromOemByTheRuleAndTheRecordsHostByte) {
    // The host is the high byte of madeBy and matters only in oemFlexible: there hosts 0x00 and
    // 0x03 convert, 0x0B and 0x0F don't. The fixed modes are paired with hosts for which the
    // flexible rule would decide the opposite.
    const struct {
        TOEMConvert mode;
        uint16_t madeBy;
        bool converts;
    } cases[] = {
        {oemAlways, 0x0B14, true},    {oemNever, 0x0014, false},    {oemFlexible, 0x0B14, false},
        {oemFlexible, 0x0F14, false}, {oemFlexible, 0x0314, true}, {oemFlexible, 0x0014, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + ", made by " + std::to_string(c.madeBy));
        TZipHeaderInfo h;
        h.OEMConvert = c.mode;
        h.VersionMadeBy = c.madeBy;
        // Byte 0x82 is an e with an acute accent in code page 437, and C3 A9 is the same letter in
        // UTF-8.
        std::string name = "caf\x82";
        h.NameFromOEM(name);
        EXPECT_EQ(name, c.converts ? "caf\xC3\xA9" : "caf\x82");
    }
}

}  // namespace
}  // namespace orvuzip
