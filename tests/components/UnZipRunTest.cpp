// The run's input and output paths on their own, over memory streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/UnZipRun.h"
#include "components/ZipCrypto.h"
#include "support/ExtractTestSupport.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

class RunPaths : public ::testing::Test {
protected:
    // An entry of Size stored bytes at the start of the archive stream.
    void StartStoredEntry(const std::string& data, int64_t uncompressedSize) {
        archive.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
        archive.SetPosition(0);
        run.WorkHeader().SetCompressedSize(static_cast<int64_t>(data.size()));
        run.WorkHeader().SetUncompressedSize(uncompressedSize);
        run.StartEntry(0, 0, static_cast<int64_t>(data.size()), uncompressedSize);
        run.OutStream = &output;
        reader.RunningCRC = CRC32Initial;
    }

    test::TTestReader reader;
    TMemoryStream archive;
    TMemoryStream output;
    TUnZipRun run{reader, &archive};
};

TEST_F(RunPaths, InputEndsWithZerosAndLeavesTheByteAlone) {
    const std::string data = test::RandomBytes(40000, 3);  // two blocks
    StartStoredEntry(data, 40000);
    std::string read;
    uint16_t b = 0;
    while (run.ReadInputByte(b) == 8) read += static_cast<char>(b);
    EXPECT_TRUE(read == data);
    b = 0x1234;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run.ReadInputByte(b), 0);
    EXPECT_EQ(b, 0x1234);
    EXPECT_LT(run.CompressedLeft, 0);
}

TEST_F(RunPaths, RefusedBlockLeavesOutputCRCAndCountsAsTheyWere) {
    StartStoredEntry("", 10);
    int events = 0;
    reader.OnFilePercentDone = [&](TObject*, int) { ++events; };
    run.FlushOutput();  // nothing held: no event
    EXPECT_EQ(events, 0);

    std::memcpy(run.OutBuf.get(), "0123456789X", 11);
    run.OutCount = 11;
    EXPECT_THROW(run.FlushOutput(), EBiggerThanUncompressed);
    EXPECT_EQ(output.GetSize(), 0);
    EXPECT_EQ(run.EntryBytesOut, 0);
    EXPECT_EQ(reader.RunningCRC, CRC32Initial);
    EXPECT_EQ(events, 0);

    run.OutCount = 10;
    run.FlushOutput();
    EXPECT_EQ(output.GetSize(), 10);
    EXPECT_EQ(run.EntryBytesOut, 10);
    EXPECT_EQ(~reader.RunningCRC, ~UpdateCRC32Buffer(CRC32Initial, "0123456789", 10));
    EXPECT_EQ(events, 1);
    EXPECT_EQ(run.OutCount, 0);
}

// On a multi-disk archive a block cut off at a disk's end goes on with the
// next disk; a next disk that holds nothing ends the entry instead of
// asking for disks for ever.
TEST_F(RunPaths, InputGoesOnWithTheNextDiskOrEndsOnAnEmptyOne) {
    test::TempDir dir;
    const std::string data = test::RandomBytes(1000, 8);
    for (bool nextDiskEmpty : {false, true}) {
        SCOPED_TRACE(nextDiskEmpty);
        test::WriteFileBytes(dir / "disk2", nextDiskEmpty ? std::string() : data.substr(600));
        archive.Clear();
        StartStoredEntry(data.substr(0, 600), 1000);
        run.WorkHeader().SetCompressedSize(1000);
        run.CompressedLeft = 1000;
        reader.EndCentral->SetThisDisk(1);
        std::vector<int> asked;
        reader.OnGetNextDisk = [&](TObject*, int disk, std::string& name) {
            asked.push_back(disk);
            name = asked.size() > 3 ? std::string() : dir / "disk2";  // an empty name cancels
        };
        std::string read;
        uint16_t b = 0;
        if (nextDiskEmpty) {
            EXPECT_THROW(run.ReadInputByte(b), EFatalUnzipError);
        } else {
            while (run.ReadInputByte(b) == 8) read += static_cast<char>(b);
            EXPECT_TRUE(read == data);
        }
        EXPECT_EQ(asked.size(), 1u);
        run.ArchiveStream = &archive;
    }
}

}  // namespace
}  // namespace orvuzip
