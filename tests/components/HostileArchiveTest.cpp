// Archives made to cost far more work than their size: legacy entries that
// state a huge size over a few bytes of data, and entries that overlap, so
// that one small archive extracts each byte many times. Each must end
// quickly, with a clear notice or as a damaged entry, and nothing of such an
// entry is left on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "components/ZipReader.h"
#include "platform/FileSystem.h"
#include "support/DecoderTestRun.h"
#include "support/ExtractTestSupport.h"
#include "support/LittleEndian.h"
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
        reader.OnHandleMessage = [this](TObject*, int, const std::string& text, const std::string& caption,
                                        uint32_t, int&) { notices.push_back(caption + ": " + text); };
        reader.OnFilePercentDone = [this](TObject*, int) {
            for (const auto& file : std::filesystem::directory_iterator(Out()))
                largestFileSeen = std::max<int64_t>(largestFileSeen, static_cast<int64_t>(file.file_size()));
        };
        return reader.UnZip();
    }

    test::TempDir tmp;
    test::TTestReader reader;
    std::vector<int> failed;
    std::vector<std::string> notices;
    int64_t largestFileSeen = 0;
};

test::TRawEntry Stored(const std::string& name, const std::string& data) {
    return {name, 0, 0, data, test::CRC32Of(data), static_cast<int64_t>(data.size())};
}

std::string OverlapNotice(const std::string& name) {
    return "Zip Error: Entry overlaps another entry of the archive and is not extracted: " + name;
}

// Entries nested in one another: each one's data is the local headers and
// data of all the entries after it, so the archive would extract its bytes
// once per entry. Every entry is refused, in any order of extraction.
TEST_F(HostileArchive, NestedEntriesAreRefused) {
    constexpr int kEntries = 10;
    std::vector<test::TRawEntry> entries(kEntries);
    std::string records;
    for (int k = kEntries - 1; k >= 0; --k) {
        entries[static_cast<size_t>(k)] = Stored("e" + std::to_string(k) + ".bin", k == kEntries - 1 ? "kernel" : records);
        records = test::LocalRecord(entries[static_cast<size_t>(k)]);
    }
    std::vector<std::pair<test::TRawEntry, uint32_t>> directory;
    uint32_t offset = 0;
    for (const auto& entry : entries) {
        directory.emplace_back(entry, offset);
        offset += static_cast<uint32_t>(kLocalHeaderSize + entry.Name.size());
    }
    WriteFileBytes(Archive(), records + test::CentralDirectory(directory, records.size()));
    for (TZipSortMode mode : {ByNone, ByUnCompressedSize}) {
        SCOPED_TRACE(static_cast<int>(mode));
        notices.clear();
        reader.ClearZip();
        reader.SortMode = mode;
        EXPECT_EQ(Extract(), 0);
        EXPECT_EQ(notices.size(), static_cast<size_t>(kEntries));
        for (const auto& entry : entries)
            EXPECT_NE(std::find(notices.begin(), notices.end(), OverlapNotice(entry.Name)), notices.end()) << entry.Name;
        EXPECT_EQ(failed, std::vector<int>{});
        EXPECT_EQ(ListTree(Out()), std::vector<std::string>{});
    }
}

// Entries that touch extract. An entry whose data runs into the next local
// header is refused; the next one is refused too once the first one's
// header and data surely reach it (the data is longer than the first
// one's name and data), else it extracts.
TEST_F(HostileArchive, DataRunningIntoTheNextHeaderIsRefused) {
    const struct {
        size_t extra;  // bytes of b's local record that a's data also holds
        std::vector<std::string> refused;
    } cases[] = {{0, {}}, {1, {"a.txt"}}, {30, {"a.txt", "b.txt"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        const test::TRawEntry a = Stored("a.txt", "first entry"), b = Stored("b.txt", "second entry");
        test::TRawEntry longA = a;
        longA.Data += test::LocalRecord(b).substr(0, c.extra);
        const std::string records = test::LocalRecord(a) + test::LocalRecord(b);
        const auto bOffset = static_cast<uint32_t>(test::LocalRecord(a).size());
        std::string archive = records + test::CentralDirectory({{longA, 0}, {b, bOffset}}, records.size());
        test::SetLE(archive, 18, 4, longA.Data.size());  // the local header states the same size
        WriteFileBytes(Archive(), archive);
        notices.clear();
        reader.ClearZip();
        EXPECT_EQ(Extract(), static_cast<int>(2 - c.refused.size()));
        std::vector<std::string> expected;
        for (const std::string& name : c.refused) expected.push_back(OverlapNotice(name));
        EXPECT_EQ(notices, expected);
        if (c.refused.size() < 2) {
            EXPECT_EQ(ReadFileBytes(Out() + "/b.txt"), "second entry");
        }
        if (c.refused.empty()) {
            EXPECT_EQ(ReadFileBytes(Out() + "/a.txt"), "first entry");
        }
        EXPECT_EQ(ListTree(Out()).size(), 2 - c.refused.size());
        test::RemoveTree(Out());
    }
}

}  // namespace
}  // namespace orvuzip
