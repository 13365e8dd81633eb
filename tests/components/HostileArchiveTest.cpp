// Archives made to cost far more work than their size: legacy entries that
// state a huge size over a few bytes of data. Each must end quickly as a
// damaged entry, with nothing left on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "components/ZipReader.h"
#include "platform/FileSystem.h"
#include "support/DecoderTestRun.h"
#include "support/ExtractTestSupport.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

using test::ListTree;
using test::ReadFileBytes;
using test::WriteFileBytes;

class HostileArchive : public ::testing::Test {
protected:
    std::string Archive() const { return tmp / "a.zip"; }
    std::string Out() const { return tmp / "out"; }

    // Extracts the archive into Out(), noting every failed entry and the
    // largest file seen in Out() while the run wrote.
    int Extract() {
        reader.SetZipName(Archive());
        reader.SetDestDir(Out());
        reader.DoAll = true;
        reader.OverwriteMode = Always;
        reader.OnBadCRC = [this](TObject*, uint32_t, uint32_t, int index) { failed.push_back(index); };
        reader.OnFilePercentDone = [this](TObject*, int) {
            for (const auto& file : std::filesystem::directory_iterator(Out()))
                largestFileSeen = std::max<int64_t>(largestFileSeen, static_cast<int64_t>(file.file_size()));
        };
        return reader.UnZip();
    }

    test::TempDir tmp;
    test::TTestReader reader;
    std::vector<int> failed;
    int64_t largestFileSeen = 0;
};

// The first entry of a legacy fixture, cut to its first 200 bytes and
// stating 2 GiB - 1: the decoder ends a few bytes past the data instead of
// producing the stated size from zero bits (or from the last byte again),
// and no file is ever given the stated size.
TEST_F(HostileArchive, LegacyEntryStatingAHugeSizeEndsAsDamaged) {
    for (const char* fixture : {"hw-reduce4.zip", "za-reduce1.zip", "hw-implode-8k-lit.zip", "hw-implode-4k-nolit.zip"}) {
        SCOPED_TRACE(fixture);
        const auto entries = test::ReadLocalEntries(ReadFileBytes(test::FixturesDir() + "legacy/" + fixture));
        ASSERT_FALSE(entries.empty());
        const test::TLocalEntry& entry = entries.front();
        WriteFileBytes(Archive(), test::OneEntryZip("big.txt", entry.Method, entry.Flags, entry.Data.substr(0, 200),
                                                   entry.CRC, 0x7FFFFFFF));
        failed.clear();
        largestFileSeen = 0;
        reader.ClearZip();
        EXPECT_EQ(Extract(), 0);
        EXPECT_EQ(failed, std::vector<int>{0});
        EXPECT_LT(largestFileSeen, 1 << 20);
        EXPECT_EQ(ListTree(Out()), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace orvuzip
